/*
 * Wraps text_ at a given width through wrappedLines, keeps at most maxLines_ lines and squeezes
 * the rest of the last paragraph into a final elided line. Painting, heightForWidth and sizeHint
 * all go through visibleLines, so the height reported matches what is drawn. setText and font
 * changes call updateGeometry so that layouts ask again.
 */
#include "app/views/LineLimitedLabel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "app/views/WrappedText.h"

namespace vlx {

namespace {

const QChar kEllipsis(0x2026);

}  // namespace

LineLimitedLabel::LineLimitedLabel(int maxLines, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), maxLines_(std::max(1, maxLines)), alignment_(alignment) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QStringList LineLimitedLabel::visibleLines(int width) const {
    QStringList lines;
    if (text_.isEmpty() || width <= 0) return lines;
    for (const WrappedLine& line : wrappedLines(text_, font(), width)) {
        // This line is the last one allowed; with a limit of 1, that is the first line.
        if (lines.size() == maxLines_ - 1) {
            // The last line takes the rest of its paragraph and shows where the text is cut.
            const QString rest = text_.mid(line.start);
            const qsizetype lineBreak = rest.indexOf(QLatin1Char('\n'));
            // simplified collapses the paragraph's runs of whitespace into single spaces before
            // eliding.
            const QString paragraph = (lineBreak >= 0 ? rest.left(lineBreak) : rest).simplified();
            QFontMetrics metrics(font());
            QString shown = metrics.elidedText(paragraph, Qt::ElideRight, width);
            // When a later paragraph follows and the current one fits without a cut, characters
            // are dropped until paragraph plus ellipsis fits, so the mark still shows that text is
            // missing.
            if (lineBreak >= 0 && !shown.endsWith(kEllipsis)) {
                shown = paragraph;
                while (!shown.isEmpty() && metrics.horizontalAdvance(shown + kEllipsis) > width) shown.chop(1);
                shown = shown.trimmed() + kEllipsis;
            }
            lines << shown;
            break;
        }
        lines << text_.mid(line.start, line.length).trimmed();
    }
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const {
    // At least one line, so even an empty label has one line's height.
    const int count = std::max<int>(1, static_cast<int>(visibleLines(width).size()));
    return count * QFontMetrics(font()).lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const {
    QFontMetrics metrics(font());
    int natural = 0;
    for (const QString& line : text_.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // The natural width is the widest paragraph, at least 1 so that visibleLines gets a positive
    // width.
    natural = std::max(natural, 1);
    return {natural, heightForWidth(natural)};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    QFontMetrics metrics(font());
    // At least about four characters wide and one line tall.
    return {metrics.averageCharWidth() * 4, metrics.lineSpacing()};
}

void LineLimitedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const int lineSpacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : visibleLines(width())) {
        painter.drawText(QRect(0, y, width(), lineSpacing), static_cast<int>(alignment_ | Qt::AlignVCenter), line);
        y += lineSpacing;
    }
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace vlx
