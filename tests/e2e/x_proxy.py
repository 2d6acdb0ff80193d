#!/usr/bin/env python3
"""An X display of its own that passes every byte between its clients and a real X server, as a
forwarded display does, for a journey that must end an app between two of its requests. Armed,
it lets one connection's XKB SetControls through and then that connection's next XTEST
FakeInput, and nothing of that connection after it: the server has turned the controls off and
taken the press, as from an app killed right there; `on_cut` kills the app, and the
connection ends with it."""

import os
import random
import selectors
import socket
import struct
import subprocess
import threading
import time

XKB_SET_CONTROLS = 7
XTEST_FAKE_INPUT = 2


def extension_opcodes(env):
    """The major opcodes of XKEYBOARD and XTEST on the display of `env`."""
    done = subprocess.run(["xdpyinfo", "-queryExtensions"], env=env, capture_output=True, text=True, check=True)
    found = {}
    for line in done.stdout.splitlines():
        words = line.split()
        if len(words) >= 3 and words[0] in ("XKEYBOARD", "XTEST") and words[1] == "(opcode:":
            found[words[0]] = int(words[2].rstrip(",)"))
    return found["XKEYBOARD"], found["XTEST"]


class Client:
    """One connection: the app's end, the server's end and what of the app's requests is not whole yet."""

    def __init__(self, app_end, server_end):
        self.app, self.server = app_end, server_end
        # What waits to go to each end, (bytes, file descriptors) in order: no end that is slow to
        # read holds up another connection.
        self.out = {app_end: [], server_end: []}
        self.pending = b""
        self.fds = []  # passed with the app's bytes (shared memory), not yet passed on
        self.set_up = False
        self.little = True
        self.saw_controls = False
        self.cut = False
        self.closed = False

    def requests(self):
        """The whole requests (or the connection's setup) that came, as bytes, leaving the rest pending."""
        out = []
        while True:
            data = self.pending
            if not self.set_up:
                if len(data) < 12:
                    return out
                self.little = data[0:1] == b"l"
                name, auth = struct.unpack(("<" if self.little else ">") + "HH", data[6:10])
                size = 12 + (name + 3) // 4 * 4 + (auth + 3) // 4 * 4
                if len(data) < size:
                    return out
                self.set_up = True
                out.append((None, None, data[:size]))
                self.pending = data[size:]
                continue
            if len(data) < 4:
                return out
            order = "<" if self.little else ">"
            size = struct.unpack(order + "H", data[2:4])[0] * 4
            if size == 0:  # BIG-REQUESTS: the length follows
                if len(data) < 8:
                    return out
                size = struct.unpack(order + "I", data[4:8])[0] * 4
            if len(data) < size:
                return out
            out.append((data[0], data[1], data[:size]))
            self.pending = data[size:]


class XProxy:
    @staticmethod
    def socket_of(display):
        return "/tmp/.X11-unix/X%s" % display.lstrip(":").split(".")[0]

    def __init__(self, real_display, env, on_cut=None):
        self.real = XProxy.socket_of(real_display)
        self.xkb, self.xtest = extension_opcodes(env)
        self.on_cut = on_cut
        self.armed = False
        self.cut = threading.Event()
        rng = random.Random(os.getpid() ^ time.monotonic_ns())
        for number in rng.sample(range(6000, 9000), 40):
            lock, path = "/tmp/.X%d-lock" % number, "/tmp/.X11-unix/X%d" % number
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except FileExistsError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            if os.path.exists(path):
                os.unlink(lock)
                continue
            self.lock, self.path, self.name = lock, path, ":%d" % number
            break
        else:
            raise AssertionError("no display number for the proxy")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def arm(self):
        self.cut.clear()
        self.armed = True

    def run(self):
        while not self.stopping:
            for key, events in self.selector.select(timeout=0.2):
                if key.data is None:
                    self.accept()
                    continue
                client, end = key.data
                if client.closed:
                    continue
                if events & selectors.EVENT_WRITE:
                    self.flush(client, end)
                if events & selectors.EVENT_READ and not client.closed:
                    self.pass_on(client, end is client.app)

    def accept(self):
        app_end, _ = self.listener.accept()
        server_end = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server_end.connect(self.real)
        except OSError:
            app_end.close()
            return
        client = Client(app_end, server_end)
        for end in (app_end, server_end):
            end.setblocking(False)
            self.selector.register(end, selectors.EVENT_READ, (client, end))

    def close(self, client):
        if client.closed:
            return
        client.closed = True
        for end in (client.app, client.server):
            try:
                self.selector.unregister(end)
            except (KeyError, ValueError):
                pass
            end.close()
            for _, fds in client.out[end]:
                for fd in fds:
                    os.close(fd)

    def queue(self, client, end, data, fds):
        client.out[end].append((data, fds))
        self.flush(client, end)

    def flush(self, client, end):
        """Sends what waits for `end` as far as it takes it now; the rest when it can take more."""
        waiting = client.out[end]
        try:
            while waiting:
                data, fds = waiting[0]
                sent = socket.send_fds(end, [data], fds) if fds else end.send(data)
                for fd in fds:
                    os.close(fd)
                waiting[0] = (data[sent:], [])
                if waiting[0][0]:
                    break
                waiting.pop(0)
        except BlockingIOError:
            pass
        except OSError:
            self.close(client)
            return
        self.selector.modify(end, selectors.EVENT_READ | (selectors.EVENT_WRITE if waiting else 0), (client, end))

    def pass_on(self, client, from_app):
        source = client.app if from_app else client.server
        try:
            data, fds, _, _ = socket.recv_fds(source, 1 << 16, 16)
        except BlockingIOError:
            return
        except OSError:
            data, fds = b"", []
        if not data:
            for fd in fds:
                os.close(fd)
            self.close(client)
            return
        if not from_app:
            self.queue(client, client.app, data, fds)
            return
        if client.cut:
            for fd in fds:
                os.close(fd)
            return
        client.pending += data
        client.fds += fds
        for major, minor, request in client.requests():
            fds, client.fds = client.fds, []
            self.queue(client, client.server, request, fds)
            if client.closed or not self.armed or major is None:
                continue
            if major == self.xkb and minor == XKB_SET_CONTROLS:
                client.saw_controls = True
            elif client.saw_controls and major == self.xtest and minor == XTEST_FAKE_INPUT:
                # The server takes what was let through; the connection ends as the app does.
                client.cut, self.armed = True, False
                client.pending, client.fds = b"", []
                if self.on_cut:
                    self.on_cut()
                self.cut.set()
                return

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=5)
        for key in list(self.selector.get_map().values()):
            if key.data is not None:
                self.close(key.data[0])
        self.listener.close()
        for path in (self.path, self.lock):
            try:
                os.unlink(path)
            except OSError:
                pass
