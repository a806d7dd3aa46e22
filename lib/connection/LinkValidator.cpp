#include "connection/LinkValidator.h"

#include <algorithm>

#include "core/LogValue.h"

namespace vlx {

namespace {

bool isAsciiAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The Base64 alphabet; the slash lets a token span several path pieces.
bool isTokenChar(char c) { return isAsciiAlphanumeric(c) || c == '+' || c == '/' || c == '='; }

bool isNameChar(char c) { return isAsciiAlphanumeric(c) || c == '-'; }

template <typename Pred>
bool allOf(std::string_view text, Pred pred) {
    for (char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

// Removes prefix from text when it is there.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

bool LinkValidator::hasConfigLinkShape(std::string_view link) {
    // A hand-written matcher instead of a regular-expression engine: a backtracking engine
    // recurses per character and a pasted link of any length must not exhaust the stack.
    if (!consume(link, "https://") || !consume(link, configHostName) || !consume(link, ".")) return false;
    bool knownDomain = false;
    for (auto domain : configTopLevelDomains) {
        if (link.starts_with(domain) && link.substr(domain.size()).starts_with("/")) {
            link.remove_prefix(domain.size());
            knownDomain = true;
            break;
        }
    }
    if (!knownDomain || !consume(link, "/getonlineconfigsq/")) return false;

    // What is left is a token, optionally followed by "/" and a name. A rest made only of
    // token characters is a token (its slashes included). Otherwise the only character a
    // name adds is "-", and a name holds no slash, so the name must follow the last slash.
    if (link.empty()) return false;
    if (allOf(link, isTokenChar)) return true;
    const auto lastSlash = link.rfind('/');
    if (lastSlash == std::string_view::npos) return false;
    const auto token = link.substr(0, lastSlash);
    const auto name = link.substr(lastSlash + 1);
    return !token.empty() && allOf(token, isTokenChar) && !name.empty() && allOf(name, isNameChar);
}

std::string LinkValidator::redactedLink(std::string_view link) {
    constexpr std::string_view tokenMark = "<token>";
    constexpr std::string_view configPath = "/getonlineconfigsq/";
    const auto schemeEnd = link.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::string(tokenMark);
    const std::string plain = logValue::withoutUserInfo(link);
    const auto authorityEnd = std::min(plain.find_first_of("/?#", schemeEnd + 3), plain.size());
    const std::string_view rest = std::string_view(plain).substr(authorityEnd);

    std::string out = plain.substr(0, authorityEnd);
    if (rest.starts_with(configPath)) {
        out += std::string(configPath) + std::string(tokenMark);
    } else if (!rest.empty() && rest != "/") {
        out += (rest.front() == '/' ? "/" : "?") + std::string(tokenMark);
    }
    return logValue::oneLine(out);
}

bool LinkValidator::validateCredentialsLink(const std::string& link, IUICallbacks& uiCallbacks, ILocalizer& localizer) {
    if (link.empty()) {
        uiCallbacks.showToolTip(localizer.getLocalizedString("EmptyLink"), ToolTipType::error);
        return false;
    }
    if (!hasConfigLinkShape(link)) {
        uiCallbacks.showToolTip(localizer.getLocalizedString("WrongUrl"), ToolTipType::error);
        return false;
    }
    return true;
}

}  // namespace vlx
