/*
 * Serves every call below the root path from one virtual object. handleMessage takes method calls
 * only and splits them by path. The root answers Introspect and GetManagedObjects from
 * TBusProducts, and a product path answers Introspect and the Properties methods from a copy of
 * its entry. A product method whose signature matches the Methods table is handed to FQueue, and
 * the device thread replies later; everything else gets a reply at once, sent only when the caller
 * wants one.
 */
#include "bus/BusObject.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "BusIntrospection.h" // generated from the installed introspection file
#include "bus/BusMethods.h"
#include "bus/BusNames.h"
#include "bus/BusProducts.h"

namespace tvx::bus {

namespace {

// Each introspection document starts with this doctype.
const char* const Doctype =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// These fragments are indented two spaces to sit inside the node element; this one goes into every
// document.
const char* const IntrospectableXml = R"(  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
)";

// Added for product paths only.
const char* const PropertiesXml = R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <signal name="PropertiesChanged">
      <arg name="interface_name" type="s"/>
      <arg name="changed_properties" type="a{sv}"/>
      <arg name="invalidated_properties" type="as"/>
    </signal>
  </interface>
)";

// Added for the root path only.
const char* const ObjectManagerXml = R"(  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg name="objects" type="a{oa{sa{sv}}}" direction="out"/>
    </method>
    <signal name="InterfacesAdded">
      <arg name="object" type="o"/>
      <arg name="interfaces" type="a{sa{sv}}"/>
    </signal>
    <signal name="InterfacesRemoved">
      <arg name="object" type="o"/>
      <arg name="interfaces" type="as"/>
    </signal>
  </interface>
)";

// Every reply in this file goes through here, so calls flagged as wanting no reply get none.
void Reply(const QDBusConnection& C, const QDBusMessage& Call, const QDBusMessage& Answer)
{
    if (Call.isReplyRequired()) C.send(Answer);
}

// The call names this interface, or none (then the member alone decides).
bool For(const QDBusMessage& M, const char* Interface)
{
    return M.interface().isEmpty() || M.interface() == QLatin1String(Interface);
}

bool Is(const QDBusMessage& M, const char* Interface, const char* Member, const char* Signature)
{
    // The signature must match exactly, so a Get with wrong argument types falls through to the
    // unknown-method error.
    return For(M, Interface) && M.member() == QLatin1String(Member) &&
           M.signature() == QLatin1String(Signature);
}

QDBusMessage UnknownMethod(const QDBusMessage& M)
{
    // The error text names the member, interface, path and signature the caller used.
    return M.createErrorReply(QDBusError::UnknownMethod,
                              QStringLiteral("No such method '%1' in interface '%2' at object path '%3' "
                                             "(signature '%4')")
                                  .arg(M.member(), M.interface(), M.path(), M.signature()));
}

} // namespace

TBusObject::TBusObject(TBusProducts& Products, TQueue Queue, QObject* Parent)
    : QDBusVirtualObject(Parent), FProducts(Products), FQueue(std::move(Queue))
{
}

QString TBusObject::ProductInterfaceXml()
{
    const QString file = QString::fromUtf8(ProductIntrospection);
    // The slice runs from the first interface start to the end of the last interface element,
    // leaving out anything around them; only its first line gets the two-space indent.
    const qsizetype from = file.indexOf(QLatin1String("<interface"));
    const qsizetype to = file.lastIndexOf(QLatin1String("</interface>")) + qsizetype(strlen("</interface>"));
    return "  " + file.mid(from, to - from) + '\n';
}

QString TBusObject::introspect(const QString& Path) const
{
    QString xml = QString::fromLatin1(Doctype) + "<node>\n" + QString::fromLatin1(IntrospectableXml);
    // The root lists one child node per published product; any other path is described as a
    // product.
    if (Path == QLatin1String(RootPath)) {
        xml += QString::fromLatin1(ObjectManagerXml);
        for (const QString& child : FProducts.Children())
            xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    } else {
        xml += QString::fromLatin1(PropertiesXml) + ProductInterfaceXml();
    }
    return xml + "</node>\n";
}

