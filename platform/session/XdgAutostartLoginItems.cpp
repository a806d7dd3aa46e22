/*
 * Writes and removes one desktop entry in the autostart folder that runs a program at login. add
 * turns the path into a quoted, escaped Exec value with execValue and replaces the file whole
 * through AtomicFile. remove reads the file back and takes the Exec key of the [Desktop Entry]
 * group. It undoes the escapes with programOf and deletes the file only when that gives back the
 * same program. With no folder given, the folder is worked out again at every call.
 */
#include "platform/session/XdgAutostartLoginItems.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"

namespace vlx::platform {

namespace {
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// The value of key in the [Desktop Entry] group, still escaped.
std::optional<std::string> desktopEntryValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        // Any header line ends the previous group, and only the exact "[Desktop Entry]" line
        // starts the one that counts, so a key of the same name in another group is ignored.
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        size_t start = eq + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        // Only spaces after the '=' are dropped; the rest of the line, trailing spaces included,
        // comes back as stored.
        return line.substr(start);
    }
    return std::nullopt;
}
}  // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(std::string folder) : folder_(std::move(folder)) {}

std::string XdgAutostartLoginItems::folder() const {
    return folder_.empty() ? XdgPaths::configHome() + "/autostart" : folder_;
}

std::string XdgAutostartLoginItems::entryPath() const { return folder() + "/" + entryName; }

std::optional<std::string> XdgAutostartLoginItems::execValue(const std::string& program) {
    // Only absolute paths are accepted; "" and "bin/app" give nullopt.
    if (program.empty() || program[0] != '/') return std::nullopt;
    if (!g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr)) return std::nullopt;
    // The argument is quoted whole; inside the quotes ", `, $ and \ take a backslash and %
    // is doubled. The value as a whole is then a desktop-entry string, whose own escape
    // doubles every backslash once more.
    std::string quoted = "\"";
    for (char c : program) {
        // A control byte such as a newline would end the key's line in the file, so such a path
        // cannot be stored.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            // Two layers of escaping. For "/a$b" the file holds "/a\\$b": one backslash for the
            // quoting rule, doubled by the string escape. A backslash in the path becomes four.
            quoted += "\\\\";
            quoted += c == '\\' ? "\\\\" : std::string(1, c);
        } else if (c == '%') {
            // The field code sign: "/x%y" is stored as "/x%%y", and programOf turns the pair back
            // into one '%'.
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> XdgAutostartLoginItems::programOf(const std::string& execValue) {
    // Undo the string escapes first.
    std::string value;
    for (size_t i = 0; i < execValue.size(); ++i) {
        char c = execValue[i];
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last character escapes nothing, so the value is unreadable.
        if (++i == execValue.size()) return std::nullopt;
        switch (execValue[i]) {
        case 's': value += ' '; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        // Only these five string escapes are understood; any other, such as "\q", makes the value
        // unreadable.
        default: return std::nullopt;
        }
    }
    // Then the first argument, quoted or not, with %% standing for %.
    std::string program;
    size_t i = 0;
    if (!value.empty() && value[0] == '"') {
        // Inside quotes, a backslash may only precede ", `, $ or \, the four characters execValue
        // escapes; the character after it is kept and the backslash dropped.
        for (i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\') {
                if (++i == value.size()) return std::nullopt;
                char next = value[i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
            }
            program += value[i];
        }
        // Running off the end means no closing quote was found.
        if (i == value.size()) return std::nullopt;
    } else {
        // An unquoted first argument ends at the first space; with no space the whole value is the
        // program.
        program = value.substr(0, value.find(' '));
    }
    std::string unpercented;
    for (size_t k = 0; k < program.size(); ++k) {
        unpercented += program[k];
        // Each '%' must be followed by a second one, and the pair counts once: "a%%b" gives "a%b",
        // while "a%f" or a trailing "%" gives nullopt.
        if (program[k] == '%') {
            if (k + 1 == program.size() || program[k + 1] != '%') return std::nullopt;
            ++k;
        }
    }
    return unpercented;
}

std::error_code XdgAutostartLoginItems::add(const std::string& program) {
    auto exec = execValue(program);
    if (!exec) return std::make_error_code(std::errc::invalid_argument);
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=vantrel\n"
        "Exec=" +
        *exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    std::error_code ec;
    // Makes the autostart folder and any missing parents; an existing folder is no error.
    std::filesystem::create_directories(folder(), ec);
    if (ec) return ec;

    // Replaced whole, so a session never reads half an entry; what a killed write left goes.
    (void)AtomicFile::removeAbandoned(entryPath());
    return AtomicFile::write(entryPath(), content, 0644);
}

std::error_code XdgAutostartLoginItems::remove(const std::string& program) {
    // A killed write leaves its copy even where the entry never came to be.
    (void)AtomicFile::removeAbandoned(entryPath());
    // The entry is read back as it stands on disk, so an entry written by someone else is judged
    // by its own Exec line.
    std::ifstream in(entryPath());
    if (!in) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::stringstream ss;
    ss << in.rdbuf();
    auto exec = desktopEntryValue(ss.str(), "Exec");
    auto runs = exec ? programOf(*exec) : std::nullopt;
    // A missing key, an unreadable value and another program all count as the same as no entry.
    if (!runs || *runs != program) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (::unlink(entryPath().c_str()) != 0) return lastError();
    return {};
}

}  // namespace vlx::platform
