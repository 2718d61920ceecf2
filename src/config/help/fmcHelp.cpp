/*
 * Builds the help panel that a page plugs into itself and fills it with that page's help. PlugIn
 * creates the panel, can stretch it over the form, and hands it to SetOwnerForm. SetOwnerForm
 * titles the group box after the form's caption and looks up the text by the form's object name.
 * GetHelpText tries the file section through GetHelpTextFromFile and FindHelpSection, then the
 * built-in table, then falls back to a red error line. FollowPalette keeps the panel's background
 * in step with the palette; the constructor, parent changes and palette changes all call it.
 */
#include "help/fmcHelp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/umcFormUtils.h"
#include "help/umcHelpFile.h"
#include "shell/umcHtmlText.h"
#include "shell/umcPictures.h"
#include "shell/umcShell.h"

namespace {

// One fallback entry: Name is compared with the form's object name, letter case ignored, and Text
// is then used as the help markup.
struct TBuiltInHelp {
    const char* Name;
    const char* Text;
};

// Consulted only when the help file cannot be opened or has no section for the form; entries are
// searched in order and the first match wins.
constexpr TBuiltInHelp BuiltInHelp[] = {
    {"fmActionEditor", "Actions editor..."},
    {"fmActionKeyboard",
     "Keyboard action is designed to capture and produce a single key stroke along with its modifiers..."},
    {"fmActionLed", "Led Action Help..."},
    {"fmActionMouse", "Mouse Action Help..."},
    {"fmActionString", "String action can process up to 256 characters of strings..."},
    {"fmActionMacro",
     "Voice Command action send pre-recorded voice command to Dragon NaturallySpeaking as if it "
     "was dictated into a live microphone..."},
    {"fmActionJoystick",
     "Joystick action is used to send message to a third party host application (such as EMR)..."},
    {"fmActionVolume", "Volume Action Help..."},
};

} // namespace

TfmHelp::TfmHelp(QWidget* Owner) : QWidget(Owner)
{
    setObjectName(QStringLiteral("fmHelp"));
    resize(300, 150);
    setMinimumSize(200, 140);
    // White with black text on a light desktop; on a dark one the panel is
    // dark too: the colours of text fields, whatever the palette.
    setAutoFillBackground(true);
    // Runs before any child widget exists, so FollowPalette has to cope with lbHelp still being
    // null.
    FollowPalette();

    gbHelp = new QGroupBox(this);
    gbHelp->setObjectName(QStringLiteral("gbHelp"));
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(gbHelp);

    sbHelp = new QScrollArea(gbHelp);
    sbHelp->setObjectName(QStringLiteral("sbHelp"));
    sbHelp->setFrameShape(QFrame::NoFrame);
    sbHelp->setWidgetResizable(true);
    sbHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* BoxLayout = new QVBoxLayout(gbHelp);
    BoxLayout->setContentsMargins(4, 4, 4, 4);
    BoxLayout->addWidget(sbHelp);

    // Content gets no parent here; setWidget makes the scroll area own it. Neither it nor the
    // viewport fills its background, so the panel's own colour shows through.
    auto* Content = new QWidget;
    Content->setAutoFillBackground(false);
    sbHelp->setWidget(Content);
    sbHelp->viewport()->setAutoFillBackground(false);

    lbHelp = new QLabel(Content);
    lbHelp->setObjectName(QStringLiteral("lbHelp"));
    lbHelp->setTextFormat(Qt::RichText);
    lbHelp->setWordWrap(true);
    lbHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont Font(QStringLiteral("Arial"));
    Font.setPixelSize(13);
    lbHelp->setFont(Font);
    lbHelp->setForegroundRole(QPalette::Text);

    imgHelp = new QLabel(Content);
    imgHelp->setObjectName(QStringLiteral("imgHelp"));
    imgHelp->setFixedSize(136, 127);
    // The label is fixed to the same 136 by 127 that the picture is asked for.
    imgHelp->setPixmap(RenderPicture(ShellPicturePath("Help"), QSize(136, 127)));

    // Text at the top, the picture kept in the bottom left corner below it.
    auto* ContentLayout = new QVBoxLayout(Content);
    ContentLayout->setContentsMargins(0, 0, 0, 0);
    ContentLayout->addWidget(lbHelp);
    ContentLayout->addStretch(1);
    // The stretch pushes the picture to the bottom when the text is shorter than the view; with
    // longer text the picture follows the text and the area scrolls.
    ContentLayout->addWidget(imgHelp, 0, Qt::AlignLeft | Qt::AlignBottom);
}

