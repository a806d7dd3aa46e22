#include "app/views/SettingsView.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/views/ActivationFocus.h"
#include "app/views/AlertLabel.h"
#include "app/views/Color.h"
#include "app/views/FieldBox.h"
#include "app/views/FieldNotes.h"
#include "app/views/FocusRing.h"
#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/PanelStyle.h"
#include "app/views/TextColor.h"
#include "app/views/QtChild.h"
#include "connection/LinkValidator.h"
#include "core/AppVersion.h"
#include "core/LocalProxyAddress.h"
#include "settings/VlxSettings.h"

namespace vlx {

namespace {

constexpr int leftColumnWidth = 210;
constexpr double panelCornerRadius = 7.0;

using PanelStyle::defaultSpacing;
using PanelStyle::stack;

}  // namespace

SettingsView::SettingsView(std::shared_ptr<VantrelViewModel> viewModel, LogSharingMenu::Services sharing,
                           QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    // The stored settings are read here only; later changes show in a new view.
    auto settings = viewModel_->settings.get();
    const QString storedLink = QString::fromStdString(settings->credentialsLink());
    const QString storedPort = QString::number(settings->port());
    autostart_ = settings->autostart();
    autoConnect_ = settings->autoConnect();
    systemTrafficForwarding_ = settings->systemTrafficForwarding();

    setFixedSize(scaledPanelSize());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, Color::windowsToggleActive());
    palette.setColor(QPalette::HighlightedText, Qt::black);
    setPalette(palette);

    linkField_ = makeChild<QLineEdit>(storedLink);
    linkField_->setCursorPosition(0);  // a long link shows its beginning
    clearButton_ = makeChild<QPushButton>();
    portField_ = makeChild<QLineEdit>(storedPort);

    auto* column = stack(QBoxLayout::TopToBottom, this, Font::scaled(15));
    // 20 all round and 8 more on top; the content is taller than the panel with the bottom
    // 20 (538), so that padding is what the panel leaves out: every element keeps its size
    // and spacing and the version line ends 2 above the bottom edge.
    column->setContentsMargins(Font::scaled(20), Font::scaled(20 + 8), Font::scaled(20), 0);
    auto* settingsRow = makeChild<QWidget>(this);
    auto* rowLayout = stack(QBoxLayout::LeftToRight, settingsRow, Font::scaled(defaultSpacing));
    rowLayout->addWidget(makeLeftColumn(), 0, Qt::AlignVCenter);
    rowLayout->addWidget(makeRightColumn(), 1, Qt::AlignVCenter);
    column->addWidget(settingsRow);
    logSection_ = makeChild<LogSection>(viewModel_, std::move(sharing), this);
    column->addWidget(logSection_);
    versionLabel_ = makeChild<QLabel>(this);
    versionLabel_->setFont(Font::vlxFontLight(12, std::nullopt));
    setTextColor(versionLabel_, Color::windowsTextPurple());
    column->addWidget(versionLabel_);
    column->addStretch(1);
    // Text larger than the layout was drawn for must not push the last line out of the panel.
    setFixedHeight(std::max(height(), column->minimumSize().height()));

    connect(linkField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clearButton_->setVisible(!text.isEmpty());
        showNextConnectNote();
    });
    connect(portField_, &QLineEdit::textChanged, this, [this] { showNextConnectNote(); });
    connect(linkField_, &QLineEdit::returnPressed, this, [this] { apply(); });
    connect(portField_, &QLineEdit::returnPressed, this, [this] { apply(); });
    // Reading order: the fields with what they apply, the launch switches, the forwarding
    // switches, then the log and its buttons.
    const std::vector<QWidget*> order = focusOrder();
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if ((old && isAncestorOf(old)) || (now && isAncestorOf(now))) update();
    });
    activationFocus_ = makeChild<ActivationFocus>(this, linkField_);
    subscriptions_.push_back(viewModel_->isConnected.observe([this](const bool&) { refresh(); }));
    subscriptions_.push_back(viewModel_->logText.observe([this](const std::string&) { logSection_->showLogText(); }));
    refresh();
}

QSize SettingsView::scaledPanelSize() { return {Font::scaled(panelSize.width()), Font::scaled(panelSize.height())}; }

QLabel* SettingsView::makeLabel(const std::string& key, const QFont& font) {
    auto* label = makeChild<QLabel>(localizedText(key));
    label->setFont(font);
    setTextColor(label, Color::windowsTextPurple());
    labels_.emplace_back(label, key);
    return label;
}

