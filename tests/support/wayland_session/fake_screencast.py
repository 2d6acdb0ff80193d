#!/usr/bin/python3
"""A screen-cast portal backend for tests: the desktop portal (the real xdg-desktop-portal) asks it
what "the user" chose in the picker, and it answers with a live PipeWire node of its own, a moving
test pattern fed by GStreamer. It stands in for a compositor's backend, which on a machine without
a GPU cannot stream (wlroots offers its screen only as DMA-BUF there).

    fake_screencast.py [--size 1280x720] [--rate 15] [--choice share|cancel|fail]
                       [--source-types 3] [--cursor-modes 7]

It owns org.freedesktop.impl.portal.desktop.vanterytest on the session bus and implements
org.freedesktop.impl.portal.ScreenCast (version 4) with the Session and Request objects it needs.
Each share gets a node of its own (a gst-launch-1.0 pipewiresink), started at Start; Start answers
once PipeWire lists the node.

The test drives "the user" through org.vantery.test.FakeScreenCast on the same object
(/org/freedesktop/portal/desktop):
  SetChoice(s choice)   what the picker answers from now on: "share" (response 0, the default),
                        "cancel" (response 1: the user dismissed it), "fail" (response 2).
  EndShares(s how) -> u the user stops every running share; returns how many ended.
                        "" or "all": the node goes away and the session is Closed (what a
                        compositor does); "node": only the node goes away; "session": only Closed.
  State() -> a{sv}      choice s, sessions u, streams u (live shares), nodes au, shared u (Starts
                        answered with a stream), refused u (Starts answered 1 or 2),
                        last_options a{sv} (the options of the last SelectSources), restored b
                        (that SelectSources carried restore data).
"""

import argparse
import ctypes
import json
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.impl.portal.desktop.vanterytest"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
CONTROL = "org.vantery.test.FakeScreenCast"
NODE_PATIENCE_S = 60

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.vantery.test.FakeScreenCast">
    <method name="SetChoice">
      <arg type="s" name="choice" direction="in"/>
    </method>
    <method name="EndShares">
      <arg type="s" name="how" direction="in"/>
      <arg type="u" name="ended" direction="out"/>
    </method>
    <method name="State">
      <arg type="a{sv}" name="state" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Request">
    <method name="Close"/>
  </interface>
