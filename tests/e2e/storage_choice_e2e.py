#!/usr/bin/env python3
"""Storage on this device as a user changes it: the real `vantery` process (Ada, on the demo world)
against the standalone stand-in, read over AT-SPI as a screen reader reads it.

1. After a visit to #general's Docs tab, Pages, the Schedule, Work and DMs, Settings -> "Storage on
   this device":
   "Message history" shows what the organisation lets the device keep ("Last 30 days" under
   "Harbour keeps at most 30 days on devices") and its choices go no further than that limit.
2. She picks "Don't keep data on this device": she stays on the page, the row says so, and the
   organisation's database leaves the disk (it lives in memory).
3. She picks "Last 30 days" again: still on the page, and the database is back on the disk.
4. The same move there and back, again and again: the page stays on screen each time, whatever
   the move rebuilds behind it.

    storage_choice_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from conversation_e2e import Backend, readable, shoot_failed, stop_all  # noqa: E402
from holds_up_e2e import ADA, HoldApp  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

PATIENCE = 120
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
PAGE = "Storage on this device"
HISTORY = "Message history"
NOTHING = "Don't keep data on this device"
THIRTY = "Last 30 days"
# The sections she passes through before Settings, by their names in the rail.
VISITS = ["Pages", "Schedule", "Work", "DMs", "Channels"]
ROUNDS = 3


class StorageApp(HoldApp):
    prefix = "storage"

    def org_db(self):
        return os.path.join(self.home, "data", "vantery", "localdata", ADA[2], ORG + ".db")

    def names(self):
        return [n["name"] for n in self.showing() if n.get("rect")]

    def on_the_page(self, history):
        """Still on the storage page (its title and rows read), the history row reading `history`."""
        names = self.names()
        return PAGE in names and HISTORY in names and "Space for opened files" in names and \
            any(name.startswith(history) for name in names)

    def visit(self, section, role="push button"):
        self.click_node(section, role)
        wait_for(readable(self.display.settled), PATIENCE, section + " to settle")

    def moved(self, choice, on_disk):
        """Picks `choice` and waits until the database is where it belongs and the page has settled;
        the page must be on screen then."""
        self.choose(choice)
        wait_for(lambda: os.path.exists(self.org_db()) == on_disk, PATIENCE,
                 "Harbour's database %s the disk" % ("on" if on_disk else "gone from"))
        wait_for(readable(self.display.settled), PATIENCE, "the page to settle after the move")
        wait_for(lambda: self.on_the_page(choice), PATIENCE, "the storage page, the history at %r" % choice)

    def choose(self, choice):
        self.click_node(HISTORY, "push button")
        options = [n for n in self.showing() if n["role"] == "radio button" and n.get("rect")]
        # An option's name is heard on one line: its title, then what it says of itself.
        offered = [n["name"] for n in options]
        picked = [n for n in options if n["name"] == choice or n["name"].startswith(choice + " ")]
        assert picked, "%r is not offered: %r" % (choice, offered)
        x, y, w, h = picked[0]["rect"]
        self.click(x + w // 2, y + h // 2)
        return offered


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    chat.seed_from_world(world)
    home = tempfile.mkdtemp(prefix="vantery-storage-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ada = StorageApp("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.sign_in()
        ada.open_general()
        ada.reader()
        wait_for(lambda: os.path.exists(ada.org_db()), PATIENCE, "Harbour's database on the disk")

        # 1. A few places first, as a day goes: #general's Docs tab (its page is kept while she is
        # elsewhere, and must not take the window back when its reads change under it) and the
        # sections; then the page, and what the limit lets her choose.
        ada.visit("Docs", "page tab")
        for section in VISITS:
            ada.visit(section)
        ada.open_settings_page(PAGE)
        wait_for(lambda: ada.on_the_page(THIRTY), PATIENCE, "the storage page with the history kept for 30 days")
        assert "\u2068Harbour\u2069 keeps at most 30 days on devices" in ada.names(), ada.names()
        wait_for(readable(ada.display.settled), PATIENCE, "the storage page to settle")
        ada.shot("1_storage")

        # 2. Nothing kept on the device: she stays on the page, and the copy leaves the disk.
        offered = ada.choose(NOTHING)
        print("history choices offered: %r" % offered)
        assert not [o for o in offered if o.startswith("Last ") and int(o.split()[1]) > 30], offered
        wait_for(lambda: not os.path.exists(ada.org_db()), PATIENCE, "Harbour's database gone from the disk")
        wait_for(readable(ada.display.settled), PATIENCE, "the page to settle after the move")
        wait_for(lambda: ada.on_the_page(NOTHING), PATIENCE, "the storage page, the history kept nowhere")
        ada.shot("2_nothing_kept")

        # 3. Back to 30 days: the copy is written to the disk again, and she is still on the page.
        ada.choose(THIRTY)
        wait_for(lambda: os.path.exists(ada.org_db()), PATIENCE, "Harbour's database back on the disk")
        wait_for(readable(ada.display.settled), PATIENCE, "the page to settle after the move back")
        wait_for(lambda: ada.on_the_page(THIRTY), PATIENCE, "the storage page, 30 days again")
        ada.shot("3_thirty_days")

        # 4. There and back again: each move leaves her on the page.
        for round in range(ROUNDS):
            ada.moved(NOTHING, False)
            ada.moved(THIRTY, True)
            print("storage: round %d there and back, on the page" % (round + 1))
        ada.shot("4_rounds")
        print("storage: the history follows Harbour's 30-day limit; nothing kept and back, on the page throughout")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
