#pragma once
// tarnvox-bus as a whole: the device thread with its device manager, the
// object tree on the bus and the bus name. Built by main() and by tests.
#include <QDBusConnection>
#include <QString>
#include <QThread>

#include "bus/BusDevices.h"
#include "bus/BusObject.h"
#include "bus/BusProducts.h"

namespace tvx::bus {

class TBusService {
public:
    explicit TBusService(QDBusConnection Bus, TBusDevices::TManagerFactory Factory = {});
    ~TBusService();
    TBusService(const TBusService&) = delete;
    TBusService& operator=(const TBusService&) = delete;

    enum class TStart { Serving, AlreadyRunning, Failed };
    // Opens the devices, publishes them, and only then takes the bus name,
    // so a client that started the service finds every device at once.
    // Why says what went wrong, or who holds the name.
    TStart Start(QString& Why);
    // Gives up the name and closes the devices. False when the device thread
    // is still busy after TimeoutMs (a restart wait can last minutes); the
    // caller then ends the process without waiting for it. A negative
    // timeout waits for as long as it takes.
    bool Stop(int TimeoutMs);

    const TBusProducts& Products() const { return FProducts; }

private:
    QDBusConnection FBus;
    TBusProducts FProducts;
    QThread FThread;
    TBusDevices* FDevices; // lives on FThread
    TBusObject FObject;
    bool FRegistered = false;
    bool FStopped = false;
};

} // namespace tvx::bus
