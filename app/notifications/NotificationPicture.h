#pragma once

#include <QColor>
#include <QImage>

#include <string>

#include "app/notifications/NotificationType.h"

namespace vlx {

// The kind's picture: a filled circle (a triangle for warnings) in the kind's colour with
// a white glyph. Drawn into a QImage, so any thread may call it.
class NotificationPicture {
public:
    static constexpr int pointSize = 40;
    static QImage render(NotificationType type, int pixelSize = 2 * pointSize);
    // The same shape in one colour, its glyph cut out (transparent), as a symbol drawn in
    // a single foreground colour looks.
    static QImage renderMonochrome(NotificationType type, int pixelSize, const QColor& color);

    // The kind's picture as a PNG file in the application's cache folder
    // ("$XDG_CACHE_HOME/vantrel/notification-<kind>.png"), written once per kind and run
    // and reused while it is there. "" with error set when it cannot be written.
    static std::string cachedFile(NotificationType type, std::string& error);
};

}  // namespace vlx
