#include "app/views/WindowsToggleAccessible.h"

#include <memory>

#include "app/views/HelpBadgeAccessible.h"
#include "app/views/WindowsToggle.h"

namespace vlx {

namespace {

QAccessibleInterface* makeInterface(const QString& /*className*/, QObject* object) {
    // The rows and their badges carry no meta-object of their own, so they are told apart
    // by their type.
    if (auto* row = dynamic_cast<WindowsToggle*>(object)) {
        return std::make_unique<WindowsToggleAccessible>(row).release();  // Qt's cache of interfaces owns it
    }
    // A row's help badge is a button to assistive tools, not the label it is drawn with.
    if (auto* row = object ? dynamic_cast<WindowsToggle*>(object->parent()) : nullptr; row && row->badge() == object) {
        return std::make_unique<HelpBadgeAccessible>(row).release();
    }
    return nullptr;
}

}  // namespace

WindowsToggleAccessible::WindowsToggleAccessible(WindowsToggle* row) : QAccessibleWidget(row, QAccessible::CheckBox) {}

void WindowsToggleAccessible::installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    (void)installed;
}

WindowsToggle* WindowsToggleAccessible::row() const { return static_cast<WindowsToggle*>(widget()); }

QAccessible::State WindowsToggleAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = row()->shownOn();
    return state;
}

QStringList WindowsToggleAccessible::actionNames() const {
    return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void WindowsToggleAccessible::doAction(const QString& actionName) {
    if (actionName == toggleAction() || actionName == pressAction()) {
        row()->toggle();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

}  // namespace vlx
