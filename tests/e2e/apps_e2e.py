#!/usr/bin/env python3
"""Ada makes a bot app and Ben's mention reaches its webhook: two real `vantery` processes against
the standalone stand-in with the demo world. The stand-in is started with its test switches: it
trusts this test's certificate authority and lets a webhook reach a receiver on this machine.
The receiver is an HTTPS server on port 443 of a loopback address of its own (127.x.y.z), so that
two runs on one machine do not take each other's port.

1. Ada (an owner) sets up an authenticator (on the side, as on another device); both sign in.
2. Ada: Settings -> search "Apps" -> the Apps page asks for her two-factor code once.
3. She creates "Deploy bot" (it posts, hears its mentions: the dialog's defaults). Its token and
   signing secret are shown once; she copies the secret.
4. On the app's page she sets the webhook URL to the receiver and verifies it: the receiver
   answers the signed check's challenge.
5. In #releases' details she adds the app.
   As the app's own program would, the test calls the app API with the token Ada was shown: it
   posts in #releases (Ben sees the message come in), is refused in #war-room (the app is not
   there) and with a token that was never made.
6. Ben mentions "@Deploy" in #releases: the receiver gets "app.mentioned", signed with the secret
   Ada copied; Ada's delivery log shows it delivered, and the app's API call log shows the post and
   the refusal (a token no app has is logged under none).
7. The receiver answers 500: Ben's next mention fails three times; the log's "Failed" filter shows
   it with "Send again", which puts it back as waiting, "not tried yet".
8. In the private #war-room, Release bot waits to read the messages (the demo world's ask): Ada
   allows it in the channel's details and the stand-in lists the ask no more.
9. Ben renames himself "Deploy-Bot": Ada's Apps page warns that the two names look alike.

While the token and secret are shown (step 3) the keyboard goes to the bare screen: the app is
not in front, so the values are covered until it is again.

Where the controls are comes from the apps' traces (VANTERY_PROJECTS_TRACE).

    apps_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import base64
import errno
import hashlib
import hmac
import http.server
import json
import os
import random
import re
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import click_word_in  # noqa: E402
from projects_e2e import Keys, centre, keep_traces, open_channel  # noqa: E402
from settings_e2e import SETTINGS_SEARCH  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for, write_picture  # noqa: E402
from work_item_e2e import ADA, BEN, CHANNELS_RAIL, PATIENCE  # noqa: E402

RELEASES = "cccccccc-cccc-4ccc-8ccc-000000000003"
WAR_ROOM = "cccccccc-cccc-4ccc-8ccc-000000000007"
RELEASE_BOT = "eeeeeeee-eeee-4eee-8eee-000000000001"
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
WINDOW_HEIGHT = 800
# The close button of a channel's details panel in a window of SIZE.
DETAILS_CLOSE = (1259, 123)


class Receiver:
    """The app's server: answers the signed check, records every event, or fails on purpose."""

    def __init__(self, home):
        self.cert = os.path.join(home, "receiver.pem")
        key = os.path.join(home, "receiver.key")
        self.events, self.status, self.lock = [], 200, threading.Lock()
        self.server = self.listen()
        self.address = self.server.server_address[0]
        self.hook = "https://%s/hooks/vantery" % self.address
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "2", "-subj", "/CN=" + self.address, "-addext", "subjectAltName=IP:" + self.address],
                       check=True, capture_output=True)
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):  # noqa: N802 - the server's name for it
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with receiver.lock:
                    receiver.events.append({"headers": dict(self.headers), "body": body})
                    status = receiver.status
                payload = json.loads(body or b"{}")
                answer = b"{}"
                if payload.get("type") == "url_verification":
                    status, answer = 200, json.dumps({"challenge": payload.get("challenge")}).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server.RequestHandlerClass = Handler
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @staticmethod
    def listen():
        """A server on port 443 (the only port a webhook may use) of a loopback address no other
        run holds: all of 127/8 is this machine's."""
        for _ in range(50):
            address = "127.%d.%d.%d" % (random.randint(0, 255), random.randint(0, 255), random.randint(2, 254))
            try:
                return http.server.ThreadingHTTPServer((address, 443), http.server.BaseHTTPRequestHandler)
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
        raise AssertionError("no loopback address had port 443 free")

    def of_type(self, kind):
        with self.lock:
            return [e for e in self.events if json.loads(e["body"] or b"{}").get("type") == kind]

    def stop(self):
        self.server.shutdown()


