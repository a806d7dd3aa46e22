/*
 * Maps NotificationType from its raw value and to its category suffix, symbol name and colour.
 * Each switch covers all four kinds and falls back to the info value for anything else.
 */
#include "app/notifications/NotificationType.h"

namespace vlx {

std::optional<NotificationType> notificationTypeFromRaw(int raw) {
    // 0 and 5 give none and 2 gives warning; the cast is valid because the enumerators are exactly
    // 1 to 4.
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<NotificationType>(raw);
}

std::string caseName(NotificationType type) {
    switch (type) {
    case NotificationType::info: return "info";
    case NotificationType::warning: return "warning";
    case NotificationType::error: return "error";
    case NotificationType::success: return "success";
    }
    // Reached only for a value outside the four enumerators, such as an unchecked integer cast.
    return "info";
}

std::string systemImage(NotificationType type) {
    switch (type) {
    case NotificationType::info: return "info.circle.fill";
    case NotificationType::warning: return "exclamationmark.triangle.fill";
    case NotificationType::error: return "xmark.circle.fill";
    case NotificationType::success: return "checkmark.circle.fill";
    }
    return "info.circle.fill";
}

QColor paletteColor(NotificationType type) {
    switch (type) {
    case NotificationType::info: return QColor(0x0a, 0x84, 0xff);
    case NotificationType::warning: return QColor(0xff, 0x9f, 0x0a);
    case NotificationType::error: return QColor(0xff, 0x45, 0x3a);
    case NotificationType::success: return QColor(0x30, 0xd1, 0x58);
    }
    return QColor(0x0a, 0x84, 0xff);
}

}  // namespace vlx