TfmHelp* TfmHelp::PlugIn(QWidget* Form, TAlign Align)
{
    auto* Help = new TfmHelp(Form);
    // Without a form, or with alNone, the panel keeps the size the constructor gave it.
    if (Form && Align == alClient) FillParent(Help, Form);
    Help->SetOwnerForm(Form);
    return Help;
}

void TfmHelp::SetOwnerForm(QWidget* Form)
{
    FOwnerForm = Form;
    // A null form is still remembered, clearing the owner, but the panel keeps its old title and
    // text.
    if (!Form) return;
    // setParent hides a widget, which is why show() is called at the end.
    if (parentWidget() != Form) setParent(Form);
    gbHelp->setTitle(QStringLiteral("%1 Help").arg(Form->windowTitle()));
    const QString Markup = GetHelpText(Form->objectName());
    lbHelp->setText(HtmlToRichText(Markup));
    // setGraphicsEffect deletes any effect set before, so repeated calls never stack shadows; a
    // blur radius of zero gives a hard copy of the text offset by one pixel.
    if (HasShadow(Markup)) {
        auto* Shadow = new QGraphicsDropShadowEffect(lbHelp);
        Shadow->setColor(ShadowColor());
        Shadow->setOffset(1, 1);
        Shadow->setBlurRadius(0);
        lbHelp->setGraphicsEffect(Shadow);
    } else {
        lbHelp->setGraphicsEffect(nullptr);
    }
    show();
}

QColor TfmHelp::ShadowColor() const
{
    // Silver under dark text; under light text a shade darker than the panel.
    const QColor Base = palette().color(QPalette::Window);
    // A white window (lightness 255) gets silver; a dark window gets its own colour at 1/1.7 of
    // its value.
    return Base.lightness() > 127 ? QColor(0xC0, 0xC0, 0xC0) : Base.darker(170);
}

void TfmHelp::FollowPalette()
{
    // Window takes the inherited Base colour, the one text fields use, in all three colour groups.
    // setPalette runs only when a group differs, so the PaletteChange it causes stops at the next
    // call instead of looping.
    const QPalette Inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    QPalette Own = palette();
    bool Changed = false;
    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor Base = Inherited.color(Group, QPalette::Base);
        if (Own.color(Group, QPalette::Window) != Base) {
            Own.setColor(Group, QPalette::Window, Base);
            Changed = true;
        }
    }
    if (Changed) setPalette(Own);
    // The shadow colour depends on the Window colour just set, so an existing shadow is
    // recoloured.
    if (auto* Shadow = lbHelp ? qobject_cast<QGraphicsDropShadowEffect*>(lbHelp->graphicsEffect()) : nullptr)
        Shadow->setColor(ShadowColor());
}

void TfmHelp::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A new parent brings a new inherited palette.
    if (Event->type() == QEvent::ParentChange || Event->type() == QEvent::PaletteChange) FollowPalette();
}

bool TfmHelp::event(QEvent* Event)
{
    const bool Result = QWidget::event(Event);
    if (Event->type() == QEvent::ApplicationPaletteChange) FollowPalette();
    return Result;
}

QString TfmHelp::GetHelpText(const QString& Name)
{
    QString Text;
    // An unreadable file and a missing section both end here; the error text stays only when no
    // built-in entry matches.
    if (!GetHelpTextFromFile(Name, Text)) {
        Text = QStringLiteral("<FONT color=\"#FF0000\">Could not retrieve help text for \"%1\".</FONT>")
                   .arg(Name);
        for (const TBuiltInHelp& Help : BuiltInHelp)
            if (Name.compare(QLatin1String(Help.Name), Qt::CaseInsensitive) == 0) {
                Text = QString::fromLatin1(Help.Text);
                break;
            }
    }
    // Every result, from the file or built in, is wrapped the same way.
    return QStringLiteral("<SHAD>") + Text + QStringLiteral("<BR></SHAD>");
}

bool TfmHelp::GetHelpTextFromFile(const QString& Name, QString& Text)
{
    QFile File(HelpFileName());
    // The whole file is read and searched again on each lookup.
    if (!File.open(QIODevice::ReadOnly)) return false;
    return FindHelpSection(File.readAll(), Name, Text);
}

QString TfmHelp::HelpFileName()
{
    return ProgramDataPath(QStringLiteral("help.dat"));
}
