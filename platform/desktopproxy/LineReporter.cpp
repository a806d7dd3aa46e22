/*
 * Sends each line to the owner's function when there is one, otherwise prints it to standard
 * output.
 */
#include "platform/desktopproxy/LineReporter.h"

#include <iostream>

namespace vlx::platform {

void LineReporter::operator()(const std::string& line) const {
    if (function_) {
        function_(line);
    } else {
        std::cout << line << std::endl;
    }
}

}  // namespace vlx::platform
