#!/usr/bin/env python3
"""A new user signs in to a large organisation: 503 channels and 200 direct conversations, each
with a few messages, on the standalone stand-in. The real `vantery` under Xvfb.

From the Enter of the sign-in form, the channel list shows a loading ring until its first rows
come, then rows; the first rows come before the whole first load ends, and the time to them is
printed with the time to the full list. What the list paints is read from the app's trace
(VANTERY_TIMELINE_TRACE): "<ms> rows list <conversation rows> loading=<0|1>".

    big_org_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from sign_in_e2e import SIZE, login_screen_shown, shell_shown, wait_for  # noqa: E402

CHANNELS = 503
DMS = 200


def seed():
    ann = chat.ANN
    org = chat.ORG_ID
    now = time.time()
    people = [ann] + [("p%03d@example.test" % i, "pass-%03d" % i, str(uuid.uuid5(uuid.NAMESPACE_URL, "big/u/%d" % i)),
                       "Person %03d" % i) for i in range(DMS)]
    stamp = lambda s: time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(now - s))  # noqa: E731
    conversations, members, messages = [], [], []
    for i in range(CHANNELS):
        cid = str(uuid.uuid5(uuid.NAMESPACE_URL, "big/c/%d" % i))
        conversations.append({"id": cid, "org_id": org, "kind": "channel", "name": "team-%03d" % i,
                              "visibility": "public", "is_org_wide": i == 0})
        members.append({"conversation_id": cid, "org_id": org, "user_id": ann[2], "role": "member"})
        for k in range(3):
            messages.append({"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "big/m/%d/%d" % (i, k))), "org_id": org,
                             "conversation_id": cid, "sender_id": ann[2], "kind": "text",
                             "body": "note %d of team %03d" % (k, i), "parent_id": None, "mention_ids": [],
                             "reply_count": 0, "reply_user_ids": [], "created_at": stamp(3600 - i - k)})
    for i, person in enumerate(people[1:]):
        cid = str(uuid.uuid5(uuid.NAMESPACE_URL, "big/d/%d" % i))
        conversations.append({"id": cid, "org_id": org, "kind": "dm", "name": None, "visibility": "private",
                              "is_org_wide": False})
        for who in (ann, person):
            members.append({"conversation_id": cid, "org_id": org, "user_id": who[2], "role": "member"})
        messages.append({"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "big/dm/%d" % i)), "org_id": org,
                         "conversation_id": cid, "sender_id": person[2], "kind": "text",
                         "body": "hello from %s" % person[3], "parent_id": None, "mention_ids": [],
                         "reply_count": 0, "reply_user_ids": [], "created_at": stamp(1800 - i)})
    tables = {
        "orgs": [{"id": org, "name": "Harbour", "offline_max_days": 30}],
        "profiles": [{"id": p[2], "display_name": p[3]} for p in people],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "big/member/%d" % i)), "org_id": org,
                         "user_id": p[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, p in enumerate(people)],
        "conversations": conversations,
        "conversation_members": members,
        "messages": messages,
        "reactions": [],
    }
    return {"anon_key": chat.ANON_KEY, "users": [{"id": p[2], "email": p[0], "password": p[1]} for p in people],
            "tables": tables}


def rows_lines(app):
    """(ms, conversation rows, loading) of each "rows list" line of the app's trace."""
    out = []
    for raw in app.trace.of_kind("rows"):
        parts = raw.split(" ")
        if len(parts) == 5 and parts[1] == "rows" and parts[2] == "list":
            out.append((int(parts[0]), int(parts[3]), parts[4] == "loading=1"))
    return out


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-big-")
    chat.seed = seed
    backend = chat.Backend(server_bin, home)
    apps = []
    try:
        ann = chat.App("ann", chat.ANN, vantery, backend.url, out, home)
        ann.prefix = "big"
        apps.append(ann)
        wait_for(ann.running(chat.readable(lambda: login_screen_shown(ann.display))), chat.PATIENCE,
                 "the sign-in screen")
        wait_for(chat.readable(ann.display.settled), chat.PATIENCE, "the sign-in screen to settle")
        ann.click(SIZE[0] // 2, 401)
        ann.type(chat.ANN[0])
        ann.click(SIZE[0] // 2, 467)
        ann.type(chat.ANN[1])
        entered = time.time() * 1000.0
        ann.xdo("key", "Return")
        wait_for(chat.readable(lambda: shell_shown(ann.display)), chat.PATIENCE, "the shell")
        wait_for(lambda: any(n > 0 for _, n, _ in rows_lines(ann)), chat.PATIENCE, "the first rows")
        lines = rows_lines(ann)
        first = next(ms for ms, n, _ in lines if n > 0)
        before = [line for line in lines if line[0] < first]
        assert before and all(loading for _, _, loading in before), \
            "the empty list shows its loading ring until the first rows: %r" % before
        ann.shot("1_first_rows")
        # The whole channel list (every channel of the seed) once the load ends, the ring gone.
        wait_for(lambda: rows_lines(ann)[-1][1] >= CHANNELS and not rows_lines(ann)[-1][2], chat.PATIENCE,
                 "the full channel list")
        full = next(ms for ms, n, _ in rows_lines(ann) if n >= CHANNELS)
        ann.shot("2_full_list")
        print("big organisation (%d channels, %d DMs): the loading ring at %.0f ms, first rows %.0f ms and the full "
              "list %.0f ms after the sign-in's Enter" % (CHANNELS, DMS, before[0][0] - entered, first - entered,
                                                        full - entered))
        return 0
    except Exception:
        chat.shoot_failed(apps)
        raise
    finally:
        chat.stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
