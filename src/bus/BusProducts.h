#pragma once
// The devices as the bus shows them: an object path and the properties of
// each published product. The device thread adds and removes entries; the
// bus side reads them to answer calls. Safe to use from both threads.
#include <QDBusObjectPath>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tvx::bus {

// a{sa{sv}}: interface name to its properties.
using TBusInterfaces = QMap<QString, QVariantMap>;
// a{oa{sa{sv}}}: what GetManagedObjects returns.
using TBusManagedObjects = QMap<QDBusObjectPath, TBusInterfaces>;

// Registers the two types with Qt D-Bus; call once before they are sent.
void RegisterBusTypes();

// The last element of a product's object path: its serial number, with every
// character other than a letter or digit written as _XX (hexadecimal), so a
// device keeps its path when it is plugged in again. A device without a
// serial number, or whose element is taken, gets "Device<uid>".
QString ProductPathElement(const std::string& Serial, uint32_t UID,
                           const std::function<bool(const QString&)>& Taken);

class TBusProducts {
public:
    struct TEntry {
        uint32_t UID = 0;
        QString Path;
        QVariantMap Properties;
    };

    // Publishes a product; returns its object path.
    QString Add(uint32_t UID, const std::string& Serial, QVariantMap Properties);
    // Takes a product off; returns its path, empty when it was not published.
    QString Remove(uint32_t UID);

    std::optional<TEntry> AtPath(const QString& Path) const;
    QString PathOf(uint32_t UID) const;
    // The last path elements, for introspection.
    QStringList Children() const;
    TBusManagedObjects ManagedObjects() const;

private:
    mutable QMutex FLock;
    QMap<QString, TEntry> FByPath;
};

} // namespace tvx::bus

Q_DECLARE_METATYPE(tvx::bus::TBusInterfaces)
Q_DECLARE_METATYPE(tvx::bus::TBusManagedObjects)
