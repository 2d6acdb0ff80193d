#!/usr/bin/env python3
"""Typing into an editor as it opens: the real `vantery` against the standalone stand-in with the
demo world. Ada opens ENG-12 (no description yet), clicks "Edit description" and types at once,
without waiting for the editor: "First line", Enter, "Second line". The keys are the editor's, not
the card's single-key shortcuts ("s" would open "Change status", "e" the title): the editor holds
both lines, and Done saves exactly them at the stand-in.

    description_type_ahead_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_detail_e2e import description, key, open_eng12  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")

# Markdown as typed: the description is markdown, and what is typed ahead is too.
FIRST, SECOND = "Plan: ship **this**", "Second line"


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
        open_eng12(ada)
        assert not (description(backend).get("description") or "").strip(), "ENG-12 has a description already"
        wait_for(lambda: (key(ada, "work-item-description-edit") or [0] * 6)[4], PATIENCE, "the description's Edit")
        since = chat.now_ms()
        # The click and the keys at once: nothing waits for the editor.
        ada.click(*centre(key(ada, "work-item-description-edit")))
        ada.type(FIRST, 15)
        ada.xdo("key", "Return")
        ada.type(SECOND, 15)

        def holds():
            held = (key(ada, "work-item-description-editor", since) or [""] * 6)[5]
            return FIRST in held and SECOND in held
        wait_for(holds, PATIENCE, "both lines in the editor")
        held = key(ada, "work-item-description-editor", since)[5]
        ada.shot("1_typed_ahead")
        ada.click(*centre(key(ada, "work-item-description-done")))
        wait_for(lambda: SECOND in (description(backend).get("description") or ""), 60, "the description saved")
        saved = description(backend)["description"]
        lines = [line.strip() for line in saved.splitlines() if line.strip()]
        assert lines == [FIRST, SECOND], "the saved description is %r (the editor held %r)" % (saved, held)
        ada.shot("2_saved")
        print("description type-ahead e2e: the keys typed as the editor opened were saved: %r" % saved)
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "type_ahead")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
