#include "app/views/FieldBox.h"

#include "app/views/Color.h"
#include "app/views/Font.h"
#include "app/views/PanelStyle.h"

namespace vlx {

FieldBox::FieldBox(QLineEdit* field, QPushButton* clearButton, QWidget* parent) : QWidget(parent) {
    using PanelStyle::css;
    setObjectName(QStringLiteral("fieldBox"));
    setAttribute(Qt::WA_StyledBackground);
    // The border tells the box from the panel; its fill alone would hardly.
    setStyleSheet(QStringLiteral("#fieldBox { background-color: %1; border: 1px solid %2; border-radius: 3px; }")
                      .arg(css(Color::windowsFieldBackground()), css(Color::windowsFieldBorder())));
    setFixedHeight(Font::scaled(fieldHeight));
    auto* layout = PanelStyle::stack(QBoxLayout::LeftToRight, this, Font::scaled(PanelStyle::defaultSpacing));
    field->setFrame(false);
    field->setPlaceholderText(QString());
    field->setFont(Font::vlxFontRegular(13, std::nullopt));
    field->setTextMargins(Font::scaled(10), 0, Font::scaled(10), 0);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; "
                                        "selection-background-color: %1; selection-color: black; }")
                             .arg(css(Color::windowsToggleActive())));
    layout->addWidget(field, 1);
    if (!clearButton) return;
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
    connect(clearButton, &QPushButton::clicked, this, [field, clearButton] {
        const bool fromKeyboard = clearButton->hasFocus();
        field->clear();
        if (fromKeyboard) field->setFocus(Qt::OtherFocusReason);
    });
    layout->addWidget(clearButton);
}

}  // namespace vlx
