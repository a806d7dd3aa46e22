/*
 * Exposes the row's badge widget as an accessible button; its press action calls the row's
 * showHelp, and every other action goes to the base widget.
 */
#include "app/views/HelpBadgeAccessible.h"

#include "app/views/WindowsToggle.h"

namespace vlx {

HelpBadgeAccessible::HelpBadgeAccessible(WindowsToggle* row)
    : QAccessibleWidget(row->badge(), QAccessible::Button), row_(row) {}

QStringList HelpBadgeAccessible::actionNames() const {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void HelpBadgeAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction()) {
        row_->showHelp();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

}  // namespace vlx
