/*
 * Keeps one settings window, made on first request by the registered factory or else by a
 * placeholder, in a guarded pointer that turns null when the window is destroyed, so the next
 * fmConfig call makes a new one. The factory and the tray query live in function-local statics, so
 * they exist before first use. ShowConfigWindow goes through fmConfig, so showing also creates.
 */
#include "settings/umcConfigWindow.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QPointer<QWidget> Instance;

QWidget* CreatePlaceholder()
{
    auto* Window = new QWidget;
    Window->setObjectName(QStringLiteral("fmConfig"));
    Window->setWindowTitle(QStringLiteral("CorvelMic Settings"));
    Window->resize(752, 626);
    auto* Layout = new QVBoxLayout(Window);
    auto* Note =
        new QLabel(QStringLiteral("Device settings are not available in this version of Tarnvox."), Window);
    Note->setAlignment(Qt::AlignCenter);
    Layout->addWidget(Note);
    return Window;
}

std::function<bool()>& TrayQuery()
{
    static std::function<bool()> Query;
    return Query;
}

TConfigWindowFactory& Factory()
{
    static TConfigWindowFactory F;
    return F;
}

} // namespace

void SetConfigWindowFactory(TConfigWindowFactory NewFactory)
{
    Factory() = std::move(NewFactory);
}

QWidget* fmConfig()
{
    // A factory that returns null leaves Instance empty, so each later call asks the factory again
    // and ShowConfigWindow returns without showing.
    if (!Instance) Instance = Factory() ? Factory()() : CreatePlaceholder();
    return Instance;
}

QWidget* ExistingConfigWindow()
{
    return Instance;
}

void ShowConfigWindow()
{
    QWidget* Window = fmConfig();
    if (!Window) return;
    if (Window->isMinimized())
        Window->showNormal();
    else
        Window->show();
    Window->raise();
    Window->activateWindow();
}

void SetTrayQuery(std::function<bool()> Query)
{
    TrayQuery() = std::move(Query);
}

bool ProgramInTray()
{
    // With no query set, the program counts as living in the tray.
    return !TrayQuery() || TrayQuery()();
}
