#include "app/views/ActivationFocus.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QWindow>

namespace vlx {

ActivationFocus::ActivationFocus(QWidget* view, QLineEdit* first) : QObject(view), view_(view), first_(first) {
    // Presses reach a text box's viewport, not the box.
    for (QLineEdit* field : view->findChildren<QLineEdit*>()) field->installEventFilter(this);
    for (QPlainTextEdit* box : view->findChildren<QPlainTextEdit*>()) box->viewport()->installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ActivationFocus::focusWindowChanged);
}

bool ActivationFocus::isTextField(const QObject* object) {
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QPlainTextEdit*>(object);
}

bool ActivationFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !isTextField(widget) && widget->parentWidget()) widget = widget->parentWidget();
        if (isTextField(widget)) pressed_ = widget;
    }
    return QObject::eventFilter(watched, event);
}

void ActivationFocus::focusWindowChanged(QWindow* window) {
    // Decided here, as the toolkit hands the window its old focus back, and not later: a
    // click that comes in the same batch of window-system events must not be undone.
    const QPointer<QWidget> pressed = pressed_;
    pressed_ = nullptr;
    if (!window || window != view_->window()->windowHandle() || !view_->isVisible()) return;
    if (firstOnActivation_) {
        firstOnActivation_ = false;
        if (!pressed) first_->setFocus(Qt::ActiveWindowFocusReason);
        return;
    }
    QWidget* focused = view_->window()->focusWidget();
    if (isTextField(focused) && focused != pressed) focused->clearFocus();
}

}  // namespace vlx
