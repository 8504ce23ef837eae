#!/usr/bin/python3
# StatusNotifierWatcher stand-in: logs registrations, item properties, menu
# layouts and icon changes as JSON lines on stdout. SNI_CLICK="label" clicks
# that menu item once the menu is read. SNI_NO_HOST=1: no tray host draws the
# items until one calls RegisterStatusNotifierHost, as a panel's own watcher
# that is up before the panel's host.
import json, os
from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
 <signal name="StatusNotifierHostRegistered"/></interface></node>"""
items = []
hosts = [] if os.environ.get("SNI_NO_HOST") else ["(built in)"]
loop = GLib.MainLoop()
CLICK = os.environ.get("SNI_CLICK")


def log(**kw):
    print(json.dumps(kw, ensure_ascii=False), flush=True)


def labels(node):
    iid, props, children = node
    return ([(iid, props["label"])] if "label" in props else []) + [x for c in children for x in labels(c)]


def call(conn, name, path, iface, meth, args, rtype):
    return conn.call_sync(name, path, iface, meth, args, GLib.VariantType(rtype) if rtype else None,
                          Gio.DBusCallFlags.NONE, 2000, None)


def inspect(conn, name, path):
    try:
        props = call(conn, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
        log(event="item-properties", **{k: props[k] for k in ("Id", "Title", "Status", "IconName", "Category", "Menu") if k in props})
        if props.get("Menu"):
            rev, layout = call(conn, name, props["Menu"], "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
            its = labels(layout)
            log(event="menu-layout", revision=rev, items=its)
            for iid, label in its:
                if label == CLICK:
                    call(conn, name, props["Menu"], "com.canonical.dbusmenu", "Event",
                         GLib.Variant("(isvu)", (iid, "clicked", GLib.Variant("i", 0), 0)), None)
                    log(event="clicked", id=iid, label=label)
    except GLib.Error as e:
        log(event="inspect-failed", error=str(e))


def on_signal(conn, sender, path, iface, member, params):
    try:
        ico = call(conn, sender, path, "org.freedesktop.DBus.Properties", "Get",
                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconName")), None).unpack()[0]
    except GLib.Error:
        ico = None
    log(event="item-signal", member=member, IconName=ico)


def on_call(conn, sender, path, iface, method, params, inv):
    (arg,) = params.unpack()
    inv.return_value(None)
    if method != "RegisterStatusNotifierItem":
        hosts.append(arg)
        log(event="register-host", arg=arg)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierHostRegistered", None)
        return
    name, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
    items.append(name + obj)
    log(event="register-item", arg=arg, sender=sender)
    conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                     GLib.Variant("(s)", (items[-1],)))
    conn.signal_subscribe(name, "org.kde.StatusNotifierItem", None, obj, None, Gio.DBusSignalFlags.NONE, on_signal)
    GLib.idle_add(lambda: inspect(conn, name, obj) and False)


def on_get(conn, sender, path, iface, prop):
    if prop == "IsStatusNotifierHostRegistered":
        log(event="host-asked", sender=sender, answer=bool(hosts))
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", bool(hosts)),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_bus(conn, name):
    conn.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: log(event="READY"), lambda c, n: loop.quit())
loop.run()
