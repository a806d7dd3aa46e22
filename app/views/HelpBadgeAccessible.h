#pragma once

#include <QAccessibleWidget>
#include <QStringList>

namespace vlx {

class WindowsToggle;

// What assistive tools see of a settings row's help badge: a button named for what it
// offers, described by the help text, whose press shows the help as Space on it does.
class HelpBadgeAccessible : public QAccessibleWidget {
public:
    explicit HelpBadgeAccessible(WindowsToggle* row);

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    WindowsToggle* row_;
};

}  // namespace vlx
