#pragma once

#include <memory>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QVariantAnimation>
#include <QWidget>

#include "app/model/VantrelViewModel.h"
#include "app/state/Cancellable.h"
#include "app/views/ActivitySpinner.h"
#include "app/views/LineLimitedLabel.h"

class QGraphicsOpacityEffect;

namespace vlx {

// The splash card shown while the start-up update check runs: the application icon over
// the card's top edge, the title, a status line, the download progress of an update (a
// spinner while none runs) and the version. Icon and texts fade in while the icon grows.
// It follows the view model's isDownloadingUpdate and updateProgress and reacts to no input.
class LaunchScreenView : public QWidget {
public:
    static constexpr QSize cardSize{460, 300};
    static constexpr int iconSide = 200;
    static constexpr int iconOverhang = 90;
    static constexpr int appearDurationMs = 800;
    static constexpr double initialScale = 0.8;

    explicit LaunchScreenView(std::shared_ptr<VantrelViewModel> viewModel, QWidget* parent = nullptr);
    ~LaunchScreenView() override;

    // Where the card lies in this view: centred, whatever size the view has.
    QRect cardRect() const;
    // Where the icon is drawn now, its scale included.
    QRectF iconRect() const;
    double opacity() const { return opacity_; }
    double scale() const { return scale_; }
    // The fade-in, started when the view first appears.
    QVariantAnimation& appearAnimation() { return appear_; }

    QLabel* titleLabel() const { return title_; }
    LineLimitedLabel* statusLine() const { return status_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentageLabel() const { return percentage_; }
    ActivitySpinner* spinner() const { return spinner_; }
    QLabel* versionLabel() const { return version_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildTextColumn();
    void showProgress();
    void setAppearProgress(double progress);

    const std::shared_ptr<VantrelViewModel> viewModel_;
    double opacity_ = 0.0;
    double scale_ = initialScale;
    QImage icon_;
    QVariantAnimation appear_;
    bool appeared_ = false;

    QWidget* column_ = nullptr;
    QGraphicsOpacityEffect* columnOpacity_ = nullptr;
    QLabel* title_ = nullptr;
    LineLimitedLabel* status_ = nullptr;
    QWidget* downloading_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percentage_ = nullptr;
    ActivitySpinner* spinner_ = nullptr;
    QLabel* version_ = nullptr;
    std::vector<Cancellable> cancellables_;
};

}  // namespace vlx
