#pragma once

#include <QWidget>

#include "app/views/Binding.h"
#include "app/views/WindowsToggle.h"
#include "settings/SystemTrafficForwarding.h"

namespace vlx {

// Two settings rows, "PAC script" and "System proxy", that choose the forwarding mode and
// exclude each other; both may be off (DISABLED). Every click writes the selection once.
class TrafficForwardingPicker : public QWidget {
public:
    explicit TrafficForwardingPicker(Binding<SystemTrafficForwarding> selection, QWidget* parent = nullptr);

    // Looks the texts up again and shows the selection as it is now.
    void refresh();

    WindowsToggle* pacRow() const { return pacRow_; }
    WindowsToggle* systemProxyRow() const { return systemProxyRow_; }

private:
    // On while the selection is mode; writing true stores mode, false DISABLED.
    Binding<bool> rowBinding(SystemTrafficForwarding mode) const;

    Binding<SystemTrafficForwarding> selection_;
    WindowsToggle* pacRow_;
    WindowsToggle* systemProxyRow_;
};

}  // namespace vlx
