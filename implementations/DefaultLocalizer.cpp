/*
 * Loads a key-to-text table from Localizable.strings files in the bundle's resources, English
 * first with the user's language laid over it, and answers lookups from it. The small parser reads
 * "key" = "value"; pairs, allowing whitespace and comments between the parts.
 */
#include "implementations/DefaultLocalizer.h"

#include <fstream>
#include <sstream>

#include "core/AppVersion.h"
#include "platform/session/AppDirectoryBundle.h"

namespace vlx {

namespace {

// Reads a quoted string starting at text[i] == '"'; advances i past the closing quote.
bool readQuoted(const std::string& text, size_t& i, std::string& out) {
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    out.clear();
    while (i < text.size()) {
        char c = text[i++];
        if (c == '"') return true;
        if (c == '\\' && i < text.size()) {
            char e = text[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += e; break;
            }
        } else {
            out += c;
        }
    }
    // A string without its closing quote fails.
    return false;
}

void skipSpaceAndComments(const std::string& text, size_t& i) {
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            auto end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as empty text and so yields an empty table.
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::map<std::string, std::string> DefaultLocalizer::parseStrings(const std::string& text) {
    std::map<std::string, std::string> table;
    size_t i = 0;
    std::string key, value;
    while (true) {
        skipSpaceAndComments(text, i);
        if (i >= text.size()) break;
        // Parsing stops at the first malformed entry and keeps the pairs read before it.
        if (!readQuoted(text, i, key)) break;
        skipSpaceAndComments(text, i);
        if (i >= text.size() || text[i] != '=') break;
        ++i;
        skipSpaceAndComments(text, i);
        if (!readQuoted(text, i, value)) break;
        skipSpaceAndComments(text, i);
        // The semicolon is optional.
        if (i < text.size() && text[i] == ';') ++i;
        // A repeated key keeps its last value.
        table[key] = value;
    }
    return table;
}

DefaultLocalizer::DefaultLocalizer() : DefaultLocalizer(platform::AppDirectoryBundle::main()) {}

DefaultLocalizer::DefaultLocalizer(const std::shared_ptr<platform::IAppBundle>& bundle) {
    std::string resources = bundle ? bundle->resourcesPath() : "";
    // Without resources the table stays empty, so every lookup returns its key.
    if (resources.empty()) return;
    // The user's language first, English for every key it lacks.
    std::string lang = AppVersion::userLanguage();
    // For "de-AT" the code is "de"; a tag with no '-' is used whole.
    std::string code = lang.substr(0, lang.find('-'));
    table_ = parseStrings(readFile(resources + "/en.lproj/Localizable.strings"));
    if (code != "en") {
        for (auto& [k, v] : parseStrings(readFile(resources + "/" + code + ".lproj/Localizable.strings"))) {
            table_[k] = v;
        }
    }
}

std::string DefaultLocalizer::getLocalizedString(const std::string& key) {
    auto it = table_.find(key);
    // An unknown key comes back unchanged.
    return it == table_.end() ? key : it->second;
}

}  // namespace vlx
