/*
 * Colours command text line by line. The constructor and SetBackground give each format a
 * foreground made readable on the given background. highlightBlock scans each line left to right,
 * trying in turn a # comment to the line's end, a quoted string, a standalone number, a word and a
 * single symbol.
 */
#include "editor/umcCommandStyler.h"

#include "shell/umcColors.h"

namespace {

bool IsWordChar(QChar C)
{
    return C.isLetterOrNumber() || C == u'_';
}

bool IsHexDigit(QChar C)
{
    return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
}

} // namespace

TCommandTextStyler::TCommandTextStyler(QTextDocument* Document) : QSyntaxHighlighter(Document)
{
    CommentFormat.setFontItalic(true);
    NumberFormat.setFontWeight(QFont::Bold);
    SetBackground(Qt::white);
}

void TCommandTextStyler::SetBackground(const QColor& Background)
{
    FBackground = Background;
    // The hues as the 0x00BBGGRR values they were chosen in; the comment's
    // white background is the editor's own.
    CommentFormat.setForeground(ReadableOn(ColorFromBGR(0x800000), Background));
    NumberFormat.setForeground(ReadableOn(ColorFromBGR(0xFF00FF), Background));
    QuoteFormat.setForeground(ReadableOn(ColorFromBGR(0xFF0000), Background));
    SymbolFormat.setForeground(ReadableOn(ColorFromBGR(0x0000FF), Background));
    // rehighlight reapplies the formats, so text already shown takes the new colours.
    rehighlight();
}

bool TCommandTextStyler::IsSymbol(QChar C)
{
    // Space and # are in the list, but highlightBlock takes # as a comment before it can be tried
    // as a symbol.
    static const QString Symbols = QStringLiteral(" ,;:.(){}[]=-*\\/^%<>#");
    return Symbols.contains(C);
}

void TCommandTextStyler::highlightBlock(const QString& Text)
{
    const int N = int(Text.size());
    int I = 0;
    while (I < N) {
        const QChar C = Text.at(I);
        if (C == u'#') {
            setFormat(I, N - I, CommentFormat);
            return;
        }
        if (C == u'\'') {
            // To the closing apostrophe, or to the end of the line.
            int End = int(Text.indexOf(u'\'', I + 1));
            // Example: 'abc' formats 5 characters, and an unclosed 'abc runs to the line's end; no
            // escape is recognised.
            End = End < 0 ? N : End + 1;
            setFormat(I, End - I, QuoteFormat);
            I = End;
            continue;
        }
        if (C.isDigit() && (I == 0 || !IsWordChar(Text.at(I - 1)))) {
            int End = I + 1;
            // Hex needs a digit after 0x; a bare 0x runs into the word character x and is scanned
            // as a word instead.
            if (C == u'0' && End < N && (Text.at(End) == u'x' || Text.at(End) == u'X') && End + 1 < N &&
                IsHexDigit(Text.at(End + 1))) {
                End += 1;
                while (End < N && IsHexDigit(Text.at(End)))
                    ++End;
            } else {
                while (End < N && Text.at(End).isDigit())
                    ++End;
            }
            // Digits that run into a word are part of the word.
            if (End == N || !IsWordChar(Text.at(End))) {
                setFormat(I, End - I, NumberFormat);
                I = End;
                continue;
            }
        }
        if (IsWordChar(C)) {
            // The whole word is skipped unformatted, so digits inside it, as in ab12, are never
            // tried as a number.
            while (I < N && IsWordChar(Text.at(I)))
                ++I;
            continue;
        }
        if (IsSymbol(C)) setFormat(I, 1, SymbolFormat);
        ++I;
    }
}
