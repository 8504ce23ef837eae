#!/usr/bin/python3
# Notification server stand-in: records every Notify as one JSON line in
# $SORVEL_NOTIFICATIONS_LOG. NOTIF_AUTO_ACTION=1 clicks the first action.
import json, os, time
from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
  <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal></interface></node>"""
LOG = os.environ.get("SORVEL_NOTIFICATIONS_LOG", "notifications.jsonl")
PATH, IFACE = "/org/freedesktop/Notifications", "org.freedesktop.Notifications"
next_id = [0]
loop = GLib.MainLoop()


def on_call(conn, sender, path, iface, method, params, inv):
    if method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["body", "actions", "body-markup"],)))
    elif method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("test-standin", "test", "1.0", "1.2")))
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        if not replaces:
            next_id[0] += 1
        nid = replaces or next_id[0]
        with open(LOG, "a") as f:
            f.write(json.dumps(dict(id=nid, app_name=app, icon=icon, summary=summary, body=body, actions=actions,
                                    hints={k: str(v) for k, v in hints.items()}, expire_timeout=timeout,
                                    sender=sender, t=time.time()), ensure_ascii=False) + "\n")
        inv.return_value(GLib.Variant("(u)", (nid,)))
        if os.environ.get("NOTIF_AUTO_ACTION") and actions:
            GLib.timeout_add(100, lambda: conn.emit_signal(None, PATH, IFACE, "ActionInvoked",
                                                           GLib.Variant("(us)", (nid, actions[0]))) and False)
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        conn.emit_signal(None, PATH, IFACE, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        inv.return_value(None)


def on_bus(conn, name):
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, IFACE, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: print("READY", flush=True), lambda c, n: loop.quit())
loop.run()
