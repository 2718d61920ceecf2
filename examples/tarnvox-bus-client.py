#!/usr/bin/env python3
"""An example client of tarnvox-bus: the connected CorvelMic devices over D-Bus.

  tarnvox-bus-client.py list                     the devices and their facts
  tarnvox-bus-client.py monitor                  their events, and devices coming and going
  tarnvox-bus-client.py read SERIAL              the device's action table as JSON
  tarnvox-bus-client.py write SERIAL FILE.json   send a table in that form and store it
  tarnvox-bus-client.py led SERIAL LED COLOR     switch an LED (colour 0 off ... 7 white)

It needs nothing but Python 3 and its GObject bindings (Debian: python3-gi).
The first call starts the service when it is not running yet.
"""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "com.orvanezorazo.Tarnvox1"
ROOT = "/com/orvanezorazo/Tarnvox1"
PRODUCT = "com.orvanezorazo.Tarnvox1.Product"
MIC = {1: "on", 2: "off", 3: "sleep"}


def call(bus, path, interface, method, args=None, reply="()"):
    result = bus.call_sync(NAME, path, interface, method, args, GLib.VariantType(reply),
                           Gio.DBusCallFlags.NONE, -1, None)
    return result.unpack()


def products(bus):
    """Object path -> properties of every connected device."""
    (objects,) = call(bus, ROOT, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                      reply="(a{oa{sa{sv}}})")
    return {path: interfaces[PRODUCT] for path, interfaces in objects.items() if PRODUCT in interfaces}


def path_of(bus, serial):
    for path, facts in products(bus).items():
        if facts["SerialNumber"] == serial:
            return path
    sys.exit(f"tarnvox-bus-client: no device has the serial number {serial}")


def list_devices(bus):
    for path, p in sorted(products(bus).items()):
        mode = " (bootloader)" if p["BootloaderMode"] else ""
        print(f"{p['SerialNumber']}  {p['Name']}{mode}  product {p['ProductID']:04X}  "
              f"firmware {p['FirmwareVersion']}  {p['Buttons']} buttons, {p['Leds']} LEDs  {path}")


def monitor(bus):
    def on_event(_connection, _sender, path, _interface, signal_name, args):
        values = args.unpack()
        if signal_name == "ButtonEvent":
            text = f"button {values[0]} event {values[1]}"
        elif signal_name == "JoystickButtons":
            text = f"joystick buttons {values[0]:#06x}"
        elif signal_name == "VoiceCommand":
            text = f"voice command {values[0]}"
        else:
            text = f"microphone {MIC.get(values[0], values[0])}"
        print(f"{path.rsplit('/', 1)[-1]}: {text}", flush=True)

    def on_devices(_connection, _sender, _path, _interface, signal_name, args):
        path = args.unpack()[0]
        print(f"{'plugged' if signal_name == 'InterfacesAdded' else 'unplugged'}: {path}", flush=True)

    bus.signal_subscribe(NAME, PRODUCT, None, None, None, Gio.DBusSignalFlags.NONE, on_event)
    bus.signal_subscribe(NAME, "org.freedesktop.DBus.ObjectManager", None, ROOT, None,
                         Gio.DBusSignalFlags.NONE, on_devices)
    list_devices(bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def main(argv):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    command, args = (argv[1], argv[2:]) if len(argv) > 1 else ("", [])
    if command == "list" and not args:
        list_devices(bus)
    elif command == "monitor" and not args:
        monitor(bus)
    elif command == "read" and len(args) == 1:
        (actions,) = call(bus, path_of(bus, args[0]), PRODUCT, "ReadActions", reply="(s)")
        print(actions, end="")
    elif command == "write" and len(args) == 2:
        with open(args[1], encoding="utf-8") as f:
            call(bus, path_of(bus, args[0]), PRODUCT, "WriteActions", GLib.Variant("(s)", (f.read(),)))
    elif command == "led" and len(args) == 3:
        led, color = int(args[1]), int(args[2])
        call(bus, path_of(bus, args[0]), PRODUCT, "SetLed", GLib.Variant("(uuu)", (led, color, 0)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except GLib.Error as e:
        # "com.orvanezorazo.Tarnvox1.Error.InvalidTable: action 0: missing field ..."
        name = Gio.DBusError.get_remote_error(e)
        message = e.message
        if name and message.startswith(f"GDBus.Error:{name}: "):
            message = message[len(f"GDBus.Error:{name}: "):]
        sys.exit(f"tarnvox-bus-client: {name or e.domain}: {message}")
