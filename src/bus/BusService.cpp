/*
 * Runs the service's lifecycle. The constructor builds the device manager on the shared product
 * list and moves it onto its own thread. Start checks that the bus name is free, starts that
 * thread and has the manager open the devices synchronously, then registers the object tree and
 * claims the name. Stop undoes those steps in reverse and ends the thread. Bus calls reaching the
 * object tree are posted to the device manager as queued calls, so they run on the device thread.
 * FRegistered records whether the tree is registered, and FStopped whether Stop already ran, so
 * the destructor stops only once.
 */
#include "bus/BusService.h"

#include <QDBusConnectionInterface>

#include "bus/BusNames.h"

namespace tvx::bus {

TBusService::TBusService(QDBusConnection Bus, TBusDevices::TManagerFactory Factory)
    : FBus(Bus), FDevices(new TBusDevices(Bus, FProducts, std::move(Factory))),
      FObject(FProducts, [this](uint32_t UID, const QDBusMessage& Message) {
          // The pointer is copied into the inner lambda by value, so the posted call does not
          // reach back through this.
          TBusDevices* devices = FDevices;
          QMetaObject::invokeMethod(
              devices, [devices, UID, Message] { devices->Call(UID, Message); }, Qt::QueuedConnection);
      })
{
    FThread.setObjectName(QStringLiteral("devices"));
    // Moving before the thread starts means every queued invokeMethod below runs on the device
    // thread, not the caller's.
    FDevices->moveToThread(&FThread);
}

TBusService::~TBusService()
{
    // A negative timeout makes Stop wait without limit. If Stop already ran with a timeout that
    // expired, the wait below still blocks until the thread ends, so FDevices is not deleted while
    // it runs.
    if (!FStopped) Stop(-1);
    FThread.wait();
    delete FDevices;
}

TBusService::TStart TBusService::Start(QString& Why)
{
    // names may be null, in which case this early check is skipped.
    QDBusConnectionInterface* names = FBus.interface();
    if (names && names->isServiceRegistered(QString::fromLatin1(ServiceName))) {
        Why = QStringLiteral("%1 is served already (by process %2)")
                  .arg(QString::fromLatin1(ServiceName))
                  .arg(names->servicePid(QString::fromLatin1(ServiceName)).value());
        return TStart::AlreadyRunning;
    }

    FThread.start();
    TBusDevices* devices = FDevices;
    // BlockingQueuedConnection waits until devices->Start has run on the device thread, which is
    // why Why can be captured by reference; an empty result means success.
    QMetaObject::invokeMethod(
        devices, [devices, &Why] { Why = devices->Start(); }, Qt::BlockingQueuedConnection);
    if (!Why.isEmpty()) return TStart::Failed;

    // SubPath makes FObject answer every path below RootPath as well as RootPath itself.
    if (!FBus.registerVirtualObject(QString::fromLatin1(RootPath), &FObject, QDBusConnection::SubPath)) {
        Why = QStringLiteral("cannot register %1: %2")
                  .arg(QString::fromLatin1(RootPath), FBus.lastError().message());
        return TStart::Failed;
    }
    FRegistered = true;

    // DontQueueService fails at once instead of waiting in line, and DontAllowReplacement keeps
    // another process from taking the name over later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        names->registerService(QString::fromLatin1(ServiceName), QDBusConnectionInterface::DontQueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        Why = QStringLiteral("cannot take the name %1: %2")
                  .arg(QString::fromLatin1(ServiceName), reply.error().message());
        return TStart::Failed;
    }
    // Another process can take the name between the check at the top and this call; losing that
    // race is reported as AlreadyRunning.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        Why = QStringLiteral("%1 is served already").arg(QString::fromLatin1(ServiceName));
        return TStart::AlreadyRunning;
    }
    return TStart::Serving;
}

bool TBusService::Stop(int TimeoutMs)
{
    FStopped = true;
    if (FRegistered) {
        FBus.unregisterObject(QString::fromLatin1(RootPath), QDBusConnection::UnregisterTree);
        if (QDBusConnectionInterface* names = FBus.interface())
            names->unregisterService(QString::fromLatin1(ServiceName));
        FRegistered = false;
    }
    // When Start never reached FThread.start(), or the thread has already finished, there is
    // nothing left to stop.
    if (!FThread.isRunning()) return true;
    TBusDevices* devices = FDevices;
    // Posted rather than called directly so devices->Stop runs on the device thread.
    QMetaObject::invokeMethod(
        devices, [devices] { devices->Stop(); }, Qt::QueuedConnection);
    FThread.quit();
    // QDeadlineTimer treats a negative value as forever, so Stop(-1) returns only once the thread
    // has finished.
    return FThread.wait(QDeadlineTimer(TimeoutMs));
}

} // namespace tvx::bus
