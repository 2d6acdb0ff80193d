#!/usr/bin/env python3
"""Reads the running app as a screen reader does, over AT-SPI on the app's session bus.

    atspi_probe.py enable
        turns assistive technology support on (org.a11y.Status IsEnabled), as a screen reader
        does when it starts; toolkits that listen start to export their widgets.
    atspi_probe.py find TEXT
        prints, as one JSON line, the first list item whose text (the Text interface) contains
        TEXT: {"name", "role", "text", "actions"}, or {} when none is showing.

DBUS_SESSION_BUS_ADDRESS names the app's session bus. Run with an interpreter that has pyatspi
(Debian's python3-pyatspi).
"""

import json
import sys


def enable():
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, args, shape):
        return bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method,
                             GLib.Variant(shape, args), None, Gio.DBusCallFlags.NONE, 10000, None)

    call("Set", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True)), "(ssv)")
    enabled = call("Get", ("org.a11y.Status", "IsEnabled"), "(ss)").unpack()[0]
    print(json.dumps({"enabled": bool(enabled)}))


def find(text):
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    # Breadth first over what is showing: hidden pages of the shell hold many widgets.
    queue = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        try:
            role = node.getRole()
            states = node.getState()
            if node is not desktop and role != pyatspi.ROLE_APPLICATION and not states.contains(pyatspi.STATE_SHOWING):
                continue
            if role == pyatspi.ROLE_LIST_ITEM:
                try:
                    t = node.queryText()
                    body = t.getText(0, t.characterCount)
                except NotImplementedError:
                    body = ""
                if text in body:
                    try:
                        a = node.queryAction()
                        actions = [a.getName(i) for i in range(a.nActions)]
                    except NotImplementedError:
                        actions = []
                    print(json.dumps({"name": node.name, "role": node.getRoleName(), "text": body,
                                      "actions": actions}))
                    return
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away while walking
            continue
    print("{}")


if __name__ == "__main__":
    if sys.argv[1] == "enable":
        enable()
    else:
        find(sys.argv[2])
