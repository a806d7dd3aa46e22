#include "app/views/AlertLabel.h"

#include <memory>

#include <QAccessible>
#include <QAccessibleWidget>

namespace vlx {

namespace {

class AlertInterface : public QAccessibleWidget {
public:
    explicit AlertInterface(QLabel* label) : QAccessibleWidget(label, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* makeInterface(const QString& /*className*/, QObject* object) {
    // The label carries no meta-object of its own, so it is told apart by its type.
    if (auto* label = dynamic_cast<AlertLabel*>(object)) {
        return std::make_unique<AlertInterface>(label).release();  // Qt's cache of interfaces owns it
    }
    return nullptr;
}

}  // namespace

AlertLabel::AlertLabel(QWidget* parent) : QLabel(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    (void)installed;
    setTextFormat(Qt::PlainText);
}

void AlertLabel::announce(const QString& text) {
    // Shown anew, so a screen reader that speaks alerts as they appear speaks this one.
    hide();
    setText(text);
    show();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace vlx
