#pragma once

#include <limits>

#include <QString>
#include <QStringList>
#include <QWidget>

namespace vlx {

// Text wrapped to the width it is given (wrappedLines: a word wider than that is broken
// too) and cut after a number of lines: the last line shown then ends with an ellipsis.
// Drawn in the palette's window text colour.
class LineLimitedLabel : public QWidget {
public:
    // As many lines as the text takes.
    static constexpr int unlimited = std::numeric_limits<int>::max();

    LineLimitedLabel(int maxLines, Qt::Alignment alignment, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines drawn at this width.
    QStringList visibleLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const int maxLines_;
    const Qt::Alignment alignment_;
    QString text_;
};

}  // namespace vlx
