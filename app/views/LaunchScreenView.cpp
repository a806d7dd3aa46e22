/*
 * Draws the splash as a rounded gradient card centred in the view, with the icon painted over the
 * card's top edge and a child column of labels, bar and spinner laid on the card. The constructor
 * renders the icon, builds the column, sets up the appear animation and subscribes to the view
 * model, each change calling showProgress. The first showEvent starts the animation. Its value
 * drives setAppearProgress, which fades the column through an opacity effect and the painted icon
 * through opacity_, while growing the icon from 0.8 to full size. resizeEvent keeps the column on
 * the card.
 */
#include "app/views/LaunchScreenView.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/assets/AssetCatalog.h"
#include "app/assets/AssetNames.h"
#include "app/views/Color.h"
#include "app/views/ContinuousRoundedRect.h"
#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"
#include "app/views/TextColor.h"
#include "core/AppVersion.h"

namespace vlx {

namespace {

constexpr int kCornerRadius = 12;
constexpr int kSpinnerDiameter = 38;  // the standard 32 pt spinner at 1.2 times its size
constexpr int kBarWidth = 200;
constexpr int kProgressTotal = 10000;

// Builds a colour from components between 0 and 1.
QColor srgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = makeChild<QLabel>(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

}  // namespace

LaunchScreenView::LaunchScreenView(std::shared_ptr<VantrelViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    // Drawn twice the size it is shown at, so it stays sharp on dense screens.
    icon_ = AssetCatalog::forMainBundle().render(AssetNames::appIcon, QSize(2 * iconSide, 2 * iconSide));
    // A clear backdrop: only the card and the icon are drawn.
    setAttribute(Qt::WA_TranslucentBackground);
    // This must come before setAppearProgress(0.0), which uses the opacity effect that the column
    // creates.
    buildTextColumn();

    // An ease-out curve: fast at first, settling gently.
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    appear_.setEasingCurve(easeOut);
    appear_.setDuration(appearDurationMs);
    appear_.setStartValue(0.0);
    appear_.setEndValue(1.0);
    connect(&appear_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setAppearProgress(value.toDouble()); });
    // Applies the start state (opacity 0, scale 0.8), so nothing but the card shows before the
    // first show.
    setAppearProgress(0.0);

    // Each observer ignores the value it is handed and calls showProgress, which reads both values
    // afresh, so the order in which they change does not matter.
    cancellables_.push_back(viewModel_->isDownloadingUpdate.observe([this](const bool&) { showProgress(); }));
    cancellables_.push_back(viewModel_->updateProgress.observe([this](const double&) { showProgress(); }));
    // Brings the bar or the spinner in line with the model's values at construction.
    showProgress();
}

// Drops the observation handles at the start of teardown, ahead of the child widgets that
// showProgress touches.
LaunchScreenView::~LaunchScreenView() { cancellables_.clear(); }

void LaunchScreenView::buildTextColumn() {
    column_ = makeChild<QWidget>(this);
    // A single effect on the whole column fades every text, the bar and the spinner together.
    columnOpacity_ = makeChild<QGraphicsOpacityEffect>(column_);
    column_->setGraphicsEffect(columnOpacity_);
    auto* column = makeChild<QVBoxLayout>(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The title starts 120 below the card's top edge, just under the icon.
    column->addSpacing(60);
    column->addSpacing(60);
    auto* titleRow = makeChild<QWidget>(column_);
    auto* titleLayout = makeChild<QHBoxLayout>(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    title_ = makeLabel(localizedText("vantrel"), Font::vlxFontBold(40, std::nullopt), Qt::white, titleRow);
    QLabel* mark = makeLabel(localizedText("®"), Font::vlxFontBold(20, std::nullopt), Qt::white, titleRow);
    mark->setContentsMargins(0, 2, 0, 0);  // drawn a little lower than the title's top
    titleLayout->addWidget(title_, 0, Qt::AlignTop);
    titleLayout->addWidget(mark, 0, Qt::AlignTop);
    column->addWidget(titleRow, 0, Qt::AlignHCenter);

    column->addSpacing(10);
    status_ = makeChild<LineLimitedLabel>(2, Qt::AlignHCenter, column_);
    status_->setFont(Font::vlxFontRegular(14, std::nullopt));
    setTextColor(status_, Color::windowsTextPurple());
    status_->setText(localizedText("OptimizingRoute"));
    // 460 minus 50 on each side gives 360, so the status wraps at a fixed width.
    status_->setFixedWidth(cardSize.width() - 2 * 50);
    column->addWidget(status_, 0, Qt::AlignHCenter);

    column->addSpacing(20);
    downloading_ = makeChild<QWidget>(column_);
    auto* downloading = makeChild<QVBoxLayout>(downloading_);
    downloading->setContentsMargins(0, 0, 0, 0);
    downloading->setSpacing(8);
    bar_ = makeChild<QProgressBar>(downloading_);
    bar_->setRange(0, kProgressTotal);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(kBarWidth);
    // A thin white bar on a faint track, as the dark appearance draws it.
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: rgba(255, 255, 255, 56); }"
                       "QProgressBar::chunk { border-radius: 3px; background: white; }"));
    percentage_ = makeLabel(QString(), Font::vlxFontRegular(12, std::nullopt), Qt::white, downloading_);
    downloading->addWidget(bar_, 0, Qt::AlignHCenter);
    downloading->addWidget(percentage_, 0, Qt::AlignHCenter);
    column->addWidget(downloading_, 0, Qt::AlignHCenter);
    // The spinner shares the column's place with the download widgets; showProgress shows only one
    // of them.
    spinner_ = makeChild<ActivitySpinner>(kSpinnerDiameter, Qt::white, column_);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);

    // The stretch pushes the version row down to the card's bottom edge, 10 px above it.
    column->addStretch(1);
    auto* versionRow = makeChild<QHBoxLayout>();  // owned by the column once added
    versionRow->setContentsMargins(30, 0, 30, 10);
    version_ =
        makeLabel(localizedText("Version") + QLatin1Char(' ') + QString::fromStdString(AppVersion::displayVersion()),
                  Font::vlxFontLight(12, std::nullopt), Color::windowsTextPurple(), column_);
    versionRow->addWidget(version_);
    versionRow->addStretch(1);
    column->addLayout(versionRow);
}

