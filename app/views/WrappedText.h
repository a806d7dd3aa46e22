#pragma once

#include <QFont>
#include <QString>

namespace vlx {

// The text with line breaks between words, so that no line drawn in font is wider than
// maxWidth pixels (a single word wider than that keeps its own line).
QString wrappedText(const QString& text, const QFont& font, int maxWidth);

}  // namespace vlx
