/*
 * On the first mark call, registers a factory that gives marked top-level widgets an accessible
 * interface with the Window role. mark tags each widget with a dynamic property, and the factory
 * checks that property.
 */
#include "app/views/WindowAccessible.h"

#include <memory>

#include <QAccessible>
#include <QAccessibleWidget>

namespace vlx {

namespace {

constexpr const char* roleProperty = "vlxWindowRole";

class WindowInterface : public QAccessibleWidget {
public:
    explicit WindowInterface(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    ~WindowInterface() override = default;
};

QAccessibleInterface* makeInterface(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Returning null for unmarked widgets and non-windows lets Qt fall back to its other factories
    // or its default interface.
    if (!widget || !widget->isWindow() || !widget->property(roleProperty).toBool()) return nullptr;
    return std::make_unique<WindowInterface>(widget).release();  // Qt's cache of interfaces owns it
}

}  // namespace

void WindowAccessible::mark(QWidget* window) {
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    (void)installed;
    window->setProperty(roleProperty, true);
}

}  // namespace vlx
