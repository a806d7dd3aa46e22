#include "app/views/SettingsView.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "app/views/AlertLabel.h"
#include "app/views/Color.h"
#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"
#include "connection/LinkValidator.h"
#include "core/AppVersion.h"
#include "core/LocalProxyAddress.h"
#include "settings/VlxSettings.h"

namespace vlx {

namespace {

constexpr int fieldHeight = 32;
constexpr int leftColumnWidth = 210;
constexpr int logBoxHeight = 163;
constexpr int logButtonWidth = 150;
constexpr double panelCornerRadius = 7.0;
constexpr int focusRingGap = 3;
constexpr double focusRingWidth = 2.0;
constexpr double innerRingWidth = 1.0;

QString css(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QBoxLayout* stack(QBoxLayout::Direction direction, QWidget* owner, int spacing) {
    auto* layout = makeChild<QBoxLayout>(direction, owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The default spacing of the stacks whose spacing the layout leaves open.
constexpr int defaultSpacing = 8;

}  // namespace

SettingsView::SettingsView(std::shared_ptr<VantrelViewModel> viewModel, LogSharingMenu::Services sharing,
                           QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), sharing_(std::move(sharing)) {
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
    column->addWidget(makeLogSection());
    versionLabel_ = makeChild<QLabel>(this);
    versionLabel_->setFont(Font::vlxFontLight(12, std::nullopt));
    setTextColor(versionLabel_, Color::windowsTextPurple());
    column->addWidget(versionLabel_);
    column->addStretch(1);
    // Text larger than the layout was drawn for must not push the last line out of the panel.
    setFixedHeight(std::max(height(), column->minimumSize().height()));

    connect(linkField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { clearButton_->setVisible(!text.isEmpty()); });
    connect(linkField_, &QLineEdit::returnPressed, this, [this] { apply(); });
    connect(portField_, &QLineEdit::returnPressed, this, [this] { apply(); });
    // Reading order: the fields with what they apply, the launch switches, the forwarding
    // switches, then the log and its buttons.
    const std::vector<QWidget*> order = focusOrder();
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if ((old && isAncestorOf(old)) || (now && isAncestorOf(now))) update();
    });
    // Whenever a window of the application becomes key, no text field keeps the focus.
    // Only a window that has just opened starts at its first field.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (!window) return;
        if (focusLinkOnActivation_ && window == this->window()->windowHandle()) {
            focusLinkOnActivation_ = false;
            linkField_->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this] { releaseFocus(); }, Qt::QueuedConnection);
    });
    subscriptions_.push_back(viewModel_->isConnected.observe([this](const bool&) { refresh(); }));
    subscriptions_.push_back(viewModel_->logText.observe([this](const std::string&) { showLogText(); }));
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
        label->setFixedHeight(Font::scaled(fieldHeight));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label);
        if (key == std::string("CredentialsUrl")) layout->addSpacing(Font::scaled(10));
    }
    // Why Apply refused a field shows here, beside the fields, in the room below their labels.
    inputError_ = makeChild<AlertLabel>();
    inputError_->setFont(Font::vlxFontRegular(12, std::nullopt));
    inputError_->setWordWrap(true);
    inputError_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    inputError_->setContentsMargins(0, Font::scaled(4), Font::scaled(8), 0);
    inputError_->setMinimumHeight(Font::scaled(54));
    // Hidden while there is nothing to say (no empty label for screen readers), keeping its room.
    QSizePolicy keepRoom = inputError_->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    inputError_->setSizePolicy(keepRoom);
    inputError_->hide();
    setTextColor(inputError_, Color::windowsErrorText());
    layout->addWidget(inputError_);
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

