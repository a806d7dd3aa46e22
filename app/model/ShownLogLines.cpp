/*
 * Trims log text and rebuilds it line by line, cutting each line after 500 characters counted as
 * UTF-8 sequences.
 */
#include "app/model/ShownLogLines.h"

#include <string_view>

#include "app/model/TrimWhitespace.h"

namespace vlx {

namespace {

// Any byte except a 10xxxxxx continuation byte starts a character.
bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// line cut after maxLineCharacters characters, with an ellipsis when anything was cut.
void appendCut(std::string& out, std::string_view line) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!startsCharacter(line[i])) continue;
        // At the start of the 501st character, the bytes before it are kept, so no multi-byte
        // character is split; a line of exactly 500 characters stays whole.
        if (characters++ == ShownLogLines::maxLineCharacters) {
            out.append(line.substr(0, i));
            out += "\u2026";
            return;
        }
    }
    out.append(line);
}

}  // namespace

std::string ShownLogLines::fromLog(const std::string& text) {
    const std::string trimmed = trimWhitespace(text);
    std::string out;
    out.reserve(trimmed.size());
    std::string_view rest(trimmed);
    // Lines are split on '\n' alone; a '\r' before it stays in the line.
    for (;;) {
        const auto end = rest.find('\n');
        appendCut(out, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        out += '\n';
        rest.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace vlx
