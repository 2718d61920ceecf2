#pragma once
// The device side of tarnvox-bus. It lives on a thread of its own, which
// owns the device manager: everything the device layer does runs there, in
// order, so a long device command (a factory restore waits for the device
// to restart) never keeps the bus side from answering. It publishes each
// product as it comes and goes, sends the devices' reports as signals, and
// runs the calls of the product methods one at a time.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "device/umcCorvelHIDManager.h"

class QSocketNotifier;

namespace tvx::bus {

class TBusProducts;

class TBusDevices : public QObject {
    Q_OBJECT
public:
    // How the manager is made; by default on the environment's backend
    // (TARNVOX_DEVSIM names the emulator, else hidraw).
    using TManagerFactory = std::function<std::unique_ptr<TmcCorvelHIDManager>()>;

    TBusDevices(QDBusConnection Bus, TBusProducts& Products, TManagerFactory Factory = {});
    ~TBusDevices() override;

    // On the device thread. Opens the devices and publishes those present;
    // returns why it could not, empty on success.
    QString Start();
    // On the device thread: closes the devices. Nothing is announced.
    void Stop();
    // On the device thread: runs a product method call, whose name and
    // signature the bus side has checked, and sends the reply.
    void Call(uint32_t UID, const QDBusMessage& Message);

private:
    void Publish(TmcHIDProduct* Product);
    void Unpublish(TmcHIDProduct* Product);
    void Emit(TmcHIDProduct* Product, const char* Signal, const QVariantList& Args);

    QDBusConnection FBus;
    TBusProducts& FProducts;
    TManagerFactory FFactory;
    std::unique_ptr<TmcCorvelHIDManager> FManager;
    QSocketNotifier* FNotifier = nullptr;
    // This thread's own copy of the published paths, for the signals.
    std::unordered_map<uint32_t, QString> FPaths;
};

} // namespace tvx::bus
