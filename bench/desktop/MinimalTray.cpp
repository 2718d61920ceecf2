// The desktop figures' baseline: the least a Qt 6 tray program does, a tray
// icon with a two-entry menu and nothing else. Like Tarnvox, it creates the
// file named by TARNVOX_READY_FILE once its message loop has taken its first
// turn; the file holds "tray" or "no tray", whether the X server has a system
// tray for the icon.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap Picture(32, 32);
    Picture.fill(Qt::transparent);
    {
        QPainter P(&Picture);
        P.setBrush(Qt::darkBlue);
        P.drawEllipse(2, 2, 28, 28);
    }
    QMenu Menu;
    Menu.addAction(QStringLiteral("Settings"));
    QObject::connect(Menu.addAction(QStringLiteral("Exit")), &QAction::triggered, &App, &QApplication::quit);
    QSystemTrayIcon Tray{QIcon(Picture)};
    Tray.setToolTip(QStringLiteral("Minimal tray program"));
    Tray.setContextMenu(&Menu);
    Tray.show();

    const QString ReadyFile = qEnvironmentVariable("TARNVOX_READY_FILE");
    if (!ReadyFile.isEmpty())
        QTimer::singleShot(0, [ReadyFile] {
            QFile F(ReadyFile);
            if (F.open(QIODevice::WriteOnly))
                F.write(QSystemTrayIcon::isSystemTrayAvailable() ? "tray\n" : "no tray\n");
        });
    return App.exec();
}