void LaunchScreenView::showProgress() {
    // Whether a download runs decides alone between the bar and the spinner.
    const bool downloading = viewModel_->isDownloadingUpdate.get();
    const double progress = viewModel_->updateProgress.get();
    // Clamped so the bar stays within its range: 0.425 gives 4250.
    bar_->setValue(static_cast<int>(std::clamp(progress, 0.0, 1.0) * kProgressTotal));
    // This text is not clamped, and it truncates: 0.999 shows as 99%.
    percentage_->setText(QString::number(static_cast<long long>(progress * 100)) + QLatin1Char('%'));
    downloading_->setVisible(downloading);
    spinner_->setVisible(!downloading);
}

void LaunchScreenView::setAppearProgress(double progress) {
    opacity_ = progress;
    // Linear in the eased progress: halfway through, the scale is 0.9.
    scale_ = initialScale + (1.0 - initialScale) * progress;
    columnOpacity_->setOpacity(opacity_);
    // The icon is painted rather than being a child widget, so a repaint is what shows its new
    // opacity and size.
    update();
}

QRect LaunchScreenView::cardRect() const {
    // Integer centring: in a 600 by 500 view, the card's top-left corner is at (70, 100).
    return {QPoint((width() - cardSize.width()) / 2, (height() - cardSize.height()) / 2), cardSize};
}

QRectF LaunchScreenView::iconRect() const {
    const QRect card = cardRect();
    QRectF frame(0, 0, iconSide, iconSide);
    // The icon's top sits 90 above the card's top and its centre 10 below it, so its lower 110 px
    // cover the card; it is scaled about that centre.
    frame.moveCenter(QPointF(card.left() + card.width() / 2.0, card.top() - iconOverhang + iconSide / 2.0));
    const QPointF centre = frame.center();
    frame.setSize(frame.size() * scale_);
    frame.moveCenter(centre);
    return frame;
}

void LaunchScreenView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The card is drawn in full from the first frame; it takes no part in the fade.
    QLinearGradient gradient(0, 0, 1, 1);
    // In this mode, (0,0) to (1,1) spans the filled path's bounds, so the gradient runs diagonally
    // from the card's top-left to its bottom-right.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, srgb(0.165, 0.106, 0.392, 0.94));
    gradient.setColorAt(1, srgb(0.18, 0.129, 0.329, 0.94));
    painter.fillPath(ContinuousRoundedRect::path(cardRect(), kCornerRadius), gradient);

    // When the icon failed to render, the card is still drawn.
    if (!icon_.isNull()) {
        painter.setOpacity(opacity_);
        painter.drawImage(iconRect(), icon_);
    }
}

void LaunchScreenView::resizeEvent(QResizeEvent* event) {
    // The column's children are laid out within the card, whatever size the view has.
    column_->setGeometry(cardRect());
    QWidget::resizeEvent(event);
}

void LaunchScreenView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the view again does not replay the fade.
    if (appeared_) return;
    appeared_ = true;
    appear_.start();
}

}  // namespace vlx
