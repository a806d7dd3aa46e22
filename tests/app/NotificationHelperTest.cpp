/*
 * Drives NotificationHelper against a test notification bus server and recording doubles. The
 * tests check what reaches the server for each status, how the kind pictures are cached, how a
 * refusal falls back to the legacy or tray centre, and how the observed values are published. Each
 * test builds its helper through makeHelper, which pairs a new FreedesktopNotificationCenter with
 * the shared recording legacy centre. Most tests start a TestNotificationServer before the helper
 * so the centre finds an answering service; the refusal test starts none. Asynchronous delivery is
 * always awaited with spinUntil rather than assumed.
 */
#include <algorithm>
#include <mutex>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QUrl>

#include "AppTestSupport.h"
#include "TestNotificationServer.h"
#include "app/notifications/FreedesktopNotificationCenter.h"
#include "app/notifications/NotificationHelper.h"
#include "app/notifications/NotificationPicture.h"
#include "app/notifications/TrayMessageNotificationCenter.h"
#include "app/views/MessageListWindow.h"
#include "di/VlxModule.h"
#include "doubles/RecordingLogger.h"
#include "doubles/RecordingNotificationCenter.h"
#include "doubles/ScriptedSystemSettingsManager.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/DefaultFileManager.h"

namespace vlx::test {
namespace {

class NotificationHelperTest : public AppTest {
protected:
    // Installs a module whose logger is the fixture's RecordingLogger, so tests can read back what
    // was logged; it runs before any test body makes a helper.
    void SetUp() override {
        AppTest::SetUp();
        VlxComponent::setVlxModule(std::make_shared<VlxModule>(std::make_shared<DefaultFileManager>(),
                                                               std::make_shared<ScriptedSystemSettingsManager>(),
                                                               logger_, std::make_shared<StaticLocalizer>()));
    }

    // Each call replaces center_ with a new centre while legacy_ stays the same recorder, so
    // fallback requests from any helper land in one place.
    std::shared_ptr<NotificationHelper> makeHelper() {
        center_ = std::make_shared<FreedesktopNotificationCenter>();
        return std::make_shared<NotificationHelper>(center_, legacy_);
    }

    // Shared with the module in SetUp and read back through messages() in the refusal test.
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<FreedesktopNotificationCenter> center_;
    // Receives whatever the helper forwards after the bus centre fails; legacy() lists those
    // requests.
    std::shared_ptr<RecordingNotificationCenter> legacy_ = std::make_shared<RecordingNotificationCenter>();
};

TEST_F(NotificationHelperTest, StatusBecomesKindCategoryAndPictureOnTheBus) {
    TestNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    auto helper = makeHelper();
    struct Case {
        int status;
        NotificationType kind;
        std::string category;
    };
    // Each status maps to a kind and a bus category hint; statuses outside 1 to 4 (0, 5 and -1
    // here) are expected to fall back to info.
    const std::vector<Case> cases = {
        {1, NotificationType::info, "VANTREL_info"},   {2, NotificationType::warning, "VANTREL_warning"},
        {3, NotificationType::error, "VANTREL_error"}, {4, NotificationType::success, "VANTREL_success"},
        {0, NotificationType::info, "VANTREL_info"},   {5, NotificationType::info, "VANTREL_info"},
        {-1, NotificationType::info, "VANTREL_info"},
    };
    // All seven are sent before any is awaited, and the index-based checks below rely on the
    // server receiving them in the order sent.
    for (const auto& c : cases) helper->showNotification("text " + std::to_string(c.status), c.status);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == cases.size(); }));

    auto received = server.received();
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& n = received[i];
        SCOPED_TRACE("status " + std::to_string(cases[i].status));
        EXPECT_EQ(n.appName, "vantrel");
        EXPECT_EQ(n.summary, "vantrel");
        EXPECT_EQ(n.body.toStdString(), "text " + std::to_string(cases[i].status));
        EXPECT_EQ(n.hints.value("category").toString().toStdString(), cases[i].category);
        EXPECT_TRUE(n.hints.contains("sound-name"));
        EXPECT_TRUE(n.actions.contains("default"));
        // The picture: the kind's PNG in the application's cache folder, in the kind's colour.
        const QString file = QUrl(n.hints.value("image-path").toString()).toLocalFile();
        EXPECT_EQ(QFileInfo(file).absoluteFilePath().toStdString(),
                  env_.path("cache/vantrel/notification-" + caseName(cases[i].kind) + ".png"));
        QImage picture(file);
        ASSERT_FALSE(picture.isNull());
        // Compares one sampled pixel with paletteColor for the kind rather than the whole image.
        EXPECT_EQ(picture.pixelColor(18, 56).rgb(), paletteColor(cases[i].kind).rgb());
    }
    std::set<QString> paths;
    for (const auto& n : received) paths.insert(n.hints.value("image-path").toString());
    // Seven notifications share four kinds, so exactly four distinct image paths means statuses
    // with the same kind reuse one file.
    EXPECT_EQ(paths.size(), 4u) << "one picture per kind, reused";
    EXPECT_TRUE(std::filesystem::is_empty(env_.path("tmp"))) << "nothing left in the temporary folder";

    // A picture removed from the cache (a cleaner ran) is written again.
    std::filesystem::remove(env_.path("cache/vantrel/notification-error.png"));
    // Status 3 is error, whose cached file was just removed; the helper must notice the missing
    // file and write it again instead of sending the old path.
    helper->showNotification("again", 3);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == cases.size() + 1; }));
    EXPECT_FALSE(QImage(env_.path("cache/vantrel/notification-error.png").c_str()).isNull());
}