QWidget* SettingsView::makeFieldBox(QLineEdit* field, QPushButton* clearButton) {
    auto* box = makeChild<QWidget>();
    box->setObjectName(QStringLiteral("fieldBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The border tells the box from the panel; its fill alone would hardly.
    box->setStyleSheet(QStringLiteral("#fieldBox { background-color: %1; border: 1px solid %2; border-radius: 3px; }")
                           .arg(css(Color::windowsFieldBackground()), css(Color::windowsFieldBorder())));
    box->setFixedHeight(Font::scaled(fieldHeight));
    auto* layout = stack(QBoxLayout::LeftToRight, box, Font::scaled(defaultSpacing));
    field->setFrame(false);
    field->setPlaceholderText(QString());
    field->setFont(Font::vlxFontRegular(13, std::nullopt));
    field->setTextMargins(Font::scaled(10), 0, Font::scaled(10), 0);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; "
                                        "selection-background-color: %1; selection-color: black; }")
                             .arg(css(Color::windowsToggleActive())));
    layout->addWidget(field, 1);
    if (clearButton) {
        clearButton->setFlat(true);
        clearButton->setCursor(Qt::ArrowCursor);
        clearButton->setFont(Font::vlxFontRegular(13, std::nullopt));
        clearButton->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; "
                           "color: white; padding: 0px 5px 0px 0px; }"));
        // Reached with Tab; Space or Return empties the field. The button then hides, so the focus
        // goes back to the field instead of jumping ahead.
        clearButton->setFocusPolicy(Qt::TabFocus);
        clearButton->setAutoDefault(true);  // Return presses it too, as Space does
        connect(clearButton, &QPushButton::clicked, this, [this] {
            const bool fromKeyboard = clearButton_->hasFocus();
            linkField_->clear();
            if (fromKeyboard) linkField_->setFocus(Qt::OtherFocusReason);
        });
        layout->addWidget(clearButton);
    }
    return box;
}

