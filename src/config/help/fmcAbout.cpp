/*
 * A frameless About box shaped like a speech balloon: a window mask joins a rounded body with a
 * pointer triangle at its lower left. An SVG picture is stretched over the whole window, and
 * labels sit at fixed positions on top of it. Two link labels open their own text as a URL. A left
 * click anywhere else closes the box. When shown, it centres itself on the available area of its
 * screen.
 */
#include "help/fmcAbout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>

#include "shell/umcColors.h"
#include "platform/Version.h"
#include "shell/umcPictures.h"
#include "shell/umcShell.h"

namespace {

// The stretched background picture; clicks fall through to the window.
class TBackPicture : public QWidget {
public:
    // The picture is loaded once, here; each paint scales it to the widget's current rectangle.
    explicit TBackPicture(QWidget* Parent) : QWidget(Parent), FRenderer(ShellPicturePath("About")) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter Painter(this);
        Painter.setRenderHint(QPainter::Antialiasing);
        // Stretched to the whole rectangle; the picture's aspect ratio is not kept.
        FRenderer.render(&Painter, QRectF(rect()));
    }

private:
    QSvgRenderer FRenderer;
};

// Uses fixed geometry with no layout, which works because the dialog has a fixed size.
QLabel* PlainLabel(QWidget* Parent, const char* Name, const QString& Text, int PixelSize, bool Bold,
                   const QRect& Geometry)
{
    auto* Label = new QLabel(Text, Parent);
    Label->setObjectName(QLatin1String(Name));
    QFont Font(QStringLiteral("Arial"));
    Font.setPixelSize(PixelSize);
    Font.setBold(Bold);
    Label->setFont(Font);
    Label->setGeometry(Geometry);
    return Label;
}

// Body with rounded corners, the pointer below it at the left.
QRegion BalloonRegion(int Width, int Height)
{
    // The body stops BalloonIndent pixels above the bottom. The pointer runs from x 30 at the
    // body's last row down to (12, Height) and back to x 70, starting one pixel inside the body so
    // there is no gap between them.
    const int Body = Height - TfmAbout::BalloonIndent;
    // BalloonEllipse is taken as the corner diameter, so the radius is half of it.
    const qreal Radius = TfmAbout::BalloonEllipse / 2.0;
    QPainterPath Path;
    Path.addRoundedRect(QRectF(0, 0, Width, Body), Radius, Radius);
    QPainterPath Pointer;
    Pointer.moveTo(30, Body - 1);
    Pointer.lineTo(12, Height);
    Pointer.lineTo(70, Body - 1);
    Pointer.closeSubpath();
    // The united outline becomes an integer polygon, so the region's edges are not antialiased.
    return QRegion(Path.united(Pointer).toFillPolygon().toPolygon());
}

// The lightest part of the picture, where the texts are.
const QColor PictureLight(0xee, 0xf4, 0xfa);

} // namespace

TLinkLabel::TLinkLabel(QWidget* Parent) : QLabel(Parent)
{
    QFont Font(QStringLiteral("Arial"));
    Font.setPixelSize(12);
    Font.setUnderline(true);
    setFont(Font);
    QPalette Blue = palette();
    Blue.setColor(QPalette::WindowText, Qt::blue);
    setPalette(Blue);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mousePressEvent(QMouseEvent* Event)
{
    // Accepting the press keeps the mouse grab on the link, so its release comes here and not to
    // the dialog, which would close on it.
    Event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    Event->accept();
    // Fires only for a left-button release inside the label; dragging off the link before
    // releasing cancels the click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick)
        OnClick();
}

TfmAbout::TfmAbout(QWidget* Owner) : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("About Tarnvox"));
    setFixedSize(DesignWidth, DesignHeight);
    // The mask clips both painting and clicks to the balloon shape.
    setMask(BalloonRegion(DesignWidth, DesignHeight));

    // The texts lie on the picture, which is light whatever the desktop's
    // colours: they stay dark enough to read on it.
    QPalette OnPicture = palette();
    OnPicture.setColor(QPalette::WindowText, ReadableOn(OnPicture.color(QPalette::WindowText), PictureLight, 7.0));
    setPalette(OnPicture);

    imgBack = new TBackPicture(this);
    imgBack->setObjectName(QStringLiteral("imgBack"));
    // Created before the labels, so they are drawn on top of it.
    imgBack->setGeometry(rect());

    // Version beside its caption; each link below its caption, so the
    // whole address shows.
    const int Left = 28, Indent = 44;
    PlainLabel(this, "lblVersionTitle", QStringLiteral("version"), 13, false, QRect(Left, 134, 120, 18));
    lblVersion =
        PlainLabel(this, "lblVersion", QStringLiteral("0.0.0.0000"), 13, true, QRect(150, 134, 200, 18));
    PlainLabel(this, "lblProdPageTitle", QStringLiteral("Product Web Page"), 13, false,
               QRect(Left, 158, 340, 18));
    PlainLabel(this, "lblForumTitle", QStringLiteral("Product Support Forum"), 13, false,
               QRect(Left, 196, 340, 18));

    lblProdPage = new TLinkLabel(this);
    lblProdPage->setObjectName(QStringLiteral("lblProdPage"));
    // The label's text is the URL itself; the click handler opens whatever the label shows.
    lblProdPage->setText(QLatin1String(TarnvoxHomePage));
    lblProdPage->setGeometry(Indent, 175, 340, 18);
    lblProdPage->OnClick = [this] { lblProdPageClick(); };

    lblForum = new TLinkLabel(this);
    lblForum->setObjectName(QStringLiteral("lblForum"));
    lblForum->setText(QLatin1String(TarnvoxForumPage));
    lblForum->setGeometry(Indent, 213, 340, 18);
    lblForum->OnClick = [this] { lblForumClick(); };

    PlainLabel(this, "lblCopyright",
               QStringLiteral("Copyright \u00A9 2008-2011 Orvane Zorazo. All rights reserved."), 11, false,
               QRect(Left, 248, 360, 15));
    PlainLabel(this, "lblTrademarks",
               QStringLiteral("Tarnvox and CorvelMic are trademarks of Orvane Zorazo."), 11, false,
               QRect(Left, 264, 360, 15));

    // FormCreate
    const QString Version = GetVer();
    // An empty version string leaves the label's initial text.
    if (!Version.isEmpty()) lblVersion->setText(Version);
}

QString TfmAbout::GetVer()
{
    return QString::fromStdString(tvx::ProgramVersionString());
}

void TfmAbout::lblProdPageClick()
{
    // The label text is parsed as a URL without further checks.
    ShellOpen(QUrl(lblProdPage->text()));
}

void TfmAbout::lblForumClick()
{
    ShellOpen(QUrl(lblForum->text()));
}

void TfmAbout::FormClick()
{
    close();
}

void TfmAbout::mouseReleaseEvent(QMouseEvent* Event)
{
    // Clicks that children accept, such as the links, never get here; any other left release
    // closes the box.
    if (Event->button() == Qt::LeftButton) FormClick();
}

void TfmAbout::showEvent(QShowEvent* Event)
{
    // Centred on the screen it appears on.
    if (QScreen* Screen = screen()) move(Screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(Event);
}