</node>
""")
SCREEN_CAST, CONTROL_IFACE, SESSION, REQUEST = INTERFACES.interfaces
MONITOR, WINDOW = 1, 2
CHOICES = {"share": 0, "cancel": 1, "fail": 2}


def log(*parts):
    print("fake-screencast:", *parts, file=sys.stderr, flush=True)


def die_with_parent():
    # The pattern source ends with this service, even when it is killed.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Session:
    def __init__(self, handle, registration):
        self.handle, self.registration = handle, registration
        self.options = {}
        self.source = None
        self.node = None
        self.source_type = MONITOR

    def stop_source(self):
        if self.source and self.source.poll() is None:
            self.source.terminate()
            try:
                self.source.wait(10)
            except subprocess.TimeoutExpired:
                self.source.kill()
                self.source.wait()
        self.source, self.node = None, None


class FakeScreenCast:
    def __init__(self, connection, args):
        self.connection, self.args = connection, args
        self.width, self.height = (int(v) for v in args.size.split("x"))
        self.choice = args.choice
        self.sessions = {}
        self.requests = {}
        self.shared = self.refused = 0
        self.last_options, self.restored = GLib.Variant("a{sv}", {}), False
        self.serial = 0
        self.orphans = []
        connection.register_object(OBJECT_PATH, SCREEN_CAST, self.on_portal_call, self.on_get_property, None)
        connection.register_object(OBJECT_PATH, CONTROL_IFACE, self.on_control_call, None, None)

    # The portal's calls.

    def on_get_property(self, connection, sender, path, interface, name):
        if name == "AvailableSourceTypes":
            return GLib.Variant("u", self.args.source_types)
        if name == "AvailableCursorModes":
            return GLib.Variant("u", self.args.cursor_modes)
        return GLib.Variant("u", 4)

    def on_portal_call(self, connection, sender, path, interface, method, params, invocation):
        handle, session_handle = params[0], params[1]
        log(method, session_handle, params[-1])
        if method == "CreateSession":
            self.track_request(handle)
            registration = connection.register_object(session_handle, SESSION, self.on_session_call,
                                                      lambda *a: GLib.Variant("u", 1), None)
            self.sessions[session_handle] = Session(session_handle, registration)
            self.answer(invocation, handle, 0, {"session_id": GLib.Variant("s", session_handle)})
            return
        session = self.sessions.get(session_handle)
        if session is None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "No such session")
            return
        if method == "SelectSources":
            self.track_request(handle)
            session.options = params[3]
            self.last_options = params.get_child_value(3)
            self.restored = "restore_data" in params[3]
            types = session.options.get("types", MONITOR) & self.args.source_types
            session.source_type = WINDOW if types == WINDOW else MONITOR
            self.answer(invocation, handle, 0, {})
            return
        # Start: what "the user" picks.
        self.track_request(handle)
        response = CHOICES[self.choice]
        if response != 0:
            self.refused += 1
            log("the user answers", self.choice)
            self.answer(invocation, handle, response, {})
            return
        self.start_source(session)
        self.wait_for_node(session, invocation, handle, time.monotonic() + NODE_PATIENCE_S)

    def track_request(self, handle):
        # The portal closes a request the app gave up on; nothing of ours is waiting on one for
        # long, so the object is only there to answer.
        if handle not in self.requests:
            self.requests[handle] = self.connection.register_object(handle, REQUEST, self.on_request_call, None, None)

    def answer(self, invocation, handle, response, results):
        registration = self.requests.pop(handle, None)
        if registration:
            self.connection.unregister_object(registration)
        invocation.return_value(GLib.Variant("(ua{sv})", (response, results)))

    def on_request_call(self, connection, sender, path, interface, method, params, invocation):
        registration = self.requests.pop(path, None)
        if registration:
            connection.unregister_object(registration)
        invocation.return_value(None)

    def on_session_call(self, connection, sender, path, interface, method, params, invocation):
        log("portal closes", path)
        self.end(path, "close")
        invocation.return_value(None)

    # The shared "screen".

    def start_source(self, session):
        self.serial += 1
        name = "vantery-test-screen-%d-%d" % (os.getpid(), self.serial)
        caps = "video/x-raw,format=BGRx,width=%d,height=%d,framerate=%d/1" % (self.width, self.height,
                                                                              self.args.rate)
        # Bars scrolling sideways: Debian's pipewiresink (0.3.65) leaves each buffer's stride at 0
        # and libwebrtc copies rows by that stride, so every row it receives is the first row. The
        # bars' rows are all alike, so the picture is still right (and still right where the
        # stride is set), and it changes in every frame.
        command = ["gst-launch-1.0", "-q", "videotestsrc", "pattern=smpte", "horizontal-speed=8", "is-live=true",
                   "!", caps, "!", "pipewiresink", "mode=provide", "client-name=" + name,
                   "stream-properties=props,node.name=%s,media.class=Video/Source" % name]
        session.source = subprocess.Popen(command, stdout=subprocess.DEVNULL, preexec_fn=die_with_parent)
        session.source_name = name

    def node_of(self, name):
        done = subprocess.run(["pw-dump"], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        for item in json.loads(done.stdout or "[]"):
            if item.get("type") == "PipeWire:Interface:Node":
                props = (item.get("info") or {}).get("props") or {}
                if props.get("node.name") == name:
                    return item["id"]
        return None

    def wait_for_node(self, session, invocation, handle, deadline):
        if session.source is None or session.source.poll() is not None:
            log("the pattern source ended before its node showed")
            self.refused += 1
            self.answer(invocation, handle, 2, {})
            return
        node = self.node_of(session.source_name)
        if node is None:
            if time.monotonic() > deadline:
                log("no node for", session.source_name)
                session.stop_source()
                self.refused += 1
                self.answer(invocation, handle, 2, {})
                return
            GLib.timeout_add(100, lambda: self.wait_for_node(session, invocation, handle, deadline) and False)
            return
        session.node = node
        self.shared += 1
        stream = (node, {"position": GLib.Variant("(ii)", (0, 0)),
                         "size": GLib.Variant("(ii)", (self.width, self.height)),
                         "source_type": GLib.Variant("u", session.source_type)})
        results = {"streams": GLib.Variant("a(ua{sv})", [stream])}
        persist = session.options.get("persist_mode", 0)
        if persist:
            results["persist_mode"] = GLib.Variant("u", persist)
            results["restore_data"] = GLib.Variant("(suv)", ("vantery-test", 1, GLib.Variant("s", "screen-0")))
        log("the user shares node", node, "as", session.handle)
        self.answer(invocation, handle, 0, results)
        return False

    def end(self, handle, how):
        """Ends a share: "close" is the portal's own Close (the app ended it), the others are the
        user's EndShares."""
        session = self.sessions.get(handle)
        if session is None:
            return
        if how in ("all", "node", "close"):
            session.stop_source()
        if how in ("all", "session"):
            self.connection.emit_signal(None, handle, SESSION.name, "Closed", None)
        if how != "node":
            self.connection.unregister_object(session.registration)
            del self.sessions[handle]
            if session.source:
                self.orphans.append(session)  # "session": its node lives on until we exit

    # The test's control.

    def on_control_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "SetChoice":
            if params[0] not in CHOICES:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             "choice is one of " + ", ".join(CHOICES))
                return
            self.choice = params[0]
            log("choice:", self.choice)
            invocation.return_value(None)
        elif method == "EndShares":
            how = params[0] or "all"
            if how not in ("all", "node", "session"):
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "how is all, node or session")
                return
            live = [h for h, s in self.sessions.items() if s.node is not None]
            for handle in live:
                log("the user ends", handle, "(%s)" % how)
                self.end(handle, how)
            invocation.return_value(GLib.Variant("(u)", (len(live),)))
        else:
            live = [s for s in self.sessions.values() if s.node is not None]
            state = {"choice": GLib.Variant("s", self.choice),
                     "sessions": GLib.Variant("u", len(self.sessions)),
                     "streams": GLib.Variant("u", len(live)),
                     "nodes": GLib.Variant("au", [s.node for s in live]),
                     "shared": GLib.Variant("u", self.shared),
                     "refused": GLib.Variant("u", self.refused),
                     "last_options": self.last_options,
                     "restored": GLib.Variant("b", self.restored)}
            invocation.return_value(GLib.Variant("(a{sv})", (state,)))

    def stop(self):
        for session in list(self.sessions.values()) + self.orphans:
            session.stop_source()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--rate", type=int, default=15)
    parser.add_argument("--choice", choices=sorted(CHOICES), default="share")
    parser.add_argument("--source-types", type=int, default=MONITOR | WINDOW)
    parser.add_argument("--cursor-modes", type=int, default=1 | 2 | 4)
    args = parser.parse_args()
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)
    service = FakeScreenCast(connection, args)

    def lost(*_):
        log("lost the bus name", BUS_NAME)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE, None, lost)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: loop.quit() or False)
    try:
        loop.run()
    finally:
        service.stop()


if __name__ == "__main__":
    main()