bool TBusObject::handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection)
{
    // Returning false leaves signals and other non-call messages to Qt.
    if (Message.type() != QDBusMessage::MethodCallMessage) return false;
    if (Message.path() == QLatin1String(RootPath))
        HandleRoot(Message, Connection);
    else
        HandleProduct(Message, Connection);
    // Every method call counts as handled, so Qt adds no reply of its own.
    return true;
}

void TBusObject::HandleRoot(const QDBusMessage& M, const QDBusConnection& C)
{
    if (Is(M, IntrospectableInterface, "Introspect", ""))
        Reply(C, M, M.createReply(introspect(M.path())));
    else if (Is(M, ObjectManagerInterface, "GetManagedObjects", ""))
        Reply(C, M, M.createReply(QVariant::fromValue(FProducts.ManagedObjects())));
    else
        Reply(C, M, UnknownMethod(M));
}

void TBusObject::HandleProduct(const QDBusMessage& M, const QDBusConnection& C)
{
    // AtPath returns a copy, so the entry stays usable even if the device thread removes it during
    // this call.
    const std::optional<TBusProducts::TEntry> entry = FProducts.AtPath(M.path());
    if (!entry) {
        // An unknown path is refused before any interface is checked, Introspect included.
        Reply(C, M,
              M.createErrorReply(QDBusError::UnknownObject,
                                 QStringLiteral("No such object path '%1'").arg(M.path())));
        return;
    }
    const QString product = QString::fromLatin1(ProductInterface);
    const QVariantList args = M.arguments();

    if (Is(M, IntrospectableInterface, "Introspect", "")) {
        Reply(C, M, M.createReply(introspect(M.path())));
    } else if (Is(M, PropertiesInterface, "Get", "ss")) {
        const QString iface = args.at(0).toString(), name = args.at(1).toString();
        // An empty interface name means the product interface.
        if (iface != product && !iface.isEmpty())
            Reply(C, M,
                  M.createErrorReply(QDBusError::UnknownInterface,
                                     QStringLiteral("No such interface '%1'").arg(iface)));
        else if (!entry->Properties.contains(name))
            Reply(C, M,
                  M.createErrorReply(QDBusError::UnknownProperty,
                                     QStringLiteral("No such property '%1'").arg(name)));
        else
            Reply(C, M, M.createReply(QVariant::fromValue(QDBusVariant(entry->Properties.value(name)))));
    } else if (Is(M, PropertiesInterface, "GetAll", "s")) {
        const QString iface = args.at(0).toString();
        // The standard interfaces have no properties and give an empty map; any other unknown name
        // is an error.
        if (iface == product || iface.isEmpty())
            Reply(C, M, M.createReply(entry->Properties));
        else if (iface == QLatin1String(PropertiesInterface) ||
                 iface == QLatin1String(IntrospectableInterface) ||
                 iface == QLatin1String("org.freedesktop.DBus.Peer"))
            Reply(C, M, M.createReply(QVariantMap()));
        else
            Reply(C, M,
                  M.createErrorReply(QDBusError::UnknownInterface,
                                     QStringLiteral("No such interface '%1'").arg(iface)));
    } else if (Is(M, PropertiesInterface, "Set", "ssv")) {
        // Set never changes anything: a known property is read-only, any other name is unknown,
        // and the interface argument is not looked at.
        const QString name = args.at(1).toString();
        if (entry->Properties.contains(name))
            Reply(C, M,
                  M.createErrorReply(QDBusError::PropertyReadOnly,
                                     QStringLiteral("Property '%1' is read-only").arg(name)));
        else
            Reply(C, M,
                  M.createErrorReply(QDBusError::UnknownProperty,
                                     QStringLiteral("No such property '%1'").arg(name)));
    } else if (const TBusMethod* method =
                   For(M, ProductInterface) ? FindProductMethod(M.member()) : nullptr) {
        // A mismatched signature is answered here with the expected and given types, so the device
        // thread only sees calls whose Args match the method.
        if (M.signature() != QLatin1String(method->InSignature))
            Reply(
                C, M,
                M.createErrorReply(QDBusError::InvalidArgs,
                                   QStringLiteral("%1 takes arguments of type '%2', not '%3'")
                                       .arg(M.member(), QLatin1String(method->InSignature), M.signature())));
        else
            FQueue(entry->UID, M);
    } else {
        // Product methods called under another interface name also end here.
        Reply(C, M, UnknownMethod(M));
    }
}

} // namespace tvx::bus
