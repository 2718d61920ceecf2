#pragma once
// The highlighting of command texts in the voice-command editor: comments
// from "#" to the end of the line, numbers (also 0x hexadecimal), text in
// apostrophes, and symbols and delimiters, each in its own style.
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class TCommandTextStyler : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TCommandTextStyler(QTextDocument* Document);

    QTextCharFormat CommentFormat;
    QTextCharFormat NumberFormat;
    QTextCharFormat QuoteFormat;
    QTextCharFormat SymbolFormat;

    // The symbols and delimiters that get SymbolFormat.
    static bool IsSymbol(QChar C);

protected:
    void highlightBlock(const QString& Text) override;
};
