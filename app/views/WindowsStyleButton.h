#pragma once

#include <functional>

#include <QAbstractButton>
#include <QString>

namespace vlx {

// A flat button 32 high and width wide, outlined as the text fields are: a faint fill, a
// lighter fill under the pointer and a darker one while the pointer is held down on it
// (wherever the pointer then goes) or while Space holds it down. Tab reaches it; Space or
// Return then presses it.
class WindowsStyleButton : public QAbstractButton {
public:
    static constexpr double defaultWidth = 110;
    static constexpr int height = 32;

    WindowsStyleButton(const QString& title, double width, std::function<void()> action, QWidget* parent = nullptr);

    // Shows a new title (looked up again by the caller), which is also its accessible name.
    void setTitle(const QString& title);
    bool isHovered() const { return isHovered_; }
    bool isPressed() const { return isPressed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> action_;
    bool isHovered_ = false;
    bool isPressed_ = false;
};

}  // namespace vlx
