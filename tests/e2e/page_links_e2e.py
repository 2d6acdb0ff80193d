#!/usr/bin/env python3
"""A work item linked to a page reaches a member who is reading the page, at once: Ben reads the
team handbook in the real `vantery` against the standalone stand-in; Ada, on another device (a
plain client of the stand-in), links GEN-1 to the page and later unlinks it. Ben's reader shows
"1 linked item" and then no button, within seconds and without a reconnect. The count button's
text comes from the app's pages trace (VANTERY_PAGES_TRACE).

    page_links_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import pages_e2e as pages  # noqa: E402
from conversation_e2e import App, Backend, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import retrying, wait_for  # noqa: E402

ADA, BEN, ORG_ID, GENERAL, HANDBOOK = pages.ADA, pages.BEN, pages.ORG_ID, pages.GENERAL, pages.HANDBOOK
PROJECT = "dddddddd-0000-4000-8000-000000000201"
ITEM = "dddddddd-0000-4000-8000-000000000203"
# A realtime broadcast and one pull: seconds; far below the periodic pull (300 s).
BOUND_S = 45
# The rail's Pages section with the Work section above it (projects on).
PAGES_RAIL = (36, 303)


def seed():
    world = pages.seed()
    first = world["tables"]["pages"][0]["created_at"]
    tables = world["tables"]
    tables["org_features"] = [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "links/feature")), "org_id": ORG_ID,
                               "feature": "projects", "enabled_at": first}]
    tables["projects"].append({"id": PROJECT, "org_id": ORG_ID, "channel_id": GENERAL, "key": "GEN",
                               "created_by": ADA[2], "created_at": first, "updated_at": first})
    tables["work_items"].append({"id": ITEM, "org_id": ORG_ID, "project_id": PROJECT, "number": 1,
                                 "title": "Print the handbook", "status_category": "started", "created_at": first,
                                 "updated_at": first})
    return world


def linked_count(app, since):
    button = app.keys.key("page", "page-linked-items-button", since)
    return button[5] if button else None


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = pages.TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-page-links-")
    chat.ANN = ADA
    chat.seed = seed
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "page_links"
    try:
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        ben.keys = pages.Keys(ben, pages.TRACE_NAME)
        ben.sign_in()
        retrying(lambda: ben.click(*PAGES_RAIL), lambda: ben.keys.key("tree", "page-row-" + HANDBOOK),
                 "the page tree at Ben's", chat.PATIENCE)
        since = chat.now_ms()
        ben.click(*pages.centre(pages.wait_key(ben, "tree", "page-row-" + HANDBOOK, timeout=chat.PATIENCE)))
        wait_for(lambda: pages.page_text(ben, "page-title", since) == "Team handbook", 60, "the handbook at Ben's")
        pages.body_ready(ben, since)
        assert linked_count(ben, since) is None, "the handbook shows links before any: %r" % linked_count(ben, since)

        # Ada links GEN-1 to the page from her own device.
        backend.sign_in(ADA)
        linked = chat.now_ms()
        backend.call("/rest/v1/work_item_pages", {"work_item_id": ITEM, "page_id": HANDBOOK}, "POST")
        wait_for(lambda: linked_count(ben, linked) == "1 linked item", BOUND_S, "1 linked item at Ben's")
        shown = next(t for t, keys in ben.keys.lines("page")
                     if t >= linked and (keys.get("page-linked-items-button") or [None] * 6)[5] == "1 linked item")
        ben.shot("1_linked")

        # And unlinks it: the count goes.
        unlinked = chat.now_ms()
        backend.call("/rest/v1/work_item_pages?work_item_id=eq.%s&page_id=eq.%s" % (ITEM, HANDBOOK), None, "DELETE")
        wait_for(lambda: ben.keys.latest("page", unlinked) is not None and
                 linked_count(ben, unlinked) is None, BOUND_S, "the link gone at Ben's")
        ben.shot("2_unlinked")
        print("a link reached the open page after %d ms" % (shown - linked))
        print("page links e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
