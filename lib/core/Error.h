#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace vlx {

// An error as the log shows it: a short description for the stamped line and a
// full one (domain, code, details) for the line after it.
class Error {
public:
    Error(std::string domain, int code, std::string message);

    static Error fromErrno(int err, const std::string& context = {});
    static Error fromErrorCode(const std::error_code& ec, const std::string& context = {});
    static Error fromException(const std::exception& e);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& localizedDescription() const { return message_; }
    // Error Domain=<domain> Code=<code> "<message>"
    std::string fullDescription() const;

private:
    std::string domain_;
    int code_;
    std::string message_;
};

// An exception that carries an Error, for the few places that throw.
class VlxException : public std::exception {
public:
    explicit VlxException(Error error);
    const Error& error() const { return error_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Error error_;
    std::string what_;
};

}  // namespace vlx
