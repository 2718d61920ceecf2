/*
 * Runs a device job on a helper thread while a local event loop keeps repainting, then joins it
 * and rethrows on the caller's thread any exception the job threw.
 */
#include "editor/umcDeviceTransfer.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <exception>
#include <thread>

TBusyCursor::TBusyCursor()
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

TBusyCursor::~TBusyCursor()
{
    QApplication::restoreOverrideCursor();
}

void RunDeviceTransfer(const std::function<void()>& Work)
{
    TBusyCursor Busy;
    QEventLoop Loop;
    std::atomic<bool> Done{false};
    std::exception_ptr Failure;
    std::thread Helper([&] {
        try {
            Work();
        } catch (...) {
            Failure = std::current_exception();
        }
        Done = true;
        QMetaObject::invokeMethod(&Loop, "quit", Qt::QueuedConnection);
    });
    // Done is set before quit is posted, so a job that already finished skips the loop, and a quit
    // queued just before exec still ends it once exec starts.
    if (!Done)
        Loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                  QEventLoop::X11ExcludeTimers);
    Helper.join();
    if (Failure) std::rethrow_exception(Failure);
}
