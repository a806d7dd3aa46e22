#pragma once

namespace vlx {

// The kind of notification the back end asks the user interface to show, numbered as the
// notification kinds. A server's unknown status number is passed on unchanged and reads
// as information.
enum class ToolTipType : int { information = 1, warning = 2, error = 3, success = 4 };

}  // namespace vlx
