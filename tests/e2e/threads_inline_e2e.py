#!/usr/bin/env python3
"""The Threads inbox's inline reply, between two real `vantery` processes against the standalone
stand-in (the set-up of conversation_e2e.py).

Ben posts a message in #general and Ann replies in its thread, so she follows it. Ann opens
Threads from the channel list; her card of the thread offers "Reply", which opens the thread's
composer under the card (the window is wider than 760 px). Her reply, sent there, reaches the
backend under the root and shows as the second reply in Ben's window.

    threads_inline_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import (ANN, BEN, PATIENCE, SIZE, THREAD_ENTRY, App, Backend, readable,  # noqa: E402
                              shoot_failed, stop_all, wait_for)


class InboxApp(App):
    prefix = "inline"

    def open_threads(self):
        """Picks Threads in the channel list."""
        spot = [None]

        def found():
            spot[0] = self.word_at("threads", (0, 40, 520, SIZE[1] - 40))
            return spot[0] is not None

        wait_for(found, PATIENCE, "Threads in the channel list of " + self.name)
        self.click(*spot[0])


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-inline-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ann = InboxApp("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ben = InboxApp("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        backend.sign_in(ANN)
        for app in apps:
            app.sign_in()
            app.open_general()
        token = "%d" % (time.time() % 100000)

        # Ben's message; Ann's reply in its thread makes her follow it.
        root_text = "lunch-%s" % token
        ben.send(root_text)
        wait_for(lambda: ann.trace.first("main", lambda l: root_text in l["body"]), 20, "Ben's message at Ann's")
        root = ann.trace.latest("main", lambda l: root_text in l["body"])
        ann.row_menu(root, THREAD_ENTRY)
        wait_for(lambda: ann.trace.field("thread"), 20, "the thread composer at Ann's")
        ann.send("first-%s" % token, pane="thread")
        wait_for(lambda: ben.trace.latest("main", lambda l: l["id"] == root["id"] and l["replies"] == 1), 20,
                 "the first reply at Ben's")

        # Threads, then Reply under the card: the thread's composer opens there, focused.
        ann.open_threads()
        wait_for(lambda: (ann.trace.card("inbox", root["id"]) or {}).get("keys", {}).get("reply"), PATIENCE,
                 "the thread's card with Reply at Ann's")
        wait_for(readable(ann.display.settled), 20, "the inbox to settle")
        ann.shot("1_inbox")
        x, y, w, h = ann.trace.card("inbox", root["id"])["keys"]["reply"]
        ann.click(x + w // 2, y + h // 2)
        wait_for(lambda: ann.trace.field("inline"), 20, "the inline reply at Ann's")
        inline_text = "inline-%s" % token
        # Focused as it opens: typing goes straight into it.
        ann.type(inline_text)
        wait_for(lambda: ann.trace.field("inline")["text"] == inline_text, 20, "the text in the inline reply")
        ann.shot("2_inline_open")
        ann.xdo("key", "Return")
        wait_for(lambda: ann.trace.field("inline")["text"] == "", 20, "the inline reply to clear")

        wait_for(lambda: [m for m in backend.call("/rest/v1/messages?select=id,body,parent_id&parent_id=eq." + root["id"])
                          if m["body"] == inline_text], 20, "the inline reply at the backend")
        wait_for(lambda: ben.trace.latest("main", lambda l: l["id"] == root["id"] and l["replies"] == 2), 20,
                 "the second reply at Ben's")
        wait_for(readable(ann.display.settled), 20, "Ann's window to settle")
        ann.shot("3_inline_sent")
        ben.shot("3_inline_sent")
        print("the inline reply reached the backend and Ben's window")
        return 0
    except BaseException:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
