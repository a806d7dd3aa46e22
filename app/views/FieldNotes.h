#pragma once

#include <QString>
#include <QWidget>

#include "app/views/AlertLabel.h"
#include "app/views/NextConnectNote.h"

namespace vlx {

// The room below the labels of the link and port fields, beside the fields: why Apply
// refused one of them, or else that a changed link or port waits for the next connect.
// One of the two at a time; the room stays while neither shows.
class FieldNotes : public QWidget {
public:
    explicit FieldNotes(QWidget* parent = nullptr);

    AlertLabel* refusal() const { return refusal_; }
    NextConnectNote* nextConnectNote() const { return nextConnectNote_; }

    // Shows why input was refused and tells assistive tools; the note gives way.
    void refuse(const QString& why);
    void clearRefusal();
    bool refused() const { return !refusal_->text().isEmpty(); }
    // Shows the note (empty text hides it) unless a refusal holds the room.
    void note(const QString& text);

private:
    // Keeps the room for the refusal while the note does not take it.
    void keepRoom();

    // Children, owned by their Qt parents.
    AlertLabel* refusal_ = nullptr;
    NextConnectNote* nextConnectNote_ = nullptr;
};

}  // namespace vlx
