#!/usr/bin/python3
# A desktop peer on the session bus that takes requests and answers none of
# them until told to: a D-Bus-activatable link handler (org.freedesktop.Application
# under NAME) and a file manager (org.freedesktop.FileManager1). Each call is
# logged to LOG as a JSON line {"method", "args"}; SIGUSR1 answers every held
# call. With ANSWER_AFTER_MS each call is instead answered that long after it
# came, and {"method": "answered", "args": [method]} logged then. Prints
# "ready" once both names are owned.
#   held_dbus_peer.py NAME LOG [ANSWER_AFTER_MS]
import json
import signal
import sys

from gi.repository import Gio, GLib

NAME, LOG = sys.argv[1], sys.argv[2]
ANSWER_AFTER_MS = int(sys.argv[3]) if len(sys.argv) > 3 else None
APP_PATH = '/' + NAME.replace('.', '/')

XML = """
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
    <method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="ActivateAction"><arg type="s" direction="in"/><arg type="av" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

held = []


def on_call(connection, sender, path, interface, method, params, invocation):
    with open(LOG, 'a') as log:
        log.write(json.dumps({'method': method, 'args': params.unpack()[0] if method in ('Open', 'ShowItems') else None}) + '\n')
    if ANSWER_AFTER_MS is None:
        held.append(invocation)
        return

    def answer():
        invocation.return_value(None)
        with open(LOG, 'a') as log:
            log.write(json.dumps({'method': 'answered', 'args': [method]}) + '\n')
        return GLib.SOURCE_REMOVE

    GLib.timeout_add(ANSWER_AFTER_MS, answer)


def release():
    while held:
        held.pop(0).return_value(None)
    return GLib.SOURCE_CONTINUE


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(APP_PATH, info.interfaces[0], on_call, None, None)
bus.register_object('/org/freedesktop/FileManager1', info.interfaces[1], on_call, None, None)
owned = set()


def acquired(_connection, name):
    owned.add(name)
    if len(owned) == 2:
        print('ready', flush=True)


for name in (NAME, 'org.freedesktop.FileManager1'):
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, release)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
loop = GLib.MainLoop()
loop.run()
