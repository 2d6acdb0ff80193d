#!/usr/bin/env python3
"""The bar's search is the signed-in account's: the real `vantery` on one device against the
standalone stand-in, Ann and Ben members of one organisation with the same channels.

Ann searches "budget" and opens the message; the empty field offers "budget" under Recent. She
signs out, Ben signs in: his empty field offers none of it. Ben searches "welcome"; his field
offers "welcome" and still no "budget". Ben signs out and Ann signs in again: her field offers
nothing of Ben's. (The dropdown is read by OCR; its footer's "Close" tells it is drawn.)

    search_accounts_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import search_e2e as search  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import ANN, BEN, PATIENCE, Backend, readable, shoot_failed  # noqa: E402
from search_e2e import BUDGET_ID, WELCOME_ID, SearchApp  # noqa: E402
from sign_in_e2e import shell_shown, wait_for  # noqa: E402
from typed_exits_e2e import sign_out  # noqa: E402
from unsent_kept_e2e import sign_in_as  # noqa: E402


def search_and_open(app, word, seen, row_id):
    """Ctrl+K, `word`, the found message (its `seen` word in the dropdown) opened with Enter."""
    app.xdo("key", "ctrl+k")
    app.type(word)
    wait_for(lambda: app.dropdown_word(seen), PATIENCE, "\"%s\" found by %s" % (word, app.name))
    app.xdo("key", "Down")
    app.xdo("key", "Return")
    wait_for(lambda: app.trace.first("main", lambda l: l["id"] == row_id), PATIENCE, "the found message opened")


def offered(app, who):
    """The empty field's dropdown once drawn, as the words it shows."""
    app.xdo("key", "ctrl+k")
    wait_for(lambda: app.dropdown_word("close"), PATIENCE, "the dropdown of %s drawn" % who)
    words = {w: app.dropdown_word(w) is not None for w in ("budget", "welcome")}
    app.xdo("key", "Escape")
    return words


def switch(app, to):
    sign_out(app, AtspiProbe(app))
    sign_in_as(app.display, to)
    wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "the shell of " + to[3])


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-search-accounts-")
    chat.seed = search.seed
    backend = Backend(server_bin, home)
    SearchApp.prefix = "search_accounts"
    apps = []
    try:
        app = SearchApp("device", ANN, vantery, backend.url, out, home)
        apps.append(app)
        app.sign_in()
        wait_for(readable(app.display.settled), PATIENCE, "the shell to settle")
        assert AtspiProbe(app).run("enable").get("enabled"), "assistive technologies could not be turned on"

        search_and_open(app, "budget", "quarterly", BUDGET_ID)
        assert offered(app, "Ann")["budget"], "Ann's own search is not offered to her"
        app.shot("1_ann_recent")

        switch(app, BEN)
        words = offered(app, "Ben")
        assert not words["budget"], "Ben is offered Ann's recent search"
        app.shot("2_ben_offered_nothing_of_ann")
        search_and_open(app, "welcome", "harbour", WELCOME_ID)
        words = offered(app, "Ben")
        assert words["welcome"] and not words["budget"], "Ben's list is not his own: %r" % words
        app.shot("3_ben_recent")

        switch(app, ANN)
        words = offered(app, "Ann again")
        assert not words["welcome"], "Ann is offered Ben's recent search"
        app.shot("4_ann_back")
        print("search accounts e2e: each account on the device is offered its own recent searches only")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        for a in apps:
            a.stop()
        backend.stop()


if __name__ == "__main__":
    sys.exit(run())
