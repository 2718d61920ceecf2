/*
 * Maps picture names to SVG resource paths and draws them on transparent pixmaps; the program icon
 * collects one drawing per size, from 16 to 128 pixels.
 */
#include "shell/umcPictures.h"

#include <QPainter>
#include <QSvgRenderer>

// Registering from here keeps the pictures in every program that links the
// static library.
static void InitShellPictures()
{
    // A function-local static runs its initialiser once per process, so repeated lookups register
    // the resource only the first time.
    static const bool Done = [] {
        Q_INIT_RESOURCE(shell);
        return true;
    }();
    (void)Done;
}

QString ShellPicturePath(const char* Name)
{
    InitShellPictures();
    return QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(Name));
}

QPixmap RenderPicture(const QString& Path, const QSize& Size)
{
    QPixmap Pixmap(Size);
    Pixmap.fill(Qt::transparent);
    QSvgRenderer Renderer(Path);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    Renderer.render(&Painter, QRectF(QPointF(0, 0), QSizeF(Size)));
    return Pixmap;
}

QIcon ProgramIcon()
{
    const QString Path = ShellPicturePath("Tarnvox");
    QIcon Icon;
    for (int Size : {16, 22, 24, 32, 48, 64, 128})
        Icon.addPixmap(RenderPicture(Path, QSize(Size, Size)));
    return Icon;
}
