#pragma once
// The shell's own pictures: the program icon and the pictures of the help
// panel and the about box, drawn from the SVG files linked into the library.
#include <QIcon>
#include <QPixmap>
#include <QString>

// Resource path of a shell picture, e.g. ShellPicturePath("About").
QString ShellPicturePath(const char* Name);
// The picture drawn at Size on a transparent ground.
QPixmap RenderPicture(const QString& Path, const QSize& Size);
// The program's icon (tray, windows), sharp at every size.
QIcon ProgramIcon();
