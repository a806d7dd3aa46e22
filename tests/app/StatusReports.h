#pragma once

#include <string>
#include <thread>
#include <vector>

#include "connection/IUICallbacks.h"

namespace vlx::test {

// One report of the back end to the user interface, as the connection manager and the
// system-settings manager make them.
struct Report {
    enum class Kind { loading, icon, proxy, message };
    Kind kind;
    IconState state = IconState::idle;
    std::string text;  // a message's text
    int type = 1;      // a message's tool-tip type; a server's unknown status keeps its number
};

inline Report loading() { return {Report::Kind::loading, IconState::load, "", 0}; }
inline Report icon(IconState state) { return {Report::Kind::icon, state, "", 0}; }
inline Report proxy(bool up) { return {Report::Kind::proxy, up ? IconState::ok : IconState::idle, "", 0}; }
inline Report message(std::string text, int type) {
    return {Report::Kind::message, IconState::idle, std::move(text), type};
}

// What the back end reports for one turn of events, and the state the user must be told.
struct StatusCase {
    const char* what;
    std::vector<Report> reports;
    std::string statusText;  // the state in words
    std::string iconName;    // the published icon state
};

// Each turn of events as the back end reports it (the state first, the message that
// explains it right after), with the words the tray and the menu window must show.
inline std::vector<StatusCase> statusCases() {
    return {
        {"connected, with the server's greeting",
         {loading(), icon(IconState::ok), message("Welcome back!", 4), proxy(true)},
         "Connected.",
         "ok"},
        {"the subscription expires soon",
         {loading(), icon(IconState::warn), message("Your subscription ends in 3 days.", 2), proxy(true)},
         "Your subscription ends in 3 days.",
         "warn"},
        {"diagnostics end while the subscription expires soon",
         {icon(IconState::warn), message("Your subscription ends in 3 days.", 2),
          message("Diagnostics completed.", 1)},
         "Your subscription ends in 3 days.",
         "warn"},
        {"the subscription has expired",
         {loading(), icon(IconState::exp), message("Your subscription ended on 1 May.", 3)},
         "Your subscription ended on 1 May.",
         "exp"},
        {"a status the application does not know",
         {loading(), icon(IconState::warn), message("Maintenance tonight from 2:00.", 7), proxy(true)},
         "Maintenance tonight from 2:00.",
         "warn"},
        {"an unknown status numbered as a success",
         {icon(IconState::warn), message("The server moves next week.", 4)},
         "The server moves next week.",
         "warn"},
        {"the system proxy could not be switched",
         {loading(), icon(IconState::warn), message("The system proxy settings could not be changed.", 2),
          proxy(true)},
         "The system proxy settings could not be changed.",
         "warn"},
        {"connecting again",
         {loading()},
         "Connecting…",
         "load"},
        {"the connect failed",
         {loading(), proxy(false), message("The internet could not be reached through the proxy.", 3)},
         "The internet could not be reached through the proxy.",
         "exp"},
        {"disconnected",
         {icon(IconState::idle), proxy(false), message("Disconnected.", 1)},
         "Disconnected.",
         "icon"},
    };
}

// Makes the reports from a thread of the back end's, in order.
inline void replay(IUICallbacks& callbacks, const std::vector<Report>& reports) {
    std::thread backEnd([&] {
        for (const auto& report : reports) {
            switch (report.kind) {
                case Report::Kind::loading: callbacks.startLoadingAnimation(); break;
                case Report::Kind::icon: callbacks.changeIcon(report.state); break;
                case Report::Kind::proxy: callbacks.onProxyChanged(report.state == IconState::ok); break;
                case Report::Kind::message:
                    callbacks.showToolTip(report.text, static_cast<ToolTipType>(report.type));
                    break;
            }
        }
    });
    backEnd.join();
}

}  // namespace vlx::test
