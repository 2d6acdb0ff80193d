#!/usr/bin/env python3
"""Ada's desktop keeps her privacy and tells the truth while it comes, goes and comes late: the
real `vantery` under Xvfb (openbox) in a private session bus whose desktop services are the
recording stand-in (test_programs/fake_desktop_services.cpp), started once for the whole session.
Ada chose "Sender only" for previews on another device; Ben writes through the stand-in backend.

1. The notification server is not there yet and the stand-in refuses the preview setting's read.
   The app starts, the panel comes, Ada signs in; then the server comes. Ben rings: the ring's
   notification (to the server that came after sign-in) shows the most private form, the app's
   own "Vantery notification", since the setting is not known; Ben hangs up and "Missed call"
   takes its place. His DM shows "Vantery notification" / "New message" too.
2. The stand-in answers again: the read is tried again by itself and the next DM shows "Sender
   only". Ada picks "Nothing identifying" on her phone: followed at once, without a restart; then
   "Show everything". A read made as her window comes back is answered 8 s late, after her
   phone's "Nothing identifying" was read: the older answer does not undo it. Ben renames himself "Vantery", then alike in Cyrillic, Greek and Cherokee
   letters, then backwards behind a right-to-left override: his DM reads "… (member)", never the
   app's own summary, and none of his direction controls reaches the server (every kind of
   notification and the banner: desktop_names_e2e.py).
3. The server does not render markup: the body is sent as written, not as entities. One that
   does not say what it supports is sent escaped text.
4. The server refuses one notification: the next one reaches it again.
5. She reads up to the first of two DMs on her phone: that one's notification goes, the second's
   stays.
6. The server starts again and numbers from 1: reading the DM on her phone closes none of the
   new server's notifications, and a click on another program's notification with an id the old
   server gave hers does not open the app. A notification the server names only after its message
   was read on her phone goes at once; one whose message Ben deletes goes too.
7. Killed with a notification open; started again with the server out of reach: the tray keeps
   her badge total, never "signed out", and once the server is back her status is read again
   (the menu's choice). She reads it on her phone: it goes.
8. A dock comes after the app: it is sent the count, and its Query is answered.
9. The desktop entry the app wrote passes desktop-file-validate, and `vantery` is found in the
   user's hicolor theme beside it. Her DM on screen, she leaves her desk: Ben's message notifies
   and stays unread; she moves the pointer and it is read, its notification gone. She sets up
   two-factor in the settings: a drag, a triple click or Ctrl+C over its key or its recovery
   codes leaves the X selection and the clipboard as they were; the key's copy button copies it.
   She picks Español: the tray's menu and its tooltip are Spanish at once, nothing left in English.
10. She signs out: the notification of a DM that came before goes with the account, and so does
   one the server names only after the sign-out and her next sign-in (with her second factor).
   Harbour now requires two-factor sign-in: with her password alone the app asks for her code
   and reads, keeps and shows nothing of Harbour's, and a password-only session of hers can
   neither add nor remove a factor; her code opens Harbour.
11. The panel leaves: the window closes for good, and the app with it.

    desktop_privacy_e2e.py VANTERY STAND_IN_SERVER FAKE_DESKTOP_SERVICES OUT_DIR
"""

import configparser
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import urllib.error
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from desktop_e2e import (ADA, BEN, DM, GENERAL, ORG_ID, PATIENCE, corner_of, kept_by_app, moves_pointer,  # noqa: E402
                         notifications_for, report_failure)
import desktop_e2e  # noqa: E402
from desktop_return_e2e import ReturningApp, open_session, shut_down  # noqa: E402
from sign_in_e2e import (SETTINGS_ACCOUNT, SIGN_OUT_ROW, SIZE, click_into, login_screen_shown,  # noqa: E402
                         retrying, shell_shown, wait_for)
from apps_e2e import code_to_type, totp  # noqa: E402
from conversation_e2e import readable  # noqa: E402
from settings_e2e import SETTINGS_SEARCH, click_in_window  # noqa: E402
from hostile_rows_e2e import raw_row  # noqa: E402

for program in ("openbox", "desktop-file-validate", "xclip", "tesseract"):
    if shutil.which(program) is None:
        sys.exit("desktop_privacy_e2e.py: not installed: %s; scripts/install-deps.sh installs it" % program)

BASE_SEED = desktop_e2e.seed
SETTINGS = "/rest/v1/user_settings"
# The summary of the app's own notifications: one no member's name comes out as.
APP_SUMMARY = "Vantery notification"


class PrivacyApp(ReturningApp):
    # Its log and screenshots of its own: the return journey, which may run beside it, has an
    # Ada too, and a log read for what the app said would be the other run's.
    prefix = "privacy"


def seed():
    data = BASE_SEED()
    data["tables"]["user_settings"] = [{"user_id": ADA[2], "push_preview": "sender"}]
    return data