// A notification service that answers only when the test lets it, and then refuses.
class LateRefusingCenter : public INotificationCenter {
public:
    // Grants permission at once, on the caller's thread, so only add's completion is held back.
    void requestAuthorization(AuthorizationHandler handler) override { handler(true, std::nullopt); }
    // Keeps each completion without answering; the request itself is dropped.
    void add(NotificationRequest /*request*/, CompletionHandler completion) override {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(completion));
    }
    void setDelegate(std::shared_ptr<NotificationDelegate> /*delegate*/) override {}
    // Answers every request so far, on a thread of its own as a service's answers come.
    void refuseAll() {
        std::vector<CompletionHandler> pending;
        {
            std::lock_guard lock(mutex_);
            // Swapping under the lock and calling the completions outside it means a completion
            // that calls add again does not block on mutex_.
            pending.swap(pending_);
        }
        // Completions run on another thread, as a service's answers would, and join makes
        // refuseAll return only after every refusal is delivered; pending is captured by
        // reference, which holds because join returns before pending leaves scope.
        std::thread([&pending] {
            for (auto& completion : pending) completion("no answer from the notification service");
        }).join();
    }

private:
    std::mutex mutex_;
    std::vector<CompletionHandler> pending_;
};

// A slow notification service refuses a message long after it was raised: the message
// window lists it with the time it was raised, not the time the refusal came.
TEST_F(NotificationHelperTest, AMessageTheServiceRefusesLateShowsTheTimeItWasRaised) {
    auto center = std::make_shared<LateRefusingCenter>();
    auto fallback = std::make_shared<TrayMessageNotificationCenter>();
    fallback->setMessageListMaker(&MessageListWindow::make);
    // The tray centre is the fallback, and setMessageListMaker gives it the real MessageListWindow
    // so the test can inspect its labels.
    auto helper = std::make_shared<NotificationHelper>(center, fallback);

    // before and after bracket the moment of raising; the second may tick between them, so the
    // listed time may match either.
    const QDateTime before = QDateTime::currentDateTime();
    helper->showNotification("vantrel", "Connected.", NotificationType::success);
    const QDateTime after = QDateTime::currentDateTime();
    // The refusal comes two seconds later on the clock, so its time reads differently.
    ASSERT_TRUE(spinUntil([&] { return QDateTime::currentDateTime() >= after.addSecs(2); }));
    center->refuseAll();
    ASSERT_TRUE(spinUntil([&] { return fallback->shownWindow() != nullptr; }));
    // The unique_ptr deletes the window when the test ends.
    std::unique_ptr<MessageList> window(fallback->shownWindow());

    QStringList times;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Picks out labels shaped like HH:mm:ss, eight characters with a colon at index 2, for
        // example 14:03:27; exactly one such label is expected.
        if (label->text().size() == 8 && label->text()[2] == ':') times.append(label->text());
    }
    ASSERT_EQ(times.size(), 1);
    const QString format = QStringLiteral("HH:mm:ss");
    // A time taken from the refusal would be at least two seconds past after, so it would match
    // neither string.
    EXPECT_TRUE(times[0] == before.toString(format) || times[0] == after.toString(format))
        << times[0].toStdString() << " for a message raised at " << before.toString(format).toStdString();
    window->close();
}

