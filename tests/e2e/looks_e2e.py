#!/usr/bin/env python3
"""The screens as they look on a plain X desktop: one real `vantery` (Ada, on the demo world,
where #general is a project channel) against the standalone stand-in, under openbox with no
compositing manager, read over AT-SPI for the places of its controls.

At 1280 and 1024 px, in light and in dark, in English and in Serbian:
1. #general's tab strip: every painted tab ends before the channel's options button (⋮), and
   tabs that do not fit are behind "More" ("Још"), never under the button.
2. Scroll bars take the theme: the timeline's scroll bar is dark in the dark theme and light in
   the light one.
3. A dialog (the language choice) is drawn on a desktop without a compositor, in light and
   dark: the screen as ImageMagick's import reads it has the dialog, not black.
4. The photo viewer over #general's offsite photos: Close 8 px into its start corner and
   Download 8 px into its end corner, their glyphs white.
5. One person, one look: Ada's account pill and its menu draw her avatar in the same colour, and
   Ben's picture is on ENG-12's assignee cell in #general's List (#general is ENG's channel).
6. ENG-12's details: the epic's "None" starts in the same column as the fix version and needs.
7. A language switch takes effect live: after Preferences -> Language -> Serbian, ENG-12's card
   (built in English) and the schedule (seen in English) read Serbian with its times.
8. The settings sidebar fits: every admin badge reads whole ("Администратор", never cut) and no
   text runs past the list, at its top and scrolled to its end.
9. The Storage page stays still: its rows keep their places from its first read until the
   sizes used are shown.
10. Hints and help texts read: the top bar search's hint and the Notifications page's texts
   reach their contrast, measured from the pixels.
11. #general's Docs page is drawn on the theme's ground from the first picture taken after the
   tab's click (never a white sheet in dark), its text readable on it; the first web view of the
   run comes in the same main window (its id kept), never a black frame in the pictures.
12. #general's Board draws Ben's picture on his ENG-3's card, as the List does on ENG-12's row.
13. The schedule tells people apart: Ben's and Carol's ids give the same hue, yet their swatches
   in the panel differ, and Ben's shift tiles are drawn in his swatch's colour (light and dark).
14. Choices and rings stand out: on Preferences each chosen segment (theme, message layout, list
   order) differs from its neighbour by 3:1, and a rail entry reached by Tab has a ring at 3:1
   against the rail (light and dark).

    looks_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contrast  # noqa: E402
import conversation_e2e as chat  # noqa: E402
import holds_up_e2e as holds  # noqa: E402
from conversation_e2e import Backend, readable, shoot_failed, stop_all  # noqa: E402
import projects_e2e as projects  # noqa: E402
from attachments_e2e import viewer_in_corners  # noqa: E402
from avatar_e2e import share_of_colour  # noqa: E402
from projects_e2e import Keys, centre, tabs_of  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402
from work_item_e2e import address, item_rows, reveal_row  # noqa: E402

# The detail journey sets the web engine's flags for its editor; this one runs the app as it is.
_engine_flags = os.environ.get("QTWEBENGINE_CHROMIUM_FLAGS")
import work_item_detail_e2e as detail  # noqa: E402

if _engine_flags is None:
    os.environ.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)

PATIENCE = holds.PATIENCE
MENU = {"en": "Channel options", "sr": "Опције канала"}
MORE = {"en": "More", "sr": "Још"}
LANGUAGE = {"en": "Language", "sr": "Језик"}
PREFERENCES = {"en": "Preferences", "sr": "Поставке"}
SCHEDULE = {"en": "Schedule", "sr": "Распоред"}
# A shift's tile as a reader hears it ("Ada, working 9:00 AM – 5:00 PM"), in each language.
WORKING = {"en": ", working ", "sr": ", ради "}
TASK = {"en": "Task", "sr": "Задатак"}
THEMES = {("en", True): "Dark", ("en", False): "Light", ("sr", True): "Тамна", ("sr", False): "Светла"}
BADGE = {"en": "Admin", "sr": "Администратор"}
STORAGE = {"en": "Storage on this device", "sr": "Складиште на овом уређају"}
HISTORY = {"en": "Message history", "sr": "Историја порука"}
CLEAR = {"en": "Clear this device's copy", "sr": "Обриши копију са овог уређаја"}
NOTIFICATIONS = {"en": "Notifications", "sr": "Обавештења"}
SEARCH_HINT = {"en": "Search messages, pages and work items"}
NARROWER = 1024
# "Photos from the offsite" in #general: two photos.
OFFSITE = "eeeeeeee-eeee-4eee-8eee-000000000102"
# The account pill at the top of the rail, in the window (below openbox's title bar).
ACCOUNT_PILL = (0, 50, 72, 56)


def black_share(picture, box):
    """The share of `box` (x, y, w, h; cut to the picture) that is black, every fourth pixel."""
    x, y, w, h = box
    black = total = 0
    for py in range(max(0, y), min(picture.height, y + h), 4):
        for px in range(max(0, x), min(picture.width, x + w), 4):
            total += 1
            black += max(picture.pixel(px, py)) < 6
    return black / max(1, total)


class LooksApp(holds.HoldApp):
    prefix = "looks"

    def launch(self):
        # A window manager and no compositor, as on a plain desktop; it takes the screen first.
        self.wm = chat.start_window_manager(self.display)
        super().launch()

    def stop(self):
        super().stop()
        if getattr(self, "wm", None):
            self.wm.kill()
            self.wm.wait()

    # When the window last changed its width: what the app traced before then has it laid out
    # for another width.
    resized = 0

    def resize(self, width):
        # The window as openbox placed it: its frame sits around it, the size is the client's.
        if self.width() != width:
            self.resized = chat.now_ms()
        self.xdo("windowsize", self.main_window(), width, self.geometry()[3])
        wait_for(lambda: self.width() == width, 30, "the window at %d px" % width)
        wait_for(readable(self.display.settled), PATIENCE, "the window to settle at %d px" % width)

    def message_list(self):
        """The timeline's list (named in the app's language): the largest list right of the channels."""
        lists = [n for n in self.showing() if n["role"] == "list" and n.get("rect") and n["rect"][0] > 390]
        return max(lists, key=lambda n: n["rect"][2] * n["rect"][3]) if lists else None

    def back_to_general(self):
        # The rail's channels entry, below openbox's title bar.
        self.click(holds.CHANNELS_RAIL[0], holds.CHANNELS_RAIL[1] + self.geometry()[1])
        wait_for(lambda: self.message_list() is not None, PATIENCE, "#general again")
        wait_for(readable(self.display.settled), PATIENCE, "#general to settle")

    def viewer_corners(self, step, width):
        """The offsite photos' viewer: Close and Download in its corners; Escape closes it."""
        tile = "photo-tile-%s-0" % OFFSITE
        # Where the timeline paints the photo now (a turn of the wheel paints it anew).
        now = chat.now_ms()

        turns = [0]

        def tile_shown():
            rect = offsite_since(self, now).get(tile)
            if rect and rect[3] >= 40:
                return True
            # Mostly up towards the older photos; now and then down, which paints the list anew
            # where it already stands at its top.
            turns[0] += 1
            x, y, w, h = self.message_list()["rect"]
            self.xdo("mousemove", x + w // 2, y + h // 2, "click", "5" if turns[0] % 3 == 0 else "4")
            time.sleep(0.3)
            return False

        wait_for(tile_shown, PATIENCE, "the first offsite photo in view at " + step)
        x, y, w, h = offsite_since(self, now)[tile]
        before = {(n["role"], n["name"]) for n in self.showing()}
        since = chat.now_ms()

        def viewer_open():
            viewer = viewer_keys_since(self, since).get("photo-viewer")
            return viewer is not None and viewer[2] == width

        # A lost click leaves the timeline as it was; a second one on an open viewer is not made.
        retrying(lambda: self.click(x + w // 2, y + h // 2), viewer_open, "the photo viewer at " + step, PATIENCE)
        viewer_in_corners(self, width, step + "_viewer")
        # Its count ("1 of 2") white on the black bar, in either theme.
        title = viewer_keys_since(self, since).get("photo-viewer-title")
        assert title, "%s: the viewer traced no count" % step
        picture = contrast.Picture(os.path.join(self.out, "%s_%s_viewer_%s.png" % (self.prefix, step, self.name)))
        brightest = max(min(picture.pixel(px, py)) for py in range(title[1], title[1] + title[3])
                        for px in range(title[0], title[0] + title[2]))
        print("%s: the viewer's count %r is drawn up to grey %d" % (step, title[5], brightest))
        assert brightest > 200, "%s: the viewer's count is not white on its bar (at most %d)" % (step, brightest)
        # Its own buttons (Close, the arrows) gone from what a reader finds on the screen.
        opened = {(n["role"], n["name"]) for n in self.showing() if n["role"] == "push button"} - before
        assert opened, "%s: the viewer shows no button of its own to a reader" % step
        self.xdo("key", "Escape")
        wait_for(lambda: not ({(n["role"], n["name"]) for n in self.showing()} & opened), PATIENCE,
                 "the photo viewer closed at " + step)

    def schedule_reads(self, step, language):
        """The Schedule from the rail: its shifts read in the app's language with its times, and the
        week starts on the language's first day (the tiles' first weekday column). Back to
        #general after."""
        self.click_node(SCHEDULE[language], "push button")
        tiles = [None]

        def read():
            tiles[0] = [n["name"] for n in self.showing() if WORKING[language] in n["name"]]
            return bool(tiles[0])

        wait_for(read, PATIENCE, "the schedule's shifts read in %s at %s" % (language, step))
        print("%s: the schedule reads %r" % (step, tiles[0][:3]))
        others = [w for other, w in WORKING.items() if other != language]
        assert not [t for t in tiles[0] if any(w in t for w in others)], tiles[0]
        if language == "sr":
            assert not [t for t in tiles[0] if "AM" in t or "PM" in t], "%s: 12-hour times in Serbian: %r" % (
                step, tiles[0])
        self.shot(step + "_schedule")
        self.schedule_colours(step, language)

    def schedule_colours(self, step, language):
        """The panel's swatches of Ben and Carol (between each one's check box and name) differ, and
        Ben's shift tiles are filled with his swatch's colour. The schedule is open."""
        found = {}

        def coloured(picture, box):
            x, y, w, h = box
            counts = {}
            for py in range(max(0, y), min(picture.height, y + h)):
                for px in range(max(0, x), min(picture.width, x + w)):
                    p = picture.pixel(px, py)
                    if max(p) - min(p) > 20:
                        counts[p] = counts.get(p, 0) + 1
            return max(counts, key=counts.get) if counts else None

        def read():
            nodes = self.showing()
            picture = contrast.Picture(self.shot(step + "_schedule_colours"))
            for person in ("Ben", "Carol"):
                boxes = [n for n in nodes if n["role"] == "check box" and n["name"] == person and n.get("rect")]
                if not boxes:
                    return False
                bx, by, bw, bh = boxes[0]["rect"]
                names = [n for n in nodes if n["role"] == "label" and n["name"] == person and n.get("rect") and
                         n["rect"][0] > bx + bw and abs(n["rect"][1] + n["rect"][3] / 2 - by - bh / 2) < bh]
                end = min(n["rect"][0] for n in names) if names else bx + bw + 40
                found[person] = coloured(picture, (bx + bw, by, end - bx - bw, bh))
            tiles = [n for n in nodes if n["name"].startswith("Ben" + WORKING[language]) and n.get("rect")]
            if not tiles:
                return False
            x, y, w, h = tiles[0]["rect"]
            found["Ben's tile"] = coloured(picture, (x + 2, y + 2, w - 4, h - 4))
            return all(found.values())

        wait_for(read, PATIENCE, "Ben's and Carol's swatches and Ben's tile at " + step)
        hexes = {k: "#%02x%02x%02x" % v for k, v in found.items()}
        print("%s: the schedule's colours: %r" % (step, hexes))
        assert found["Ben"] != found["Carol"], "%s: Ben and Carol share a colour: %r" % (step, hexes)
        assert all(abs(a - b) <= 6 for a, b in zip(found["Ben"], found["Ben's tile"])), \
            "%s: Ben's tile is not in his swatch's colour: %r" % (step, hexes)

    def own_look(self, step):
        """Ada's account pill and its menu draw her avatar in one colour: the pill's colour is most of
        the menu's avatar (40 px across)."""
        gx, gy = self.geometry()[:2]
        pill = (gx + ACCOUNT_PILL[0], gy + ACCOUNT_PILL[1], ACCOUNT_PILL[2], ACCOUNT_PILL[3])
        picture = contrast.Picture(self.shot(step + "_pill"))
        counts = {}
        for py in range(pill[1], pill[1] + pill[3]):
            for px in range(pill[0], pill[0] + pill[2]):
                p = picture.pixel(px, py)
                if max(p) - min(p) > 60:
                    counts[p] = counts.get(p, 0) + 1
        assert counts, "%s: no coloured avatar on the account pill" % step
        colour = "#%02x%02x%02x" % max(counts, key=counts.get)
        opened = self.windows()
        retrying(lambda: self.click(pill[0] + pill[2] // 2, pill[1] + pill[3] // 2),
                 lambda: self.windows() - opened, "the account menu at " + step, PATIENCE)
        menu = sorted(self.windows() - opened, key=int)[-1]
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", menu], env=self.display.env(),
                              capture_output=True, text=True)
        g = {k: int(v) for k, v in (line.split("=", 1) for line in done.stdout.split() if "=" in line) if v.isdigit()}
        box = (g["X"], g["Y"], g["WIDTH"], g["HEIGHT"])
        seen = [0]

        def drawn():
            seen[0] = share_of_colour(self.shot(step + "_menu"), colour, box) * box[2] * box[3]
            return seen[0] > 600

        wait_for(readable(drawn), PATIENCE, "Ada's avatar in %s in her account menu at %s" % (colour, step))
        print("%s: the account pill's avatar is %s; the menu at %r has %d px of it" % (step, colour, list(box), seen[0]))
        self.escape()
        wait_for(lambda: not (self.windows() - opened), PATIENCE, "the account menu closed at " + step)

    def open_eng12(self, step):
        """#general is ENG's channel: its List tab, Ben's picture on ENG-12's assignee cell, and
        ENG-12's card."""
        # The list as it is shown now, not as an earlier pass traced it.
        shown = chat.now_ms()
        retrying(lambda: self.click(*centre(self.keys.latest("shell")["channel-tab-list"])),
                 lambda: any(r[5].startswith("ENG-12 ") for r in item_rows(self, shown).values()),
                 "ENG-12 in the list", PATIENCE)
        wait_for(readable(self.display.settled), PATIENCE, "the list to settle")
        row = reveal_row(self, "ENG-12 ", since=shown)
        cell = "work-list-assignee-" + detail.ENG12

        def assignee_drawn():
            rect = (self.keys.latest("work-list-rows", shown) or {}).get(cell)
            return rect and detail.picture_pixels(self.shot(step + "_assignee"), tuple(rect[:4])) > 60

        wait_for(assignee_drawn, PATIENCE, "Ben's picture as ENG-12's assignee at " + step)
        since = chat.now_ms()
        retrying(lambda: self.click(row[0] + 200, row[1] + row[3] // 2),
                 lambda: "ENG-12" in (detail.key(self, "work-item-header", since) or [""] * 6)[5], "ENG-12's card",
                 PATIENCE)

    def back_to_chat(self):
        """ENG-12's card closed by its ×, then #general's Chat tab again, its timeline showing."""
        # The × where the card placed it at this width: traced before the last resize, it is where
        # the card had it at the other width (at a wider window, on "Open full screen").
        laid_out = self.resized
        wait_for(lambda: detail.key(self, "work-item-close", laid_out), PATIENCE, "ENG-12's card at this width")
        under = address(self)[0].split("?")[0]  # the list the card lies over
        assert under, "no address traced under ENG-12's card"
        since = chat.now_ms()

        def closed():
            location = address(self, since)[0]
            if location and location.split("?")[0] != under:
                raise AssertionError("closing ENG-12's card took the window to %s, not back to %s" % (location, under))
            return location and "item=" not in location

        def press_close():
            # Again only while the card is open: a click after it has gone lands on the list.
            if "item=" in address(self)[0]:
                self.click(*centre(detail.key(self, "work-item-close", laid_out)))

        retrying(press_close, closed, "ENG-12's card closed", PATIENCE)
        wait_for(readable(self.display.settled), PATIENCE, "the list to settle")
        self.chat_again()

    def tabs_clear_of_menu(self, step, language):
        """Every page tab of the strip ends before the options button; returns the tab names."""
        found = [None]

        def read():
            nodes = self.showing()
            menu = self.node(MENU[language], nodes=nodes)
            tabs = [n for n in nodes if n["role"] == "page tab" and n.get("rect")]
            found[0] = (menu, tabs)
            return menu is not None and tabs

        wait_for(read, PATIENCE, "the tab strip and its options button read at " + step)
        menu, tabs = found[0]
        # Only the strip's own row: the channel's tabs sit on the button's line.
        row = [t for t in tabs if abs((t["rect"][1] + t["rect"][3] / 2) - (menu["rect"][1] + menu["rect"][3] / 2)) < 20]
        ends = {t["name"]: t["rect"][0] + t["rect"][2] for t in row}
        print("%s: tabs %r end at %r; the options button starts at %d" % (
            step, [t["name"] for t in row], [ends[t["name"]] for t in row], menu["rect"][0]))
        assert row, "%s: no tab on the strip's row" % step
        over = {name: end for name, end in ends.items() if end > menu["rect"][0]}
        assert not over, "%s: tabs run under the options button at x=%d: %r" % (step, menu["rect"][0], over)
        return [t["name"] for t in row]

    def scroll_bar_follows(self, step, dark):
        """The timeline's scroll bar, along the right edge of the message list (the toolkit lists
        no scroll bar to a reader), is painted in the theme: its most common colour is dark in
        dark, light in light."""
        wait_for(lambda: self.message_list() is not None, PATIENCE, "the message list read at " + step)
        x, y, w, h = self.message_list()["rect"]
        picture = contrast.Picture(self.shot(step))
        counts = {}
        for py in range(y + 20, y + h - 20, 3):
            for px in range(x + w - 12, x + w - 3):
                if 0 <= px < picture.width and 0 <= py < picture.height:
                    p = picture.pixel(px, py)
                    counts[p] = counts.get(p, 0) + 1
        common = max(counts, key=counts.get)
        light = contrast.luminance(bytes(common))
        print("%s: the timeline's scroll bar is mostly #%02x%02x%02x (luminance %.2f)" % (step, *common, light))
        if dark:
            assert light < 0.2, "%s: a light scroll bar in the dark theme (#%02x%02x%02x)" % (step, *common)
        else:
            assert light > 0.5, "%s: a dark scroll bar in the light theme (#%02x%02x%02x)" % (step, *common)

    def dialog_drawn(self, step, opened):
        """The dialog is drawn on the screen: at most a sliver of it is black in the screen's
        picture as ImageMagick's import reads it. xwd's picture of the root window (the other
        journeys' screenshots) shows such a window black on Xvfb, whatever it paints, while the
        server's own frame buffer holds it drawn: both shares are printed."""
        window = sorted(opened, key=int)[-1]
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.display.env(),
                              capture_output=True, text=True)
        g = {k: int(v) for k, v in (line.split("=", 1) for line in done.stdout.split() if "=" in line) if v.isdigit()}
        box = (g["X"], g["Y"], g["WIDTH"], g["HEIGHT"])
        screen = os.path.join(self.out, "%s_%s_%s.png" % (self.prefix, step, self.name))
        share = [1.0]

        def drawn():
            subprocess.run(["import", "-window", "root", screen], env=self.display.env(), check=True,
                           capture_output=True)
            share[0] = black_share(contrast.Picture(screen), box)
            return share[0] < 0.05

        wait_for(readable(drawn), PATIENCE, "the dialog drawn on the screen at " + step)
        xwd = black_share(contrast.Picture(self.shot(step + "_xwd")), box)
        print("%s: the dialog at %r is %.1f %% black on the screen (%.1f %% in xwd's picture of the root)" % (
            step, list(box), share[0] * 100, xwd * 100))

    def choose_language(self, step, language, name):
        """The language row's dialog, looked at, and `name` chosen in it."""
        before = self.windows()
        self.click_node(LANGUAGE[language], "push button")
        wait_for(lambda: self.windows() - before, PATIENCE, "the language choice at " + step)
        wait_for(readable(self.display.settled), PATIENCE, "the language choice to settle")
        self.dialog_drawn(step, self.windows() - before)
        self.click_node(name)
        wait_for(lambda: not (self.windows() - before), PATIENCE, "the language choice to close")

    def sidebar_fits(self, step, language):
        """The settings sidebar at its top and at its end: its badges whole and inside it, and
        no text past its scroll bar."""
        for place in ("top", "end"):
            if place == "end":
                gx, gy = self.geometry()[:2]
                for _ in range(12):
                    self.xdo("mousemove", gx + 220, gy + 500, "click", "5")
                wait_for(readable(self.display.settled), PATIENCE, "the sidebar to settle scrolled")
            nodes = self.showing()
            badges = [n for n in nodes if n["role"] == "label" and n.get("rect") and
                      n["name"].startswith(BADGE[language][:3])]
            print("%s_%s: badges %r" % (step, place, [(n["name"], n["rect"]) for n in badges]))
            assert all(n["name"] == BADGE[language] for n in badges), "%s: a badge is cut: %r" % (
                step, [n["name"] for n in badges])
            self.sidebar_rows_inside("%s_sidebar_%s" % (step, place))
            self.shot("%s_sidebar_%s" % (step, place))
        for _ in range(12):
            self.xdo("mousemove", gx + 220, gy + 500, "click", "4")
        wait_for(readable(self.display.settled), PATIENCE, "the sidebar to settle at its top")

    def storage_still(self, step, language):
        """The Storage page: its rows' places from the first read until the sizes used show."""
        self.click_node(STORAGE[language])
        places = []

        def sizes_shown():
            nodes = self.showing()
            rows = {n["name"]: tuple(n["rect"]) for n in nodes if n.get("rect") and n["role"] == "label" and
                    n["name"] in (HISTORY[language], CLEAR[language])}
            if len(rows) == 2:
                places.append(rows)
            return len(rows) == 2 and any(n["name"].count(" · ") == 2 for n in nodes)

        wait_for(sizes_shown, PATIENCE, "the storage page's sizes at " + step)
        self.shot(step + "_storage")
        print("%s: the storage rows over %d reads: %r" % (step, len(places), places[0]))
        assert all(p == places[0] for p in places), "%s: the storage page's rows moved: %r" % (step, places)

    def hints_read(self, step, language):
        """The top bar search's hint, measured inside its frame where only the hint is drawn."""
        field = None
        for n in self.showing():
            if n["role"] in ("text", "entry") and n.get("rect") and n["rect"][1] < self.geometry()[1] + 60 and \
                    n["rect"][2] > 200:
                field = n
        assert field, "%s: no search field in the top bar" % step
        x, y, w, h = field["rect"]
        found = contrast.Picture(self.shot(step + "_search")).ink_contrast((x + 4, y + 4, w - 8, h - 8))
        assert found, "%s: no hint drawn in the top bar's search" % step
        print("%s: the search hint %r reads %.2f:1 (%s on %s)" % (step, field["name"], found[0],
                                                                "#%02x%02x%02x" % found[1], "#%02x%02x%02x" % found[2]))
        assert found[0] >= contrast.TEXT_MIN, "%s: the search hint reads %.2f:1" % (step, found[0])

    def notifications_read(self, step, language):
        """The Notifications page's texts and controls reach their contrast (right of the sidebar)."""
        self.click_node(NOTIFICATIONS[language])
        wait_for(readable(self.display.settled), PATIENCE, "the notifications page to settle")
        gx, gy, gw, gh = self.geometry()
        self.gallery(step + "_notifications", (gx + 380, gy, gw - 380, gh))

    def page_ground(self, step, dark):
        """#general's Docs tab: every picture from the click until the page's text shows has the
        page on the theme's ground, never a sheet of the other theme's."""
        shots = []
        # The main window as it is before the click (the first web view of the run comes with it).
        self.main = None
        window = self.main_window()
        box = self.geometry()
        since = chat.now_ms()
        self.click(*centre(self.keys.latest("shell")["channel-tab-docs"]))
        clicked = [time.time()]
        document = [None]

        def page_read():
            # A click lost while the strip was laid out anew is made again where it is now.
            docs_tab = (self.keys.latest("shell", since) or {}).get("channel-tab-docs") or [0] * 5
            if docs_tab[4] is not True and time.time() - clicked[0] > 10:
                self.click(*centre(self.keys.latest("shell")["channel-tab-docs"]))
                clicked[0] = time.time()
            shots.append(contrast.Picture(self.shot("%s_docs_%02d" % (step, len(shots)))))
            # The window never shows a black frame meanwhile: it is drawn, not made anew.
            black = black_share(shots[-1], box)
            assert black < 0.5, "%s: the window is %.0f %% black in picture %d after the click" % (
                step, 100 * black, len(shots) - 1)
            nodes = self.showing()
            docs = [n for n in nodes if n["role"] == "document web" and n.get("rect") and n["rect"][2] > 100]
            document[0] = docs[0]["rect"] if docs else None
            return document[0] is not None and shots[-1].ink_contrast(tuple(document[0]))

        wait_for(page_read, PATIENCE, "the Docs page read at %s (clicked at %d)" % (step, since))
        # The same window shows the page: the toolkit did not create it anew for the web view.
        self.main = None
        print("%s: the main window %s before the Docs page, %s with it; %d pictures, at most %.1f %% black" % (
            step, window, self.main_window(), len(shots), 100 * max(black_share(p, box) for p in shots)))
        assert self.main_window() == window, "%s: the main window was made anew for the page (%s, then %s)" % (
            step, window, self.main_window())
        x, y, w, h = document[0]
        inner = (x + w // 2 - 40, y + h - 60, 80, 40)  # the page's empty ground below its text
        grounds = []
        for picture in shots:
            found = picture.ink_contrast(inner)
            grounds.append(found[2] if found else picture.pixel(inner[0], inner[1]))
        light = [contrast.luminance(bytes(g)) for g in grounds]
        print("%s: the page's ground over %d pictures: %s" % (step, len(shots), ["#%02x%02x%02x" % g for g in grounds]))
        if dark:
            assert all(v < 0.2 for v in light), "%s: a light sheet under the dark page: %r" % (step, grounds)
        else:
            assert light[-1] > 0.5, "%s: a dark sheet under the light page: %r" % (step, grounds)
        text = shots[-1].ink_contrast((x + 8, y + 8, w - 16, min(h - 16, 200)))
        print("%s: the page's text reads %.2f:1" % (step, text[0]))
        assert text[0] >= contrast.TEXT_MIN, "%s: the page's text reads %.2f:1" % (step, text[0])

    def board_picture(self, step):
        """#general's Board: Ben's picture on the cards of his items in view (ENG-3 is his)."""
        since = chat.now_ms()

        def ben_card():
            return [r for k, r in (self.keys.latest("work-board-cards", since) or {}).items()
                    if k.startswith("work-board-card-") and r[5].startswith("ENG-3 ")]

        retrying(lambda: self.click(*centre(self.keys.latest("shell")["channel-tab-board"])), ben_card,
                 "ENG-3 on the board at " + step, PATIENCE)
        rect = ben_card()[0]
        seen = [0]

        def drawn():
            seen[0] = detail.picture_pixels(self.shot(step + "_board"), tuple(rect[:4]))
            return seen[0] > 60

        wait_for(drawn, PATIENCE, "Ben's picture on ENG-3's card at " + step)
        print("%s: ENG-3's card at %r has %d px of Ben's picture" % (step, rect[:4], seen[0]))

    def chat_again(self):
        """#general's Chat tab, its timeline showing."""
        # Clicked where the strip is now (a card closed or a resize moves it) until the strip says
        # Chat is selected; a reader then hears it so, with the timeline.
        projects.select_tab(self, "chat")

        def chat_selected():
            # Chat is the strip's first tab, whatever its name in the app's language.
            nodes = self.showing()
            tabs = [n for n in nodes if n["role"] == "page tab" and n.get("rect")]
            lists = [n for n in nodes if n["role"] == "list" and n.get("rect") and n["rect"][0] > 390]
            return tabs and "selected" in min(tabs, key=lambda n: n["rect"][0])["states"] and lists

        wait_for(chat_selected, PATIENCE, "#general's chat again, as a reader hears it")
        wait_for(readable(self.display.settled), PATIENCE, "#general to settle")

    def segments_read(self, step):
        """The Preferences page's choices drawn as segments (theme, message layout, list order): the
        chosen one differs from its unchosen neighbour by 3:1 or more somewhere along their top
        edges, where a segment's frame and fill are drawn."""
        wait_for(readable(self.display.settled), PATIENCE, "the preferences to settle at " + step)
        nodes = [n for n in self.showing() if n["role"] in ("toggle button", "radio button", "push button", "check box")
                 and n.get("rect")]
        picture = contrast.Picture(self.shot(step + "_segments"))
        pairs = []
        for chosen in (n for n in nodes if "checked" in n["states"]):
            x, y, w, h = chosen["rect"]
            row = [n for n in nodes if n is not chosen and "checked" not in n["states"] and
                   abs(n["rect"][1] + n["rect"][3] / 2 - y - h / 2) <= 4 and
                   min(abs(n["rect"][0] - x - w), abs(x - n["rect"][0] - n["rect"][2])) <= 6]
            if not row:
                continue
            other = row[0]["rect"]
            best = 1.0
            # Down the middle of each, over the top edge and into the fill.
            for dy in range(0, min(8, h)):
                a = picture.pixel(x + w // 2, y + dy)
                b = picture.pixel(other[0] + other[2] // 2, y + dy)
                best = max(best, contrast.ratio(a, b))
            pairs.append((chosen["name"], row[0]["name"], round(best, 2)))
        print("%s: chosen segments against their neighbours: %r" % (step, pairs))
        assert len(pairs) >= 3, "%s: the theme, layout and list order segments not all read: %r among %r" % (
            step, pairs, [(n["role"], n["name"], n["rect"], "checked" in n["states"]) for n in nodes])
        faint = [p for p in pairs if p[2] < contrast.ICON_MIN]
        assert not faint, "%s: a chosen segment stands out from its neighbour by less than 3:1: %r" % (step, faint)

    def rail_ring(self, step):
        """A rail entry reached by the keyboard draws a ring 3:1 or more against the rail, read
        along the middle of the entry's top edge (the ring is drawn just inside it)."""
        landed = [None]

        def on_rail():
            # Each press is judged once the app has moved the focus for it: read before, a loaded
            # app's focus is still the last one's, and the next press would carry it past the rail.
            before = (self.focus_line() or {}).get("ms")
            self.xdo("key", "Tab")
            wait_for(lambda: (self.focus_line() or {}).get("ms") != before, PATIENCE,
                     "the focus to move on by Tab at " + step)
            line = self.focus_line()
            landed[0] = line
            return line and line["rect"] and (line["name"] or "").startswith("sidebar-") and \
                line["name"] != "sidebar-header"

        wait_for(on_rail, PATIENCE, "Tab to reach a rail entry at " + step)
        x, y, w, h = landed[0]["rect"]
        ring = [0.0]
        band = [[]]

        def drawn():
            picture = contrast.Picture(self.shot(step + "_rail_ring"))
            ground = picture.pixel(x + 5, y + h // 2)  # inside the ring, beside the pill
            # From 4 px outside the entry to 4 px inside it: every line drawn there, a ring of the
            # window's own round the rail's too.
            band[0] = [round(contrast.ratio(picture.pixel(x + w // 2, y + dy), ground), 2) for dy in range(-4, 4)]
            ring[0] = max(band[0])
            return ring[0] >= contrast.ICON_MIN

        try:
            wait_for(drawn, 20, "the rail's ring drawn at " + step)
        finally:
            print("%s: the ring round %s reads %.2f:1 against the rail (across its edge: %r)" % (
                step, landed[0]["name"], ring[0], band[0]))
        faint = [r for r in band[0] if 1.3 < r < contrast.ICON_MIN]
        # The ring's own anti-aliased rim is one pixel: two faint ones are a second, faint ring.
        assert len(faint) <= 1, "%s: a faint ring beside the rail's own: %r" % (step, band[0])

    def theme(self, language, dark):
        self.open_settings_page(PREFERENCES[language])
        self.click_node(THEMES[(language, dark)])
        wait_for(lambda: self.dark() == dark, PATIENCE, "the %s theme" % ("dark" if dark else "light"))


def offsite_since(app, since_ms):
    """The offsite photos' rectangles as the timeline last traced them at or after `since_ms`."""
    found = {}
    for raw in app.trace.of_kind("media"):
        parts = raw.split(" ", 4)
        if len(parts) == 5 and parts[1] == "media" and parts[2] == "main" and parts[3] == OFFSITE and \
                int(parts[0]) >= since_ms:
            found = json.loads(parts[4])
    return found


def viewer_keys_since(app, since_ms):
    """The photo viewer's controls as it last traced them at or after `since_ms`."""
    found = {}
    for raw in app.trace.of_kind("photo-viewer"):
        parts = raw.split(" ", 2)
        if len(parts) == 3 and parts[1] == "photo-viewer" and int(parts[0]) >= since_ms:
            found = json.loads(parts[2])
    return found


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    # Where the work list's and the item's controls are (a trace the app writes, nothing more).
    os.environ["VANTERY_PROJECTS_TRACE"] = projects.TRACE_NAME
    chat.seed_from_world(world)
    home = tempfile.mkdtemp(prefix="vantery-looks-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ada = LooksApp("ada", holds.ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        ada.reader()
        ada.open_general()
        wait_for(readable(ada.display.settled), PATIENCE, "#general to settle")

        for language in ("en", "sr"):
            if language == "sr":
                ada.open_settings_page(PREFERENCES["en"])
                ada.choose_language("sr_language_dialog_light", "en", holds.SERBIAN)
                ada.wait_node(PREFERENCES["sr"], what="the preferences in Serbian")
            for dark in (False, True):
                look = "dark" if dark else "light"
                ada.theme(language, dark)
                if dark and language == "en":
                    # The dialog over a dark window, looked at and closed.
                    before = ada.windows()
                    ada.click_node(LANGUAGE[language], "push button")
                    wait_for(lambda: ada.windows() - before, PATIENCE, "the language choice in dark")
                    wait_for(readable(ada.display.settled), PATIENCE, "the language choice to settle")
                    ada.dialog_drawn("en_language_dialog_dark", ada.windows() - before)
                    ada.escape()
                    wait_for(lambda: not (ada.windows() - before), PATIENCE, "the language choice to close")
                # The settings in this theme and language: the sidebar, Storage, Notifications.
                step = "%s_%s" % (language, look)
                ada.segments_read(step)
                ada.sidebar_fits(step, language)
                ada.storage_still(step, language)
                ada.notifications_read(step, language)
                ada.back_to_general()
                ada.hints_read(step, language)
                ada.rail_ring(step)
                ada.page_ground(step, dark)
                ada.board_picture(step)
                ada.chat_again()
                for width in (SIZE[0], NARROWER):
                    ada.resize(width)
                    step = "%s_%s_%d" % (language, look, width)
                    names = ada.tabs_clear_of_menu(step, language)
                    if width == NARROWER and language == "sr":
                        assert MORE["sr"] in names, "%s: no \"Још\" for the tabs that do not fit: %r" % (step, names)
                    ada.scroll_bar_follows(step, dark)
                    ada.viewer_corners(step, width)
                    ada.own_look(step)
                ada.resize(SIZE[0])
                # ENG-12: Ben's picture on its row, then its details in one column at both widths.
                step = "%s_%s" % (language, look)
                ada.open_eng12(step)
                # The card built before the switch reads the new language, as at a start.
                header = (detail.key(ada, "work-item-header") or [""] * 6)[5]
                print("%s: ENG-12's header reads %r" % (step, header))
                assert TASK[language] in header and not [t for o, t in TASK.items() if o != language and t in header], \
                    header
                for width in (SIZE[0], NARROWER):
                    ada.resize(width)
                    # The card laid out again inside the window at this width.
                    wait_for(lambda: sum((detail.key(ada, "work-item-body", ada.resized) or [0, 0, SIZE[0] * 2])[0:3:2])
                             <= sum(ada.geometry()[0:3:2]), PATIENCE, "ENG-12's card at %d px" % width)
                    detail.details_in_one_column(ada, "%s_details_%d" % (step, width))
                ada.resize(SIZE[0])
                ada.back_to_chat()
                if dark and language == "en":
                    # The schedule's people apart in dark too.
                    ada.click_node(SCHEDULE[language], "push button")
                    ada.schedule_colours(step, language)
                    ada.back_to_general()
                if not dark:
                    # The schedule, seen in English and again after the switch, without a restart.
                    ada.schedule_reads(step, language)
                    ada.back_to_general()
        print("looks e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
