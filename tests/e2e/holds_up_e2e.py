#!/usr/bin/env python3
"""Chat, the shell and the settings under a keyboard, a screen reader, a narrow window, a language
and a theme switch: one real `vantery` process (Ada, on the demo world, where #general is a
project channel) against the standalone stand-in; Ben's poll comes through the backend.

With assistive technologies turned on, the screen is read over AT-SPI as a screen reader reads
it: each control's name, role, state and rectangle. Each step's screenshot is judged by
contrast.py against those rectangles (every icon 3:1, every text 4.5:1 on its own background),
in light at the start, in dark, and in light again after the switch; in English and in Serbian.

1. #general with the thread of "Welcome to Harbour!" open and Ben's poll waiting in the banner,
   light: every control holds its contrast.
2. Preferences, Dark: the page and #general (header icons, the thread panel's close, the banner)
   in dark; then Light again: the same controls are drawn in the light theme's colours.
3. Serbian: the banner and the thread panel's reply count are Serbian, and back in English they
   are English; the Serbian screen in dark holds its contrast too.
4. Keys: from the composer, Shift+Tab reaches the message list before anything of the header,
   and Shift+Tab, Up, Shift+F10 there opens the last message's menu.
5. A narrower window keeps the focus on the screen: with the thread's composer focused, 700 px
   leaves the focus in the conversation's composer field, never in the top search with its "Jump
   to" list, and widening shows the thread again; at 1024 px, with the conversation narrow beside
   the channel list, a thread opened there is a page that covers it (no channel header seen
   through) and at 1280 the side panel; a focused tab strip and the work list keep the focus on
   their screen too.
6. The channel's painted tabs are page tabs for a screen reader: each with its name, one
   selected, a press action; pressing "Board" selects it.
7. Threads at 700 px: a card's Reply opens the thread on a page that covers the inbox (no
   "Mark all read" seen through it, the title "Thread"); widened, the page goes and the reply is
   under the card, once.
8. Ben's picture, not his initials, on the Threads card, in the thread line, the members
   button and the members list of #general, in the DM list, and in the person section of the DM's details (its title
   opens them).
9. Serbian at 1280 px: the settings sidebar's texts and badges end before its scroll bar; the GIF
   autoplay title and choices and the "Close poll" of Ada's own poll are painted whole (no text
   runs into the edge of its box).
10. Channel details opened in Serbian stay open through two more live switches, to English and
   to Serbian again: after each, every text a reader finds in them is the one details opened in
   that language show (English with no Cyrillic left), the Notifications menu reads the language
   now in force, and in English the chips paint it too (their level and Copy link).

    holds_up_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR STAND_IN_GIFS_SERVER
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contrast  # noqa: E402
import conversation_e2e as chat  # noqa: E402
from chat_complete_e2e import AtspiProbe, ChatApp  # noqa: E402
from conversation_e2e import Backend, readable, shoot_failed, stop_all  # noqa: E402
from avatar_e2e import share_of_colour  # noqa: E402
from calls_e2e import ISOLATES  # noqa: E402
from composer_e2e import start_gifs  # noqa: E402
from sign_in_e2e import SIZE, click_until, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben")
GENERAL = chat.GENERAL
WELCOME = "eeeeeeee-eeee-4eee-8eee-000000000001"
QUESTION = "Lunch?"
PATIENCE = 120
NARROW = 700
# A window that still shows the channel list, with the conversation beside it narrower than 760.
WIDE_NARROW = 1024
# The settings' language row and the rail's channels section, in a window of SIZE.
LANGUAGE_ROW = (466, 150)
CHANNELS_RAIL = (36, 147)
DMS_RAIL = (36, 198)
# The main colour of Ben's picture in the demo world (his initials are orange).
BEN_PICTURE = "#2f8f83"
SERBIAN = "Српски (ћирилица)"
# Serbian labels that were cut at 1280 px: GIF autoplay's title and choices, and "Close poll".
SR_GIF_TITLE = "Аутоматско пуштање GIF-ова"
SR_GIF_AUTOMATIC = "Аутоматски: пуштај, осим уз смањено кретање, преко удаљене радне површине или без графичког убрзања"
SR_GIF_TAP = "Додирни за пуштање"
SR_CLOSE_POLL = "Затвори анкету"
SR_JUMP_TO_LATEST = "Иди на најновије"
ADA_QUESTION = "Tea or coffee?"
# What Channel details read in each language: the title, the Notifications chip, and the level
# names its menu's entries start with.
DETAILS_TEXTS = {
    "en": ("Channel details", "Notifications", ["All messages", "Mentions and replies", "Nothing"]),
    "sr": ("Детаљи канала", "Обавештења", ["Све поруке", "Помени и одговори", "Ништа"]),
}
# The close button of the channel details' panel in a window of SIZE.
DETAILS_CLOSE = (1259, 123)


GIF_OPEN_NAMES = {"Open GIF", "Abrir GIF", "Ouvrir le GIF", "Отвори GIF"}


class HoldApp(ChatApp):
    prefix = "holds"

    def __init__(self, *args):
        super().__init__(*args)
        self.probe = None

    def reader(self):
        if not self.probe:
            self.probe = AtspiProbe(self)
            assert self.probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        return self.probe

    def showing(self):
        # Right after a language switch rebuilds every screen, one read of the whole tree can
        # outlast the probe's minute on a loaded two-core machine: read again.
        for attempt in range(3):
            try:
                return self.reader().run("showing")
            except subprocess.TimeoutExpired:
                if attempt == 2:
                    raise
                print("the screen reader's read of the window timed out; reading again")

    def focused(self):
        return self.reader().run("focused")

    def node(self, name, role=None, nodes=None):
        for n in nodes if nodes is not None else self.showing():
            # Names another person chose are read between direction isolates.
            if (n["name"] or "").translate(ISOLATES) == name and (role is None or n["role"] == role) and n.get("rect"):
                return n
        return None

    def wait_node(self, name, role=None, what=None, patience=PATIENCE):
        found = [None]

        def seen():
            found[0] = self.node(name, role)
            return found[0] is not None

        wait_for(seen, patience, what or "%r (%s) read over AT-SPI" % (name, role or "any role"))
        return found[0]

    def wait_list_item(self, start, what, rail=None):
        """The first list item read over AT-SPI whose name starts with `start`, once there is one;
        `rail`: the place on the rail clicked for the list, again while it does not show."""
        found = [None]

        def seen():
            items = [n for n in with_text(self.showing(), start) if n["role"] == "list item" and n.get("rect")]
            found[0] = items[0] if items else None
            return found[0] is not None

        click_until(self, rail, seen, what, PATIENCE)
        return found[0]

    def click_node(self, name, role=None):
        n = self.wait_node(name, role)
        x, y, w, h = n["rect"]
        self.click(x + w // 2, y + h // 2)
        return n

    def resize(self, width):
        self.xdo("windowsize", self.main_window(), width, SIZE[1])
        wait_for(lambda: self.width() == width, 30, "the window at %d px" % width)
        wait_for(readable(self.display.settled), PATIENCE, "the window to settle at %d px" % width)

    def width(self):
        return self.geometry()[2]

    def geometry(self):
        """The main window's (x, y, width, height) on the screen."""
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.main_window()],
                              env=self.display.env(), capture_output=True, text=True)
        g = dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)
        return tuple(int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def sidebar_rows_inside(self, step):
        """The settings sidebar's texts end before its scroll bar (or its edge): none runs under it."""
        nodes = self.showing()
        bars = [n["rect"][0] for n in nodes if n["role"] == "scroll bar" and n.get("rect") and 200 < n["rect"][0] < 372]
        bound = min(bars) if bars else 372
        rows = [n for n in nodes if n["role"] == "label" and n.get("rect") and n["name"].strip()
                and 84 <= n["rect"][0] < bound and 100 < n["rect"][1] < SIZE[1]]
        over = [(n["name"], n["rect"]) for n in rows if n["rect"][0] + n["rect"][2] > bound]
        print("%s: %d sidebar texts, the scroll bar at %s; past it: %r" % (step, len(rows), bars or "none", over))
        assert rows, "no text of the settings sidebar read"
        assert not over, "%s: sidebar texts run under its scroll bar: %r" % (step, over)

    def gallery(self, step, within=None):
        """A screenshot of the window and what a screen reader lists on it, judged for contrast
        (the controls wholly inside the window: one cut by its edge stands on the screen's black)."""
        wait_for(readable(self.display.settled), PATIENCE, "the screen to settle for " + step)
        nodes = self.showing()
        path = self.shot(step)
        with open(path[:-4] + ".nodes.json", "w") as f:
            json.dump(nodes, f)
        # A GIF's open button is drawn only under the pointer: where it is not drawn the picture
        # shows through, and there is no ink of its own to judge.
        drawn = [n for n in nodes if n.get("name") not in GIF_OPEN_NAMES]
        failed = contrast.failures(path, drawn, within or self.geometry())
        judged = [n for n in nodes if contrast.minimum_for(n)]
        print("%s: %d controls judged, %d below their contrast" % (step, len(judged), len(failed)))
        assert not failed, "%s: %s" % (step, contrast.describe(failed))
        return nodes

    def focus_line(self):
        """The newest move of the keyboard focus the app traced: {"ms", "name", "class", "rect"}."""
        found = None
        for raw in self.trace.of_kind("focus"):
            parts = raw.split(" ", 4)
            if len(parts) == 5 and parts[1] == "focus":
                found = {"ms": int(parts[0]), "name": parts[2], "class": parts[3], "rect": json.loads(parts[4])}
        return found

    def focus_stays_on_screen(self, what, before):
        """After a narrower window: no list opened over the screen and the focus below the top bar.
        The focus is read once it has landed: on its way between controls it is traced on none."""
        try:
            wait_for(lambda: (self.focus_line() or {}).get("rect"), PATIENCE, "the focus to land after " + what)
        except AssertionError:
            pass  # judged below, with what was traced
        now = self.focus_line()
        print("focused at %d px after %s: %r" % (NARROW, what, now))
        assert not (self.windows() - before), "a list opened over the screen when the window narrowed from " + what
        assert now and now["rect"] and now["rect"][1] >= 48, "the focus went to the top bar from %s: %r" % (what, now)

    def dark(self):
        """Whether the window's page is dark (read where no control is drawn)."""
        return contrast.luminance(bytes.fromhex(self.display.pixel(SIZE[0] - 200, 500))) < 0.2

    def open_settings_page(self, page):
        self.xdo("key", "ctrl+comma")
        self.click_node(page)
        self.wait_node("Theme" if page == "Preferences" else page)

    def back_to_general(self):
        self.click(*CHANNELS_RAIL)
        wait_for(lambda: self.node("Welcome to Harbour!") is not None or self.trace.latest("main", lambda l: True),
                 PATIENCE, "#general again")
        wait_for(readable(self.display.settled), PATIENCE, "#general to settle")

    def switch_language(self, preferences, language, switched):
        """Preferences (named `preferences` in the language in force), its language row, then
        `language`; waits until the page reads `switched`."""
        self.open_settings_page(preferences)
        self.click(*LANGUAGE_ROW)
        self.click_node(language)
        self.wait_node(switched, what="the preferences as %r" % switched)

    def details_texts(self, language):
        """Every text read over AT-SPI in the open Channel details (right of and below their
        title, in `language`), sorted."""
        title = self.node(DETAILS_TEXTS[language][0])
        if not title:
            return None
        x0, y0 = title["rect"][0] - 20, title["rect"][1]
        return sorted((n["name"] or "").translate(ISOLATES) for n in self.showing()
                      if n["name"] and n.get("rect") and n["rect"][0] >= x0 and n["rect"][1] >= y0)

    def open_details(self, language):
        """Channel details from #general's title in its header; their texts once settled."""
        titles = [n for n in self.showing() if n["role"] == "push button" and n.get("rect")
                  and (n["name"] or "").translate(ISOLATES).lstrip("# ") == "general"]
        assert titles, "no title button of #general in its header"
        self.click_rect(titles[0]["rect"])
        self.wait_node(DETAILS_TEXTS[language][1], "push button", "the Notifications chip in %s" % language)
        return self.settled_details(language)

    def settled_details(self, language):
        """The details' texts, once two reads a moment apart agree (their sections fill in)."""
        reads = [None, None]

        def same():
            reads[0], reads[1] = reads[1], self.details_texts(language)
            return reads[1] is not None and reads[0] == reads[1]

        wait_for(readable(same), PATIENCE, "the details' texts to settle in " + language)
        return reads[1]

    def details_read(self, language, step, fresh):
        """The open Channel details read in `language`: every text the reader finds there is
        the one details opened in that language show (`fresh`), English holds no Cyrillic; the
        entries of the Notifications chip's menu (opened by its Press) and, in English, the
        chips' painted texts (the level under Notifications, Copy link)."""
        title, notifications, levels = DETAILS_TEXTS[language]
        self.wait_node(title, what="the details' title in %s (%s)" % (language, step))
        chip = self.wait_node(notifications, "push button", "the Notifications chip in %s (%s)" % (language, step))
        texts = [None]

        def as_fresh():
            texts[0] = self.details_texts(language)
            return texts[0] == fresh

        try:
            wait_for(readable(as_fresh), PATIENCE, "the details' texts as details opened in %s show (%s)" % (language, step))
        finally:
            self.shot(step)
            if texts[0] != fresh:
                print("%s: read %r, details opened in %s read %r" % (step, texts[0], language, fresh))
        if language == "en":
            cyrillic = [t for t in texts[0] if any("\u0400" <= ch <= "\u04ff" for ch in t)]
            assert not cyrillic, "%s: Serbian left in the English details: %r" % (step, cyrillic)
            x, y, w, h = chip["rect"]
            wait_for(lambda: self.sees_word("messages", (x, y + h // 2, w, h - h // 2)), PATIENCE,
                     "the level painted in English under Notifications (%s)" % step)
            copy = self.wait_node("Copy link", "push button", "the Copy link chip (%s)" % step)
            x, y, w, h = copy["rect"]
            wait_for(lambda: self.sees_word("copy", (x, y, w, h)), PATIENCE, "Copy link painted in English (%s)" % step)
        before = self.windows()
        assert self.reader().run("press", notifications, "push button").get("pressed"), notifications
        wait_for(lambda: self.windows() - before, PATIENCE, "the Notifications menu (%s)" % step)
        read = [[]]

        def entries():
            menus = [m for m in self.reader().run("menus") if m["items"]]
            read[0] = [(e["name"] or "").split("\n")[0] for e in menus[0]["items"]] if menus else []
            return read[0] == levels

        try:
            wait_for(entries, PATIENCE, "the Notifications menu's entries in %s (%s)" % (language, step))
        finally:
            print("%s: %d texts as details opened in %s; the Notifications menu reads %r" % (
                step, len(texts[0]), language, read[0]))
            self.escape()
        wait_for(lambda: not (self.windows() - before), PATIENCE, "the Notifications menu closed (%s)" % step)

    def thread_line_since(self, since_ms):
        """The welcome's thread line as the timeline painted it at or after `since_ms`, or None."""
        found = None
        for raw in self.trace.of_kind("parts"):
            parts = raw.split(" ", 4)
            if len(parts) == 5 and parts[1] == "parts" and parts[2] == "main" and parts[3] == WELCOME \
                    and int(parts[0]) >= since_ms:
                found = json.loads(parts[4]).get("thread-" + WELCOME)
        return found

    def thread_on_page(self, width, step):
        """The open thread on its page at `width`: its "Back" instead of the panel's close, and
        nothing of the conversation under it seen through its header."""
        def on_page():
            nodes = self.showing()
            return self.node("Thread", nodes=nodes) and self.node("Back", "push button", nodes) \
                and not self.node("Close thread", nodes=nodes)

        wait_for(on_page, PATIENCE, "the thread's page at %d px" % width)
        wait_for(readable(self.display.settled), PATIENCE, "the thread's page to settle")
        self.shot(step)
        # The conversation's header names the channel and its composer's hint says "Message";
        # the page's header says "Thread" and its composer "Reply in thread".
        left = max(0, self.node("Back", "push button")["rect"][0] - 8)
        title = self.node("Thread")["rect"]
        for word, box in (("general", (left, title[1] - 12, width - left, title[3] + 24)),
                          ("message", (left, SIZE[1] - 70, width - left, 70))):
            assert not self.sees_word(word, box), "%s: the conversation's %r shows through the thread's page in %r" \
                % (step, word, box)

    def thread_in_panel(self, what):
        wait_for(lambda: self.node("Close thread") and not self.node("Back", "push button"), PATIENCE, what)
        self.wait_node("Following", what=what)

    def open_thread(self):
        """Scrolls up until the welcome's thread line is painted in view, and clicks it."""
        self.click_rect(self.thread_line_in_view()["rect"])
        wait_for(lambda: self.trace.field("thread"), PATIENCE, "the thread's composer")

    def thread_line_in_view(self):
        """Scrolls up until the welcome's thread line is painted in view: its part."""
        since = chat.now_ms()

        def line_in_view():
            line = self.thread_line_since(since)
            if line and 220 < line["rect"][1] < 700:
                return True
            # One step down first: a timeline already at its top paints (and traces) again too.
            self.xdo("mousemove", 800, 400)
            self.xdo("click", 5)
            self.xdo("click", "--repeat", 4, "--delay", 30, 4)
            return False

        wait_for(line_in_view, PATIENCE, "the thread line of the welcome in view")
        wait_for(readable(self.display.settled), PATIENCE, "the timeline to settle scrolled up")
        return self.part("main", WELCOME, "thread-" + WELCOME)

    def scroll_to_label(self, name):
        """Scrolls the page under the pointer down until the label `name` is read wholly in the
        window: its node."""
        found = [None]

        def in_view():
            n = self.node(name, "label")
            if n and n["rect"][1] >= 48 and n["rect"][1] + n["rect"][3] <= SIZE[1] - 8:
                found[0] = n
                return True
            self.xdo("mousemove", 800, 500)
            self.xdo("click", "--repeat", 2, "--delay", 30, 5)
            return False

        wait_for(in_view, PATIENCE, "%r in view" % name)
        wait_for(readable(self.display.settled), PATIENCE, "the page to settle at %r" % name)
        return self.node(name, "label") or found[0]

    def close_poll_rect(self):
        """Where the timeline last traced the close button of a poll's card, or None."""
        found = None
        for raw in self.trace.of_kind("card"):
            parts = raw.split(" ", 4)
            if len(parts) == 5 and parts[1] == "card" and parts[2] == "main":
                for key, rect in json.loads(parts[4]).get("keys", {}).items():
                    if key.startswith("poll-close-"):
                        found = rect
        return found

    def text_whole(self, step, node, inset, edges=("left", "right")):
        """The text of `node` is painted whole in its box: its ink reaches none of `edges`."""
        picture = contrast.Picture(self.shot(step))
        cut = contrast.cut_edges(picture, node["rect"], inset, edges)
        print("%s: %r in %s, ink at its edges: %s" % (step, node["name"], node["rect"], sorted(cut) or "none"))
        assert not cut, "%s: %r is cut at its %s edge" % (step, node["name"], "/".join(sorted(cut)))

    def shows_picture(self, step, box):
        """Whether Ben's picture (not his orange initials) is painted in `box` of a screenshot."""
        x, y, w, h = [int(v) for v in box]
        found = [0.0]

        def painted():
            found[0] = share_of_colour(self.shot(step), BEN_PICTURE, (x, y, w, h))
            return found[0] > 0.005

        wait_for(readable(painted), PATIENCE, "Ben's picture in %s" % step)
        print("%s: Ben's picture covers %.1f %% of the avatar's box" % (step, found[0] * 100))


def typing_field(focus):
    """Whether the traced focus is on a composer's text field inside a window of NARROW pixels."""
    return bool(focus and focus["name"] == "composer" and focus["class"].endswith("ComposerTextField")
                and focus["rect"] and focus["rect"][0] + focus["rect"][2] <= NARROW)


def texts(nodes):
    return [n["name"] for n in nodes]


def with_text(nodes, start):
    return [n for n in nodes if n["name"].replace("\u2068", "").replace("\u2069", "").startswith(start)]


def ask(backend, who, question, options, poll_id):
    """`who` asks `question` in #general through the backend: a poll of one choice, live results."""
    backend.sign_in(who)
    backend.call("/rest/v1/rpc/create_poll", {"p_conversation_id": GENERAL, "p_question": question,
                                              "p_options": options, "p_multiple": False, "p_anonymous": False,
                                              "p_results": "live", "p_closes_at": None, "p_guests": True,
                                              "p_id": poll_id})


def run():
    vantery, server_bin, world, out, gif_bin = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    # The GIF service as a user's build has it: its settings (autoplay) are on the preferences.
    gifs = start_gifs(gif_bin)
    chat.seed_from_world(world)
    home = tempfile.mkdtemp(prefix="vantery-holds-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ada = HoldApp("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.sign_in()
        ada.open_general()
        # Ben asks; the banner over Ada's timeline waits for her answer.
        ask(backend, BEN, QUESTION, ["Soup", "Salad"], "dddddddd-0000-4000-8000-00000000b001")
        ada.reader()
        ada.open_thread()
        ada.wait_node("Poll: " + QUESTION, what="the banner of Ben's poll")
        ada.wait_node("2 replies", what="the thread panel's reply count")
        # Followed, the thread is in her Threads inbox (step 7). She wrote its root, so the demo
        # may have her following it already.
        wait_for(lambda: ada.node("Follow") or ada.node("Following"), PATIENCE, "the thread's Follow or Following")
        if not ada.node("Following"):
            ada.click_node("Follow")
        ada.wait_node("Following", what="the thread followed")

        # 1. Light, English, at the start.
        ada.gallery("1_light_en")

        # 2. Dark, then light again: the page and the conversation follow each switch.
        for name, dark, step in (("Dark", True, "dark"), ("Light", False, "light_again")):
            ada.open_settings_page("Preferences")
            ada.click_node(name)
            wait_for(lambda: ada.dark() == dark, PATIENCE, "the %s theme" % step)
            ada.gallery("2_preferences_" + step)
            ada.back_to_general()
            ada.wait_node("Poll: " + QUESTION)
            ada.gallery("2_general_" + step)

        # 3. Serbian (in dark), then English: the banner and the reply count follow the language.
        ada.open_settings_page("Preferences")
        ada.click_node("Dark")
        ada.click(*LANGUAGE_ROW)
        ada.click_node(SERBIAN)
        ada.wait_node("Поставке", what="the preferences in Serbian")
        ada.gallery("3_preferences_sr_dark")
        ada.back_to_general()
        ada.wait_node("Анкета: " + QUESTION, what="the banner in Serbian")
        ada.wait_node("2 одговора", what="the thread's reply count in Serbian")
        ada.gallery("3_general_sr_dark")
        ada.open_settings_page("Поставке")
        ada.click_node("Светла")
        ada.click(*LANGUAGE_ROW)
        ada.click_node("English")
        ada.wait_node("Preferences", what="the preferences in English again")
        ada.back_to_general()
        ada.wait_node("Poll: " + QUESTION, what="the banner in English again")
        ada.wait_node("2 replies", what="the thread's reply count in English again")
        assert not with_text(ada.showing(), "Анкета"), "a Serbian banner is left"
        ada.gallery("3_general_en_light")

        # 4. Keys: the composer, then back along the Tab order to the message list.
        ada.focus_composer("main")
        wait_for(lambda: ada.focused().get("role") == "text", 20, "the composer's field focused")
        passed = []
        for _ in range(6):
            ada.xdo("key", "shift+Tab")
            now = ada.focused()
            passed.append("%s %r" % (now.get("role"), now.get("name")))
            if now.get("role") == "list":
                break
        print("Shift+Tab from the composer: %s" % " -> ".join(passed))
        assert passed[-1].startswith("list"), "the message list is not reached from the composer: %r" % passed
        assert not any("general" in p for p in passed), "the header comes between the composer and the list: %r" % passed
        before = ada.windows()
        ada.xdo("key", "Up")
        ada.xdo("key", "shift+F10")
        wait_for(lambda: ada.windows() - before, 20, "the message menu from the keyboard")
        wait_for(readable(ada.display.settled), 20, "the menu to settle")
        ada.shot("4_menu_quick_reactions")
        ada.escape()

        # 5. Narrower with the thread's composer focused: the focus stays on the screen.
        ada.focus_composer("thread")
        wait_for(lambda: ada.focused().get("role") == "text", 20, "the thread's composer focused")
        before = ada.windows()
        ada.resize(NARROW)
        ada.shot("5_narrow_from_thread")
        ada.focus_stays_on_screen("the thread's composer", before)
        # The thread hides with its side panel; the user was typing, so the conversation's field
        # takes the focus (not a nearer button), and the thread stays open for a wider window.
        wait_for(lambda: typing_field(ada.focus_line()), 30, "the conversation's composer field focused at %d px" % NARROW)
        ada.resize(SIZE[0])
        ada.thread_in_panel("the thread panel shown again once the window is wide")
        # 1024 px: beside the channel list the conversation is narrow. A thread opened there is a
        # page that covers it (one header, one composer), and back at 1280 the side panel.
        ada.resize(WIDE_NARROW)
        wait_for(lambda: not ada.node("Close thread"), PATIENCE, "the side panel hidden at %d px" % WIDE_NARROW)
        # The thread she was in stays open across the width, on its page here; else she opens it.
        if not ada.node("Back", "push button"):
            ada.open_thread()
        ada.thread_on_page(WIDE_NARROW, "5_thread_page_%d" % WIDE_NARROW)
        ada.resize(SIZE[0])
        ada.thread_in_panel("the thread panel back at %d px" % SIZE[0])

        # 6. The channel's tabs as a screen reader reads them; "Board" pressed.
        nodes = ada.showing()
        tabs = [n for n in nodes if n["role"] == "page tab"]
        names = [t["name"] for t in tabs]
        print("page tabs: %r" % names)
        for name in ("Chat", "Docs", "Board", "List"):
            assert name in names, "no page tab %r: %r" % (name, names)
        assert [t["name"] for t in tabs if "selected" in t["states"]] == ["Chat"], tabs
        assert all(t["actions"] for t in tabs if t["name"] in ("Chat", "Docs", "Board", "List")), tabs
        assert not [n for n in nodes if n["role"] == "page tab list" and n["name"] == "Chat"], "a Chat filler is left"
        assert ada.reader().run("press", "Board", "page tab").get("pressed")
        wait_for(lambda: [t["name"] for t in ada.showing() if t["role"] == "page tab" and "selected" in t["states"]]
                 == ["Board"], PATIENCE, "Board selected")
        ada.gallery("6_board")

        # 5b. The work list and the tab strip focused, then a narrower window.
        for what, focus in (("list", lambda: ada.click_node("List", "page tab")),
                            ("tabs", lambda: ada.click_node("Chat", "page tab"))):
            focus()
            wait_for(readable(ada.display.settled), PATIENCE, "the %s tab to settle" % what)
            if what == "list":
                ada.xdo("key", "Tab")
            before = ada.windows()
            ada.resize(NARROW)
            ada.shot("5_narrow_from_" + what)
            ada.focus_stays_on_screen("the " + what, before)
            ada.resize(SIZE[0])

        # 7. Threads at 700 px: the reply's page covers the inbox; widened, the reply is inline.
        ada.click_word("threads", (0, 40, 520, SIZE[1] - 40), "Threads in the channel list")
        wait_for(lambda: ada.trace.card("inbox", WELCOME), PATIENCE, "the welcome's card in the inbox")
        ada.resize(NARROW)
        ada.click_word("reply", (0, 40, NARROW, SIZE[1] - 140), "the card's Reply at %d px" % NARROW)
        wait_for(lambda: ada.node("Thread") is not None, PATIENCE, "the thread's page")
        wait_for(readable(ada.display.settled), PATIENCE, "the thread's page to settle")
        ada.shot("7_thread_page")
        assert not ada.sees_word("mark", (0, 40, NARROW, 120)), "\"Mark all read\" shows through the thread's page"
        ada.resize(SIZE[0])
        wait_for(lambda: ada.node("Thread") is None, PATIENCE, "the thread's page to go when widened")
        ada.gallery("7_inline_after_widening")

        # 8. Ben's picture wherever his avatar is painted: his reply on the Threads card, the
        #    thread line and the members button of #general, his DM in the DM list and its details.
        cards = [n for n in with_text(ada.showing(), "# general") if n["role"] == "list item" and n.get("rect")]
        assert cards, "no card of #general read in the Threads inbox"
        x, y, w, h = cards[0]["rect"]
        ada.shows_picture("8_picture_inbox", (x, y, 80, h))
        ada.open_general(fresh=True, rail=CHANNELS_RAIL)
        line = ada.thread_line_in_view()
        x, y, w, h = line["rect"]
        ada.shows_picture("8_picture_thread_line", (x, y, 70, h))
        members = with_text(ada.showing(), "Show members")
        assert members, "no members button in the header of #general"
        ada.shows_picture("8_picture_members_button", members[0]["rect"])
        # The button opens the members: Ben's row has his picture too.
        ada.click_node(members[0]["name"])
        ben_row = ada.wait_list_item("Ben", "Ben's row among the members of #general")
        x, y, w, h = ben_row["rect"]
        ada.shows_picture("8_picture_members_list", (x, y, 70, h))
        ben_dm = ada.wait_list_item("Ben", "Ben's DM in the DM list", rail=DMS_RAIL)
        x, y, w, h = ben_dm["rect"]
        ada.shows_picture("8_picture_dm_list", (x, y, 60, h))
        # The DM's title opens its details: the person's section, with the picture.
        ada.click(x + w // 2, y + h // 2)
        ada.click_node("Ben", "push button")
        ada.wait_node("Person", what="the DM's person section in its details")
        name = [n for n in ada.showing() if n["name"] == "Ben" and n["role"] == "label" and n.get("rect")]
        assert name, "no name of Ben in the DM's details"
        x, y, w, h = name[0]["rect"]
        ada.shows_picture("8_picture_dm_details", (x - 90, y - 20, 90, 80))

        # 9. Serbian at 1280 px: the GIF autoplay choices and Ada's own "Close poll" are whole.
        ada.open_settings_page("Preferences")
        ada.click(*LANGUAGE_ROW)
        ada.click_node(SERBIAN)
        ada.wait_node("Поставке", what="the preferences in Serbian again")
        ada.sidebar_rows_inside("9_sidebar_sr")
        for name in (SR_GIF_TITLE, SR_GIF_AUTOMATIC, SR_GIF_TAP):
            label = ada.scroll_to_label(name)
            ada.text_whole("9_gif_autoplay_sr", label, inset=0, edges=("right",))
        ada.back_to_general()
        ask(backend, ADA, ADA_QUESTION, ["Tea", "Coffee"], "dddddddd-0000-4000-8000-00000000a001")
        # The timeline was left scrolled up: "Jump to latest" brings the new poll into view. The
        # close button is found where the timeline traced it on the card.
        def close_in_view():
            rect = ada.close_poll_rect()
            if rect and 200 < rect[1] < SIZE[1] - 60:
                return True
            jump = ada.node(SR_JUMP_TO_LATEST)
            if jump:
                x, y, w, h = jump["rect"]
                ada.click(x + w // 2, y + h // 2)
            else:
                ada.xdo("mousemove", 640, 500)
                ada.xdo("click", "--repeat", 5, "--delay", 30, 5)
            return False

        wait_for(close_in_view, PATIENCE, "Ada's own poll with its close button in view")
        wait_for(readable(ada.display.settled), PATIENCE, "the timeline to settle at the poll")
        close = {"name": SR_CLOSE_POLL, "rect": ada.close_poll_rect()}
        ada.text_whole("9_close_poll_sr", close, inset=3)

        # 10. Channel details, opened in Serbian from the channel's title, through two more live
        #     switches: English, then Serbian again. What they read after each is what details
        #     opened in that language read (English's are opened once, closed, before the switch).
        ada.resize(SIZE[0])
        fresh = {"sr": None, "en": None}
        ada.switch_language("Поставке", "English", "Preferences")
        ada.back_to_general()
        fresh["en"] = ada.open_details("en")
        ada.click(*DETAILS_CLOSE)
        wait_for(lambda: not ada.node(DETAILS_TEXTS["en"][0]), PATIENCE, "the details closed")
        ada.switch_language("Preferences", SERBIAN, "Поставке")
        ada.back_to_general()
        fresh["sr"] = ada.open_details("sr")
        ada.details_read("sr", "10_details_sr", fresh["sr"])
        for preferences, language, switched, code in (("Поставке", "English", "Preferences", "en"),
                                                      ("Preferences", SERBIAN, "Поставке", "sr")):
            ada.switch_language(preferences, language, switched)
            ada.back_to_general()
            ada.details_read(code, "10_details_after_switch_to_" + code, fresh[code])
        print("held up: contrast in light, dark and after switches in English and Serbian, Tab order, focus on "
              "narrowing, page tabs, the narrow thread page, members' pictures, Serbian labels whole, "
              "Channel details through two live switches")
        return 0
    except Exception:
        shoot_failed(apps)
        for app in apps:
            if os.path.exists(app.trace.path):
                shutil.copy(app.trace.path, os.path.join(out, "holds_trace_%s.log" % app.name))
        raise
    finally:
        stop_all(apps, backend, home)
        gifs.terminate()
        gifs.wait()


if __name__ == "__main__":
    sys.exit(run())