QWidget* SettingsView::makeRightColumn() {
    auto* right = makeChild<QWidget>();
    auto* layout = stack(QBoxLayout::TopToBottom, right, 0);
    layout->addWidget(makeFieldBox(linkField_, clearButton_));
    layout->addSpacing(Font::scaled(10));
    layout->addWidget(makeFieldBox(portField_, nullptr));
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

QWidget* SettingsView::makeLogSection() {
    auto* section = makeChild<QWidget>(this);
    auto* layout = stack(QBoxLayout::TopToBottom, section, Font::scaled(12));
    layout->addWidget(makeLabel("Log", Font::vlxFontRegular(14, std::nullopt)));

    logBox_ = makeChild<QPlainTextEdit>();
    logBox_->setFixedHeight(Font::scaled(logBoxHeight));
    logBox_->setReadOnly(true);
    logBox_->setTabChangesFocus(true);
    logBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    logBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logBox_->setFont(Font::vlxFontLight(12, std::nullopt));
    logBox_->document()->setDocumentMargin(8);
    // A slim, light scroll indicator that suits the dark panel.
    logBox_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; color: white; border: 1px solid %1; "
                       "border-radius: 3px; selection-background-color: %2; selection-color: black; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 0px; }"
                       "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3); border-radius: 3px; "
                       "min-height: 20px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(css(Color::windowsFieldBorder()), css(Color::windowsToggleActive())));
    layout->addWidget(logBox_);

    auto* buttons = makeChild<QWidget>();
    auto* buttonLayout = stack(QBoxLayout::LeftToRight, buttons, Font::scaled(10));
    buttonLayout->setContentsMargins(0, Font::scaled(8), 0, 0);
    logFolderButton_ = makeChild<WindowsStyleButton>(localizedText("LogFile"), logButtonWidth,
                                                     [this] { viewModel_->openLogsFolder(); });
    openLogButton_ =
        makeChild<WindowsStyleButton>(localizedText("OpenLog"), logButtonWidth, [this] { viewModel_->openLogFile(); });
    shareLogButton_ = makeChild<WindowsStyleButton>(localizedText("ShareLog"), logButtonWidth, [this] { shareLog(); });
    for (auto* button : {logFolderButton_, openLogButton_, shareLogButton_}) buttonLayout->addWidget(button);
    buttonLayout->addStretch(1);
    layout->addWidget(buttons);
    return section;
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
    logFolderButton_->setTitle(localizedText("LogFile"));
    openLogButton_->setTitle(localizedText("OpenLog"));
    shareLogButton_->setTitle(localizedText("ShareLog"));
    describeControls();
    showLogText();
}

void SettingsView::describeControls() {
    // The same texts the user reads, so a screen reader says what the screen shows.
    const std::pair<QWidget*, std::pair<const char*, const char*>> texts[] = {
        {linkField_, {"CredentialsUrl", "CredentialsUrlHelp"}},
        {clearButton_, {"ClearLink", "ClearLinkHelp"}},
        {portField_, {"Port", "PortHelp"}},
        {applyButton_, {"Apply", "ApplyHelp"}},
        {diagnosticsButton_, {"Diagnostics", "DiagnosticsHelp"}},
        {logBox_, {"Log", "LogHelp"}},
        {logFolderButton_, {"LogFile", "LogFileHelp"}},
        {openLogButton_, {"OpenLog", "OpenLogHelp"}},
        {shareLogButton_, {"ShareLog", "ShareLogHelp"}},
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
            logBox_,
            logFolderButton_,
            openLogButton_,
            shareLogButton_};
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

void SettingsView::showLogText() {
    const QString text = QString::fromStdString(viewModel_->logText.get());
    if (logBox_->toPlainText() == text) return;
    // A new line must not take the reader away from where they scrolled to.
    const int position = logBox_->verticalScrollBar()->value();
    logBox_->setPlainText(text);
    logBox_->verticalScrollBar()->setValue(position);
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
    const QRectF ring = QRectF(focusRingRect(focused))
                            .adjusted(-focusRingGap + focusRingWidth / 2, -focusRingGap + focusRingWidth / 2,
                                      focusRingGap - focusRingWidth / 2, focusRingGap - focusRingWidth / 2);
    const double radius = std::min(ring.height() / 2, 5.0 + focusRingGap);
    QPainterPath outline;
    outline.addRoundedRect(ring, radius, radius);
    painter.strokePath(outline, QPen(Color::focusRingOuter(), focusRingWidth));
    // The dark line inside keeps the ring apart from a light control, a switch that is on.
    const double inset = focusRingWidth / 2 + innerRingWidth / 2;
    const QRectF inner = ring.adjusted(inset, inset, -inset, -inset);
    const double innerRadius = std::max(0.0, radius - inset);
    QPainterPath innerOutline;
    innerOutline.addRoundedRect(inner, innerRadius, innerRadius);
    painter.strokePath(innerOutline, QPen(Color::focusRingInner(), innerRingWidth));
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_->refreshLogText();
    focusLinkOnActivation_ = true;
}

void SettingsView::releaseFocus() {
    if (!isVisible()) return;
    // Text fields only: a switch or button reached with Tab keeps its place.
    QWidget* key = QApplication::activeWindow();
    QWidget* focused = key ? key->focusWidget() : nullptr;
    if (qobject_cast<QLineEdit*>(focused) || qobject_cast<QPlainTextEdit*>(focused)) focused->clearFocus();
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
    inputError_->announce(localizedText(key));
    field->setAccessibleDescription(inputError_->text());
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
    inputError_->clear();
    inputError_->hide();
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

void SettingsView::shareLog() {
    auto file = viewModel_->logger()->getLogFileURL();
    if (!file) return;
    auto* menu = makeChild<LogSharingMenu>(*file, sharing_, window());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Below the button, as a pull-down opens; the toolkit keeps it on the screen.
    menu->popup(shareLogButton_->mapToGlobal(QPoint(0, shareLogButton_->rect().height())));
}

}  // namespace vlx
