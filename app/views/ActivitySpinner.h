#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace vlx {

// An indeterminate circular spinner: twelve spokes whose brightness runs round the
// circle. It turns only while it is visible.
class ActivitySpinner : public QWidget {
public:
    static constexpr int stepIntervalMs = 83;  // one full turn a second
    static constexpr int spokes = 12;

    ActivitySpinner(int diameter, QColor color, QWidget* parent = nullptr);
    bool isSpinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    QTimer timer_;
    int step_ = 0;
};

}  // namespace vlx