TEST_F(NotificationHelperTest, RefusedRequestGoesOutOnceThroughTheLegacyCentre) {
    // No service on this bus: the request fails.
    testing::internal::CaptureStdout();
    auto helper = makeHelper();
    helper->showNotification("vantrel", "Connection failed", NotificationType::error);
    // A request in the legacy recorder shows the bus failure has already been routed to the
    // fallback.
    ASSERT_TRUE(spinUntil([&] { return !legacy_->legacy().empty(); }));
    center_.reset();  // finishes the centre's queue
    // Both objects are gone before the capture is read, so anything printed while they shut down
    // is included.
    helper.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    // Counted after both resets, so a late second forward of the same request would also show up
    // here.
    ASSERT_EQ(legacy_->legacy().size(), 1u);
    EXPECT_EQ(legacy_->legacy()[0].title, "vantrel");
    EXPECT_EQ(legacy_->legacy()[0].message, "Connection failed");
    // The terminal gets a sentence; the bus's error names go to the log, with the message.
    EXPECT_NE(out.find("Desktop notifications are not available"), std::string::npos) << out;
    EXPECT_EQ(out.find("org.freedesktop"), std::string::npos) << out;
    const auto logged = logger_->messages();
    // A match must start the line (rfind at position 0 is a prefix test) and contain no newline,
    // so an error text spread over several lines fails the check.
    auto hasLine = [&logged](const std::string& start) {
        return std::any_of(logged.begin(), logged.end(), [&start](const std::string& line) {
            return line.rfind(start, 0) == 0 && line.find('\n') == std::string::npos;
        });
    };
    EXPECT_TRUE(hasLine("Notification: vantrel: Connection failed"));
    EXPECT_TRUE(hasLine("Failed to show notification: org.freedesktop.DBus.Error."));
    // The permission request fails as well as the show, and each failure is logged with the bus
    // error name.
    EXPECT_TRUE(hasLine("Notification permission error: org.freedesktop.DBus.Error."));
}

TEST_F(NotificationHelperTest, PermissionIsAskedOnceAndGrantedByAnAnsweringService) {
    TestNotificationServer server;
    testing::internal::CaptureStdout();
    auto helper = makeHelper();
    // The server answers, so permission is granted and nothing reaches the legacy centre.
    helper->showNotification("hello", 1);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 1; }));
    center_.reset();
    helper.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Notification permission granted"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
    EXPECT_TRUE(legacy_->legacy().empty());
}

TEST_F(NotificationHelperTest, ClickingOurNotificationPrintsItsBody) {
    TestNotificationServer server;
    auto helper = makeHelper();
    helper->showNotification("Configuration updated.", 4);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 1; }));
    // Lets queued work from the send run before capturing starts, so only output from the clicks
    // is examined.
    drainMainQueue();
    testing::internal::CaptureStdout();
    server.sendActionInvoked(server.received()[0].id, "default");
    server.sendActionInvoked(9999, "default");  // another program's notification
    std::string out;
    // A predicate that is never true makes spinUntil turn the event loop for the full 500 ms,
    // giving both signals time to be handled.
    spinUntil([&] { return false; }, 500);  // let both signals arrive
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Notification tapped: Configuration updated."), std::string::npos) << out;
    // Searching again past the first match checks the body was printed once, so the foreign id
    // 9999 printed nothing with it.
    EXPECT_EQ(out.find("Notification tapped: Configuration updated.", out.find("tapped") + 1), std::string::npos);
}

