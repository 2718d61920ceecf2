/*
 * Rewrites the labels' small markup into Qt rich text in one left-to-right scan. HtmlToRichText
 * copies the text between tags and drops SHAD. It lower-cases BR, B, I, U and S, and turns each
 * FONT into a span whose style comes from ParseAttributes and ColorValue. Any other tag passes
 * through as written. HasShadow separately looks for the literal <SHAD> tag.
 */
#include "shell/umcHtmlText.h"

#include <QColor>
#include <QStringList>

namespace {

struct TColorName {
    const char* Name;
    const char* Html;
};

// The named colours the markup accepts besides HTML's own.
constexpr TColorName ColorNames[] = {
    {"clBlack", "#000000"},  {"clMaroon", "#800000"},  {"clGreen", "#008000"}, {"clOlive", "#808000"},
    {"clNavy", "#000080"},   {"clPurple", "#800080"},  {"clTeal", "#008080"},  {"clGray", "#808080"},
    {"clSilver", "#C0C0C0"}, {"clRed", "#FF0000"},     {"clLime", "#00FF00"},  {"clYellow", "#FFFF00"},
    {"clBlue", "#0000FF"},   {"clFuchsia", "#FF00FF"}, {"clAqua", "#00FFFF"},  {"clWhite", "#FFFFFF"},
};

// Swaps a cl-name for its hex form, then lets QColor parse the value, so HTML names and "#RGB"
// forms work too. The result is "#rrggbb" in lower case, or empty when the value does not parse; "
// clNavy " gives "#000080".
QString ColorValue(const QString& Value)
{
    QString Html = Value.trimmed();
    for (const TColorName& C : ColorNames)
        if (Html.compare(QLatin1String(C.Name), Qt::CaseInsensitive) == 0) Html = QLatin1String(C.Html);
    const QColor Color = QColor::fromString(Html);
    return Color.isValid() ? Color.name() : QString();
}

struct TAttribute {
    QString Name;
    QString Value;
};

// Attributes of a tag body after its name: name="v", name='v' or name=v.
QList<TAttribute> ParseAttributes(const QString& Body)
{
    QList<TAttribute> List;
    int I = 0;
    const int N = int(Body.size());
    while (I < N) {
        while (I < N && Body[I].isSpace())
            ++I;
        const int NameStart = I;
        while (I < N && !Body[I].isSpace() && Body[I] != u'=')
            ++I;
        TAttribute A{Body.mid(NameStart, I - NameStart).toLower(), {}};
        while (I < N && Body[I].isSpace())
            ++I;
        if (I < N && Body[I] == u'=') {
            ++I;
            while (I < N && Body[I].isSpace())
                ++I;
            if (I < N && (Body[I] == u'"' || Body[I] == u'\'')) {
                const QChar Quote = Body[I++];
                const int ValueStart = I;
                while (I < N && Body[I] != Quote)
                    ++I;
                A.Value = Body.mid(ValueStart, I - ValueStart);
                if (I < N) ++I;
            } else {
                const int ValueStart = I;
                while (I < N && !Body[I].isSpace())
                    ++I;
                A.Value = Body.mid(ValueStart, I - ValueStart);
            }
        }
        if (!A.Name.isEmpty()) List << A;
    }
    return List;
}

QString FontTag(const QString& Body)
{
    QStringList Style;
    for (const TAttribute& A : ParseAttributes(Body)) {
        // A colour that does not parse, a size that is not a positive integer and an empty face
        // add no style, so the span may carry an empty style.
        if (A.Name == u"color") {
            const QString C = ColorValue(A.Value);
            if (!C.isEmpty()) Style << QStringLiteral("color:%1").arg(C);
        } else if (A.Name == u"bgcolor") {
            const QString C = ColorValue(A.Value);
            if (!C.isEmpty()) Style << QStringLiteral("background-color:%1").arg(C);
        } else if (A.Name == u"face") {
            QString Face = A.Value;
            // Quotes and semicolons are removed so the face cannot end the quoted family name or
            // the style attribute early.
            Face.remove(u'\'').remove(u'"').remove(u';');
            if (!Face.isEmpty()) Style << QStringLiteral("font-family:'%1'").arg(Face);
        } else if (A.Name == u"size") {
            bool Ok = false;
            const int Points = A.Value.toInt(&Ok);
            if (Ok && Points > 0) Style << QStringLiteral("font-size:%1pt").arg(Points);
        }
    }
    return QStringLiteral("<span style=\"%1\">").arg(Style.join(u';'));
}

} // namespace

QString HtmlToRichText(const QString& Html)
{
    QString Out;
    Out.reserve(Html.size() + 32);
    int I = 0;
    const int N = int(Html.size());
    while (I < N) {
        const int Open = int(Html.indexOf(u'<', I));
        const int Close = Open < 0 ? -1 : int(Html.indexOf(u'>', Open + 1));
        if (Open < 0 || Close < 0) {
            // A '<' that opens no tag is text.
            Out += Html.mid(I).toHtmlEscaped();
            break;
        }
        // Text before a tag is copied unchanged, so entities such as &amp; reach Qt as written.
        Out += Html.mid(I, Open - I);
        I = Close + 1;

        // Splits the tag into a closing mark, a name up to a space or '/', upper-cased, and the
        // attribute body. "< /font >" gives a closing FONT, and "BR/" gives BR.
        const QString Tag = Html.mid(Open + 1, Close - Open - 1).trimmed();
        const bool Closing = Tag.startsWith(u'/');
        const QString Rest = Closing ? Tag.mid(1).trimmed() : Tag;
        int NameEnd = 0;
        while (NameEnd < Rest.size() && !Rest[NameEnd].isSpace() && Rest[NameEnd] != u'/')
            ++NameEnd;
        const QString Name = Rest.left(NameEnd).toUpper();
        const QString Body = Rest.mid(NameEnd);

        // Opening and closing SHAD tags both vanish from the output.
        if (Name == u"SHAD") continue;
        if (Name == u"BR") {
            Out += QStringLiteral("<br>");
        } else if (Name == u"B" || Name == u"I" || Name == u"U" || Name == u"S") {
            Out += (Closing ? QStringLiteral("</") : QStringLiteral("<")) + Name.toLower() + u'>';
        } else if (Name == u"FONT") {
            // Each FONT opens a span and each /FONT closes one, so nesting follows the markup.
            Out += Closing ? QStringLiteral("</span>") : FontTag(Body);
        } else {
            // Unknown tags are copied from the source with their original case and spacing.
            Out += Html.mid(Open, Close - Open + 1);
        }
    }
    return Out;
}

bool HasShadow(const QString& Html)
{
    // Only the exact text <SHAD>, in any case, counts. "< SHAD >" or "<SHAD x>" does not, though
    // HtmlToRichText drops those as well.
    return Html.contains(QStringLiteral("<SHAD>"), Qt::CaseInsensitive);
}
