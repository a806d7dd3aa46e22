/*
 * Tests the launch screen's layout, its appear animation and how it shows update progress, and the
 * label that keeps text to a set number of lines. Each fixture test builds a view model from a
 * test backend factory and hosts the view at 500 x 500. Geometry is read directly, and pixels are
 * checked by grabbing the view into an image to sample alpha or grey levels. The appear animation
 * is driven by setting its current time, so frames are checked without waiting. TearDown calls
 * settle, then drops the view model, then runs the base fixture's teardown.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>

#include "AppTestSupport.h"
#include "TestBackendFactory.h"
#include "app/model/VantrelViewModel.h"
#include "app/views/LaunchScreenView.h"
#include "app/views/LineLimitedLabel.h"
#include "platform/session/AppDirectoryBundle.h"

namespace vlx::test {
namespace {

// The view as the splash window hosts it: 500 x 500.
class LaunchScreenViewTest : public AppTest {
protected:
    // Creates a new view model on each call and stores it in vm_, so a second call replaces the
    // model held for the earlier view. The view is resized before show so that its first layout
    // already uses 500 x 500.
    std::unique_ptr<LaunchScreenView> makeView() {
        vm_ = VantrelViewModel::create(factory_);
        auto view = std::make_unique<LaunchScreenView>(vm_);
        view->resize(500, 500);
        view->show();
        return view;
    }
    static void finishAppearing(LaunchScreenView& view) {
        // Setting the animation to its full duration puts the view in its final state at once:
        // opacity 1 and scale 1, as the tests then check.
        view.appearAnimation().setCurrentTime(LaunchScreenView::appearDurationMs);
    }
    static QColor pixel(LaunchScreenView& view, int x, int y) {
        // Grabs the whole view on each call and converts it to ARGB32 so that pixelColor reports
        // alpha; the transparent surround reads as alpha 0.
        return view.grab().toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
    }
    // The lightest grey level drawn over the area where a widget lies: the card's purples
    // stay far below white text.
    static int lightest(LaunchScreenView& view, QWidget* widget) {
        const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The widget's rectangle in view coordinates: its origin mapped into the view, plus its
        // own size.
        const QRect area(widget->mapTo(&view, QPoint(0, 0)), widget->size());
        int light = 0;
        // Keeps the maximum qGray over every pixel of the area, so one bright text pixel is enough
        // to raise the result. The tests use bounds such as below 80 for invisible and above 240
        // for white.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) light = std::max(light, qGray(image.pixel(x, y)));
        return light;
    }
    void TearDown() override {
        settle();
        vm_.reset();
        AppTest::TearDown();
    }

    // Each test gets its own factory, and tests set fields on it, such as updateProgress, before
    // makeView builds the model from it.
    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::shared_ptr<VantrelViewModel> vm_;
};

TEST_F(LaunchScreenViewTest, CardIsCentredAndTheIconOverhangsItsTopEdge) {
    auto view = makeView();
    // Worked: a 460 x 300 card centred in 500 x 500 leaves 20 on each side and 100 above and
    // below.
    EXPECT_EQ(view->cardRect(), QRect(20, 100, 460, 300));
    finishAppearing(*view);
    // The 200 x 200 icon is centred at x = 250, so its left edge is 150. Its top at 10 is 90 above
    // the card's top edge at 100.
    EXPECT_EQ(view->iconRect(), QRectF(150, 10, 200, 200)) << "at full size the icon's top is 10 below the window's";
    // The title starts under the icon, 120 below the card's top edge.
    const QPoint titleTop = view->titleLabel()->mapTo(view.get(), QPoint(0, 0));
    // 220 = 100 (card top) + 120.
    EXPECT_EQ(titleTop.y(), 220);
    // 360 = 460 (card width) - 2 x 50.
    EXPECT_EQ(view->statusLine()->width(), 360) << "50 on each side of the status line";
    const QRect version(view->versionLabel()->mapTo(view.get(), QPoint(0, 0)), view->versionLabel()->size());
    // 50 = 20 (card left edge) + 30.
    EXPECT_EQ(version.left(), 50) << "30 inside the card's leading edge";
    // bottom() is inclusive, so bottom() + 1 is the label's edge; 390 = 400 (card bottom) - 10.
    EXPECT_EQ(version.bottom() + 1, 390) << "10 above the card's bottom edge";
}

TEST_F(LaunchScreenViewTest, FirstFrameShowsOnlyTheCardThenIconAndTextsFadeIn) {
    auto view = makeView();
    // Pausing stops the running animation from moving on while the first frame is read.
    view->appearAnimation().pause();
    view->appearAnimation().setCurrentTime(0);
    EXPECT_EQ(view->opacity(), 0.0);
    EXPECT_EQ(view->scale(), 0.8);
    // At scale 0.8 the icon is 160 x 160. Its centre stays at (250, 110), which gives a top-left
    // of (170, 30).
    EXPECT_EQ(view->iconRect(), QRectF(170, 30, 160, 160)) << "the icon at 80 % about its centre";
    // (250, 300) lies inside the card and below the icon's area, so it samples the card.
    const QColor card = pixel(*view, 250, 300);
    EXPECT_GT(card.alpha(), 230) << "the card background is drawn from the first frame";
    // (250, 60) lies inside the icon's rectangle at both scales.
    EXPECT_EQ(pixel(*view, 250, 60).alpha(), 0) << "the icon is invisible at first";
    EXPECT_LT(lightest(*view, view->titleLabel()), 80) << "and so is the title";
    EXPECT_LT(lightest(*view, view->versionLabel()), 80) << "and the version";

    // At half the duration an ease-out curve has covered more than half of its change, hence a
    // bound rather than an exact value.
    view->appearAnimation().setCurrentTime(LaunchScreenView::appearDurationMs / 2);
    EXPECT_GT(view->opacity(), 0.5) << "ease-out: more than half way at half time";
    EXPECT_LT(view->opacity(), 1.0);

    finishAppearing(*view);
    EXPECT_EQ(view->opacity(), 1.0);
    EXPECT_EQ(view->scale(), 1.0);
    EXPECT_GT(pixel(*view, 250, 60).alpha(), 200) << "the icon is fully drawn";
    EXPECT_GT(lightest(*view, view->titleLabel()), 240) << "the title is white";
    EXPECT_GT(lightest(*view, view->versionLabel()), 120) << "the version is purple";
    // (10, 10) is above the card's top edge at 100 and left of its leading edge at 20.
    EXPECT_EQ(pixel(*view, 10, 10).alpha(), 0) << "around the card the window stays transparent";
}

TEST_F(LaunchScreenViewTest, ProgressShowsABarWhileDownloadingAndASpinnerOtherwise) {
    auto view = makeView();
    struct Case {
        bool downloading;
        double progress;
        std::string percentage;
        // Worked: the bar counts in ten-thousandths, so 0.5 gives 5000, 0.999 gives 9990 and 0.004
        // gives 40. The text truncates these to 50%, 99% and 0%.
        int barValue;
    };
    // The percentage is truncated, never rounded.
    const std::vector<Case> cases = {{true, 0.5, "50%", 5000},
                                     {true, 0.999, "99%", 9990},
                                     {true, 0.004, "0%", 40},
                                     {false, 0.5, "", 0},
                                     {false, 0.0, "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloading) + " " + std::to_string(c.progress));
        // Progress is stored before the downloading flag, the order the startup check reports them
        // in, so the checks below see both applied.
        vm_->updateProgress.set(c.progress);
        vm_->isDownloadingUpdate.set(c.downloading);
        EXPECT_EQ(view->progressBar()->isVisible(), c.downloading);
        EXPECT_EQ(view->percentageLabel()->isVisible(), c.downloading);
        EXPECT_EQ(view->spinner()->isVisible(), !c.downloading);
        // While the bar shows, the spinner is both hidden and stopped; otherwise it is shown and
        // spinning.
        EXPECT_EQ(view->spinner()->isSpinning(), !c.downloading);
        // The percentage and bar value are only checked while downloading, so non-downloading
        // cases leave them empty and 0.
        if (!c.downloading) continue;
        EXPECT_EQ(view->percentageLabel()->text().toStdString(), c.percentage);
        EXPECT_EQ(view->progressBar()->value(), c.barValue);
        // The bar keeps a fixed width of 200 whatever the progress.
        EXPECT_EQ(view->progressBar()->width(), 200);
    }
}

TEST_F(LaunchScreenViewTest, StartUpDownloadBringsTheBarThenTheSpinnerBack) {
    // The test backend reports these three progress values during the startup update check.
    factory_->updateProgress = std::vector<double>{0.0, 0.5, 1.0};
    auto view = makeView();
    // What the card shows once each report (progress, then the download flag) is stored,
    // and at the end of the check.
    std::vector<std::string> shown;
    // Fires each time the downloading flag is stored, and records what the card shows at that
    // moment: the percentage text if the bar is visible, otherwise "spinner".
    auto watch = vm_->isDownloadingUpdate.observe([&](const bool&) {
        shown.push_back(view->progressBar()->isVisible() ? view->percentageLabel()->text().toStdString() : "spinner");
    });
    bool done = false;
    // The completion callback sets done; spinUntil then processes events until done is true, and
    // fails the assertion if it never is.
    vm_->checkForUpdatesAtStartup([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // Worked: 0.0 leaves the spinner, 0.5 shows 50%, 1.0 brings the spinner back, and the fourth
    // entry comes at the end of the check.
    EXPECT_EQ(shown, (std::vector<std::string>{"spinner", "50%", "spinner", "spinner"}));
    EXPECT_TRUE(view->spinner()->isVisible()) << "the report of 1.0 brings the spinner back";
}

TEST_F(LaunchScreenViewTest, WithoutAnIconNothingElseMoves) {
    auto withIcon = makeView();
    finishAppearing(*withIcon);
    const QPoint titleWithIcon = withIcon->titleLabel()->mapTo(withIcon.get(), QPoint(0, 0));
    // The first view is destroyed before the second is built from a different main bundle.
    withIcon.reset();

    // Points the main bundle at bare.app, which this test never fills, so the view has no icon to
    // load.
    platform::AppDirectoryBundle::setMain(std::make_shared<platform::AppDirectoryBundle>(env_.path("bare.app")));
    auto bare = makeView();
    finishAppearing(*bare);
    EXPECT_EQ(pixel(*bare, 250, 60).alpha(), 0) << "no image takes the icon's place";
    // The title keeps exactly the position it had with an icon, so the layout does not depend on
    // the image.
    EXPECT_EQ(bare->titleLabel()->mapTo(bare.get(), QPoint(0, 0)), titleWithIcon);
    EXPECT_GT(pixel(*bare, 250, 300).alpha(), 230);
}

TEST(LineLimitedLabel, CutsAfterItsLastLineWithAnEllipsis) {
    // At most 2 lines, centred horizontally.
    LineLimitedLabel label(2, Qt::AlignHCenter);
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // "…" marks a line that must end with the ellipsis
    };
    // Sixty characters with no space, so no line break can fall inside them.
    const std::string longText(60, 'x');
    const std::vector<Case> cases = {
        {"", {}},
        {"one line", {"one line"}},
        {"first\nsecond", {"first", "second"}},
        {"first\nsecond\nthird", {"first", "…"}},
        {"word word word word word word word word word word word word word word word word", {"?", "…"}},
    };
    // A fixed family and size, so the 120 limit and the line heights are measured against one
    // font.
    label.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        label.setText(QString::fromStdString(c.text));
        // visibleLines(120) returns the lines as drawn in 120 pixels: empty text gives no lines,
        // and three lines are cut to two.
        const QStringList lines = label.visibleLines(120);
        ASSERT_EQ(static_cast<size_t>(lines.size()), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const std::string line = lines[static_cast<int>(i)].toStdString();
            // Every line, ellipsised ones included, must fit within 120.
            EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(lines[static_cast<int>(i)]), 120) << line;
            if (c.lines[i] == "…") {
                // 0x2026 is the horizontal ellipsis character.
                EXPECT_TRUE(lines[static_cast<int>(i)].endsWith(QChar(0x2026))) << line;
            } else if (c.lines[i] != "?") {
                EXPECT_EQ(line, c.lines[i]);
            }
        }
    }
    label.setText(QString::fromStdString("a b c d e f g h i j k l m n o p q r s t u v w x y z " + longText));
    // However long the text, heightForWidth stops at two line spacings, matching the two-line
    // limit.
    EXPECT_EQ(label.heightForWidth(120), 2 * QFontMetrics(label.font()).lineSpacing());
}

}  // namespace
}  // namespace vlx::test
