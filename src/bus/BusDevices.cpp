/*
 * Connects the HID device manager to the bus on the device thread. Start makes the manager and
 * publishes products as the manager reports them, through TBusProducts with ObjectManager signals.
 * It forwards device reports as signals on each product's object and lets a socket notifier run
 * ProcessEvents. FPaths mirrors the published paths by UID, and Call turns each method's thrown
 * errors into replies.
 */
#include "bus/BusDevices.h"

#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <QStringList>

#include "bus/BusMethods.h"
#include "bus/BusNames.h"
#include "bus/BusProducts.h"

namespace tvx::bus {

namespace {

// What the object shows as properties; read once, when the product is published.
QVariantMap Facts(TmcHIDProduct& P)
{
    // A class name of TmcXyz gives the model Xyz; a name without the Tmc prefix is used whole.
    QString model = QString::fromLatin1(P.ClassType()->ClassName);
    if (model.startsWith(QLatin1String("Tmc"))) model.remove(0, 3);
    QStringList leds;
    // At most ten descriptions are listed, though Leds still reports the full count.
    for (int i = 0; i < P.GetLedCount() && i < 10; ++i)
        leds << QString::fromStdString(P.GetLedDescription(i));
    return {
        {"Name", QString::fromStdString(P.Description())},
        {"Model", model},
        {"VendorID", QVariant::fromValue(quint16(P.VendorID()))},
        {"ProductID", QVariant::fromValue(quint16(P.GetProductID()))},
        {"SerialNumber", QString::fromStdString(P.GetSerialNumber())},
        {"FirmwareVersion", QString::fromStdString(P.GetFirmwareVersionStr())},
        {"HardwareVersion", QString::fromStdString(P.GetHardwareVersionStr())},
        {"BootloaderVersion", QString::fromStdString(P.GetBootloaderVersionStr())},
        {"Buttons", QVariant::fromValue(uint(P.GetButtonCount()))},
        {"Leds", QVariant::fromValue(uint(P.GetLedCount()))},
        {"LedDescriptions", leds},
        {"HasMicrophone", P.GetHasMicrophone()},
        {"HasSpeaker", P.GetHasSpeaker()},
        {"BootloaderMode", P.GetIsBootloader()},
        {"MaxActions", QVariant::fromValue(uint(P.GetMaxActionCount()))},
    };
}

} // namespace

TBusDevices::TBusDevices(QDBusConnection Bus, TBusProducts& Products, TManagerFactory Factory)
    : FBus(std::move(Bus)), FProducts(Products), FFactory(std::move(Factory))
{
}

TBusDevices::~TBusDevices() = default;

QString TBusDevices::Start()
{
    try {
        // An empty factory means the default manager; if construction throws, FManager stays empty
        // and later calls answer Gone.
        FManager = FFactory ? FFactory() : std::make_unique<TmcCorvelHIDManager>();
    } catch (const std::exception& e) {
        return QStringLiteral("cannot reach the HID devices: %1").arg(QString::fromStdString(e.what()));
    }
    TmcCorvelHIDManager& m = *FManager;
    m.OnProductAdded = [this](TmcHIDProduct* p) { Publish(p); };
    m.OnProductRemoved = [this](TmcHIDProduct* p) { Unpublish(p); };
    m.OnButtonEvent = [this](TmcHIDProduct* p, TCmdButtonEventType event, int button) {
        Emit(p, "ButtonEvent", {QVariant::fromValue(uint(button)), QVariant::fromValue(uint(event))});
    };
    m.OnJSButtonEvent = [this](TmcHIDProduct* p, int mask) {
        Emit(p, "JoystickButtons", {QVariant::fromValue(quint16(mask))});
    };
    m.OnVoiceCommandEvent = [this](TmcHIDProduct* p, int command, int) {
        Emit(p, "VoiceCommand", {QVariant::fromValue(int(command))});
    };
    m.OnMicControlEvent = [this](TmcHIDProduct* p, TMicControlType code, int) {
        Emit(p, "MicControl", {QVariant::fromValue(uint(code))});
    };
    // The devices present were adopted without events.
    for (int i = 0; i < m.ProductCount(); ++i)
        if (m.GetProduct(i)->Added()) Publish(m.GetProduct(i));
    // Each time the event descriptor turns readable, the manager's pending events are processed on
    // this thread.
    FNotifier = new QSocketNotifier(m.EventFd(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        // Failures are only logged: an exception must not escape a Qt slot, and later events still
        // need handling.
        try {
            FManager->ProcessEvents();
        } catch (const std::exception& e) {
            qWarning("tarnvox-bus: %s", e.what());
        }
    });
    return {};
}

void TBusDevices::Stop()
{
    // The notifier goes first so its handler can never reach a destroyed manager.
    delete FNotifier;
    FNotifier = nullptr;
    FManager.reset();
    // No signal is sent and the shared TBusProducts table is not touched.
    FPaths.clear();
}

void TBusDevices::Publish(TmcHIDProduct* Product)
{
    // A UID already published is skipped, so the startup loop and an added event for the same
    // device publish it once.
    if (FPaths.count(Product->UID())) return;
    // The same facts feed the table entry and the signal, so the two agree.
    const QVariantMap facts = Facts(*Product);
    const QString path = FProducts.Add(Product->UID(), Product->GetSerialNumber(), facts);
    FPaths[Product->UID()] = path;
    QDBusMessage added =
        QDBusMessage::createSignal(QString::fromLatin1(RootPath), ObjectManagerInterface, "InterfacesAdded");
    added << QVariant::fromValue(QDBusObjectPath(path))
          << QVariant::fromValue(TBusInterfaces{{QString::fromLatin1(ProductInterface), facts}});
    FBus.send(added);
}

void TBusDevices::Unpublish(TmcHIDProduct* Product)
{
    auto it = FPaths.find(Product->UID());
    if (it == FPaths.end()) return;
    const QString path = it->second;
    FPaths.erase(it);
    // The entry leaves the shared table before the signal goes, so a client reacting to
    // InterfacesRemoved already gets UnknownObject for that path.
    FProducts.Remove(Product->UID());
    QDBusMessage removed = QDBusMessage::createSignal(QString::fromLatin1(RootPath), ObjectManagerInterface,
                                                      "InterfacesRemoved");
    removed << QVariant::fromValue(QDBusObjectPath(path))
            << QStringList{QString::fromLatin1(ProductInterface)};
    FBus.send(removed);
}

void TBusDevices::Emit(TmcHIDProduct* Product, const char* Signal, const QVariantList& Args)
{
    auto it = FPaths.find(Product->UID());
    if (it == FPaths.end()) return;
    QDBusMessage m = QDBusMessage::createSignal(it->second, ProductInterface, Signal);
    m.setArguments(Args);
    FBus.send(m);
}

void TBusDevices::Call(uint32_t UID, const QDBusMessage& Message)
{
    auto reply = [&](const QDBusMessage& r) {
        // No reply goes to a caller that asked for none.
        if (Message.isReplyRequired()) FBus.send(r);
    };
    TmcHIDProduct* p = FManager ? FManager->FindProductByUID(UID) : nullptr;
    // An unplug between the bus side queueing the call and this point, or a manager that never
    // started, answers Gone.
    if (!p || !FPaths.count(UID)) {
        reply(Message.createErrorReply(ErrorGone,
                                       QStringLiteral("the device at %1 was unplugged").arg(Message.path())));
        return;
    }
    const TBusMethod* method = FindProductMethod(Message.member());
    const QVariantList args = Message.arguments();
    // PathOf finds another product's path, such as the new object after a restart, or an empty
    // string when that product is not published.
    TBusCall call{*FManager, *p, args, [this](TmcHIDProduct* other) {
                      auto it = FPaths.find(other->UID());
                      return it == FPaths.end() ? QString() : it->second;
                  }};
    try {
        reply(Message.createReply(method->Run(call)));
    } catch (const TBusError& e) {
        reply(Message.createErrorReply(e.Name, e.Text));
    } catch (const EHIDException& e) {
        // ErrorNameFor turns the device failure's kind into a bus error name; anything else thrown
        // becomes Failed.
        reply(Message.createErrorReply(ErrorNameFor(e.Kind()), QString::fromStdString(e.what())));
    } catch (const std::exception& e) {
        reply(Message.createErrorReply(QDBusError::Failed, QString::fromStdString(e.what())));
    }
}

} // namespace tvx::bus