def totp(secret, at=None):
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    counter = int((at or time.time()) // 30)
    digest = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000)


def code_to_type(secret):
    """The code a person types from the authenticator: one with 20 s or more of its 30 s step
    left, as one waits for the next code when the shown one is about to run out. A code typed
    in its last seconds reached the stand-in, on a busy machine, after the step it may be late
    by (one), and the app rightly refused it."""
    wait_for(lambda: time.time() % 30 < 10, 31, "an authenticator code with time left")
    return totp(secret)


def set_up_authenticator(backend, who):
    """Enrols and verifies a TOTP factor for `who` outside the app; its secret."""
    backend.sign_in(who)
    factor = backend.call("/auth/v1/factors", {"factor_type": "totp"})
    challenge = backend.call("/auth/v1/factors/%s/challenge" % factor["id"], {})
    backend.call("/auth/v1/factors/%s/verify" % factor["id"],
                 {"challenge_id": challenge["id"], "code": totp(factor["totp"]["secret"])})
    return factor["totp"]["secret"]


def signed_by(event, secret):
    parts = dict(p.split("=", 1) for p in event["headers"].get("X-Vantery-Signature", "").split(",") if "=" in p)
    stamp = parts.get("t", "")
    want = hmac.new(secret.encode(), stamp.encode() + b"." + event["body"], hashlib.sha256).hexdigest()
    return any(hmac.compare_digest(v, want) for k, v in
               (p.split("=", 1) for p in event["headers"].get("X-Vantery-Signature", "").split(",") if "=" in p)
               if k == "v1")


def app_api(backend, token, channel, text):
    """(status, error code or None) of a post through the app API, as the app's own program makes it."""
    request = urllib.request.Request(backend.url + "/functions/v1/app-api",
                                     data=json.dumps({"method": "messages.post", "channel_id": channel,
                                                      "text": text}).encode(),
                                     headers={"apikey": chat.ANON_KEY, "Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, (json.loads(reply.read() or b"{}").get("error") or {}).get("code")
    except urllib.error.HTTPError as refused:
        return refused.code, (json.loads(refused.read() or b"{}").get("error") or {}).get("code")


def apps_keys(app, since=0, what="apps"):
    return app.keys.latest(what, since) or {}


def key_of(app, name, since=0, what="apps", enabled=None):
    found = {}

    def shown():
        entry = apps_keys(app, since, what).get(name)
        if entry and entry[3] > 0 and (enabled is None or entry[4] == enabled):
            found["rect"] = entry
            return True
        return False

    wait_for(shown, PATIENCE, "%s at %s" % (name, app.name))
    return found["rect"]


def reach(app, name, since=0, what="apps"):
    """Scrolls the page (or the details) until `name` lies inside the window; its traced entry."""
    entry = key_of(app, name, since, what)
    for _ in range(80):
        keys = apps_keys(app, since, what)
        entry = keys.get(name, entry)
        # The app's window is shorter than the display: its bottom edge is above the screen's.
        area = (what == "apps" and keys.get("apps-scroll")) or [0, 100, SIZE[0], WINDOW_HEIGHT - 140]
        top, bottom = max(area[1], 40), min(area[1] + area[3], WINDOW_HEIGHT - 10)
        if entry[1] >= top and entry[1] + entry[3] <= bottom:
            return entry
        scrolled = chat.now_ms()
        app.click(entry[0] + 4 if what != "apps" or "apps-scroll" not in keys else area[0] + 8,
                  (top + bottom) // 2, 5 if entry[1] + entry[3] > bottom else 4)
        try:
            wait_for(lambda: app.keys.latest(what, scrolled), 3, "the trace after a scroll")
        except AssertionError:
            pass
    raise AssertionError("%s never came into view at %s" % (name, app.name))


def press(app, name, since=0, what="apps"):
    reach(app, name, since, what)
    app.click(*centre(key_of(app, name, 0, what, enabled=True)))


def clipboard(app):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=app.display.env(), capture_output=True,
                          text=True, timeout=10).stdout


def focused_window(app):
    return subprocess.run(["xdotool", "getwindowfocus"], env=app.display.env(), capture_output=True, text=True,
                          timeout=10).stdout.strip()


def root_window(app):
    info = subprocess.run(["xwininfo", "-root"], env=app.display.env(), capture_output=True, text=True, timeout=10).stdout
    return re.search(r"Window id: (0x[0-9a-fA-F]+)", info).group(1)


def app_keys_after(app, since):
    return app.keys.latest("apps-secrets", since) is not None


def covered(app, since):
    keys = app.keys.latest("apps-secrets", since)
    return keys is not None and bool((keys.get("apps-secrets-cover") or [0, 0, 0, 0])[3] > 0)


def dialog_shot(app, title_part, step):
    """The dialog window whose title holds `title_part`, read on its own: a capture of the whole
    screen shows a dialog black without a compositing manager."""
    path = os.path.join(app.out, "apps_%s_%s.png" % (step, app.name))

    def taken():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_part], env=app.display.env(),
                               capture_output=True, text=True).stdout.split()
        if not found:
            return False
        xwd = subprocess.run(["xwd", "-id", found[-1], "-silent"], env=app.display.env(), check=True,
                             capture_output=True).stdout
        write_picture(xwd, path)
        return True
    wait_for(readable(taken), PATIENCE, "a picture of the dialog " + title_part)


