/*
 * Records, for each desktop key, two things about what forwarding set. Entry values (mode, host,
 * port or PAC URL) let matches and holds recognise our settings. Written JSON values let toPutBack
 * decide which saved keys go back. Both lists drop duplicates as they are added and are serialised
 * separately: toJson and fromJson for entries, writtenToJson and addWrittenFromJson for written
 * values. So a record is rebuilt by fromJson first and then given its written part. fromJson
 * rejects the whole record over one malformed element, while addWrittenFromJson returns false but
 * keeps what it added before the bad element.
 */
#include "implementations/ForwardingRecord.h"

#include <algorithm>

#include "core/LocalProxyAddress.h"
#include "platform/INetworkPreferences.h"
#include "platform/desktopproxy/ProxyConfigurationValues.h"

namespace vlx {

namespace {
using SystemTrafficForwarding::GLOBAL;
using SystemTrafficForwarding::PAC;

// Returns an empty string when the key is missing or its value is not a string.
std::string text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns -1 when the key is missing or its value is not an integer.
long long number(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

std::optional<ForwardingRecord::Entry> entryFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto mode = systemTrafficForwardingFromRaw(text(json, "mode"));
    ForwardingRecord::Entry entry;
    if (mode == GLOBAL) {
        const long long port = number(json, "port");
        // A GLOBAL entry needs a non-empty host and a port that LocalProxyAddress::validPort
        // accepts. The port is checked as a long long before it is narrowed to int.
        if (text(json, "host").empty() || !LocalProxyAddress::validPort(port)) return std::nullopt;
        entry.mode = GLOBAL;
        entry.host = text(json, "host");
        entry.port = static_cast<int>(port);
        return entry;
    }
    // PAC needs a non-empty pacURL. Any other mode, DISABLED included, gives no entry, and
    // fromJson then rejects the whole record.
    if (mode == PAC && !text(json, "pacURL").empty()) {
        entry.mode = PAC;
        entry.pacURL = text(json, "pacURL");
        return entry;
    }
    return std::nullopt;
}
// Gives null when object is not an object or has no such key, and null is also how a saved key
// that was unset is represented.
nlohmann::json at(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() ? *it : nlohmann::json();
}

// Walks written down to its values; a value current still holds at the same place, that
// saved holds otherwise, goes into putBack with saved's value. A place already decided by
// an earlier written record is left as it is.
void collectPutBack(const nlohmann::json& written, const nlohmann::json& saved, const nlohmann::json& current,
                    nlohmann::json& putBack) {
    // For example, take written {"a":1,"b":{"c":2}}, saved {"a":0,"b":{"c":5}} and current
    // {"a":1,"b":{"c":3}}. The result is {"a":0}, because b.c no longer holds the written 2, so b
    // stays out.
    for (const auto& [key, value] : written.items()) {
        const nlohmann::json now = at(current, key);
        const nlohmann::json before = at(saved, key);
        if (value.is_object()) {
            nlohmann::json inner =
                putBack.is_object() && putBack.contains(key) ? putBack[key] : nlohmann::json::object();
            collectPutBack(value, before, now, inner);
            if (!inner.empty()) putBack[key] = std::move(inner);
        } else if (now == value && now != before && !putBack.contains(key)) {
            putBack[key] = before;
        }
    }
}
}  // namespace

ForwardingRecord::Entry ForwardingRecord::entryFor(SystemTrafficForwarding mode, int port) {
    Entry entry;
    entry.mode = mode;
    if (mode == GLOBAL) {
        entry.host = std::string(LocalProxyAddress::host);
        entry.port = port;
    } else if (mode == PAC) {
        // DISABLED, like any mode other than GLOBAL or PAC, gets an entry with only its mode set.
        entry.pacURL = LocalProxyAddress(port).pacUrl();
    }
    return entry;
}

void ForwardingRecord::add(const std::string& desktop, const Entry& entry) {
    auto& entries = entries_[desktop];
    // Equal entries are kept once, and the order of first addition is kept.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
}

void ForwardingRecord::addWritten(const std::string& desktop, const nlohmann::json& values) {
    auto& written = written_[desktop];
    // Written values are compared as whole JSON values, so two writes that differ in any key are
    // both kept.
    if (std::find(written.begin(), written.end(), values) == written.end()) written.push_back(values);
}

bool ForwardingRecord::knows(const std::string& desktop) const {
    return entries_.count(desktop) > 0 || written_.count(desktop) > 0;
}

void ForwardingRecord::forget(const std::string& desktop) {
    entries_.erase(desktop);
    written_.erase(desktop);
}

std::optional<nlohmann::json> ForwardingRecord::toPutBack(const std::string& desktop, const nlohmann::json& saved,
                                                          const nlohmann::json& current) const {
    auto it = written_.find(desktop);
    // Nothing here means no written values were recorded, which is different from an empty object,
    // meaning nothing is left to put back.
    if (it == written_.end()) return std::nullopt;
    nlohmann::json putBack = nlohmann::json::object();
    // Records are walked in the order they were added, so an earlier record's decision for a key
    // wins.
    for (const auto& values : it->second) collectPutBack(values, saved, current, putBack);
    return putBack;
}

bool ForwardingRecord::matches(const std::string& desktop, const nlohmann::json& configuration) const {
    auto it = entries_.find(desktop);
    if (it == entries_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Entry& entry) { return holds(configuration, entry); });
}

