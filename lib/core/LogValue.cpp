/*
 * Makes untrusted text fit for one log line. Line breaks are escaped, quoted parser input is cut
 * off, and credentials and queries are removed from addresses. parserError and address both end by
 * passing their result through oneLine.
 */
#include "core/LogValue.h"

#include <algorithm>
#include <array>

namespace vlx::logValue {

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Past the end next yields 0, so a sequence cut short at the end of the text is copied
        // byte for byte.
        const auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        switch (c) {
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\v': out += "\\v"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (c == 0xC2 && next(1) == 0x85) {
            out += "\\u0085";
            i += 1;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string parserError(std::string_view text) {
    // Where the JSON library starts quoting its input; nothing after it is kept, since the
    // quote's end cannot be told from a quote character inside the input.
    constexpr std::array<std::string_view, 2> inputQuotes{"; last read: ", " parsing '"};
    size_t cut = text.size();
    // An unfound quote gives npos, which is larger than any position, so min keeps the earliest
    // quote that is found.
    for (auto quote : inputQuotes) cut = std::min(cut, text.find(quote));
    if (cut == text.size()) return oneLine(text);
    return oneLine(text.substr(0, cut)) + " [input not logged]";
}

std::string withoutUserInfo(std::string_view address) {
    const auto schemeEnd = address.find("://");
    const size_t hostStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto authorityEnd = std::min(address.find_first_of("/?#", hostStart), address.size());
    // The search for '@' stays inside the authority, so an '@' in a path or query is ignored.
    // rfind takes the last '@', so "user:p@ss@host" keeps only "host".
    const auto at = address.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < hostStart) return std::string(address);
    return std::string(address.substr(0, hostStart)) + std::string(address.substr(at + 1));
}

std::string address(std::string_view url) {
    const auto schemeEnd = url.find("://");
    // "://x", with an empty scheme, counts as no address.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return "<redacted>";
    std::string out = withoutUserInfo(url);
    if (const auto query = out.find_first_of("?#", schemeEnd + 3); query != std::string::npos) {
        out.replace(query, std::string::npos, "?<redacted>");
    }
    return oneLine(out);
}

}  // namespace vlx::logValue
