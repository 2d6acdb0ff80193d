#!/usr/bin/env python3
"""The README's main command keeps what was queued: `scripts/run.sh` on a desktop session with no
Secret Service, as a new user runs it. The real script starts the stand-in and the app; Ada signs
in, sends a message to #general while the stand-in answers every send with 503, and quits with
Control+Q. The second `scripts/run.sh` opens her session and local copy from the demo's own
keyring (kept beside its state, private to the user) and the message reaches the server, exactly
once. `scripts/run.sh --fresh` then starts clean: a new keyring, the sign-in screen, no local copy
and the demo organisation as shipped.

The script runs from a copy of the project's layout whose scripts are the real ones (linked) and
whose build folder holds the programs the test run built: installing and building are done
already, and the developer's own `build/local-demo` is never touched.

    demo_keeps_e2e.py SCRIPTS_DIR VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from conversation_e2e import Trace, readable, stop_group  # noqa: E402
from sign_in_e2e import Display, GrowingFile, login_screen_shown, shell_shown, wait_for  # noqa: E402

PATIENCE = 180
SEND = "/rest/v1/rpc/send_message"


def layout(scripts, vantery, server, root):
    """A project tree at `root` whose run.sh is the real one and whose build is already done."""
    os.makedirs(os.path.join(root, "scripts", "local"))
    for name in ("run.sh", "with-test-keyring.sh", "test-bus.sh"):
        os.symlink(os.path.join(scripts, name), os.path.join(root, "scripts", name))
    os.symlink(os.path.join(scripts, "local", "demo_world.json"), os.path.join(root, "scripts", "local",
                                                                              "demo_world.json"))
    for name in ("install-deps.sh", "build.sh"):
        path = os.path.join(root, "scripts", name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n# The test run has installed and built everything.\nexit 0\n")
        os.chmod(path, 0o755)
    for target, place in ((vantery, "build/bin/vantery"),
                          (server, "build/tests/support/stand_in_backend/vantery_stand_in_server")):
        os.makedirs(os.path.dirname(os.path.join(root, place)), exist_ok=True)
        os.symlink(os.path.realpath(target), os.path.join(root, place))
    with open(os.path.join(scripts, "local", "demo_world.json")) as f:
        return json.load(f)


class DemoRun(chat.App):
    """One `scripts/run.sh` in a terminal of a desktop session without a Secret Service: the app
    it starts is Ada's on `display`."""
    prefix = "demo"

    def __init__(self, root, display, home, out, step, args=()):
        self.name, self.out, self.display = "ada", out, display
        self.who = (ADA_EMAIL, ADA_PASSWORD)
        self.home = os.path.join(home, step)
        os.makedirs(self.home)
        self.trace = Trace(os.path.join(self.home, "trace.log"))
        # No second display if this one goes: the run is the user's, once.
        self.restarted = True
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("VANTERY_", "DBUS_", "XDG_")) and k not in ("WAYLAND_DISPLAY",)}
        env.update(DISPLAY=display.name, HOME=home, QT_QPA_PLATFORM="xcb",
                   VANTERY_TIMELINE_TRACE=self.trace.path,
                   VANTERY_STAND_IN_REQUEST_LOG=os.path.join(home, "requests.log"))
        self.log = open(os.path.join(out, "demo_keeps_%s.log" % step), "w")
        self.proc = subprocess.Popen([os.path.join(root, "scripts", "run.sh"), *args], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)

    def asks_to_sign_in(self):
        # The bare X screen's own pattern is no sign-in screen: the app's window must be up.
        return bool(self.windows()) and login_screen_shown(self.display)

    def shows_a_screen(self):
        """The shell or the sign-in screen, in the app's window."""
        return bool(self.windows()) and (shell_shown(self.display) or login_screen_shown(self.display))

    def said(self, text):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return text in f.read()

    def quit(self):
        """Control+Q in the app; the script ends by itself, successfully, once its stand-in has
        written its state and stopped."""
        wait_for(self.running(readable(self.display.settled)), PATIENCE, "the app to settle before quitting")
        self.click(200, 650)  # the empty foot of the channel list, or of the sign-in screen
        self.xdo("key", "ctrl+q")
        code = self.proc.wait(timeout=PATIENCE)
        assert code == 0, "scripts/run.sh ended with %r after Control+Q:\n%s" % (code, self.log_tail())

    def stop(self):
        if self.proc.poll() is None:
            stop_group(self.proc)
        self.log.close()
        self.check_named_and_kept()


