#pragma once
// The highlighting of command texts in the voice-command editor: comments
// from "#" to the end of the line, numbers (also 0x hexadecimal), text in
// apostrophes, and symbols and delimiters, each in its own style. The
// styles keep the hues they were designed in, as dark or as light as the
// editor's background needs for the text to stay readable.
#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class TCommandTextStyler : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TCommandTextStyler(QTextDocument* Document);

    // The colour the text is drawn on (white until told otherwise).
    void SetBackground(const QColor& Background);
    QColor Background() const { return FBackground; }

    QTextCharFormat CommentFormat;
    QTextCharFormat NumberFormat;
    QTextCharFormat QuoteFormat;
    QTextCharFormat SymbolFormat;

    // The symbols and delimiters that get SymbolFormat.
    static bool IsSymbol(QChar C);

protected:
    void highlightBlock(const QString& Text) override;

private:
    QColor FBackground;
};
