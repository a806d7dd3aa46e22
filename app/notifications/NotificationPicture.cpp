/*
 * Draws the per-kind notification picture with QPainter on a 40-unit grid scaled to the requested
 * size. It also caches the full-colour version as one PNG file per kind. cachedFile renders and
 * encodes the picture in memory, creates the folder, then writes the file whole. A process-wide
 * set, under a mutex, records written kinds, so later calls only check that the file still exists.
 */
#include "app/notifications/NotificationPicture.h"

#include <mutex>
#include <set>
#include <string_view>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"

namespace vlx {

namespace {

// The kind's shape filled with fill, then its glyph: white, or cut out of the shape.
QImage draw(NotificationType type, int pixelSize, const QColor& fill, bool cutOutGlyph) {
    // Filled transparent, so everything outside the shape stays clear.
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Size 80 scales by 2, so the circle spanning 2 to 38 covers pixels 4 to 76.
    painter.scale(pixelSize / 40.0, pixelSize / 40.0);  // drawn on a 40 x 40 grid

    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    if (type == NotificationType::warning) {
        QPainterPath triangle;
        triangle.moveTo(20, 3);
        triangle.lineTo(38, 36);
        triangle.lineTo(2, 36);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    } else {
        painter.drawEllipse(QRectF(2, 2, 36, 36));
    }

    // In Clear mode the glyph's strokes erase the shape, leaving a transparent glyph; the pen
    // colour no longer matters.
    if (cutOutGlyph) painter.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen glyph(Qt::white, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(glyph);
    painter.setBrush(Qt::NoBrush);
    switch (type) {
    case NotificationType::info:
        painter.drawLine(QPointF(20, 18), QPointF(20, 29));
        // The dot is a filled circle with no outline, in both modes.
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(20, 11.5), 2.6, 2.6);
        break;
    case NotificationType::warning:
        painter.drawLine(QPointF(20, 14), QPointF(20, 25));
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(20, 31), 2.4, 2.4);
        break;
    case NotificationType::error:
        painter.drawLine(QPointF(13, 13), QPointF(27, 27));
        painter.drawLine(QPointF(27, 13), QPointF(13, 27));
        break;
    case NotificationType::success:
        painter.drawPolyline(QPolygonF({QPointF(12, 20.5), QPointF(18, 26.5), QPointF(28.5, 14)}));
        break;
    }
    return image;
}

}  // namespace

QImage NotificationPicture::render(NotificationType type, int pixelSize) {
    return draw(type, pixelSize, paletteColor(type), false);
}

QImage NotificationPicture::renderMonochrome(NotificationType type, int pixelSize, const QColor& color) {
    return draw(type, pixelSize, color, true);
}

std::string NotificationPicture::cachedFile(NotificationType type, std::string& error) {
    const QString folder = QString::fromStdString(platform::XdgPaths::cacheHome() + "/vantrel");
    const QString path =
        folder + QStringLiteral("/notification-") + QString::fromStdString(caseName(type)) + QStringLiteral(".png");
    // Kinds already written by this run; notifications come from any thread.
    static std::mutex mutex;
    static std::set<NotificationType> written;
    // The lock is held across rendering and writing, so concurrent calls for the same kind write
    // the file once.
    std::lock_guard lock(mutex);
    // A kind written earlier is written again if its file has been removed since.
    if (written.contains(type) && QFileInfo::exists(path)) return path.toStdString();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const QImage picture = render(type);
    // A render or encode failure leaves error empty, so the caller treats it as no picture rather
    // than as a failure.
    if (picture.isNull() || !picture.save(&buffer, "PNG")) return "";  // no picture, nothing failed
    if (!QDir().mkpath(folder)) {
        error = "cannot create " + folder.toStdString();
        return "";
    }
    // Replaced whole: a notification service reading the file never sees half of it.
    if (auto ec = platform::AtomicFile::write(
            path.toStdString(), std::string_view(png.constData(), static_cast<size_t>(png.size())), 0644)) {
        error = ec.message();
        return "";
    }
    // Recorded only after a successful write, so a failed kind is tried again on the next call.
    written.insert(type);
    return path.toStdString();
}

}  // namespace vlx
