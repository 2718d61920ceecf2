/*
 * Runs the product methods on the device thread. Each function checks device state and arguments
 * first, throwing TBusError through Fail before any device command. It then calls the product and
 * returns the reply arguments. The Methods table pairs each name with its input signature and
 * function, and FindProductMethod serves both the bus side's signature check and Call's dispatch.
 */
#include "bus/BusMethods.h"

#include <QDBusObjectPath>
#include <string_view>

#include "actions/umcActions.h"
#include "bus/BusNames.h"
#include "actions/Json.h"
#include "actions/ProfileJson.h"
#include "device/umcHIDManager.h"

namespace tvx::bus {

namespace {

// Being noreturn lets each guard end a branch without producing a value.
[[noreturn]] void Fail(const char* Name, const QString& Text)
{
    throw TBusError{QString::fromLatin1(Name), Text};
}

// "D720300001 (Tabor 7203)", as tarnvoxctl names a device.
QString Label(TmcHIDProduct& P)
{
    return QString::fromStdString(P.GetSerialNumber() + " (" + P.Description() + ")");
}

void NeedApplication(TmcHIDProduct& P)
{
    // Every method calls this first, so a bootloader device fails here before any argument is
    // examined.
    if (P.GetIsBootloader())
        Fail(ErrorBootloader, "device " + Label(P) +
                                  " is running its bootloader (firmware update mode): it has no action table "
                                  "and takes no commands until its application firmware runs again");
}

void NeedPart(TmcHIDProduct& P, bool Microphone)
{
    // Microphone picks the part checked: true for the microphone, false for the speaker.
    if (Microphone ? !P.GetHasMicrophone() : !P.GetHasSpeaker())
        Fail(ErrorInvalidArgs, "device " + Label(P) + " has no " + (Microphone ? "microphone" : "speaker"));
}

uint Percent(TBusCall& C)
{
    // The signature u makes the argument unsigned, so only the upper bound needs a check: 100
    // passes, 101 fails.
    const uint level = C.Args.at(0).toUInt();
    if (level > 100)
        Fail(ErrorInvalidArgs, QStringLiteral("the volume must be 0 to 100 percent, not %1").arg(level));
    return level;
}

QVariantList ReadActions(TBusCall& C)
{
    NeedApplication(C.Product);
    // The raw table block is parsed into TmcDeviceActions and returned as one JSON string.
    const std::vector<uint8_t> block = C.Product.GetActionsDataFromDevice();
    TmcDeviceActions actions;
    actions.LoadFromBuffer(block.data(), block.size());
    return {QString::fromStdString(WriteJson(ActionsToJson(actions)))};
}

QVariantList WriteActions(TBusCall& C)
{
    TmcHIDProduct& p = C.Product;
    NeedApplication(p);
    // Everything is checked before the first report goes out, so a refused
    // table leaves the device as it was.
    const QByteArray text = C.Args.at(0).toString().toUtf8();
    TmcDeviceActions actions;
    try {
        // Only JsonError becomes InvalidTable; anything else thrown here reaches Call's handlers.
        ActionsFromJson(ParseJson(std::string_view(text.constData(), size_t(text.size()))), actions);
    } catch (const JsonError& e) {
        Fail(ErrorInvalidTable, QString::fromStdString(e.what()));
    }
    const int records = actions.DeviceActionCount();
    // For example, a table needing 40 records on a device holding 32 is refused before anything is
    // written.
    if (records > p.GetMaxActionCount())
        Fail(ErrorInvalidTable, QStringLiteral("the table needs %1 action records; device %2 holds %3")
                                    .arg(records)
                                    .arg(Label(p))
                                    .arg(p.GetMaxActionCount()));
    std::vector<uint8_t> block = actions.SaveToBuffer();
    // A full table needs no end mark: the zero tail may be cut to the table's size.
    if (block.size() > size_t(p.MaxActionTableSize())) block.resize(size_t(p.MaxActionTableSize()));
    p.SetActionsDataToDevice(block);
    return {};
}

QVariantList RestoreFactoryActions(TBusCall& C)
{
    NeedApplication(C.Product);
    // The label is taken before the restore, because afterwards C.Product may no longer exist.
    const QString label = Label(C.Product);
    // The device restarts: its object goes and a new one comes.
    TmcHIDProduct* back = C.Manager.RestoreFactoryActions(&C.Product);
    // A null result and a returned product that is not published both end in Gone.
    const QString path = back ? C.PathOf(back) : QString();
    if (path.isEmpty())
        Fail(ErrorGone, "device " + label + " did not come back after restoring its factory actions");
    return {QVariant::fromValue(QDBusObjectPath(path))};
}

QVariantList SetLed(TBusCall& C)
{
    TmcHIDProduct& p = C.Product;
    NeedApplication(p);
    const uint led = C.Args.at(0).toUInt(), color = C.Args.at(1).toUInt(), blink = C.Args.at(2).toUInt();
    const int count = p.GetLedCount();
    // With four LEDs the message reads LEDs 0 to 3; with none, every index is refused.
    if (led >= uint(count))
        Fail(ErrorInvalidArgs,
             "device " + Label(p) + " has " +
                 (count ? QStringLiteral("LEDs 0 to %1").arg(count - 1) : QStringLiteral("no LED")));
    if (color > 7)
        Fail(ErrorInvalidArgs, QStringLiteral("the colour must be 0 to 7 (off, blue, green, cyan, red, magenta, "
                                         "yellow, white), not %1")
                              .arg(color));
    if (blink > 255) Fail(ErrorInvalidArgs, QStringLiteral("the blink rate must be 0 to 255, not %1").arg(blink));
    p.UpdateLed(int(led), int(color), int(blink));
    return {};
}

QVariantList SetMicVolume(TBusCall& C)
{
    NeedApplication(C.Product);
    NeedPart(C.Product, true);
    C.Product.SetMicVolume(int(Percent(C)));
    return {};
}

QVariantList SetSpeakerVolume(TBusCall& C)
{
    NeedApplication(C.Product);
    NeedPart(C.Product, false);
    C.Product.SetSpeakerVolume(int(Percent(C)));
    return {};
}

QVariantList SetMicMute(TBusCall& C)
{
    NeedApplication(C.Product);
    NeedPart(C.Product, true);
    // True mutes and false unmutes.
    C.Product.SetMicState(C.Args.at(0).toBool() ? vtMute : vtUnmute);
    return {};
}

QVariantList SetSpeakerMute(TBusCall& C)
{
    NeedApplication(C.Product);
    NeedPart(C.Product, false);
    C.Product.SetSpeakerState(C.Args.at(0).toBool() ? vtMute : vtUnmute);
    return {};
}

// These signatures are what the bus side compares, and the Args indices in each function rely on
// them.
const TBusMethod Methods[] = {
    {"ReadActions", "", ReadActions},
    {"WriteActions", "s", WriteActions},
    {"RestoreFactoryActions", "", RestoreFactoryActions},
    {"SetLed", "uuu", SetLed},
    {"SetMicVolume", "u", SetMicVolume},
    {"SetSpeakerVolume", "u", SetSpeakerVolume},
    {"SetMicMute", "b", SetMicMute},
    {"SetSpeakerMute", "b", SetSpeakerMute},
};

} // namespace

const TBusMethod* FindProductMethod(const QString& Name)
{
    // Names match exactly and case-sensitively; an unknown name gives null.
    for (const TBusMethod& m : Methods)
        if (Name == QLatin1String(m.Name)) return &m;
    return nullptr;
}

} // namespace tvx::bus