QWidget* SettingsView::makeLeftColumn() {
    auto* left = makeChild<QWidget>();
    left->setFixedWidth(Font::scaled(leftColumnWidth));
    auto* layout = stack(QBoxLayout::TopToBottom, left, 0);
    for (const char* key : {"CredentialsUrl", "Port"}) {
        QLabel* label = makeLabel(key, Font::vlxFontRegular(14, std::nullopt));
        label->setFixedHeight(Font::scaled(FieldBox::fieldHeight));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label);
        if (key == std::string("CredentialsUrl")) layout->addSpacing(Font::scaled(10));
    }
    // Why Apply refused a field, or that a change waits for the next connect: beside the
    // fields, in the room below their labels.
    fieldNotes_ = makeChild<FieldNotes>();
    layout->addWidget(fieldNotes_);
    layout->addWidget(makeLabel("LaunchSettings", Font::vlxFontRegular(14, std::nullopt)));
    layout->addSpacing(Font::scaled(8));
    autostartRow_ = makeChild<WindowsToggle>(
        localizedText("Autostart"),
        Binding<bool>([this] { return autostart_; }, [this](const bool& value) { updateAutostart(value); }),
        localizedText("AutostartTooltip"));
    layout->addWidget(autostartRow_);
    layout->addSpacing(Font::scaled(8));
    autoConnectRow_ = makeChild<WindowsToggle>(
        localizedText("AutoConnect"),
        Binding<bool>([this] { return autoConnect_; }, [this](const bool& value) { updateAutoConnect(value); }),
        localizedText("AutoConnectTooltip"));
    layout->addWidget(autoConnectRow_);
    return left;
}

QWidget* SettingsView::makeRightColumn() {
    auto* right = makeChild<QWidget>();
    auto* layout = stack(QBoxLayout::TopToBottom, right, 0);
    layout->addWidget(makeChild<FieldBox>(linkField_, clearButton_));
    layout->addSpacing(Font::scaled(10));
    layout->addWidget(makeChild<FieldBox>(portField_, nullptr));
    layout->addSpacing(Font::scaled(10));

    auto* actions = makeChild<QWidget>();
    auto* actionLayout = stack(QBoxLayout::LeftToRight, actions, Font::scaled(10));
    applyButton_ =
        makeChild<WindowsStyleButton>(localizedText("Apply"), WindowsStyleButton::defaultWidth, [this] { apply(); });
    diagnosticsButton_ = makeChild<WindowsStyleButton>(localizedText("Diagnostics"), WindowsStyleButton::defaultWidth,
                                                       [this] { viewModel_->runDiagnostics(); });
    actionLayout->addWidget(applyButton_);
    actionLayout->addWidget(diagnosticsButton_);
    actionLayout->addStretch(1);
    layout->addWidget(actions);
    layout->addSpacing(Font::scaled(12));

    layout->addWidget(makeLabel("TrafficSettings", Font::vlxFontRegular(14, std::nullopt)));
    layout->addSpacing(Font::scaled(8));
    picker_ = makeChild<TrafficForwardingPicker>(Binding<SystemTrafficForwarding>(
        [this] { return systemTrafficForwarding_; },
        [this](const SystemTrafficForwarding& mode) { updateSystemTrafficForwarding(mode); }));
    layout->addWidget(picker_);
    return right;
}

void SettingsView::refresh() {
    for (const auto& [label, key] : labels_) label->setText(localizedText(key));
    versionLabel_->setText(localizedText("Version") + QStringLiteral(" ") +
                           QString::fromStdString(AppVersion::displayVersion()));
    clearButton_->setText(localizedText("x"));
    clearButton_->setVisible(!linkField_->text().isEmpty());
    autostartRow_->refresh(localizedText("Autostart"), localizedText("AutostartTooltip"));
    autoConnectRow_->refresh(localizedText("AutoConnect"), localizedText("AutoConnectTooltip"));
    picker_->refresh();
    applyButton_->setTitle(localizedText("Apply"));
    diagnosticsButton_->setTitle(localizedText("Diagnostics"));
    diagnosticsButton_->setVisible(viewModel_->isConnected.get());
    describeControls();
    showNextConnectNote();
    logSection_->refresh();
}

void SettingsView::showNextConnectNote() {
    // A refusal keeps the room while its reason shows; the note comes back once it is cleared.
    if (fieldNotes_->refused()) return;
    fieldNotes_->note(NextConnectNote::textFor(viewModel_->runningConnection(), linkField_->text(),
                                               parsePort(portField_->text().toStdString())));
    // The fields say it too, to a screen reader that comes to them later.
    const QString note = fieldNotes_->nextConnectNote()->text();
    for (auto [field, help] : {std::pair{linkField_, "CredentialsUrlHelp"}, std::pair{portField_, "PortHelp"}}) {
        field->setAccessibleDescription(note.isEmpty() ? localizedText(help)
                                                       : localizedText(help) + QStringLiteral(" ") + note);
    }
}

void SettingsView::describeControls() {
    // The same texts the user reads, so a screen reader says what the screen shows.
    const std::pair<QWidget*, std::pair<const char*, const char*>> texts[] = {
        {linkField_, {"CredentialsUrl", "CredentialsUrlHelp"}},
        {clearButton_, {"ClearLink", "ClearLinkHelp"}},
        {portField_, {"Port", "PortHelp"}},
        {applyButton_, {"Apply", "ApplyHelp"}},
        {diagnosticsButton_, {"Diagnostics", "DiagnosticsHelp"}},
        {logBox(), {"Log", "LogHelp"}},
        {logFolderButton(), {"LogFile", "LogFileHelp"}},
        {openLogButton(), {"OpenLog", "OpenLogHelp"}},
        {shareLogButton(), {"ShareLog", "ShareLogHelp"}},
    };
    for (const auto& [widget, keys] : texts) {
        widget->setAccessibleName(localizedText(keys.first));
        widget->setAccessibleDescription(localizedText(keys.second));
    }
}

