#pragma once

#include <optional>
#include <string>

#include <QColor>

namespace vlx {

// The kind of a notification; raw values are the tool-tip types of IUICallbacks.
enum class NotificationType { info = 1, warning = 2, error = 3, success = 4 };

// The kind for a raw value; none for a value outside 1-4.
std::optional<NotificationType> notificationTypeFromRaw(int raw);
// "info", "warning", "error", "success": the suffix of the category identifier.
std::string caseName(NotificationType type);
// The picture's symbol name ("info.circle.fill", ...).
std::string systemImage(NotificationType type);
// The picture's palette colour: blue, orange, red, green.
QColor paletteColor(NotificationType type);

}  // namespace vlx
