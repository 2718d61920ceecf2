/*
 * Edits the text a string action types, bounded by the device's free action records.
 * InitializeWithProduct works out the bound, and LoadProperties turns stored carriage-return lines
 * into memo lines. Every edit goes through MemoChanged, which either keeps it in FLastText and
 * passes it to PerformEditorChange or puts FLastText back. SaveProperty writes the whole memo with
 * CR LF line ends.
 */
#include "editor/fmcActionString.h"

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include "actions/umcActionConsts.h"
#include "shell/umcColors.h"

TfmActionString::TfmActionString(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionString"));
    setWindowTitle(QStringLiteral("String action"));

    gbString = new QGroupBox(QStringLiteral("&String Action"), this);
    gbString->setObjectName(QStringLiteral("gbString"));
    auto* Box = new QVBoxLayout(gbString);
    meString = new QPlainTextEdit(gbString);
    meString->setObjectName(QStringLiteral("meString"));
    meString->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    meString->setTabChangesFocus(false); // tabs are text here
    meString->setLineWrapMode(QPlainTextEdit::NoWrap);
    Box->addWidget(meString);
    lbStringRoom = new QLabel(gbString);
    lbStringRoom->setObjectName(QStringLiteral("lbStringRoom"));
    Box->addWidget(lbStringRoom);
    layout()->addWidget(gbString);

    connect(meString, &QPlainTextEdit::textChanged, this, &TfmActionString::MemoChanged);
    PlugInHelp();
}

int TfmActionString::EncodedLength(const QString& MemoText)
{
    int Length = 0;
    // Example: lines ab and cd count 2 + 1 + 2 + 1 = 6; an empty memo counts 1, as split gives one
    // empty line. Characters that CharToScanCode maps to 0 count nothing.
    for (const QString& Line : MemoText.split(u'\n')) {
        for (QChar C : Line)
            if (CharToScanCode(C.unicode()) != 0) ++Length;
        ++Length; // the Enter that ends the line
    }
    return Length;
}

void TfmActionString::InitializeWithProduct(IcvProduct* Product)
{
    meString->clear();
    FLastText.clear();
    FMaxRecords = -1;
    // Without a valid product or a positive maximum, FMaxRecords stays -1, meaning no bound.
    const LONG Max = cv::IsValid(Product)
                         ? cv::Get(Product, &IcvProduct::get_MaxActionCount, "IcvProduct.MaxActionCount")
                         : 0;
    if (Max > 0) {
        tvxcom::ComPtr<IcvActions> List;
        OleCheck(DevAction()->get_Actions(List.put()), "IcvAction.Actions");
        const LONG Used =
            List ? cv::Get(List.get(), &IcvActions::get_DeviceActionCount, "IcvActions.DeviceActionCount")
                 : 0;
        const QString Own = cv::GetStr(DevAction(), &IcvAction::get_DataStr, "IcvAction.DataStr");
        // The action's own records are free for its new text.
        FMaxRecords = int(Max - Used) + RecordsFor(int(Own.size()));
    }
}

void TfmActionString::LoadProperties()
{
    QString Text = cv::GetStr(DevAction(), &IcvAction::get_DataStr, "IcvAction.DataStr");
    // Lines end in carriage returns; the last one ends the text, it starts no new line.
    if (Text.endsWith(u'\r')) Text.chop(1);
    // Example: a CR b CR becomes a CR b, then the memo lines a and b.
    Text.replace(u'\r', u'\n');
    meString->setPlainText(Text);
    FLastText = meString->toPlainText();
    ShowRoom(false);
}

void TfmActionString::SaveProperty(QWidget*)
{
    QString Text;
    for (const QString& Line : meString->toPlainText().split(u'\n'))
        Text += Line + QStringLiteral("\r\n");
    OleCheck(DevAction()->put_DataStr(cv::ToBstr(Text).get()), "IcvAction.DataStr");
}

void TfmActionString::MemoChanged()
{
    // The revert's setPlainText fires textChanged again; FReverting stops that call from taking
    // the restored text as an edit.
    if (FReverting || Loading()) return;
    const QString Text = meString->toPlainText();
    const int Records = RecordsFor(EncodedLength(Text));
    // A change is refused only when it needs more records than allowed and more than the last
    // accepted text did, so a text already over the bound can still shrink.
    if (FMaxRecords >= 0 && Records > FMaxRecords && Records > RecordsFor(EncodedLength(FLastText))) {
        // Too long for the table: the change is taken back.
        QTextCursor Cursor = meString->textCursor();
        // Example: a 4-character paste that leaves the cursor at 10 puts it back at 6; qBound
        // keeps it inside the restored text.
        const int Position = Cursor.position() - int(Text.size() - FLastText.size());
        FReverting = true;
        meString->setPlainText(FLastText);
        FReverting = false;
        Cursor = meString->textCursor();
        Cursor.setPosition(qBound(0, Position, int(FLastText.size())));
        meString->setTextCursor(Cursor);
        ShowRoom(true);
        return;
    }
    FLastText = Text;
    ShowRoom(false);
    PerformEditorChange(meString);
}

void TfmActionString::ShowRoom(bool Refused)
{
    if (FMaxRecords < 0) {
        lbStringRoom->clear();
        return;
    }
    // RecordsFor(L) fits FMaxRecords exactly while L <= FMaxRecords * 8 - 1. Example: 63 records
    // and length 100 leave 403.
    const int Left = qMax(0, FMaxRecords * 8 - 1 - EncodedLength(meString->toPlainText()));
    QString Text = QStringLiteral("Room left in the device's action table: %1 characters.").arg(Left);
    if (Refused) Text = QStringLiteral("The device's action table is full: the text cannot be longer.");
    lbStringRoom->setText(Text);
    QPalette Palette = lbStringRoom->palette();
    const QColor Plain = palette().color(QPalette::WindowText);
    Palette.setColor(QPalette::WindowText, Refused ? ReadableOn(Qt::red, palette().color(QPalette::Window)) : Plain);
    lbStringRoom->setPalette(Palette);
}
