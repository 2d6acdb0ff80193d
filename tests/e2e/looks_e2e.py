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

    looks_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contrast  # noqa: E402
import conversation_e2e as chat  # noqa: E402
import holds_up_e2e as holds  # noqa: E402
from conversation_e2e import Backend, readable, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402

PATIENCE = holds.PATIENCE
MENU = {"en": "Channel options", "sr": "Опције канала"}
MORE = {"en": "More", "sr": "Још"}
LANGUAGE = {"en": "Language", "sr": "Језик"}
PREFERENCES = {"en": "Preferences", "sr": "Поставке"}
THEMES = {("en", True): "Dark", ("en", False): "Light", ("sr", True): "Тамна", ("sr", False): "Светла"}
NARROWER = 1024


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

    def resize(self, width):
        # The window as openbox placed it: its frame sits around it, the size is the client's.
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

    def theme(self, language, dark):
        self.open_settings_page(PREFERENCES[language])
        self.click_node(THEMES[(language, dark)])
        wait_for(lambda: self.dark() == dark, PATIENCE, "the %s theme" % ("dark" if dark else "light"))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    chat.seed_from_world(world)
    home = tempfile.mkdtemp(prefix="vantery-looks-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ada = LooksApp("ada", holds.ADA, vantery, backend.url, out, home)
        apps.append(ada)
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
                ada.back_to_general()
                for width in (SIZE[0], NARROWER):
                    ada.resize(width)
                    step = "%s_%s_%d" % (language, look, width)
                    names = ada.tabs_clear_of_menu(step, language)
                    if width == NARROWER and language == "sr":
                        assert MORE["sr"] in names, "%s: no \"Још\" for the tabs that do not fit: %r" % (step, names)
                    ada.scroll_bar_follows(step, dark)
                ada.resize(SIZE[0])
        print("looks e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
