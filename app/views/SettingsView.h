#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSize>
#include <QWidget>

#include "app/model/VantrelViewModel.h"
#include "app/state/Cancellable.h"
#include "app/views/ActivationFocus.h"
#include "app/views/AlertLabel.h"
#include "app/views/FieldNotes.h"
#include "app/views/LogSection.h"
#include "app/views/LogSharingMenu.h"
#include "app/views/TrafficForwardingPicker.h"
#include "app/views/WindowsStyleButton.h"
#include "app/views/WindowsToggle.h"
#include "settings/SystemTrafficForwarding.h"

namespace vlx {

// The settings panel: the configuration link and the port (stored by "Apply", or Return in
// either field), the launch switches and the forwarding mode (stored, saved and applied at
// once), the action buttons and the newest lines of the log. It reads the stored settings
// once, when it is made. Tab visits every control in reading order; the one with the
// keyboard focus has a ring around it.
class SettingsView : public QWidget {
public:
    static constexpr QSize panelSize{560, 520};
    // The panel at the desktop's text scaling; taller when the text needs it.
    static QSize scaledPanelSize();

    explicit SettingsView(std::shared_ptr<VantrelViewModel> viewModel,
                          LogSharingMenu::Services sharing = LogSharingMenu::desktopServices(),
                          QWidget* parent = nullptr);

    // Shows the current values and looks every text up again.
    void refresh();

    // The port "Apply" stores for a typed text: its value when it is a whole decimal
    // number (optional sign) from 1 to 65535, otherwise 40440.
    static int portFromText(const std::string& text);
    // What Apply accepts as a port: a whole decimal number (optional sign) from 1 to 65535.
    static std::optional<int> parsePort(const std::string& text);

    // The controls in the order Tab visits them (hidden ones included).
    std::vector<QWidget*> focusOrder() const;

    std::string credentialsUrl() const { return linkField_->text().toStdString(); }
    std::string port() const { return portField_->text().toStdString(); }
    bool autostart() const { return autostart_; }
    bool autoConnect() const { return autoConnect_; }
    SystemTrafficForwarding systemTrafficForwarding() const { return systemTrafficForwarding_; }

    QLineEdit* linkField() const { return linkField_; }
    QLineEdit* portField() const { return portField_; }
    QPushButton* clearButton() const { return clearButton_; }
    // Why Apply refused the fields; empty while nothing is refused.
    AlertLabel* inputError() const { return fieldNotes_->refusal(); }
    // That a changed link or port waits for the next connect; hidden while none does.
    NextConnectNote* nextConnectNote() const { return fieldNotes_->nextConnectNote(); }
    WindowsToggle* autostartRow() const { return autostartRow_; }
    WindowsToggle* autoConnectRow() const { return autoConnectRow_; }
    TrafficForwardingPicker* picker() const { return picker_; }
    WindowsStyleButton* applyButton() const { return applyButton_; }
    WindowsStyleButton* diagnosticsButton() const { return diagnosticsButton_; }
    QPlainTextEdit* logBox() const { return logSection_->logBox(); }
    WindowsStyleButton* logFolderButton() const { return logSection_->logFolderButton(); }
    WindowsStyleButton* openLogButton() const { return logSection_->openLogButton(); }
    WindowsStyleButton* shareLogButton() const { return logSection_->shareLogButton(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeLeftColumn();
    QWidget* makeRightColumn();
    QLabel* makeLabel(const std::string& key, const QFont& font);

    void updateAutostart(bool value);
    void updateAutoConnect(bool value);
    void updateSystemTrafficForwarding(SystemTrafficForwarding mode);
    void saveSettings();
    // Stores and closes when both fields are accepted; otherwise shows why beside them.
    void apply();
    bool checkInput();
    bool refuseInput(QLineEdit* field, const std::string& key);
    void describeControls();
    // Shows or hides the note for what the fields hold now.
    void showNextConnectNote();
    // Where the focus ring goes around w, in this view's coordinates.
    QRect focusRingRect(const QWidget* widget) const;

    std::shared_ptr<VantrelViewModel> viewModel_;
    bool autostart_;
    bool autoConnect_;
    SystemTrafficForwarding systemTrafficForwarding_;

    // Children, owned by their Qt parents.
    std::vector<std::pair<QLabel*, std::string>> labels_;  // each with its text key
    QLabel* versionLabel_ = nullptr;
    FieldNotes* fieldNotes_ = nullptr;
    QLineEdit* linkField_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLineEdit* portField_ = nullptr;
    WindowsToggle* autostartRow_ = nullptr;
    WindowsToggle* autoConnectRow_ = nullptr;
    TrafficForwardingPicker* picker_ = nullptr;
    WindowsStyleButton* applyButton_ = nullptr;
    WindowsStyleButton* diagnosticsButton_ = nullptr;
    LogSection* logSection_ = nullptr;

    std::vector<Cancellable> subscriptions_;
    ActivationFocus* activationFocus_ = nullptr;  // where the keyboard goes as the window becomes key
};

}  // namespace vlx
