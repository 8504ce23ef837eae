#!/usr/bin/python3
# tray_click.py LOG LABEL: clicks the tray menu item LABEL of the newest tray
# item the watcher stand-in logged (LOG) that is still on the bus. Prints
# {"clicked": LABEL} or {"clicked": null, "labels": [...]}.
import json, sys
from gi.repository import Gio, GLib

log, wanted = sys.argv[1], sys.argv[2]
conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, iface, meth, args, rtype):
    return conn.call_sync(name, path, iface, meth, args, GLib.VariantType(rtype) if rtype else None,
                          Gio.DBusCallFlags.NONE, 2000, None)


def labels(node):
    iid, props, children = node
    return ([(iid, props["label"])] if "label" in props else []) + [x for c in children for x in labels(c)]


items = []
with open(log) as f:
    for line in f:
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if entry.get("event") == "register-item":
            arg, sender = entry["arg"], entry["sender"]
            items.append((sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem"))

seen = []
for name, path in reversed(items):
    try:
        menu = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
        _, layout = call(name, menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                         "(u(ia{sv}av))").unpack()
    except GLib.Error:
        continue  # an item of an earlier run, gone
    for iid, label in labels(layout):
        seen.append(label)
        if label.replace("_", "") == wanted:
            call(name, menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (iid, "clicked", GLib.Variant("i", 0), 0)), None)
            print(json.dumps({"clicked": wanted}))
            sys.exit(0)
    break
print(json.dumps({"clicked": None, "labels": seen}))
