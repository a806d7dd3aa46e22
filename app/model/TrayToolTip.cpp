#include "app/model/TrayToolTip.h"

#include "connection/IconState.h"

namespace vlx {

std::string trayToolTip(const std::string& statusIconName, ILocalizer& texts) {
    const char* key = "Disconnected";
    switch (iconStateNamed(statusIconName)) {
        case IconState::ok: key = "Connected"; break;
        case IconState::load: key = "Connecting"; break;
        case IconState::warn: key = "SystemTrafficForwardingError"; break;
        case IconState::exp: key = "ConnectionFailed"; break;
        case IconState::idle: break;
    }
    return "vantrel\n" + texts.getLocalizedString(key);
}

}  // namespace vlx
