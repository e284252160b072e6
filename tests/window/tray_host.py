#!/usr/bin/python3
"""A stand-in notification-area host for the tray test: it owns the
StatusNotifierWatcher name on the session bus, records the items that
register, and drives an item's menu the way a panel does.

  tray_host.py watch FILE        serve; each registered item is appended to FILE as "BUSNAME PATH"
  tray_host.py check FILE        print the last item's Title, IconName and icon file; fail without them
  tray_host.py click FILE LABEL  send "clicked" to the menu entry with that label
  tray_host.py notices FILE      serve org.freedesktop.Notifications; each notification is appended to FILE
                                 as "ID<TAB>SUMMARY<TAB>BODY<TAB>ACTIONS"
  tray_host.py invoke FILE       click the last notification (its "default" action)
"""
import os
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


def watch(out):
    items = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            name, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(f"{name}{obj}")
            with open(out, "a") as f:
                f.write(f"{name} {obj}\n")
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (f"{name}{obj}",)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[prop]

    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


NOTIFY_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="com.brenlow.TestNotifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def notices(out):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML)
    count = [0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app, _, _, summary, body, actions, _, _ = params.unpack()
            count[0] += 1
            with open(out, "a") as f:
                f.write(f"{count[0]}\t{summary}\t{body}\t{','.join(actions)}\n")
            invocation.return_value(GLib.Variant("(u)", (count[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "Invoke":
            ident, action = params.unpack()
            conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                             GLib.Variant("(us)", (ident, action)))
            invocation.return_value(None)

    for iface in node.interfaces:
        bus.register_object("/org/freedesktop/Notifications", iface, on_call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


def invoke(path):
    with open(path) as f:
        lines = [l.split("\t") for l in f if l.strip()]
    if not lines:
        sys.exit("no notification")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "com.brenlow.TestNotifications",
                  "Invoke", GLib.Variant("(us)", (int(lines[-1][0]), "default")), None, Gio.DBusCallFlags.NONE, 5000,
                  None)
    print(f"invoked {lines[-1][0]}")


def last_item(path):
    with open(path) as f:
        lines = [l.split() for l in f if l.strip()]
    if not lines:
        sys.exit("no item registered")
    return lines[-1]


def item_property(bus, name, obj, prop):
    v = bus.call_sync(name, obj, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), GLib.VariantType("(v)"),
                      Gio.DBusCallFlags.NONE, 5000, None)
    return v.unpack()[0]


def check(path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    name, obj = last_item(path)
    title = item_property(bus, name, obj, "Title")
    icon = item_property(bus, name, obj, "IconName")
    theme = item_property(bus, name, obj, "IconThemePath")
    status = item_property(bus, name, obj, "Status")
    file = os.path.join(theme, icon + ".png")
    print(f"title={title} icon={icon} status={status} file={file}")
    if title != "zelvo" or status != "Active" or not os.path.isfile(file):
        sys.exit("unexpected item")
    mode = os.stat(file).st_mode & 0o777
    with open(file, "rb") as f:
        head = f.read(24)
    if mode != 0o600 or head[1:4] != b"PNG" or int.from_bytes(head[16:20], "big") != 256:
        sys.exit(f"icon file: mode {oct(mode)}, head {head[:8]!r}")


def find(layout, label):
    ident, props, children = layout
    if props.get("label") == label:
        return ident
    for child in children:
        found = find(child, label)
        if found is not None:
            return found
    return None


def click(path, label):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    name, obj = last_item(path)
    menu = item_property(bus, name, obj, "Menu")
    reply = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                          GLib.VariantType("(u(ia{sv}av))"), Gio.DBusCallFlags.NONE, 5000, None)
    ident = find(reply.unpack()[1], label)
    if ident is None:
        sys.exit(f"no menu entry {label}")
    bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    print(f"clicked {label}")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "watch":
        watch(sys.argv[2])
    elif cmd == "check":
        check(sys.argv[2])
    elif cmd == "click":
        click(sys.argv[2], sys.argv[3])
    elif cmd == "notices":
        notices(sys.argv[2])
    elif cmd == "invoke":
        invoke(sys.argv[2])