def shown_after(desktop, seen, holds, what):
    """The first of the app's notifications after `seen` that satisfies `holds`."""
    wait_for(lambda: any(holds(n) for n in notifications_for(desktop, seen)), PATIENCE, what)
    return next(n for n in notifications_for(desktop, seen) if holds(n))


def until_shown(ada, desktop, backend, body, holds, what):
    """Ben writes `body` (again, numbered, until a notification of one satisfies `holds`): the
    app follows a setting on its own time, and each message is one try. The notification."""
    found = {}

    def attempt():
        seen = len(desktop.events("notify"))
        text = "%s %d" % (body, attempt.count)
        attempt.count += 1
        backend.send_dm(text)
        wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "a notification of " + text)
        note = notifications_for(desktop, seen)[-1]
        if holds(note):
            found["note"] = note
            return True
        return False

    attempt.count = 1
    wait_for(attempt, PATIENCE, what)
    return found["note"]


DIRECTION_CONTROLS = "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
# A name of nothing but a right-to-left override: the service refuses it, an older one kept it.
INVISIBLE = "\u202e"
BEN_MEMBERSHIP = str(uuid.uuid5(uuid.NAMESPACE_URL, "desk/member/1"))


def ben_named(backend, name):
    """Ben's name in Harbour becomes `name`: his profile's, or for a name that shows nothing his
    membership's, which the service refuses and an older service's row still holds."""
    backend.sign_in(BEN)
    if name == INVISIBLE:
        status, _ = backend.attempt(BEN, "PATCH", "/rest/v1/org_members?org_id=eq.%s&user_id=eq.%s" % (ORG_ID, BEN[2]),
                                    {"display_name": name})
        assert status == 400, "a name of only direction controls taken: %r" % status
        raw_row(backend, "org_members", {"id": BEN_MEMBERSHIP, "display_name": name})
        return
    raw_row(backend, "org_members", {"id": BEN_MEMBERSHIP, "display_name": None})
    backend.call("/rest/v1/profiles?id=eq." + BEN[2], {"display_name": name}, method="PATCH")


def require_two_factor(backend, secret):
    """Harbour requires two-factor sign-in, set by Ada with her code: her verified factor's id."""
    backend.sign_in(ADA)
    factor = next(f["id"] for f in backend.call("/auth/v1/user")["factors"] if f["status"] == "verified")
    challenge = backend.call("/auth/v1/factors/%s/challenge" % factor, {})
    backend.token = backend.call("/auth/v1/factors/%s/verify" % factor,
                                 {"challenge_id": challenge["id"], "code": totp(secret)})["access_token"]
    backend.call("/rest/v1/rpc/set_org_two_factor_required", {"p_org_id": ORG_ID, "p_required": True})
    return factor


def as_session(backend, token, method, path, body=None):
    """(status, answer text) of a request made with `token`, outside any app."""
    headers = {"apikey": chat.ANON_KEY, "Authorization": "Bearer " + token, "Content-Type": "application/json"}
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(backend.url + path, data=data, headers=headers, method=method)
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read().decode()


def password_only_reaches_nothing(ada, backend, factor, org_copy, asked):
    """Ada's app asks for her code. Until it has it: no channel or message of Harbour's is on her
    screen or her device; the app opened no socket and fetched no file; each read it made, asked
    again by a password-only session of hers, answers nothing of Harbour's (its name, a channel, a
    message); and that session neither adds nor removes a factor."""
    wait_for(ada.display.settled, PATIENCE, "the two-factor step to settle")
    ada.shot("5_two_factor_required")
    made = backend.requests(asked)
    print("before the code the app asked: %r" % [r[1:] for r in made])
    assert not [r for r in made if r[2].startswith(("/realtime/", "/storage/", "/functions/"))], made
    password_only = backend.call("/auth/v1/token?grant_type=password", {"email": ADA[0], "password": ADA[1]})["access_token"]
    harbours = ("Harbour", GENERAL, DM, '"general"')
    for method, path in sorted({(r[1], r[2]) for r in made if r[2].startswith("/rest/v1/") and r[1] in ("GET", "POST")}):
        status, answer = as_session(backend, password_only, method, path, {} if method == "POST" else None)
        assert not any(mark in answer for mark in harbours), "%s %s answered a password-only session %s %s" % (
            method, path, status, answer[:300])
    status, answer = as_session(backend, password_only, "POST", "/auth/v1/factors", {"factor_type": "totp"})
    assert status == 403, "a password-only session added a factor: %s %s" % (status, answer)
    status, answer = as_session(backend, password_only, "DELETE", "/auth/v1/factors/" + factor, {})
    assert status == 403, "a password-only session removed her factor: %s %s" % (status, answer)
    assert factor in [f["id"] for f in backend.call("/auth/v1/user")["factors"]], "her factor is gone"
    assert not os.path.exists(org_copy), "Harbour's copy made before the code"
    assert not shell_shown(ada.display), "Harbour's shell shown before the code"
    shown = [line for line in ada.trace.lines() if line["ms"] >= asked]
    assert not shown, "shown before the code: %r" % shown[:3]
    late = [r for r in backend.requests(asked) if r[2].startswith(("/realtime/", "/storage/", "/functions/"))]
    assert not late, "the app reached Harbour's before the code: %r" % late


