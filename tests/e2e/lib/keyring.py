#!/usr/bin/python3
# Locks or unlocks the test desktop's default keyring collection over the
# Secret Service, as an automatic login leaves it (locked) and as the user
# unlocks it again. Unlocking uses the daemon's own password interface, so no
# prompt window is needed.
#   keyring.py lock|unlock|state [PASSWORD]
import sys

from gi.repository import Gio, GLib

SERVICE = 'org.freedesktop.secrets'
PATH = '/org/freedesktop/secrets'


def call(bus, path, iface, method, args, reply):
    return bus.call_sync(SERVICE, path, iface, method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 10000, None)


def default_collection(bus):
    (path,) = call(bus, PATH, 'org.freedesktop.Secret.Service', 'ReadAlias', GLib.Variant('(s)', ('default',)), '(o)').unpack()
    if path == '/':
        sys.exit('no default collection')
    return path


def main():
    action = sys.argv[1]
    password = sys.argv[2] if len(sys.argv) > 2 else 'session-pass'
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    collection = default_collection(bus)
    if action == 'lock':
        call(bus, PATH, 'org.freedesktop.Secret.Service', 'Lock', GLib.Variant('(ao)', ([collection],)), '(aoo)')
    elif action == 'unlock':
        _, session = call(bus, PATH, 'org.freedesktop.Secret.Service', 'OpenSession',
                          GLib.Variant('(sv)', ('plain', GLib.Variant('s', ''))), '(vo)').unpack()
        secret = (session, b'', password.encode(), 'text/plain')
        call(bus, PATH, 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface', 'UnlockWithMasterPassword',
             GLib.Variant('(o(oayays))', (collection, secret)), '()')
    elif action != 'state':
        sys.exit('usage: keyring.py lock|unlock|state [PASSWORD]')
    locked = bus.call_sync(SERVICE, collection, 'org.freedesktop.DBus.Properties', 'Get',
                           GLib.Variant('(ss)', ('org.freedesktop.Secret.Collection', 'Locked')),
                           GLib.VariantType('(v)'), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    print('locked' if locked else 'unlocked')


main()
