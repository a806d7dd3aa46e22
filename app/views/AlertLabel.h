#pragma once

#include <QLabel>
#include <QString>

namespace vlx {

// A label that says why an input was refused. Assistive tools see it as an alert named by
// its text, and each announce() is told to them at once, also when the same words were
// shown already and the field they are about still has the keyboard.
class AlertLabel : public QLabel {
public:
    explicit AlertLabel(QWidget* parent = nullptr);

    // Shows text and tells assistive tools.
    void announce(const QString& text);
};

}  // namespace vlx
