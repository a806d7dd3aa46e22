#pragma once

#include <string>

namespace vlx {

// What a connection was made with: the settings may have changed since, and only the next
// connect takes them up.
struct RunningConnection {
    int port = 0;                 // the local proxy listens here
    std::string credentialsLink;  // its configuration came from here
};

}  // namespace vlx