def status_choice(desktop):
    """The status menu's chosen radio items, as the tray's host reads its menu."""
    toggles = desktop.ask("menu", "menu")["toggles"]
    return sorted(label for label, t in toggles.items() if t["type"] == "radio" and t["state"] == 1)


def menu_labels(desktop):
    return [label.replace("&", "") for label in desktop.ask("menu", "menu")["labels"]]


# The tray's menu in Spanish, from the text table: the status choices, a pause, the window's items.
SPANISH_MENU = {"Automático", "Disponible", "Ocupado", "Ausente", "No molestar", "Durante 30 minutos",
                "Durante 1 hora", "Durante 2 horas", "Hasta mañana por la mañana",
                "Establecer un mensaje de estado…", "Borrar estado", "Abrir Vantery", "Salir de Vantery"}
# A settings page, right of the settings' sidebar, within the window.
PAGE = (380, 48, 860, 800)


def in_window(app, box):
    corner = corner_of(app)
    x, y, w, h = box
    return corner["X"] + x, corner["Y"] + y, w, h


def find_word(app, word, box, what):
    """The screen place of `word` read in `box` of the window, once it shows."""
    spot = [None]

    def seen():
        spot[0] = app.word_at(word, in_window(app, box))
        return spot[0] is not None
    wait_for(readable(seen), PATIENCE, what)
    return spot[0]


def click_word(app, word, box, what):
    app.click(*find_word(app, word, box, what))


def open_settings_search(app, query, word, what):
    """The settings, `query` typed in their search, and the result reading `word` opened."""
    app.xdo("windowactivate", "--sync", app.main_window())
    app.escape()
    app.xdo("key", "ctrl+comma")
    wait_for(readable(app.display.settled), PATIENCE, "the settings")
    corner = corner_of(app)
    app.click(corner["X"] + SETTINGS_SEARCH[0], corner["Y"] + SETTINGS_SEARCH[1])
    app.xdo("key", "ctrl+a")
    app.type(query)
    wait_for(readable(app.display.settled), PATIENCE, "the settings' search results")
    click_word(app, word, (72, 100, 300, corner["HEIGHT"] - 148), what)
    wait_for(readable(app.display.settled), PATIENCE, what + " to settle")


def own_selection(app, which, text):
    """`text` owned as the X selection `which` ("primary" or "clipboard") by xclip, which stays
    until another program takes the selection."""
    proc = subprocess.Popen(["xclip", "-i", "-selection", which], env=app.display.env(), stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.communicate(text.encode(), timeout=30)


def selections(app):
    """The texts of the primary selection and the clipboard, as a paste would take them."""
    def read(which):
        done = subprocess.run(["xclip", "-o", "-selection", which], env=app.display.env(), capture_output=True,
                              timeout=30)
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None
    return read("primary"), read("clipboard")


def try_to_select(app, x, y, width):
    """A drag along a line from (x, y), then a triple click in its middle, then Ctrl+C."""
    app.xdo("mousemove", x, y, "mousedown", "1", "mousemove", x + width // 2, y, "mousemove", x + width, y,
            "mouseup", "1")
    app.xdo("mousemove", x + width // 2, y, "click", "--repeat", "3", "--delay", "80", "1")
    app.xdo("key", "ctrl+c")


def closed_ids(desktop, since, server):
    return [e["id"] for e in desktop.events("close")[since:] if e.get("server", 1) == server]


class XScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]


def system_idle_ms(display_name):
    """How long the X server of `display_name` has seen no input: what the app reads too."""
    x11 = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XScreenSaverInfo)]
    display = x11.XOpenDisplay(display_name.encode())
    assert display, "no X display " + display_name
    try:
        info = XScreenSaverInfo()
        assert xss.XScreenSaverQueryInfo(display, x11.XDefaultRootWindow(display), ctypes.byref(info))
        return info.idle
    finally:
        x11.XCloseDisplay(display)


def theme_lookup(data_home, name):
    """The icon theme's lookup of `name` in hicolor under `data_home`: the folders the system's
    hicolor index lists, then the scalable one. The file found, or None."""
    index = configparser.ConfigParser(interpolation=None)
    index.read("/usr/share/icons/hicolor/index.theme")
    folders = [d.strip() for d in index.get("Icon Theme", "Directories", fallback="").split(",") if d.strip()]
    for folder in folders:
        for ext in ("png", "svg"):
            path = os.path.join(data_home, "icons", "hicolor", folder, name + "." + ext)
            if os.path.exists(path):
                return path
    return None


