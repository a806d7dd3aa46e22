#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <QColor>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "AppTestSupport.h"
#include "TestBackendFactory.h"
#include "app/assets/AssetCatalog.h"
#include "app/model/VantrelViewModel.h"
#include "app/views/SettingsWindow.h"
#include "doubles/LaunchRecordingProcessRunner.h"
#include "doubles/RecordingWorkspace.h"

namespace vlx::test {

// A click as a user makes it: press and release at pos (the centre when none is given).
inline void click(QWidget* widget, QPoint pos = QPoint(-1, -1)) {
    if (pos == QPoint(-1, -1)) pos = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// The contrast ratio of two opaque colours, as the accessibility guidelines define it.
inline double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The view model over test doubles and settings windows whose log sharing only records.
class SettingsTest : public AppTest {
protected:
    void TearDown() override {
        windows_.clear();
        settle();
        vm_.reset();
        AppTest::TearDown();
    }

    std::shared_ptr<VantrelViewModel> viewModel() {
        if (!vm_) {
            vm_ = VantrelViewModel::create(factory_);
            // The stop the connection made while the back end was built is not the window's.
            settle();
            uiManager()->forgetForwardingCalls();
        }
        return vm_;
    }

    LogSharingMenu::Services sharing(std::string emailProgram = "") const {
        return {workspace_, processRunner_, std::move(emailProgram)};
    }

    // A new settings window, shown; it reads the stored settings now.
    SettingsWindow* openWindow(std::string emailProgram = "") {
        windows_.push_back(std::make_unique<SettingsWindow>(viewModel(), AssetCatalog::forMainBundle(),
                                                            sharing(std::move(emailProgram))));
        SettingsWindow* window = windows_.back().get();
        window->bringToFront();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    // The view model's system-settings manager (the one that reports to it).
    std::shared_ptr<ScriptedSystemSettingsManager> uiManager() const { return factory_->systemSettingsManager(); }

    // The settings file as stored on disk.
    nlohmann::json storedDefaults() const {
        auto stored = nlohmann::json::parse(readFile(env_.path("config/vantrel/defaults.json")), nullptr, false);
        return stored.is_object() ? stored : nlohmann::json::object();
    }

    // Connected as the connection manager reports it: running on the stored port and link.
    void connect() {
        const auto settings = viewModel()->settings.get();
        factory_->connection()->forceConnected(RunningConnection{settings->port(), settings->credentialsLink()});
        viewModel()->onProxyChanged(true);
        settle();
    }
    std::string logFile() const { return env_.path("data/vantrel/logs/vantrel.log"); }

    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::shared_ptr<VantrelViewModel> vm_;
    std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<LaunchRecordingProcessRunner> processRunner_ = std::make_shared<LaunchRecordingProcessRunner>();
    std::vector<std::unique_ptr<SettingsWindow>> windows_;
};

}  // namespace vlx::test
