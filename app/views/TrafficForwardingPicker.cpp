/*
 * Derives one on/off binding per row from a single forwarding-mode binding and puts the two
 * WindowsToggle rows in a column. A row reads on while the selection equals its mode. Turning a
 * row on stores its mode, and turning it off stores DISABLED, so at most one row reads on. After
 * each write, both rows read the selection again.
 */
#include "app/views/TrafficForwardingPicker.h"

#include <QVBoxLayout>

#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"

namespace vlx {

// selection_ is declared before the rows, so it is set before each row's constructor reads its
// binding. The setter touches the row pointers only on later clicks, after both are assigned.
TrafficForwardingPicker::TrafficForwardingPicker(Binding<SystemTrafficForwarding> selection, QWidget* parent)
    : QWidget(parent),
      selection_(std::move(selection)),
      pacRow_(makeChild<WindowsToggle>(localizedText("PACScript"), rowBinding(SystemTrafficForwarding::PAC),
                                       localizedText("PACScriptTooltip"), this)),
      systemProxyRow_(makeChild<WindowsToggle>(localizedText("SystemProxy"),
                                               rowBinding(SystemTrafficForwarding::GLOBAL),
                                               localizedText("SystemProxyTooltip"), this)) {
    auto* layout = makeChild<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pacRow_);
    layout->addSpacing(8);
    layout->addWidget(systemProxyRow_);
}

Binding<bool> TrafficForwardingPicker::rowBinding(SystemTrafficForwarding mode) const {
    // The binding outlives no picker: the rows that hold it are the picker's children.
    return Binding<bool>([this, mode] { return selection_.get() == mode; },
                         [this, mode](const bool& on) {
                             // Example: with PAC selected, a click on the system proxy row writes
                             // true and stores GLOBAL. The PAC row then reads off. A second click
                             // on that row writes false and stores DISABLED.
                             selection_.set(on ? mode : SystemTrafficForwarding::DISABLED);
                             // The other row may have gone off with this write.
                             pacRow_->refresh();
                             systemProxyRow_->refresh();
                         });
}

void TrafficForwardingPicker::refresh() {
    pacRow_->refresh(localizedText("PACScript"), localizedText("PACScriptTooltip"));
    systemProxyRow_->refresh(localizedText("SystemProxy"), localizedText("SystemProxyTooltip"));
}

}  // namespace vlx
