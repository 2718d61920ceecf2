/*
 * Keeps the published products in a map keyed by object path, guarded by one mutex that each
 * method holds for its whole body. Lookups by UID scan the map linearly, and readers get copies,
 * so nothing they hold changes under them.
 */
#include "bus/BusProducts.h"

#include <QDBusMetaType>
#include <QMutexLocker>

#include "bus/BusNames.h"

namespace tvx::bus {

void RegisterBusTypes()
{
    // Without this, Qt D-Bus cannot marshal the two map types in replies and signals.
    qDBusRegisterMetaType<TBusInterfaces>();
    qDBusRegisterMetaType<TBusManagedObjects>();
}

QString ProductPathElement(const std::string& Serial, uint32_t UID,
                           const std::function<bool(const QString&)>& Taken)
{
    QString element;
    for (unsigned char c : Serial) {
        // For example, serial AB-12 becomes AB_2D12: the dash is byte 2D, printed in upper case.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            element += QChar(c);
        else
            element += QStringLiteral("_%1").arg(uint(c), 2, 16, QChar('0')).toUpper();
    }
    // An empty serial or a taken element falls back to Device<uid>, then Device<uid>_2, _3 and so
    // on until one is free.
    if (!element.isEmpty() && !Taken(element)) return element;
    element = QStringLiteral("Device%1").arg(UID);
    for (int n = 2; Taken(element); ++n)
        element = QStringLiteral("Device%1_%2").arg(UID).arg(n);
    return element;
}

QString TBusProducts::Add(uint32_t UID, const std::string& Serial, QVariantMap Properties)
{
    QMutexLocker lock(&FLock);
    const QString base = QString::fromLatin1(RootPath) + '/';
    const QString element =
        ProductPathElement(Serial, UID, [&](const QString& e) { return FByPath.contains(base + e); });
    const QString path = base + element;
    FByPath.insert(path, TEntry{UID, path, std::move(Properties)});
    return path;
}

QString TBusProducts::Remove(uint32_t UID)
{
    QMutexLocker lock(&FLock);
    for (auto it = FByPath.begin(); it != FByPath.end(); ++it)
        if (it->UID == UID) {
            // The key is copied before erase, and the first entry with the UID is the one removed.
            QString path = it.key();
            FByPath.erase(it);
            return path;
        }
    return {};
}

std::optional<TBusProducts::TEntry> TBusProducts::AtPath(const QString& Path) const
{
    QMutexLocker lock(&FLock);
    auto it = FByPath.constFind(Path);
    if (it == FByPath.constEnd()) return std::nullopt;
    return *it;
}

QString TBusProducts::PathOf(uint32_t UID) const
{
    QMutexLocker lock(&FLock);
    for (const TEntry& e : FByPath)
        if (e.UID == UID) return e.Path;
    return {};
}

QStringList TBusProducts::Children() const
{
    QMutexLocker lock(&FLock);
    QStringList out;
    for (const TEntry& e : FByPath)
        out << e.Path.section('/', -1);
    return out;
}

TBusManagedObjects TBusProducts::ManagedObjects() const
{
    QMutexLocker lock(&FLock);
    TBusManagedObjects out;
    for (const TEntry& e : FByPath)
        out.insert(QDBusObjectPath(e.Path),
                   TBusInterfaces{{QString::fromLatin1(ProductInterface), e.Properties}});
    return out;
}

} // namespace tvx::bus
