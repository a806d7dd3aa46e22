#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vlx::platform {

// A persistent key-value store of the application's settings.
class IUserDefaults {
public:
    virtual ~IUserDefaults() = default;
    // The string under key; a number reads as its decimal text; nothing when absent.
    virtual std::optional<std::string> string(const std::string& key) = 0;
    // The integer under key; 0 when absent or not readable as an integer.
    virtual long long integer(const std::string& key) = 0;
    // The boolean under key; false when absent or not readable as one.
    virtual bool boolean(const std::string& key) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setInteger(const std::string& key, long long value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Writes pending changes to disk; true on success.
    virtual bool synchronize() = 0;
};

}  // namespace vlx::platform
