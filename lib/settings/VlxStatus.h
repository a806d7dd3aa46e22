#pragma once

namespace vlx {

// The state of the one connection held by the connection manager.
enum class VlxStatus { connected, connecting, disconnected };

}  // namespace vlx
