#pragma once

#include <QAccessibleWidget>
#include <QStringList>

namespace vlx {

class WindowsToggle;

// What assistive tools see of a settings row: a check box named by its label, described by
// its help text, that reports whether it is on and flips when told to.
class WindowsToggleAccessible : public QAccessibleWidget {
public:
    explicit WindowsToggleAccessible(WindowsToggle* row);

    // Makes the interfaces for settings rows and their help badges; installed once for the
    // whole application.
    static void installFactory();

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    WindowsToggle* row() const;
};

}  // namespace vlx
