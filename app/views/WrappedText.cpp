/*
 * Breaks text into the lines it takes at a given width with one QTextLayout pass, then builds
 * strings from those lines. wrappedLines records each line as a start and length in the text.
 * wrappedText joins the lines, trimmed, with line feeds. brokenLongWords copies the text unchanged
 * and adds a line feed only after a line that ends inside a word wider than the width.
 */
#include "app/views/WrappedText.h"

#include <algorithm>

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

namespace vlx {

std::vector<WrappedLine> wrappedLines(const QString& text, const QFont& font, int width) {
    std::vector<WrappedLine> lines;
    // Empty text gives no lines, so both string functions then return an empty string.
    if (text.isEmpty()) return lines;
    // A line separator breaks the line as the text's line break means; the length is kept.
    QString flowing = text;
    // One LineSeparator replaces one '\n', so offsets in flowing are offsets in text, which the
    // callers cut with mid.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Clamped to 1 so that a zero or negative width still lays out with a positive line width.
        line.setLineWidth(std::max(width, 1));
        lines.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

QString wrappedText(const QString& text, const QFont& font, int maxWidth) {
    QStringList lines;
    for (const WrappedLine& line : wrappedLines(text, font, maxWidth))
        lines << text.mid(line.start, line.length).trimmed();
    return lines.join(QLatin1Char('\n'));
}

QString brokenLongWords(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    const std::vector<WrappedLine> lines = wrappedLines(text, font, width);
    QString broken;
    // At most one added line feed per line, so this reserve covers the whole result.
    broken.reserve(text.size() + static_cast<qsizetype>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
        const WrappedLine& line = lines[i];
        broken += QStringView(text).mid(line.start, line.length);
        const qsizetype end = line.start + line.length;
        // No break is added after the last line, after an empty line at the start, or where the
        // line ends in whitespace, since the label breaks between words itself.
        if (i + 1 == lines.size() || end == 0 || text.at(end - 1).isSpace()) continue;
        // Inside a word: broken here only where the whole word is wider than a line.
        qsizetype first = end, last = end;
        while (first > 0 && !text.at(first - 1).isSpace()) --first;
        while (last < text.size() && !text.at(last).isSpace()) ++last;
        // first and last span the whole word around the break: a break at 12 inside a word at
        // 4..30 measures characters 4 to 29.
        if (metrics.horizontalAdvance(text.mid(first, last - first)) > width) broken += QLatin1Char('\n');
    }
    return broken;
}

}  // namespace vlx
