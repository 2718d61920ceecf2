#pragma once
// The names under which tarnvox-bus publishes the devices on the session
// bus. Clients depend on them: they change only with a new version number.
namespace tvx::bus {

inline constexpr const char* ServiceName = "com.orvanezorazo.Tarnvox1";
// The object manager; each device is a child object below it.
inline constexpr const char* RootPath = "/com/orvanezorazo/Tarnvox1";
inline constexpr const char* ProductInterface = "com.orvanezorazo.Tarnvox1.Product";

inline constexpr const char* ObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* PropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* IntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// The device link failed; the message is its text.
inline constexpr const char* ErrorDevice = "com.orvanezorazo.Tarnvox1.Error.Device";
// A table that does not parse or does not fit; nothing reached the device.
inline constexpr const char* ErrorInvalidTable = "com.orvanezorazo.Tarnvox1.Error.InvalidTable";
// The device runs its bootloader: no action table, no commands.
inline constexpr const char* ErrorBootloader = "com.orvanezorazo.Tarnvox1.Error.Bootloader";
// The device went between the call and its turn.
inline constexpr const char* ErrorGone = "com.orvanezorazo.Tarnvox1.Error.Gone";

} // namespace tvx::bus
