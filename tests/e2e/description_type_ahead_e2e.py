#!/usr/bin/env python3
"""Typing into an editor as it opens: the real `vantery` against the standalone stand-in with the
demo world. Ada's first editor of the session: she opens ENG-4 from the List tab of ENG's channel,
clicks "Edit description" and types at once at 60 ms a key, while the web engine loads: every key
reaches the editor and is saved. Then ENG-12 (no description yet), typed at once without waiting:
"First line", Enter, "Second line". The keys are the editor's, not the card's single-key shortcuts
("s" would open "Change status", "e" the title): the editor holds both lines, and Done saves exactly
them at the stand-in. Last she opens ENG-12's editor again, waits until it is open and types: the
caret opened at the end, so the words go after the text, as keys typed ahead do. Then a new session
whose first editor opens from the Work hub (MOB-12 from My work), typed into at once as well.

    description_type_ahead_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from sign_in_e2e import retrying, wait_for  # noqa: E402
from work_item_detail_e2e import description, edit_button, key, keys, open_editor, open_eng12  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

ENG4 = "f9900000-0000-4000-8000-000000000004"
MOB12 = "f9900000-0000-4000-8001-000000000012"
WORK_RAIL = (36, 251)

os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")

# Markdown as typed: the description is markdown, and what is typed ahead is too.
FIRST, SECOND = "Plan: ship **this**", "Second line"
EARLY = "typed early"
LATE = " and more"
HUB = "from the hub"


def first_editor_typed(ada, backend, item, number, text, step, since=0):
    """On the card opened at or after `since`: "Edit description" clicked and `text` typed at once
    at 60 ms a key, while the session's first editor loads: every key reaches it, and Done saves
    exactly them at the stand-in."""
    # One click, the keys right behind it: it is read once the card is still.
    edit = edit_button(ada, since)
    since = chat.now_ms()
    ada.click(*centre(edit))
    ada.type(text, 60)
    wait_for(lambda: text in (key(ada, "work-item-description-editor", since) or [""] * 6)[5], PATIENCE,
             "every key typed as %s's editor opened" % number)
    ada.shot(step)
    ada.click(*centre(key(ada, "work-item-description-done")))
    wait_for(lambda: text in (description(backend, item).get("description") or ""), 60, number + "'s description")
    assert description(backend, item)["description"].strip() == text, description(backend, item)


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-type-ahead-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "type_ahead"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()

        # 1. The first editor of the session, typed into at 60 ms a key as it opens.
        open_eng12(ada, number="ENG-4")
        assert not (description(backend, ENG4).get("description") or "").strip(), "ENG-4 has a description already"
        first_editor_typed(ada, backend, ENG4, "ENG-4", EARLY, "0_first_editor")
        ada.xdo("key", "Escape")

        open_eng12(ada)
        assert not (description(backend).get("description") or "").strip(), "ENG-12 has a description already"
        edit = edit_button(ada)
        since = chat.now_ms()
        # The click and the keys at once: nothing waits for the editor.
        ada.click(*centre(edit))
        ada.type(FIRST, 15)
        ada.xdo("key", "Return")
        ada.type(SECOND, 15)

        def holds():
            held = (key(ada, "work-item-description-editor", since) or [""] * 6)[5]
            return FIRST in held and SECOND in held
        wait_for(holds, PATIENCE, "both lines in the editor")
        held = key(ada, "work-item-description-editor", since)[5]
        ada.shot("1_typed_ahead")
        closed = chat.now_ms()
        ada.click(*centre(key(ada, "work-item-description-done")))
        wait_for(lambda: SECOND in (description(backend).get("description") or ""), 60, "the description saved")
        saved = description(backend)["description"]
        lines = [line.strip() for line in saved.splitlines() if line.strip()]
        assert lines == [FIRST, SECOND], "the saved description is %r (the editor held %r)" % (saved, held)
        ada.shot("2_saved")

        # 3. Opened again and typed into once open: the caret starts at the end.
        since = open_editor(ada, closed)
        try:
            wait_for(lambda: SECOND in (key(ada, "work-item-description-editor", since) or [""] * 6)[5], PATIENCE,
                     "the editor open with the saved text")
        except AssertionError as missed:
            raise AssertionError("%s: it holds %r" % (missed, (key(ada, "work-item-description-editor") or [""] * 6)[5]))
        ada.type(LATE, 60)
        wait_for(lambda: LATE in (key(ada, "work-item-description-editor", since) or [""] * 6)[5], PATIENCE,
                 "the words typed once open")
        held = key(ada, "work-item-description-editor", since)[5]
        assert held.rstrip().endswith(SECOND + LATE), "the words went elsewhere than the end: %r" % held
        ada.click(*centre(key(ada, "work-item-description-done")))
        wait_for(lambda: LATE in (description(backend).get("description") or ""), 60, "the addition saved")

        # 4. A new session, whose first editor opens from the Work hub: MOB-12's card over My work,
        # typed into at 60 ms a key as the web engine loads again.
        # Each start has a keyring of its own: she signs in again.
        chat.stop_group(ada.proc)
        ada.launch()
        ada.sign_in()
        wait_for(readable(ada.display.settled), PATIENCE, "the new session's shell to settle")
        since = chat.now_ms()
        retrying(lambda: ada.click(*WORK_RAIL),
                 lambda: "work-section-myWork" in (ada.keys.latest("work-hub", since) or {}), "the Work hub", PATIENCE)
        row = "work-my-work-row-" + MOB12
        # My work, clicked again while its rows do not show: a click on a hub still being built is lost.
        retrying(lambda: ada.click(*centre(ada.keys.latest("work-hub")["work-section-myWork"])),
                 lambda: row in (ada.keys.latest("work-my-work-rows", since) or {}), "MOB-12 in My work", PATIENCE)
        assert not (description(backend, MOB12).get("description") or "").strip(), "MOB-12 has a description already"
        since = chat.now_ms()
        # Clicked again while no card opens: the rows may still move as My work fills in.
        retrying(lambda: ada.click(*centre(ada.keys.latest("work-my-work-rows")[row])),
                 lambda: "work-item-description-edit" in keys(ada, since), "MOB-12's card", PATIENCE)
        first_editor_typed(ada, backend, MOB12, "MOB-12", HUB, "3_first_editor_from_the_hub", since)
        print("description type-ahead e2e: the keys typed as the editor opened were saved: %r" % saved)
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "type_ahead")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
