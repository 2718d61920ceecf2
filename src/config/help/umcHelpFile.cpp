#include "help/umcHelpFile.h"

#include <QStringDecoder>
#include <QStringList>

namespace {

QStringList SplitLines(QString Text)
{
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(u'\r', u'\n');
    QStringList Lines = Text.split(u'\n');
    // A line break at the end ends the last line; it starts no new one.
    if (!Lines.isEmpty() && Lines.last().isEmpty()) Lines.removeLast();
    return Lines;
}

} // namespace

// The file was written on Windows as often as not: UTF-8 when it decodes as
// such, else the Windows code page's Latin part.
QString DecodeHelpFile(const QByteArray& Bytes)
{
    QStringDecoder Utf8(QStringDecoder::Utf8);
    QString Text = Utf8(Bytes);
    if (Utf8.hasError()) Text = QString::fromLatin1(Bytes);
    if (Text.startsWith(QChar(0xFEFF))) Text.remove(0, 1);
    return Text;
}

bool FindHelpSection(const QByteArray& File, const QString& Name, QString& Text)
{
    const QStringList Lines = SplitLines(DecodeHelpFile(File));
    const QString Header = u'[' + Name + u']';
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        if (Lines[I].compare(Header, Qt::CaseInsensitive) != 0) continue;
        Text.clear();
        for (qsizetype J = I + 1; J < Lines.size() && !Lines[J].startsWith(u'['); ++J)
            Text += Lines[J] + QStringLiteral("\r\n");
        return true;
    }
    return false;
}
