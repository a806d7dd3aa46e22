#pragma once

#include <cstdint>

namespace vlx {

// The subscription status in a configuration reply's message, the JSON number "type".
// Other numbers come through unchanged and read as unknown; a reply without a message
// reads as 0.
enum class StatusMessageType : std::int64_t { ok = 1, expiresSoon = 2, expired = 3 };

}  // namespace vlx
