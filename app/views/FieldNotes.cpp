/*
 * Builds a column holding the refusal label above the next-connect note, both sharing the room
 * beside the link and port fields. refuse empties the note before it announces, and note does
 * nothing while the refusal has text. clearRefusal both empties and hides the refusal, so later
 * notes can show again. After each change to the note, keepRoom decides whether the hidden refusal
 * still holds its space.
 */
#include "app/views/FieldNotes.h"

#include "app/views/Color.h"
#include "app/views/Font.h"
#include "app/views/PanelStyle.h"
#include "app/views/TextColor.h"
#include "app/views/QtChild.h"

namespace vlx {

namespace {
void styleNote(QLabel* label, const QColor& color) {
    label->setFont(Font::vlxFontRegular(12, std::nullopt));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(0, Font::scaled(4), Font::scaled(8), 0);
    label->setMinimumHeight(Font::scaled(54));
    // Hidden while there is nothing to say (no empty label for screen readers).
    label->hide();
    setTextColor(label, color);
}
}  // namespace

FieldNotes::FieldNotes(QWidget* parent) : QWidget(parent) {
    auto* layout = PanelStyle::stack(QBoxLayout::TopToBottom, this, 0);
    refusal_ = makeChild<AlertLabel>();
    styleNote(refusal_, Color::windowsErrorText());
    layout->addWidget(refusal_);
    nextConnectNote_ = makeChild<NextConnectNote>();
    styleNote(nextConnectNote_, Color::windowsTextPurple());
    layout->addWidget(nextConnectNote_);
    keepRoom();
}

// The hidden refusal keeps its height only while the note is hidden too, so the room stays when
// neither shows; while the note shows, the refusal gives its space up to the note instead of
// pushing it down.
void FieldNotes::keepRoom() {
    QSizePolicy room = refusal_->sizePolicy();
    room.setRetainSizeWhenHidden(nextConnectNote_->isHidden());
    refusal_->setSizePolicy(room);
}

void FieldNotes::refuse(const QString& why) {
    // Empty text hides the note, and keepRoom then sees it hidden, so the refusal will keep the
    // room once it is hidden again.
    nextConnectNote_->say({});
    keepRoom();
    refusal_->announce(why);
}

void FieldNotes::clearRefusal() {
    refusal_->clear();
    refusal_->hide();
}

void FieldNotes::note(const QString& text) {
    // refused() reads the refusal's text, which is why clearRefusal must empty the label and not
    // only hide it.
    if (refused()) return;
    nextConnectNote_->say(text);
    keepRoom();
}

}  // namespace vlx
