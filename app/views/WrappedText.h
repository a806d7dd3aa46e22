#pragma once

#include <vector>

#include <QFont>
#include <QString>

namespace vlx {

// One line of wrapped text: where it starts in the text and how many characters it takes
// (with the space or line break that ends it).
struct WrappedLine {
    qsizetype start = 0;
    qsizetype length = 0;
};

// The lines text takes when drawn in font at most width pixels wide: broken between words,
// and inside a word that no line of that width holds (a long link), so no line is wider;
// a line break in the text ends a line. Every window breaks its texts here.
std::vector<WrappedLine> wrappedLines(const QString& text, const QFont& font, int width);

// The text with a line break ending each of its wrappedLines, and the spaces at the breaks left out.
QString wrappedText(const QString& text, const QFont& font, int maxWidth);

// The text with a line break only where wrappedLines breaks inside a word wider than a line,
// for a label that breaks lines between words itself but lets such a word run past its edge.
QString brokenLongWords(const QString& text, const QFont& font, int width);

}  // namespace vlx
