#pragma once

#include <array>
#include <string>
#include <string_view>

#include "connection/IUICallbacks.h"
#include "core/ILocalizer.h"

namespace vlx {

// Checks that a configuration link has the one shape the configuration service hands out:
// https://<host>.<com|net>/getonlineconfigsq/<Base64 token>[/<name>]. A pure test of the text.
class LinkValidator {
public:
    static constexpr std::string_view configHostName = "vantrel-config";
    static constexpr std::array<std::string_view, 2> configTopLevelDomains{"com", "net"};

    // True for a link of that shape. Otherwise shows the error "EmptyLink" (no characters at
    // all) or "WrongUrl", in localizer's words, through uiCallbacks and returns false. Never
    // touches the network.
    static bool validateCredentialsLink(const std::string& link, IUICallbacks& uiCallbacks, ILocalizer& localizer);

    // The shape test alone, without any report. Linear in the link's length.
    static bool hasConfigLinkShape(std::string_view link);

    // The link as it may be logged: scheme, host and the path up to the token stay, the
    // token (which yields the proxy password) and everything after it become "<token>",
    // user information and line breaks go. Text that is no link at all becomes "<token>".
    static std::string redactedLink(std::string_view link);
};

}  // namespace vlx
