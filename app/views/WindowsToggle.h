#pragma once

#include <QLabel>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "app/views/Binding.h"
#include "app/views/WindowsSwitchToggleStyle.h"

namespace vlx {

// One settings row: a switch, its label and, when a help text is given, an information
// badge that shows the help text as a tooltip, wrapped to a width that fits the window;
// the badge takes the focus with Tab, and Space or Return then shows the text. A click anywhere in the row, or Space while
// the row has the keyboard focus, flips the bound value exactly once. The row keeps no
// state: it shows what the binding reads. Assistive tools see a check box named by the
// label, described by the help text, and the badge as a button. The switch, the gaps and
// the badge grow with the desktop's text scaling.
class WindowsToggle : public QWidget {
public:
    WindowsToggle(const QString& text, Binding<bool> isOn, const QString& tooltip, QWidget* parent = nullptr);

    // Shows new texts (looked up again by the caller) and the bound value as it is now.
    void refresh(const QString& text, const QString& tooltip);
    void refresh();

    bool shownOn() const { return shownOn_; }
    // Where the knob is drawn: 0 at the off place, 1 at the on place.
    double knobPosition() const { return knobPosition_; }
    bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
    QRect switchRect() const;
    const QLabel* label() const { return label_; }
    QLabel* badge() const { return badge_; }
    // The widest a help tooltip's line may be.
    static int toolTipWidth();
    // Flips the bound value once, as a click does.
    void toggle();
    // Shows the help text below the badge, as Space on the badge does.
    void showHelp();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue(bool on);

    Binding<bool> isOn_;
    QWidget* switchSpace_;  // owned by this widget; the switch is drawn over it
    QLabel* label_;
    QLabel* badge_;
    WindowsSwitchToggleStyle style_;
    QVariantAnimation animation_;
    bool shownOn_ = false;
    double knobPosition_ = 0.0;
    bool pressed_ = false;
};

}  // namespace vlx
