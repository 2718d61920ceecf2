#include "worker/WorkerProgram.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

#include "platform/NamedMutex.h"
#include "editor/fCommandEditor.h"
#include "shell/umcApplication.h"
#include "shell/umcQtDeviceUI.h"
#include "worker/formMain.h"

int RunWorker(int Argc, char** Argv)
{
    // The lock comes first, so a second copy ends before it touches a display.
    std::unique_ptr<tvx::NamedMutex> Mutex;
    try {
        Mutex = std::make_unique<tvx::NamedMutex>(WorkerTitle);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "TarnvoxDI: %s\n", E.what());
        return 1;
    }
    if (Mutex->AlreadyExists()) return 0;

    // Started where there is no display (a session without one, a service
    // manager), the worker still routes commands; failures then go to its log.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));

    TTarnvoxApplication App(Argc, Argv);
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(WorkerTitle));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    InstallDeviceUIHook();
    InstallCommandEditor();
    int Result = 0;
    {
        TformMain Form;
        // SIGTERM (how the configuration program ends the worker) closes the
        // window like Exit does, so the recognizer is detached and the log
        // closed. Until here the default action ends the process at once.
        InstallTerminationHandler();
        Result = App.exec();
    }
    Mutex->Close();
    return Result;
}
