#!/usr/bin/env python3
"""Drives the real `vantery` process against the standalone stand-in backend on a private X
display through the settings: with a conversation open, Ada switches to Spanish and to dark and
sees both at once in the rail, the list and the timeline; she searches "sign-in", lands on
"Open at sign-in", turns it on and the autostart entry exists; she searches "phone", lands on the
phone hold and turns it off, and the server's settings row says so; she signs out and her local
data is gone. Screenshots of each step are written to OUT_DIR so a person can look at them.

    settings_e2e.py VANTERY STAND_IN_SERVER SEED OUT_DIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sign_in_e2e import Display, IMAGEMAGICK, assert_named_and_kept, PATIENCE, SIZE, brightness, login_screen_shown, read_edited, retrying, shell_shown, wait_for, window_tree, write_picture  # noqa: E402

USER = "ada@example.test"
PASSWORD = "ada-demo-pass"
USER_ID = "11111111-1111-4111-8111-111111111111"
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
# On the preferences page, in a window of SIZE: the language row and the theme's Dark segment
# (OCR misreads the boxed segment labels, so they are clicked where they are).
LANGUAGE_ROW = (466, 150)
DARK_SEGMENT = (616, 257)
# The settings' search field.
SETTINGS_SEARCH = (207, 79)
# The rail's channels section.
CHANNELS_RAIL = (36, 147)


def words(display, path, box=(0, 0, SIZE[0], SIZE[1])):
    """The words OCR reads in `box` of the screenshot at `path`, with their centres on screen."""
    x0, y0, w, h = box
    tsv = read_edited(path, ["-crop", "%dx%d+%d+%d" % (w, h, x0, y0), "+repage", "-colorspace", "Gray",
                             "-negate" if display.dark else "-normalize", "-resize", "300%"], ["--psm", "11", "tsv"])
    found = []
    for line in tsv.splitlines()[1:]:
        f = line.split("\t")
        if len(f) < 12 or not f[11].strip():
            continue
        left, top, width, height = (int(v) / 3 for v in f[6:10])
        found.append((f[11].strip(), int(x0 + left + width / 2), int(y0 + top + height / 2)))
    return found


def find_word(display, name, word, box=(0, 0, SIZE[0], SIZE[1])):
    """The centre of the first word that starts with `word` (case-insensitive), or None."""
    path = os.path.join(display.out, name)
    display.shot(path)
    for text, x, y in words(display, path, box):
        if text.lower().startswith(word.lower()):
            return x, y
    return None


def window_shot(display, title, path):
    """A screenshot of the top-level window named `title` alone, and its place on the screen.
    A dialog window is read on its own: a capture of the whole screen shows it black here."""
    tree = window_tree(display)
    for line in tree.splitlines():
        if '"%s"' % title in line and "+" in line:
            wid = line.split()[0]
            geometry = line.split()[-1]  # +x+y on the screen
            x, y = (int(v) for v in geometry.strip("+").split("+"))
            xwd = subprocess.run(["xwd", "-id", wid, "-silent"], env=display.env(), check=True,
                                 capture_output=True).stdout
            write_picture(xwd, path)
            return x, y
    return None


def click_in_window(display, title, name, word):
    found = [None]

    def seen():
        path = os.path.join(display.out, name)
        place = window_shot(display, title, path)
        if not place:
            return False
        for text, x, y in words(display, path, (0, 0, 300, 300)):
            if text.lower().startswith(word.lower()):
                found[0] = (place[0] + x, place[1] + y)
                return True
        return False

    wait_for(seen, what="%r in the %r window" % (word, title))
    click(display, found[0])


def click(display, point):
    display.run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1")


def click_word(display, name, word, box=(0, 0, SIZE[0], SIZE[1])):
    found = [None]

    def seen():
        found[0] = find_word(display, name, word, box)
        return found[0] is not None

    wait_for(seen, what="the word %r on screen" % word)
    click(display, found[0])
    return found[0]


def switch_on_row(display, row):
    """The point of the switch at the far end of the row whose text starts at `row`."""
    background = display.pixel(SIZE[0] - 20, row[1])
    for x in range(SIZE[0] - 40, row[0], -4):
        if display.pixel(x, row[1] + 8) != background:
            return (x - 10, row[1] + 8)
    return None


def settings_row(url, service_key):
    """Ada's settings row as the server holds it."""
    request = urllib.request.Request(url + "/rest/v1/user_settings?user_id=eq." + USER_ID,
                                     headers={"apikey": service_key, "Authorization": "Bearer " + service_key})
    with urllib.request.urlopen(request, timeout=10) as reply:
        rows = json.load(reply)
    return rows[0] if rows else None


