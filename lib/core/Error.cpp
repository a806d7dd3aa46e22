/*
 * Builds Error values from errno codes, std::error_code values and caught exceptions, and formats
 * their full description. The factories keep the source's own domain and code where there is one,
 * and VlxException carries an Error so that it can be recovered unchanged when caught.
 */
#include "core/Error.h"

#include <cstring>

namespace vlx {

Error::Error(std::string domain, int code, std::string message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

Error Error::fromErrno(int err, const std::string& context) {
    std::string msg = std::strerror(err);
    // With a context the message reads "<context>: <strerror text>"; an empty context leaves the
    // bare system text.
    if (!context.empty()) msg = context + ": " + msg;
    return Error("NSPOSIXErrorDomain", err, msg);
}

Error Error::fromErrorCode(const std::error_code& ec, const std::string& context) {
    std::string msg = ec.message();
    if (!context.empty()) msg = context + ": " + msg;
    return Error(ec.category().name(), ec.value(), msg);
}

Error Error::fromException(const std::exception& e) {
    // A VlxException gives back its carried Error unchanged, and a std::system_error keeps its
    // category name and value. Any other exception becomes domain "vlx", code 0.
    if (auto* vlxe = dynamic_cast<const VlxException*>(&e)) return vlxe->error();
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) {
        return Error(se->code().category().name(), se->code().value(), se->what());
    }
    return Error("vlx", 0, e.what());
}

std::string Error::fullDescription() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + message_ + "\"";
}

// error_ is declared before what_, so it is built first; what_ keeps its own copy of the message,
// which keeps what()'s pointer valid for the exception's lifetime.
VlxException::VlxException(Error error) : error_(std::move(error)), what_(error_.localizedDescription()) {}

}  // namespace vlx