std::vector<QWidget*> SettingsView::focusOrder() const {
    // Each switch is followed by its help badge.
    return {linkField_,
            clearButton_,
            portField_,
            applyButton_,
            diagnosticsButton_,
            autostartRow_,
            autostartRow_->badge(),
            autoConnectRow_,
            autoConnectRow_->badge(),
            picker_->pacRow(),
            picker_->pacRow()->badge(),
            picker_->systemProxyRow(),
            picker_->systemProxyRow()->badge(),
            logBox(),
            logFolderButton(),
            openLogButton(),
            shareLogButton()};
}

QRect SettingsView::focusRingRect(const QWidget* widget) const {
    QRect area = widget->rect();
    if (auto* row = dynamic_cast<const WindowsToggle*>(widget)) {
        area = row->switchRect();
    } else if (widget == linkField_ || widget == portField_) {
        // The field draws no box of its own: the ring goes round the box it sits in.
        widget = widget->parentWidget();
        area = widget->rect();
    }
    return QRect(widget->mapTo(this, area.topLeft()), area.size());
}

void SettingsView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), panelCornerRadius, panelCornerRadius);
    painter.fillPath(panel, Color::windowsBackground());

    // The ring is drawn here, behind the controls, so it can stand outside their edges.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !isAncestorOf(focused) || !focused->isVisible()) return;
    FocusRing::paint(painter, focusRingRect(focused));
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_->refreshLogText();
    activationFocus_->windowShown();
}

// --- handlers ---

void SettingsView::updateAutostart(bool value) {
    autostart_ = value;
    viewModel_->settings.get()->setAutostart(value);
    viewModel_->setStartup(value);
    viewModel_->saveSettings();
}

void SettingsView::updateAutoConnect(bool value) {
    autoConnect_ = value;
    viewModel_->settings.get()->setAutoConnect(value);
    viewModel_->saveSettings();
}

void SettingsView::updateSystemTrafficForwarding(SystemTrafficForwarding mode) {
    systemTrafficForwarding_ = mode;
    viewModel_->settings.get()->setSystemTrafficForwarding(mode);
    viewModel_->saveSettings();
    if (viewModel_->isConnected.get()) viewModel_->onSystemTrafficForwardingChanged();
}

int SettingsView::portFromText(const std::string& text) { return parsePort(text).value_or(VlxSettings::defaultPort); }

std::optional<int> SettingsView::parsePort(const std::string& text) {
    const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == digits) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    long long value = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // A port the local proxy could never listen on is refused here, where it is typed.
    if (!LocalProxyAddress::validPort(value)) return std::nullopt;
    return static_cast<int>(value);
}

void SettingsView::saveSettings() {
    auto settings = viewModel_->settings.get();
    // A pasted link often brings a space or line break along that nobody can see.
    settings->setCredentialsLink(linkField_->text().trimmed().toStdString());
    settings->setPort(portFromText(portField_->text().toStdString()));
    settings->setAutostart(autostart_);
    settings->setAutoConnect(autoConnect_);
    settings->setSystemTrafficForwarding(systemTrafficForwarding_);
    viewModel_->saveSettings();
}

bool SettingsView::refuseInput(QLineEdit* field, const std::string& key) {
    // A screen reader hears the reason at once, and again with the field it is taken back
    // to: the field may have the focus already (Return in it), and then no focus change
    // would tell anyone.
    fieldNotes_->refuse(localizedText(key));
    field->setAccessibleDescription(fieldNotes_->refusal()->text());
    if (field->hasFocus()) {
        QAccessibleEvent focus(field, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    } else {
        field->setFocus(Qt::OtherFocusReason);
    }
    field->selectAll();
    return false;
}

bool SettingsView::checkInput() {
    fieldNotes_->clearRefusal();
    describeControls();
    const std::string link = linkField_->text().trimmed().toStdString();
    // An empty link is allowed: it is how the link is taken away.
    if (!link.empty() && !LinkValidator::hasConfigLinkShape(link)) return refuseInput(linkField_, "WrongUrl");
    if (!parsePort(portField_->text().toStdString())) return refuseInput(portField_, "PortInvalid");
    return true;
}

void SettingsView::apply() {
    // Nothing is stored while a field is refused; the window stays with the reason shown.
    if (!checkInput()) return;
    saveSettings();
    // The fields show what was stored, not what was typed.
    auto settings = viewModel_->settings.get();
    linkField_->setText(QString::fromStdString(settings->credentialsLink()));
    linkField_->setCursorPosition(0);
    portField_->setText(QString::number(settings->port()));
    // The window this view is in, not just any settings window that happens to be first.
    window()->close();
}

}  // namespace vlx
