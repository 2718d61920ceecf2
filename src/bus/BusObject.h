#pragma once
// The bus side of tarnvox-bus: one virtual object for the whole tree below
// the root path. It answers the object manager, introspection and property
// calls from the published table at once, and hands product method calls
// to the device thread, which replies when the device has answered.
#include <QDBusVirtualObject>
#include <functional>

namespace tvx::bus {

class TBusProducts;

class TBusObject : public QDBusVirtualObject {
public:
    // Queue runs a product call on the device thread: the product's UID and
    // the message, whose method and signature are checked.
    using TQueue = std::function<void(uint32_t UID, const QDBusMessage& Message)>;
    TBusObject(TBusProducts& Products, TQueue Queue, QObject* Parent = nullptr);

    QString introspect(const QString& Path) const override;
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override;

    // The product interface as the installed introspection file describes it.
    static QString ProductInterfaceXml();

private:
    void HandleRoot(const QDBusMessage& Message, const QDBusConnection& Connection);
    void HandleProduct(const QDBusMessage& Message, const QDBusConnection& Connection);

    TBusProducts& FProducts;
    TQueue FQueue;
};

} // namespace tvx::bus
