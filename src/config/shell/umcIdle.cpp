#include "shell/umcIdle.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>

void OnApplicationIdle(QObject* Context, std::function<void()> Handler)
{
    QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance(Context->thread());
    if (!Dispatcher) return;
    QObject::connect(Dispatcher, &QAbstractEventDispatcher::aboutToBlock, Context,
                     [Handler = std::move(Handler)] {
                         // Outside any event handler: nothing here may reach the message loop,
                         // and an enabling rule that cannot be evaluated now is tried again
                         // at the next idle moment.
                         try {
                             Handler();
                         } catch (...) {
                         }
                     });
}
