/*
 * Strips the six ASCII white-space characters from both ends, so " a b\n" becomes "a b" and
 * all-space text becomes "".
 */
#include "app/model/TrimWhitespace.h"

namespace vlx {

std::string trimWhitespace(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace vlx