def run():
    vantery, server_bin, services, out = sys.argv[1:5]
    home, backend, desktop, session = open_session(server_bin, services, out, "privacy", seed)
    apps = []
    try:
        # 1. No notification server yet, the setting's read refused, the panel after the app.
        assert desktop.ask("notifications off", "notifications")["done"]
        backend.fault(method="GET", path=SETTINGS, status=503, times=1000)
        # Ada's app reaches the server through a relay that can cut it off (7b.).
        relay = chat.Relay(backend.port)
        ada = PrivacyApp("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home, session=session)
        apps.append(ada)
        ada.display.dark = False
        wait_for(ada.running(lambda: ada.windows()), PATIENCE, "Ada's window")
        desktop.command("tray-host")
        wait_for(ada.running(lambda: desktop.events("item")), PATIENCE, "the tray item")
        ada.sign_in()
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the signed-in tray")
        wait_for(lambda: backend.requests(0, "GET", SETTINGS), PATIENCE, "the preview setting's read")
        assert desktop.ask("notifications on", "notifications")["done"]

        seen = len(desktop.events("notify"))
        backend.sign_in(BEN)
        ring = backend.call("/rest/v1/rpc/start_call", {"p_conversation_id": DM, "p_with_video": False})
        call_id = ring if isinstance(ring, str) else (ring or {}).get("id") or (ring or {}).get("call_id")
        assert call_id, ring
        rung = shown_after(desktop, seen, lambda n: n["body"] == "Incoming call", "the ring's notification")
        print("ring notification:", json.dumps(rung))
        assert rung["summary"] == APP_SUMMARY, rung
        backend.sign_in(BEN)
        backend.call("/rest/v1/rpc/leave_call", {"p_call_id": call_id, "p_device_id": "ben-phone"})
        missed = shown_after(desktop, seen, lambda n: n["body"] == "Missed call", "the missed call in its place")
        assert missed["replaces"] == rung["id"] or missed["id"] == rung["id"], (rung, missed)
        ada.shot("1_private_until_known")

        seen = len(desktop.events("notify"))
        backend.send_dm("While the setting is unknown")
        note = shown_after(desktop, seen, lambda n: True, "the DM's notification while the setting is unknown")
        assert (note["summary"], note["body"]) == (APP_SUMMARY, "New message"), note

        # 2. The read answers again: tried again by itself; then changed on her phone.
        since = chat.now_ms()
        backend.fault(clear=True)
        wait_for(lambda: backend.requests(since, "GET", SETTINGS), PATIENCE, "the setting's read tried again")
        until_shown(ada, desktop, backend, "Known now", lambda n: n["body"] == "Sent you a message",
                    "the setting read again after the refusals")
        backend.sign_in(ADA)
        backend.call(SETTINGS + "?user_id=eq." + ADA[2], {"push_preview": "none"}, method="PATCH")
        note = until_shown(ada, desktop, backend, "From the phone", lambda n: n["summary"] == APP_SUMMARY,
                           "the phone's choice to be followed")
        assert note["body"] == "New message", note
        backend.sign_in(ADA)
        backend.call(SETTINGS + "?user_id=eq." + ADA[2], {"push_preview": "full"}, method="PATCH")
        until_shown(ada, desktop, backend, "Everything", lambda n: n["summary"] == BEN[3] + " (member)" and
                    n["body"].startswith("Everything"), "everything to be shown")

        # 2a. Two reads of the setting overlap and the older answers last: her window back from
        # the tray reads it, answered 8 s late with "Show everything"; meanwhile her phone's
        # "Nothing identifying" is read at once. The late answer does not undo her choice.
        ada.close_window()
        backend.fault(method="GET", path=SETTINGS, delay_ms=8000, times=1)
        since = chat.now_ms()
        desktop.ask("click Open Vantery", "clicked")
        wait_for(lambda: backend.requests(since, "GET", SETTINGS), PATIENCE, "the read at the front")
        backend.sign_in(ADA)
        backend.call(SETTINGS + "?user_id=eq." + ADA[2], {"push_preview": "none"}, method="PATCH")
        until_shown(ada, desktop, backend, "Before the late answer", lambda n: n["summary"] == APP_SUMMARY,
                    "the phone's choice to be followed while the older read is out")
        wait_for(lambda: backend.requests(since, "LATE", "GET " + SETTINGS), PATIENCE, "the older read's late answer")
        for body in ("After the late answer", "Still after it"):
            seen = len(desktop.events("notify"))
            backend.send_dm(body)
            note = shown_after(desktop, seen, lambda n: True, "the notification of " + body)
            assert (note["summary"], note["body"]) == (APP_SUMMARY, "New message"), note
        backend.sign_in(ADA)
        backend.call(SETTINGS + "?user_id=eq." + ADA[2], {"push_preview": "full"}, method="PATCH")
        until_shown(ada, desktop, backend, "Everything again", lambda n: n["summary"] == BEN[3] + " (member)",
                    "everything to be shown again")

        # 2b. Ben takes the app's name, in Latin, with letters of other scripts drawn alike
        # (Cyrillic, Greek, Cherokee) or stored backwards behind a right-to-left override: his
        # notification still reads as a member's, never the app's, and no direction control of
        # his reaches the desktop to turn his text round.
        for name, shown in (("Vantery", "Vantery (member)"),
                            ("V\u0430ntery notification", "V\u0430ntery notification (member)"),
                            ("V\u03b1nt\u0435ry notification", "V\u03b1nt\u0435ry notification (member)"),
                            ("\u13d9antery notification", "\u13d9antery notification (member)"),
                            ("\u202enoitacifiton yretnaV", "noitacifiton yretnaV (member)")):
            ben_named(backend, name)
            note = until_shown(ada, desktop, backend, "Not the app \u202eerutangis",
                               lambda n: n["body"].startswith("Not the app") and n["summary"] == shown,
                               "the DM of the member named like the app")
            print("member named like the app:", json.dumps(note))
            assert not any(c in note["summary"] + note["body"] for c in DIRECTION_CONTROLS), note
        ben_named(backend, BEN[3])

        # 3. What the server says it renders decides the body: one without markup is sent the text
        # as written; one that renders markup but does not say what it supports is sent escaped
        # text until it says, and Ben's link and picture are not drawn as such.
        for capabilities, markup, text, sent in (
                ("answer", "off", "<b>Ben</b> & co", "<b>Ben</b> & co"),
                ("silent", "on", "<a href=x>sign in</a> <img src=y>", "&lt;a href=x&gt;sign in&lt;/a&gt; &lt;img src=y&gt;")):
            desktop.ask("capabilities " + capabilities, "capabilities-mode")
            desktop.ask("markup " + markup, "markup")
            desktop.ask("notifications restart", "notifications")
            seen = len(desktop.events("notify"))
            backend.send_dm(text)
            note = shown_after(desktop, seen, lambda n: True, "the DM to a server whose capabilities are " + capabilities)
            assert note["body"] == sent, note
        desktop.ask("capabilities answer", "capabilities-mode")
        desktop.ask("markup off", "markup")
        desktop.ask("notifications restart", "notifications")

        # 4. One refused: the next reaches the server again.
        desktop.ask("refuse-next", "refuse-next")
        seen = len(desktop.events("notify"))
        backend.send_dm("Refused one")
        wait_for(ada.running(lambda: desktop.events("refused")), PATIENCE, "the refused notification")
        backend.send_dm("After the refusal")
        shown_after(desktop, seen, lambda n: n["body"] == "After the refusal", "the next notification")

        # 5. Read up to the first of two on her phone: only its notification goes.
        seen = len(desktop.events("notify"))
        first = backend.send_dm("First of two")
        one = shown_after(desktop, seen, lambda n: n["body"] == "First of two", "the first of two")
        second = backend.send_dm("Second of two")
        two = shown_after(desktop, seen, lambda n: n["body"] == "Second of two", "the second of two")
        closed = len(desktop.events("close"))
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/mark_read", {"p_conversation_id": DM, "p_message_id": first})
        wait_for(ada.running(lambda: one["id"] in closed_ids(desktop, closed, one["server"])), PATIENCE,
                 "the first one's notification to go")
        desktop.tooltip()  # a round through the app's event loop
        assert two["id"] not in closed_ids(desktop, closed, two["server"]), "the unread one went too"

        # 6. A new server numbering from 1: its ids are not the old server's.
        old = two["server"]
        restarted = desktop.ask("notifications restart", "notifications")["restarted"]
        others = []
        while not others or others[-1] < two["id"]:
            others.append(desktop.ask("notify-other", "other")["id"])
        closed = len(desktop.events("close"))
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/mark_read", {"p_conversation_id": DM, "p_message_id": second})
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the DM read on the phone")
        desktop.tooltip()
        assert not closed_ids(desktop, closed, restarted), "another program's notification was closed"
        ada.close_window()
        desktop.command("invoke %d" % two["id"])
        desktop.tooltip()
        desktop.tooltip()
        assert not ada.windows(), "another program's notification opened the app"
        assert old != restarted

        # 6b. A notification the server is slow to name, read on her phone meanwhile, goes the
        #     moment its id comes; one whose message Ben deletes goes with it.
        desktop.ask("hold-notify on", "hold-notify")
        seen = len(desktop.events("notify"))
        closed = len(desktop.events("close"))
        read = backend.send_dm("Held, then read")
        held = shown_after(desktop, seen, lambda n: n["body"] == "Held, then read", "the held notification's Notify")
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to count the held one")
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/mark_read", {"p_conversation_id": DM, "p_message_id": read})
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the read on her phone to reach the app")
        desktop.ask("hold-notify off", "hold-notify")
        wait_for(lambda: held["id"] in closed_ids(desktop, closed, held["server"]), PATIENCE,
                 "the notification named after its read to go at once")
        # The DM stays unread with another message: only the deletion can take the slip away.
        seen = len(desktop.events("notify"))
        backend.send_dm("Still unread")
        oops = backend.send_dm("oops my password is hunter2")
        unread = shown_after(desktop, seen, lambda n: n["body"] == "Still unread", "the notification of the unread one")
        deleted = shown_after(desktop, seen, lambda n: n["body"].startswith("oops"), "the notification of Ben's slip")
        backend.sign_in(BEN)
        backend.call("/rest/v1/rpc/delete_message", {"p_message_id": oops})
        wait_for(lambda: deleted["id"] in closed_ids(desktop, closed, deleted["server"]), PATIENCE,
                 "the deleted message's notification to go")
        desktop.tooltip()  # a round through the app's event loop
        assert unread["id"] not in closed_ids(desktop, closed, unread["server"]), "the unread one went with it"

        # 7. Killed with a notification open; read on the phone after the next start.
        seen = len(desktop.events("notify"))
        left = backend.send_dm("Before the kill")
        stale = shown_after(desktop, seen, lambda n: n["body"] == "Before the kill", "the notification before the kill")
        wait_for(lambda: desktop.tooltip().endswith(" unread"), PATIENCE, "the tray to count it")
        kept = desktop.tooltip()
        # Only an id the app has written down is closed by the next run.
        wait_for(ada.running(lambda: kept_by_app(ada, stale)), PATIENCE, "the app to keep the notification's id")
        os.killpg(ada.proc.pid, signal.SIGKILL)
        ada.proc.wait(timeout=30)

        # 7b. Started again while the server is out of reach: the tray keeps her badge total, never
        #     "signed out"; once the server is back the status menu has her choice again.
        relay.cut()
        items = len(desktop.events("item"))
        started = chat.now_ms()
        ada.start_again("--background")
        wait_for(ada.running(lambda: len(desktop.events("item")) > items), PATIENCE, "the new run's tray item")
        wait_for(ada.running(lambda: desktop.tooltip() == kept), PATIENCE, "the kept badge total while offline")
        for _ in range(3):
            assert desktop.tooltip() == kept, "the offline tray no longer says %r" % kept
        print("offline at start: the tray reads %r, its status menu %r" % (kept, status_choice(desktop)))
        restored = chat.now_ms()
        relay.restore()
        wait_for(ada.running(lambda: status_choice(desktop)), PATIENCE, "a status chosen once the server is back")
        print("offline at start: the status menu has %r %d ms after the server came back"
              % (status_choice(desktop), chat.now_ms() - restored))
        closed = len(desktop.events("close"))
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/mark_read", {"p_conversation_id": DM, "p_message_id": left})
        wait_for(ada.running(lambda: stale["id"] in closed_ids(desktop, closed, stale["server"])), PATIENCE,
                 "the earlier run's notification to go once read")

        # 8. A dock after the app.
        launchers = len(desktop.events("launcher"))
        desktop.ask("dock", "dock")
        wait_for(lambda: len(desktop.events("launcher")) > launchers, PATIENCE, "the count sent to the new dock")
        query = desktop.ask("launcher-query", "launcher-query")
        print("launcher query:", json.dumps(query))
        assert query["answered"] and query["uri"] == "application://vantery.desktop", query
        assert query["count"] == desktop.events("launcher")[-1]["count"], query

        # 9. The entry and its icon, where the app wrote them.
        data_home = os.path.join(ada.home, "data")
        entry = os.path.join(data_home, "applications", "vantery.desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        assert checked.returncode == 0 and not (checked.stdout + checked.stderr).strip(), checked
        found = theme_lookup(data_home, "vantery")
        print("icon found:", found)
        assert found, os.listdir(os.path.join(data_home, "icons", "hicolor"))
        assert os.path.exists(os.path.join(data_home, "icons", "hicolor", "scalable", "apps", "vantery.svg"))

        # 9b. The DM on screen while she is away from her desk: Ben's message notifies and stays
        #     unread until she is back.
        desktop.ask("click Open Vantery", "clicked")
        wait_for(lambda: ada.windows(), PATIENCE, "the window from the tray")
        # As this run paints it: the trace holds the lines of the run that was killed too.
        ada.second_start("vantery://%s/dm/%s" % (ORG_ID, DM))
        wait_for(lambda: ada.trace.latest("main", lambda line: line["ms"] >= started and "Before the kill" in line["body"]),
                 PATIENCE, "the DM on Ada's screen")
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the DM read while she is there")
        # No input of any kind from here until she comes back.
        wait_for(lambda: system_idle_ms(ada.display.name) > 125000, 125 + PATIENCE, "Ada away from her desk")
        seen = len(desktop.events("notify"))
        backend.send_dm("While you were away")
        away = shown_after(desktop, seen, lambda n: n["body"] == "While you were away",
                           "the notification of the DM left on screen")
        wait_for(lambda: ada.trace.latest("main", lambda line: "While you were away" in line["body"]), PATIENCE,
                 "Ben's message on the screen nobody looks at")
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to count it")
        desktop.tooltip()  # a round through the app's event loop
        assert desktop.tooltip() == "Vantery: 1 unread", "read while nobody was there"
        closed = len(desktop.events("close"))
        moves_pointer(ada)
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the message read once she is back")
        wait_for(ada.running(lambda: away["id"] in closed_ids(desktop, closed, away["server"])), PATIENCE,
                 "its notification to go once read")
        ada.shot("1b_read_on_return")
        # Another conversation in front, so that the DM's next message notifies.
        ada.second_start("vantery://%s/channel/%s" % (ORG_ID, GENERAL))
        wait_for(lambda: ada.trace.latest("main", lambda line: line["ms"] >= started and "Welcome aboard" in line["body"]),
                 PATIENCE, "#general on Ada's screen")

        # 9c. Two-factor set up in the settings: neither its key nor its recovery codes are taken by
        #     a drag, a triple click or Ctrl+C; the key's copy button copies it.
        marker = "nothing selected %d" % chat.now_ms()
        for which in ("primary", "clipboard"):
            own_selection(ada, which, marker)
        open_settings_search(ada, "two-factor", "two-factor", "the two-factor page")
        # Set up, the filled button under the intro (its light text is not read): a line below the
        # intro's second line, which starts with "1Password,".
        intro = find_word(ada, "password", PAGE, "the two-factor intro")
        ada.click(intro[0], intro[1] + 40)
        # The key's line is above "Then enter the 6-digit code it shows.", which starts where it does.
        then = find_word(ada, "digit", PAGE, "the code step under the key")
        left = then[0] - 150
        try_to_select(ada, left - 5, then[1] - 45, 360)
        ada.shot("3_two_factor_key")
        assert selections(ada) == (marker, marker), "the key was taken: %r" % (selections(ada),)
        # The code field under the key, then back to the copy button beside the key.
        ada.click(then[0], then[1] + 48)
        ada.xdo("key", "shift+Tab", "space")
        wait_for(lambda: selections(ada)[1] != marker, PATIENCE, "the key copied by its button")
        secret = selections(ada)[1].replace(" ", "")
        own_selection(ada, "clipboard", marker)
        ada.click(then[0], then[1] + 48)
        ada.type(code_to_type(secret))
        ada.xdo("key", "Return")
        # "...they won't be shown again.": the refused code's "try again." is not it.
        again = find_word(ada, "shown", PAGE, "the recovery codes")
        copy_all = find_word(ada, "copy", PAGE, "the recovery codes' Copy all")
        try_to_select(ada, left, (again[1] + copy_all[1]) // 2, 400)
        ada.xdo("key", "ctrl+c")
        ada.shot("3_recovery_codes")
        assert selections(ada) == (marker, marker), "a recovery code was taken: %r" % (selections(ada),)
        click_word(ada, "saved", PAGE, "the codes' saved box")
        # Done, the filled button after the box.
        ada.xdo("key", "Tab", "space")
        find_word(ada, "off", PAGE, "the two-factor page with it on (its Turn off)")

        # 9d. Spanish chosen in the settings: the tray's menu and tooltip follow at once, the
        #     unread count unchanged.
        ada.second_start("vantery://%s/channel/%s" % (ORG_ID, GENERAL))
        seen = len(desktop.events("notify"))
        backend.send_dm("Unread while she changes language")
        shown_after(desktop, seen, lambda n: n["body"].startswith("Unread while"), "the DM before the language change")
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to count it")
        english = set(menu_labels(desktop))
        assert {"Open Vantery", "Quit Vantery", "Automatic", "Do not disturb"} <= english, english
        open_settings_search(ada, "language", "language", "the language row")
        before = ada.windows()
        click_word(ada, "language", PAGE, "the language row on its page")
        wait_for(lambda: ada.windows() - before, PATIENCE, "the language choice")
        # The dialog read on its own (the screen's capture shows it black), in the gallery.
        ada.display.out = out
        click_in_window(ada.display, "Language", "privacy_language.png", "(Latinoam")
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 sin leer", PATIENCE, "the tooltip in Spanish")
        spanish = set(menu_labels(desktop))
        print("tray menu in Spanish:", sorted(spanish))
        assert SPANISH_MENU <= spanish, SPANISH_MENU - spanish
        assert not spanish & english, "left in English: %r" % (spanish & english)
        ada.shot("4_spanish")

        # 10. Signed out: the account's notifications go with it.
        seen = len(desktop.events("notify"))
        backend.send_dm("PRIVATE: before the sign-out")
        private = shown_after(desktop, seen, lambda n: n["body"].startswith("PRIVATE"), "the private notification")
        closed = len(desktop.events("close"))
        ada.xdo("windowactivate", "--sync", ada.main_window())
        ada.xdo("key", "ctrl+comma")
        wait_for(ada.display.settled, PATIENCE, "the settings")

        def sign_out():
            # The account page in the settings' sidebar, then its sign-out row, from the window's
            # corner (sign_in_e2e's places, under this window manager's title bar).
            corner = corner_of(ada)
            ada.click(corner["X"] + SETTINGS_ACCOUNT[0], corner["Y"] + SETTINGS_ACCOUNT[1])
            wait_for(ada.display.settled, PATIENCE, "the account page")
            ada.click(corner["X"] + SIGN_OUT_ROW[0], corner["Y"] + SIGN_OUT_ROW[1])

        # One more DM the server is slow to show: its id comes only after the sign-out.
        desktop.ask("hold-notify on", "hold-notify")
        seen = len(desktop.events("notify"))
        backend.send_dm("PRIVATE 2: my salary is 123")
        late = shown_after(desktop, seen, lambda n: n["body"].startswith("PRIVATE 2"), "the late notification's Notify")

        # Clicked again while it has not taken: the settings page may still be on its way.
        retrying(sign_out, lambda: private["id"] in closed_ids(desktop, closed, private["server"]),
                 "the account's notification to go at the sign-out", PATIENCE, every=20)
        ada.shot("2_signed_out")
        # She signs in again (with her second factor) before the server names it: it goes all the
        # same, at once. Harbour now requires two-factor sign-in: her password alone brings nothing
        # of Harbour's to the device, and a password-only session of hers changes no factor.
        wait_for(ada.running(readable(lambda: login_screen_shown(ada.display))), PATIENCE, "the sign-in screen again")
        factor = require_two_factor(backend, secret)
        org_copy = os.path.join(ada.home, "data", "vantery", "localdata", ADA[2], ORG_ID + ".db")
        wait_for(lambda: not os.path.exists(org_copy), PATIENCE, "Harbour's copy wiped at the sign-out")
        click_into(ada.display, (SIZE[0] // 2, 401), "the sign-in form to take the click")
        ada.type(ADA[0])
        ada.click(SIZE[0] // 2, 467)
        ada.type(ADA[1])
        asked = chat.now_ms()
        ada.xdo("key", "Return")
        find_word(ada, "ingresa", PAGE, "the two-factor step")
        password_only_reaches_nothing(ada, backend, factor, org_copy, asked)
        ada.type(code_to_type(secret))
        ada.xdo("key", "Return")
        wait_for(ada.running(readable(lambda: shell_shown(ada.display))), PATIENCE, "her shell again")
        wait_for(lambda: os.path.exists(org_copy), PATIENCE, "Harbour's copy once the code is given")
        print("two-factor required: her password alone synced nothing of Harbour's; her code opened it")
        desktop.ask("hold-notify off", "hold-notify")
        wait_for(lambda: late["id"] in closed_ids(desktop, closed, late["server"]), PATIENCE,
                 "the notification the server named after the sign-out and the next sign-in to go at once")

        # 11. The panel leaves: closing the window quits.
        desktop.ask("tray-host off", "tray-host")
        # The window shown now is closed, found afresh: the sign-out may show the sign-in screen
        # in a window of its own, and the keys sent to the one it replaced reach nothing. Sent
        # again while the app runs on: a busy window manager may not have made it active yet.
        def close_shown():
            shown = ada.windows()
            try:
                if shown:
                    ada.xdo("windowactivate", "--sync", min(shown, key=int))
                    ada.xdo("key", "alt+F4")
            except subprocess.CalledProcessError:
                pass  # the window went as the app quit
        try:
            retrying(close_shown, lambda: ada.proc.poll() is not None, "the app to quit at the close", PATIENCE,
                     every=20)
        except AssertionError:
            # What a close that did not end the app left: the main window still mapped, or none.
            print("the app still runs after the close; its windows %r, the closed one %s" %
                  (sorted(ada.windows()), ada.main))
            raise
        print("desktop_privacy_e2e: all steps passed")
    except BaseException:
        report_failure(apps, desktop, 8000)
        raise
    finally:
        shut_down(apps, session, backend, home)


if __name__ == "__main__":
    run()
