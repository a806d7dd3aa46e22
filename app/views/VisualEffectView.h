#pragma once

#include <QWidget>

namespace vlx {

// The blurred card background of the toast: the dark, translucent heads-up-display
// material, always drawn as active. Blurring what lies behind the window needs a
// compositor, which an X11 desktop may not run, so the material is drawn as its tint alone.
class VisualEffectView : public QWidget {
public:
    explicit VisualEffectView(qreal cornerRadius = 0, QWidget* parent = nullptr);

    // The material's tint.
    static QColor hudWindowColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius_;
};

}  // namespace vlx