def run_once():
    vantery, server_bin, seed_path, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-settings-e2e-")
    # The demo world, with Ada's settings row so that her language choice is kept.
    seed = json.load(open(seed_path))
    rows = seed["tables"].setdefault("user_settings", [])
    if not any(r.get("user_id") == USER_ID for r in rows):
        rows.append({"user_id": USER_ID, "locale": None, "app_locale": None, "push_hold_while_active": True})
    world = os.path.join(home, "world.json")
    json.dump(seed, open(world, "w"))
    server = subprocess.Popen([server_bin, world], stdout=subprocess.PIPE, text=True)
    display = Display()
    display.out = out
    display.dark = False
    app = None
    try:
        ready = json.loads(server.stdout.readline())
        os.mkdir(home + "/runtime", 0o700)
        config_home = home + "/config"
        env = dict(display.env(), HOME=home, XDG_CONFIG_HOME=config_home, XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime", VANTERY_BACKEND_URL=ready["url"],
                   VANTERY_BACKEND_ANON_KEY=seed["anon_key"], QT_QPA_PLATFORM="xcb", LANG="en_US.UTF-8",
                   LANGUAGE="en", VANTERY_TIMELINE_TRACE=home + "/trace.log")
        user_data = os.path.join(home, "data", "vantery", "localdata", USER_ID)
        org_db = os.path.join(user_data, ORG_ID + ".db")
        keyring = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                               "with-test-keyring.sh")
        log = open(os.path.join(out, "settings_e2e_app.log"), "w")
        app = subprocess.Popen([keyring, vantery], env=env, stdout=log, stderr=log, start_new_session=True)

        wait_for(lambda: login_screen_shown(display), what="the sign-in screen")
        wait_for(display.settled, what="the sign-in screen to settle")
        display.run("xdotool", "mousemove", str(SIZE[0] // 2), "401", "click", "1")
        display.run("xdotool", "type", "--delay", "15", USER)
        display.run("xdotool", "mousemove", str(SIZE[0] // 2), "467", "click", "1")
        display.run("xdotool", "type", "--delay", "15", PASSWORD)
        display.run("xdotool", "key", "Return")
        wait_for(lambda: os.path.exists(org_db), what="the organisation's local copy")
        wait_for(lambda: shell_shown(display), what="the organisation's shell")
        wait_for(display.settled, what="the shell to settle")
        display.shot(os.path.join(out, "settings_e2e_1_shell.png"))

        # A conversation open: #general from the channel list.
        click_word(display, "settings_e2e_2_list.png", "general", (72, 48, 420, 600))
        wait_for(display.settled, what="the conversation to settle")
        display.shot(os.path.join(out, "settings_e2e_2_conversation.png"))

        # Settings, Preferences: dark, then Español.
        display.run("xdotool", "key", "ctrl+comma")
        wait_for(display.settled, what="the settings to settle")
        click_word(display, "settings_e2e_3_settings.png", "Preferences", (72, 48, 400, 700))
        wait_for(display.settled, what="the preferences to settle")
        wait_for(lambda: find_word(display, "settings_e2e_4_preferences.png", "Theme", (380, 48, 900, 400)),
                 what="the preferences page")
        click(display, DARK_SEGMENT)
        wait_for(lambda: brightness(display.pixel(SIZE[0] - 200, 500)) < 0x40, what="the dark theme")
        display.dark = True
        wait_for(display.settled, what="the dark preferences to settle")
        display.shot(os.path.join(out, "settings_e2e_5_dark.png"))
        dark_page = display.pixel(SIZE[0] - 200, 500)
        click(display, LANGUAGE_ROW)
        wait_for(display.settled, what="the language dialog to settle")
        # The window behind the dialog is dimmed.
        wait_for(lambda: window_shot(display, "Language", os.path.join(out, "settings_e2e_6_language.png")),
                 what="the language dialog")
        assert brightness(display.pixel(SIZE[0] - 200, 500)) < brightness(dark_page), "the page behind is not dimmed"
        # The dialog's card has an edge: its outermost column differs from its inside.
        card = os.path.join(out, "settings_e2e_6_language.png")
        edge, inside = (subprocess.run([IMAGEMAGICK, card, "-crop", "1x1+%d+40" % x, "+repage", "-depth", "8", "ppm:-"],
                                       check=True, capture_output=True).stdout[-3:].hex() for x in (0, 8))
        assert brightness(edge) > brightness(inside) + 0x20, "the dialog has no edge (%s against %s)" % (edge, inside)
        click_in_window(display, "Language", "settings_e2e_6_language.png", "(Latinoam")
        wait_for(lambda: find_word(display, "settings_e2e_7_spanish.png", "Preferencias", (380, 48, 900, 200)),
                 what="the page in Spanish")

        # Back to the conversation: the rail, the list and the timeline are Spanish and dark at once.
        click(display, CHANNELS_RAIL)
        retrying(lambda: click(display, CHANNELS_RAIL),
                 lambda: find_word(display, "settings_e2e_8_back.png", "Canales", (72, 48, 320, 60)),
                 "the channel list in Spanish", PATIENCE, clicked_at=time.time())
        wait_for(display.settled, what="the conversation to settle again")
        shot = os.path.join(out, "settings_e2e_8_conversation_es_dark.png")
        display.shot(shot)
        assert brightness(display.pixel(SIZE[0] - 60, 75)) < 0x40, "the conversation's header is not dark"
        # Below the list's rows (the demo world's channels end above it), where only its ground shows.
        assert brightness(display.pixel(200, SIZE[1] // 2 + 150)) < 0x50, "the list is not dark"
        assert brightness(display.pixel(800, 300)) < 0x40, "the timeline's body is not dark"
        assert brightness(display.pixel(800, 778)) < 0x40, "the composer is not dark"
        seen = " ".join(w for w, _, _ in words(display, shot))
        assert "general" in seen, "the conversation is not open: %r" % seen
        # The demo's messages are of the last days: a day header names a Spanish month, or today.
        spanish_days = ("enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
                        "octubre", "noviembre", "diciembre", "Hoy", "Ayer")
        if not any(day in seen for day in spanish_days):
            # The channel's pictures can push its day header above the view: scroll up to it.
            display.run("xdotool", "mousemove", "800", "400", "click", "--repeat", "15", "--delay", "40", "4")
            wait_for(display.settled, what="the timeline to settle scrolled up")
            scrolled = os.path.join(out, "settings_e2e_8_scrolled_up.png")
            display.shot(scrolled)
            seen += " " + " ".join(w for w, _, _ in words(display, scrolled))
        assert any(day in seen for day in spanish_days), "the timeline's days are not Spanish: %r" % seen
        assert "explorar" in seen.lower(), "the list's rows are not Spanish: %r" % seen
        # The channel's painted tab strip follows too (#general is a project in the demo).
        assert "Documentos" in seen, "the channel's tabs are not Spanish: %r" % seen

        # Search "sign-in" in the Spanish settings: "iniciar sesión" finds "Abrir al iniciar sesión".
        display.run("xdotool", "key", "ctrl+comma")
        wait_for(display.settled, what="the settings to settle again")
        wait_for(lambda: find_word(display, "settings_e2e_9_settings_es.png", "Preferencias", (72, 100, 400, 600)),
                 what="the settings in Spanish")
        click(display, SETTINGS_SEARCH)
        display.run("xdotool", "type", "--delay", "20", "iniciar")
        wait_for(display.settled, what="the search results")
        click_word(display, "settings_e2e_10_search.png", "Abrir", (72, 100, 400, 600))
        wait_for(display.settled, what="the row to show")
        row = find_word(display, "settings_e2e_11_row.png", "Abrir", (380, 48, 900, SIZE[1] - 48))
        assert row, "the Open at sign-in row is not shown"
        # Its switch sits at the row's far end: the rightmost mark on the row's line.
        switch = switch_on_row(display, row)
        assert switch, "no switch on the row"
        autostart = os.path.join(config_home, "autostart", "vantery.desktop")
        click(display, switch)
        wait_for(lambda: os.path.exists(autostart), what="the autostart entry")
        display.shot(os.path.join(out, "settings_e2e_12_launch_at_login.png"))
        subprocess.run(["desktop-file-validate", autostart], check=True)

        # Search "phone": "Enviar a mi teléfono solo cuando…" on the notifications page; turning
        # it off reaches the server's settings row.
        assert settings_row(ready["url"], ready["service_key"]).get("push_hold_while_active") is True
        click(display, SETTINGS_SEARCH)
        display.run("xdotool", "key", "ctrl+a")
        display.run("xdotool", "type", "--delay", "20", "enviar")
        wait_for(display.settled, what="the phone search results")
        click_word(display, "settings_e2e_12_search_phone.png", "Enviar", (72, 100, 400, 600))
        wait_for(display.settled, what="the phone hold row to show")
        row = find_word(display, "settings_e2e_12_phone_hold.png", "Enviar", (380, 48, 900, SIZE[1] - 48))
        assert row, "the phone hold row is not shown"
        switch = switch_on_row(display, row)
        assert switch, "no switch on the phone hold row"
        click(display, switch)
        wait_for(lambda: settings_row(ready["url"], ready["service_key"]).get("push_hold_while_active") is False,
                 what="the phone hold saved on the server")
        display.shot(os.path.join(out, "settings_e2e_12_phone_hold_off.png"))

        # Sign out from the account page; the local data goes.
        click_word(display, "settings_e2e_13_account.png", "Cuenta", (72, 48, 400, 700))
        wait_for(display.settled, what="the account page")
        click_word(display, "settings_e2e_14_account.png", "Cerrar", (380, 48, 900, SIZE[1] - 48))
        # The sign-in screen, dark and in Spanish.
        wait_for(lambda: find_word(display, "settings_e2e_15_signed_out.png", "Contrase", (400, 430, 480, 80)),
                 what="the sign-in screen after sign-out")
        wait_for(lambda: not os.path.exists(user_data), what="the wipe of the local data")
        assert_named_and_kept(home + "/trace.log")
        print("Spanish and dark at once with a conversation open; Open at sign-in wrote the autostart entry; "
              "the phone hold reached the server; signed out with the local data wiped")
        return 0
    except Exception:
        display.shot(os.path.join(out, "settings_e2e_failed.png"))
        raise
    finally:
        if app is not None and app.poll() is None:
            try:
                os.killpg(app.pid, signal.SIGTERM)
                app.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(app.pid, signal.SIGKILL)
        display.stop()
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    # Synthetic input can lose a click on a busy machine; one fresh second run tells that apart.
    try:
        return run_once()
    except Exception:
        traceback.print_exc()
        print("first run failed; running the whole scenario once more")
        return run_once()


if __name__ == "__main__":
    sys.exit(main())