bool ForwardingRecord::holds(const nlohmann::json& configuration, const Entry& entry) {
    using namespace platform::ProxyKeys;
    if (!configuration.is_object()) return false;
    auto flag = [&](const char* key) { return platform::ProxyConfigurationValues::isFlagSet(configuration, key); };
    // A PAC entry needs the script flag set and exactly the same URL.
    if (entry.mode == PAC) return flag(autoConfigEnable) && text(configuration, autoConfigURLString) == entry.pacURL;
    if (entry.mode != GLOBAL) return false;
    auto at = [&](const char* enable, const char* host, const char* port) {
        return flag(enable) && text(configuration, host) == entry.host && number(configuration, port) == entry.port;
    };
    // Either the HTTP proxy or the HTTPS proxy holding the entry is enough.
    return at(httpEnable, httpProxy, httpPort) || at(httpsEnable, httpsProxy, httpsPort);
}

nlohmann::json ForwardingRecord::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [desktop, entries] : entries_) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : entries) {
            // Entries that are not GLOBAL are written with their pacURL only.
            nlohmann::json one{{"mode", std::string(rawValue(entry.mode))}};
            if (entry.mode == GLOBAL) {
                one["host"] = entry.host;
                one["port"] = entry.port;
            } else {
                one["pacURL"] = entry.pacURL;
            }
            list.push_back(std::move(one));
        }
        json[desktop] = std::move(list);
    }
    return json;
}

nlohmann::json ForwardingRecord::writtenToJson() const {
    nlohmann::json json = nlohmann::json::object();
    // Written values go out exactly as they were recorded, one array per desktop.
    for (const auto& [desktop, written] : written_) json[desktop] = written;
    return json;
}

bool ForwardingRecord::addWrittenFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return false;
    for (const auto& [desktop, list] : json.items()) {
        // Returns false at the first element that is not an array or not an object. Values added
        // before that element stay in the record.
        if (!list.is_array()) return false;
        for (const auto& values : list) {
            if (!values.is_object()) return false;
            addWritten(desktop, values);
        }
    }
    return true;
}

std::optional<ForwardingRecord> ForwardingRecord::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    ForwardingRecord record;
    for (const auto& [desktop, list] : json.items()) {
        if (!list.is_array()) return std::nullopt;
        for (const auto& one : list) {
            auto entry = entryFromJson(one);
            // One bad entry rejects the whole record, not just that desktop.
            if (!entry) return std::nullopt;
            record.add(desktop, *entry);
        }
    }
    return record;
}

}  // namespace vlx