class Demo:
    """The demo's folder and the stand-in run.sh started in it."""

    def __init__(self, root, seed, home):
        self.dir = os.path.join(root, "build", "local-demo")
        self.keyring = os.path.join(self.dir, "keyring")
        self.requests_log = os.path.join(home, "requests.log")
        self.request_lines = GrowingFile(self.requests_log)
        self.anon_key = seed["anon_key"]
        self.general = next(c["id"] for c in seed["tables"]["conversations"] if c.get("name") == "general")

    def server(self):
        with open(os.path.join(self.dir, "server.json")) as f:
            line = f.readline()
        assert line.endswith("\n"), "the stand-in has not said where it runs"
        return json.loads(line)

    def post(self, path, body, headers):
        request = urllib.request.Request(self.server()["url"] + path, data=json.dumps(body).encode(),
                                         headers=dict(headers, **{"Content-Type": "application/json"}))
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def refuse_sends(self):
        self.post("/stand-in/faults", {"method": "POST", "path": SEND, "status": 503, "times": 100000},
                  {"apikey": self.server()["service_key"]})

    def bodies_on_server(self, body):
        """How many messages of #general the running stand-in holds with `body`, read as Ada."""
        token = self.post("/auth/v1/token?grant_type=password", {"email": ADA_EMAIL, "password": ADA_PASSWORD},
                          {"apikey": self.anon_key})["access_token"]
        query = "select=id,body&conversation_id=eq.%s&body=eq.%s" % (self.general, urllib.parse.quote(body))
        request = urllib.request.Request(self.server()["url"] + "/rest/v1/messages?" + query,
                                         headers={"apikey": self.anon_key, "Authorization": "Bearer " + token})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return sum(1 for row in json.loads(reply.read()) if row["body"] == body)

    def bodies_kept(self, body):
        """How many messages with `body` the stand-in's kept state holds (written as it stopped)."""
        with open(os.path.join(self.dir, "state.json")) as f:
            messages = json.load(f)["world"]["tables"]["messages"]
        return sum(1 for m in messages if m.get("body") == body and m.get("conversation_id") == self.general)

    def sends_tried(self, since_ms):
        tried = 0
        for line in self.request_lines.lines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] == "POST" and parts[2].split("?")[0] == SEND \
                    and int(parts[0]) >= since_ms:
                tried += 1
        return tried

    def keyring_password(self):
        """The kept keyring's password, or None without one."""
        try:
            with open(os.path.join(self.keyring, "password")) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def stand_in_stopped(self):
        return not os.path.exists(os.path.join(self.dir, "server.pid"))


ADA_EMAIL, ADA_PASSWORD = "ada@example.test", "ada-demo-pass"


def run(scripts, vantery, server, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-demo-keeps-")
    root = os.path.join(home, "project")
    seed = layout(scripts, vantery, server, root)
    demo = Demo(root, seed, home)
    display = Display()
    runs = []
    body = "Queued while the server was away %s" % uuid.uuid4().hex[:8]
    try:
        # 1. The first run: sign in, a send the stand-in refuses, Control+Q.
        first = DemoRun(root, display, home, out, "first")
        runs.append(first)
        wait_for(first.running(readable(first.asks_to_sign_in)), PATIENCE, "the sign-in screen")
        assert first.said("No Secret Service on this session"), "run.sh found a Secret Service:\n" + first.log_tail()
        first.sign_in()
        first.open_general()
        demo.refuse_sends()
        since = int(time.time() * 1000)
        first.send(body)
        wait_for(first.running(lambda: demo.sends_tried(since) >= 1), PATIENCE, "the send tried and refused")
        first.shot("1_queued")
        first.quit()
        assert demo.stand_in_stopped(), "the stand-in outlived the last app"
        assert demo.bodies_kept(body) == 0, "the refused message reached the server"
        password = demo.keyring_password()

        # 2. The second run opens the same session and local copy, and sends what was queued.
        second = DemoRun(root, display, home, out, "second")
        runs.append(second)
        wait_for(second.running(readable(second.shows_a_screen)), PATIENCE, "the app of the second run")
        assert not second.asks_to_sign_in(), "the second run asks to sign in again:\n" + second.log_tail()
        wait_for(second.running(lambda: demo.bodies_on_server(body) >= 1), PATIENCE,
                 "the queued message sent by the second run")
        second.open_general()
        second.shot("2_sent")
        second.quit()
        sent = demo.bodies_kept(body)
        assert sent == 1, "the queued message is on the server %d times" % sent
        assert password is not None and demo.keyring_password() == password, "the second run made a new keyring"
        mode = stat.S_IMODE(os.stat(demo.keyring).st_mode)
        assert mode == 0o700, "the demo's keyring is open to others (%o)" % mode

        # 3. --fresh: the demo as shipped, a new keyring, no session and no local copy.
        fresh = DemoRun(root, display, home, out, "fresh", ["--fresh"])
        runs.append(fresh)
        wait_for(fresh.running(readable(fresh.shows_a_screen)), PATIENCE, "the app of the fresh run")
        assert fresh.asks_to_sign_in(), "--fresh kept the session"
        assert demo.bodies_on_server(body) == 0, "--fresh kept the demo's messages"
        assert demo.keyring_password() not in (None, password), "--fresh kept the old keyring"
        local = os.path.join(demo.dir, "data", "vantery", "localdata")
        assert not os.path.exists(local) or not os.listdir(local), "--fresh kept the local copy"
        fresh.shot("3_fresh")
        fresh.quit()
        print("run.sh kept the queued message across runs; --fresh started clean")
        return 0
    except Exception:
        traceback.print_exc()
        for kept in ("state.json", "server.log"):
            if os.path.exists(os.path.join(demo.dir, kept)):
                shutil.copy(os.path.join(demo.dir, kept), os.path.join(out, "demo_keeps_" + kept))
        for r in runs:
            if r.proc.poll() is None:
                try:
                    r.shot("failed")
                except Exception:
                    pass
        return 1
    finally:
        for r in runs:
            r.stop()
        # A stand-in a failed run left behind (its script is gone).
        try:
            with open(os.path.join(demo.dir, "server.pid")) as f:
                pid = int(f.read().strip())
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == os.path.basename(server)[:15]:
                    os.kill(pid, signal.SIGTERM)
        except (OSError, ValueError):
            pass
        display.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