def open_apps_settings(app):
    wait_for(readable(app.display.settled), PATIENCE, "the shell to settle")

    def open_settings():
        # A dialog or a panel may hold the keyboard: close it, then ask for the settings.
        app.escape()
        app.xdo("key", "ctrl+comma")
    retrying(open_settings, readable(lambda: app.word_at("profile", (72, 100, 380, 220)) is not None), "the settings",
             PATIENCE, every=10)
    wait_for(readable(app.display.settled), PATIENCE, "the settings to settle")
    app.click(*SETTINGS_SEARCH)
    app.type("Apps")
    wait_for(readable(app.display.settled), PATIENCE, "the search results")
    click_word_in(app, "apps_search", "Apps", (72, 100, 300, SIZE[1] - 148))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-apps-")
    receiver = Receiver(home)
    backend = Backend(server_bin, home, args=["--webhook-ca", receiver.cert, "--loopback-webhooks", "on"])
    apps = []
    App.prefix = "apps"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.extend([ada, ben])
        for app in apps:
            app.keys = Keys(app)
            app.display.dark = False  # for the OCR of the settings search
            app.sign_in()
        # 1. Ada's authenticator, set up beside the running app (her session there stays at aal1).
        secret = set_up_authenticator(backend, ADA)
        open_channel(ben, "releases")

        # 2. The Apps page asks for the second factor; her code opens it.
        open_apps_settings(ada)
        since = chat.now_ms()
        press(ada, "apps-step-up-start")
        code = key_of(ada, "mfa-code", since, "apps-dialog")
        ada.click(*centre(code))
        ada.type(code_to_type(secret))
        create = key_of(ada, "apps-create", chat.now_ms() - 1000, enabled=True)
        ada.shot("2_apps")

        # 3. "Deploy bot" with the dialog's defaults; its token and secret are shown once.
        since = chat.now_ms()
        ada.click(*centre(create))
        ada.click(*centre(key_of(ada, "apps-create-name", since, "apps-create")))
        ada.type("Deploy bot")
        ada.shot("3_create")
        press(ada, "apps-create-submit", since, "apps-create")
        shown = key_of(ada, "apps-shown-secret", since, "apps-secrets")
        app_token = key_of(ada, "apps-shown-token", since, "apps-secrets")[5]
        assert app_token.startswith("vta_")
        assert shown[5].startswith("vts_"), "the signing secret is shown: %r" % shown
        # Out of front (the keyboard on the bare screen), the values are covered; back, shown again.
        front = focused_window(ada)
        away = chat.now_ms()
        ada.xdo("windowfocus", root_window(ada))
        wait_for(lambda: covered(ada, away), PATIENCE, "the shown values covered while the app is not in front")
        ada.shot("3_covered")
        back = chat.now_ms()
        ada.xdo("windowfocus", front)
        wait_for(lambda: app_keys_after(ada, back) and not covered(ada, back), PATIENCE, "the values shown again")
        press(ada, "apps-copy-secret", since, "apps-secrets")
        wait_for(lambda: clipboard(ada).startswith("vts_"), 30, "the secret on Ada's clipboard")
        signing = clipboard(ada).strip()
        ada.shot("3_secrets")
        done = chat.now_ms()
        press(ada, "apps-secrets-done", since, "apps-secrets")
        rows = backend.call("/rest/v1/apps?select=id,name&name=eq.Deploy%20bot")
        assert len(rows) == 1, rows
        app_id = rows[0]["id"]
        # The values left the server once: the overview never carries them.
        backend.sign_in(ADA)

        # 4. The webhook URL, verified against the receiver.
        since = done
        url = reach(ada, "app-webhook-url", since)
        ada.click(*centre(url))
        ada.type(receiver.hook)
        press(ada, "app-verify", chat.now_ms())
        key_of(ada, "app-verify-ok", since)
        check = receiver.of_type("url_verification")
        assert check and signed_by(check[-1], signing), "the check is signed with the secret Ada was shown"
        ada.shot("4_verified")

        # 5. #releases' details: add the app.
        open_channel(ada, "releases", rail=CHANNELS_RAIL)
        since = chat.now_ms()
        ada.click(*centre(projects.menu_entry(ada, "channel-menu-details")))
        # The details fill in as they load (the members above the apps): press once they settled,
        # again if a loaded machine lost the click.
        wait_for(readable(ada.display.settled), PATIENCE, "the details to settle")
        pressed = chat.now_ms()
        retrying(lambda: press(ada, "channel-apps-add", since, "channel-apps"),
                 lambda: ada.keys.latest("apps-dialog", pressed) is not None, "the add dialog", PATIENCE, every=15)
        # Each choice is a row: the app's picture, its name with the badge, what it does.
        choice = key_of(ada, "apps-add-choice-" + app_id, since, "apps-dialog")
        inside = lambda r: (choice[0] <= r[0] and r[0] + r[2] <= choice[0] + choice[2]
                            and choice[1] <= r[1] and r[1] + r[3] <= choice[1] + choice[3])
        avatar = key_of(ada, "app-avatar-" + app_id, since, "apps-dialog")
        about = key_of(ada, "apps-add-choice-text-" + app_id, since, "apps-dialog")
        assert inside(avatar) and inside(about) and avatar[0] < about[0], (choice, avatar, about)
        # The badge is keyed alike in every row: the trace keeps one of them.
        assert "app-badge" in apps_keys(ada, since, "apps-dialog"), "the choices' badges"
        dialog_shot(ada, "Add an app to", "5_add_dialog")
        picked = chat.now_ms()
        press(ada, "apps-add-choice-" + app_id, since, "apps-dialog")
        # The confirmation shows the app's picture beside its question.
        key_of(ada, "app-avatar-" + app_id, picked, "apps-dialog")
        dialog_shot(ada, "Add Deploy bot to", "5_add_confirm")
        press(ada, "apps-add-ok", picked, "apps-dialog")
        wait_for(lambda: backend.call("/rest/v1/app_channel_members?select=app_id&conversation_id=eq." + RELEASES
                                      + "&app_id=eq." + app_id), PATIENCE, "the app in #releases at the stand-in")
        key_of(ada, "channel-app-" + app_id, since, "channel-apps")
        # The row says who added it.
        wait_for(lambda: apps_keys(ada, since, "channel-apps").get("channel-app-added-" + app_id, [""] * 6)[5]
                 .replace("\u2068", "").replace("\u2069", "").startswith("Added by Ada on "), PATIENCE,
                 "who added the app in its row")
        ada.shot("5_added")
        # The app's program calls the API with its token: a post where it is, a refusal where not.
        assert app_api(backend, app_token, RELEASES, "Deploy is on its way") == (200, None)
        assert app_api(backend, app_token, WAR_ROOM, "Deploy is on its way") == (403, "not_in_channel")
        assert app_api(backend, "vta_never-made", RELEASES, "Deploy is on its way") == (401, "invalid_token")
        wait_for(lambda: any(line["body"] == "Deploy is on its way" for line in ben.trace.lines()), PATIENCE,
                 "the app's message in Ben's #releases")

        # 6. Ben's mention reaches the receiver, signed; the log shows it delivered.
        wait_for(lambda: ben.trace.field("main"), 30, "Ben's composer")
        ben.send(["", ("pick", "@Deploy"), " ship it"])
        wait_for(lambda: receiver.of_type("app.mentioned"), PATIENCE, "the mention at the receiver")
        mention = receiver.of_type("app.mentioned")[0]
        assert signed_by(mention, signing), "the event's signature checks out with the secret"
        assert json.loads(mention["body"])["data"]["conversation_id"] == RELEASES
        # The details panel keeps the keyboard: close it (its × at the panel's top right) first.
        ada.click(DETAILS_CLOSE[0], DETAILS_CLOSE[1])
        wait_for(readable(ada.display.settled), PATIENCE, "the details to close")
        # Taken before the page opens: a page traced before the mark would never be found.
        since = chat.now_ms()
        open_apps_settings(ada)
        press(ada, "apps-row-" + app_id, since)
        press(ada, "app-deliveries-refresh", chat.now_ms())

        def delivered():
            return any(k.startswith("app-delivery-state-") and "Delivered" in v[5] for k, v in apps_keys(ada).items())
        retrying(lambda: press(ada, "app-deliveries-refresh"), delivered, "the delivered mention in Ada's log", PATIENCE, every=10)
        ada.shot("6_delivered")

        def logged():
            states = [v[5] for k, v in apps_keys(ada).items() if k.startswith("app-call-state-")]
            return len(states) == 2 and any("status 200" in t and "#releases" in t for t in states) \
                and any("status 403" in t and "not_in_channel" in t and "#war-room" in t for t in states)
        retrying(lambda: press(ada, "app-calls-refresh"), logged, "the app's two calls in its API call log", PATIENCE,
                 every=10)
        reach(ada, [k for k in apps_keys(ada) if k.startswith("app-call-state-")][0])
        ada.shot("6_calls")

        # 7. The receiver fails: the next mention ends "dead", and Send again puts it back.
        with receiver.lock:
            receiver.status = 500
        before = len(receiver.of_type("app.mentioned"))
        ben.send(["", ("pick", "@Deploy"), " again"])
        wait_for(lambda: len(receiver.of_type("app.mentioned")) >= before + 3, PATIENCE, "three tries at the receiver")
        since = chat.now_ms()
        press(ada, "app-deliveries-filter-dead")

        def failed():
            keys = apps_keys(ada)
            return [k for k in keys if k.startswith("app-delivery-resend-")]
        retrying(lambda: press(ada, "app-deliveries-filter-dead"), failed, "the failed mention with Send again", PATIENCE,
                 every=10)
        resend = failed()[0]
        event_id = resend[len("app-delivery-resend-"):]
        assert "Failed" in apps_keys(ada)["app-delivery-state-" + event_id][5]
        ada.shot("7_failed")
        since = chat.now_ms()
        press(ada, resend, 0)
        wait_for(lambda: "not tried yet" in (apps_keys(ada, since).get("app-delivery-state-" + event_id) or [""] * 6)[5],
                 PATIENCE, "the event waiting again")
        ada.shot("7_resent")

        # 8. The demo world's ask in the private #war-room: Ada allows it from the channel's details.
        ada.escape()
        open_channel(ada, "war-room", rail=CHANNELS_RAIL)
        since = chat.now_ms()
        ada.click(*centre(projects.menu_entry(ada, "channel-menu-details")))
        key_of(ada, "channel-app-access-" + RELEASE_BOT, since, "channel-apps")
        wait_for(readable(ada.display.settled), PATIENCE, "the details to settle")
        ada.shot("8_ask")
        pressed = chat.now_ms()
        press(ada, "channel-app-access-allow-" + RELEASE_BOT, since, "channel-apps")

        def asks():
            return [r for r in backend.call("/rest/v1/rpc/app_access_requests", {"p_org": ORG})
                    if r["conversation_id"] == WAR_ROOM]
        wait_for(lambda: not asks(), PATIENCE, "the ask answered at the stand-in")
        wait_for(lambda: ada.keys.latest("channel-apps", pressed) is not None
                 and "channel-app-access-" + RELEASE_BOT not in ada.keys.latest("channel-apps", pressed),
                 PATIENCE, "the ask gone from the channel's apps")
        ada.shot("8_allowed")

        # 9. Ben takes a name that reads like the app's: Ada's Apps page warns about the two.
        status, _ = backend.attempt(BEN, "PATCH", "/rest/v1/profiles?id=eq." + BEN[2], {"display_name": "Deploy-Bot"})
        assert status in (200, 204), status
        ada.click(DETAILS_CLOSE[0], DETAILS_CLOSE[1])
        wait_for(readable(ada.display.settled), PATIENCE, "the details to close")
        since = chat.now_ms()
        open_apps_settings(ada)
        key_of(ada, "apps-name-warning", since)
        ada.shot("9_name_warning")

        # 10. Deleting the app asks as a danger dialog: Enter is Cancel, and only Delete deletes.
        since = chat.now_ms()
        press(ada, "apps-row-" + app_id)
        key_of(ada, "app-delete", since)
        wait_for(readable(ada.display.settled), PATIENCE, "the app's details to settle")
        asked = chat.now_ms()
        # A press that lands while the loaded machine still lays the details out can be lost.
        retrying(lambda: press(ada, "app-delete", since),
                 lambda: "apps-delete-confirm" in apps_keys(ada, asked, "apps-dialog"),
                 "the delete confirmation at ada", PATIENCE, every=15)
        key_of(ada, "apps-delete-confirm", asked, "apps-dialog")
        dialog_shot(ada, "Delete", "10_delete_confirm")
        def delete_dialog():
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Delete"],
                                  env=ada.display.env(), capture_output=True, text=True)
            return done.stdout.split()
        wait_for(delete_dialog, PATIENCE, "the delete dialog's window")
        ada.xdo("key", "Return")
        wait_for(lambda: not delete_dialog(), PATIENCE, "the dialog closed by Enter")
        assert not backend.call("/rest/v1/apps?select=id,deleted_at&id=eq." + app_id)[0].get("deleted_at"), \
            "Enter deleted the app"
        asked = chat.now_ms()
        press(ada, "app-delete", since)
        press(ada, "apps-confirm-ok", asked, "apps-dialog")
        typed = []

        def deleted():
            # A second step may be asked first: the code from her authenticator.
            code = apps_keys(ada, asked, "apps-dialog").get("mfa-code")
            if code and not typed:
                typed.append(True)
                ada.click(*centre(code))
                ada.type(code_to_type(secret))
            rows = backend.call("/rest/v1/apps?select=id,deleted_at&id=eq." + app_id)
            return not rows or rows[0].get("deleted_at")
        wait_for(deleted, PATIENCE, "the app deleted at the stand-in")
        print("apps journey: ok")
    except BaseException:
        shoot_failed(apps)
        keep_traces(apps, out, "apps")
        raise
    finally:
        stop_all(apps, backend, home)
        receiver.stop()


if __name__ == "__main__":
    run()
