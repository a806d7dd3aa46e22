#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace vlx {

// The framed box a text field of the settings panel sits in, with the button that empties
// the field beside it where there is one. The field draws no box of its own.
class FieldBox : public QWidget {
public:
    static constexpr int fieldHeight = 32;

    // Takes field and clearButton (may be null) as its children.
    FieldBox(QLineEdit* field, QPushButton* clearButton, QWidget* parent = nullptr);
};

}  // namespace vlx