TEST_F(NotificationHelperTest, PublishesTheLatestNotificationOnTheGuiThread) {
    TestNotificationServer server;
    auto helper = makeHelper();
    bool offThread = false;
    std::vector<bool> showing;
    // Both observers set offThread if called anywhere but the GUI thread; a and b hold the
    // subscriptions until the test ends.
    auto a = helper->lastNotification.observe([&](const auto&) { offThread |= !onGuiThread(); });
    auto b = helper->showingNotification.observe([&](const bool& v) {
        offThread |= !onGuiThread();
        showing.push_back(v);
    });

    // Each thread is joined before the next starts, so second is always raised after first and
    // must be the value lastNotification ends on.
    std::thread first([&] { helper->showNotification("first", 2); });
    first.join();
    std::thread second([&] { helper->showNotification("second", 3); });
    second.join();
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 2; }));
    // Observers are called on the GUI thread, so their queued updates run only once the main queue
    // is drained.
    drainMainQueue();
    ASSERT_TRUE(helper->lastNotification.get().has_value());
    EXPECT_EQ(helper->lastNotification.get()->message, "second");
    // Status 3 maps to error, and the title is the application name, as for every status-only
    // call.
    EXPECT_EQ(helper->lastNotification.get()->type, NotificationType::error);
    EXPECT_EQ(helper->lastNotification.get()->title, "vantrel");
    EXPECT_TRUE(helper->showingNotification.get());
    // The display ends by itself.
    ASSERT_TRUE(spinUntil([&] { return !helper->showingNotification.get(); }));
    EXPECT_FALSE(offThread);
    // Hiding the display leaves lastNotification in place.
    EXPECT_EQ(helper->lastNotification.get()->message, "second");
}

TEST_F(NotificationHelperTest, EmptyMessageStillNotifies) {
    TestNotificationServer server;
    auto helper = makeHelper();
    // An empty body is still sent, not dropped.
    helper->showNotification("", 1);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received()[0].body, "");
}

TEST_F(NotificationHelperTest, UnwritableCacheFolderSendsTheNotificationWithoutPicture) {
    TestNotificationServer server;
    // A plain file stands where the cache folder's parent should be, so the folder cannot be
    // created.
    writeFile(env_.path("not-a-folder"), "");
    // XDG_CACHE_HOME points inside that file, so writing the picture fails.
    env_.set("XDG_CACHE_HOME", env_.path("not-a-folder/cache"));
    testing::internal::CaptureStdout();
    auto helper = makeHelper();
    helper->showNotification("no picture", 2);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 1; }));
    const std::string out = testing::internal::GetCapturedStdout();
    // The failure is printed, and the notification still goes out with its body and no image-path
    // hint.
    EXPECT_NE(out.find("Failed to attach SF Symbol to notification: "), std::string::npos) << out;
    EXPECT_FALSE(server.received()[0].hints.contains("image-path"));
    EXPECT_EQ(server.received()[0].body, "no picture");
}

TEST_F(NotificationHelperTest, NotificationsFromManyThreadsAllArrive) {
    TestNotificationServer server;
    auto helper = makeHelper();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&helper, t] {
            for (int i = 0; i < 5; ++i)
                helper->showNotification("t" + std::to_string(t) + "-" + std::to_string(i), 1 + (i % 4));
        });
    }
    for (auto& thread : threads) thread.join();
    // Eight threads times five calls gives 40; 40 distinct bodies means none was lost or
    // duplicated.
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 40; }));
    std::set<QString> bodies;
    for (const auto& n : server.received()) bodies.insert(n.body);
    EXPECT_EQ(bodies.size(), 40u);
}

}  // namespace
}  // namespace vlx::test
