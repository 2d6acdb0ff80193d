#!/usr/bin/env python3
"""Memory at scale, read from /proc of the real `vantery` under Xvfb against the standalone
stand-in: Ann signs in to an organisation whose #general holds 5,000 messages beside 20 small
channels. After sign-in nothing of the web engine is mapped (the journey fails if it is); then
she scrolls #general from its first message to its last, leaves it for the first room and opens
the other rooms one after the other through Ctrl+K; then, while she looks at the last room, Ben
posts 5,000 messages into the first one, 25 a second; last he posts 5,000 twice into the last
room while she reads it, each shown to its last message, and she leaves it for the room before.
Resident and proportional memory and the largest mappings are printed after each step. The
journey fails if #general's history stops short of its first message or still claims older
messages there, when the 5,000 messages paged in hold more than PAGED_IN_BUDGET over the
signed-in figure, when right after leaving #general or after ten rooms the app holds more than
LEFT_BUDGET over it, when any burst peaks above BURST_PEAK_BOUND over it (its goal, BURST_BUDGET,
is printed beside the figure) or the app holds more than BURST_BUDGET once the burst into a room
not on screen is in, when the app holds more than LEFT_BUDGET
over it once she has left the room on screen, when the burst's last message is not found on the
device, or when any statement the store ran walked a whole large table. With --idle
the app is also left alone for 60 s after sign-in and measured again (by hand: the suite does not
wait for a clock).

    memory_e2e.py VANTERY STAND_IN_SERVER OUT_DIR [--idle]
"""

import json
import os
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from process_memory import StillFigure, allocator_heaps, app_pid, mapped, memory, owners  # noqa: E402
from search_e2e import DROPDOWN  # noqa: E402
from sign_in_e2e import wait_for as wait_without_deadline  # noqa: E402

MESSAGES = 5000
ROOMS = 20
# Resident memory above the signed-in figure, in MiB, with the 5,000 messages paged in: the
# timeline holds each message once (6.8 MiB of rows) and the code run takes 12 MiB of the app's
# library. The local store gives back the write buffers of its logs, a checkpoint's buffer, its
# page cache and SQLite's kept blocks once it has been idle a moment, and the code that reading
# runs lies together in the library. Measured +20 to +22.
PAGED_IN_BUDGET = 40
# Right after leaving #general for another room, and after ten rooms: a conversation left keeps
# only its newest rows, and of the rooms only the screen on top and the one the way back leads
# to stay (a screen is about 2.7 MiB, half of it the style sheet's rules and palettes).
# Measured +17 to +18 right after leaving, +15 to +16 after ten rooms.
LEFT_BUDGET = 25
# At the peak of 5,000 messages arriving by realtime into a conversation not on screen: the
# store's page cache fills with the pages they touch and each checkpoint reads the log it
# copies (a thousand frames, about 4 MiB) into one buffer. Measured +18 to +30 (+30 to +32
# while the waiting cards and the system lines were read from every message at each change).
BURST = 5000
BURST_BUDGET = 40
# The peak while a burst comes in is a goal (BURST_BUDGET, printed with the figure): it rises
# with how far the machine lets the app fall behind the messages (+41 in the whole suite beside
# other builds). The bound is for the faults it is there to catch: a list that kept every row
# that came peaked at +74 and +97.
BURST_PEAK_BOUND = 64
# Ben posts at a busy channel's pace, so that the figure is the app's and not the speed of the
# stand-in on the machine: all 5,000 in 3-5 s peaked at +40 to +44 MiB and kept it once settled,
# 50 a second at +35 to +37 on a busy machine, 25 a second at +34 (+21 once settled).
BURST_PER_SECOND = 25
PATIENCE = chat.PATIENCE
# The whole journey ends well inside ctest's 2,400 s: past this a wait fails at the step it is in
# (it took 746 s on a busy machine), so that a stall is told by its name, not by the runner's kill.
JOURNEY_LIMIT = 1800


class Steps:
    """The step the journey is at, printed as it begins (with the seconds since the start), and
    the journey's deadline, which every wait and the bursts' pace meet."""

    def __init__(self):
        self.began, self.name = time.monotonic(), "starting"

    def __call__(self, name):
        self.name = name
        print("step %.0f s: %s" % (time.monotonic() - self.began, name), flush=True)

    def check(self):
        took = time.monotonic() - self.began
        if took > JOURNEY_LIMIT:
            raise AssertionError("memory e2e: still at the step \"%s\" %.0f s into the journey (limit %d s)"
                                 % (self.name, took, JOURNEY_LIMIT))


step = Steps()


def wait_for(check, timeout, what):
    """A wait of the journey: its own bound, and the journey's deadline."""
    def bounded():
        step.check()
        return check()
    wait_without_deadline(bounded, timeout, what)


def message_id(n):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "memory/general/%d" % n))


def burst_id(tag, n):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "memory/%s/%d" % (tag, n)))


def room_id(n):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "memory/room/%d" % n))


def seed():
    users = [chat.ANN, chat.BEN]
    now = time.time()
    stamp = lambda s: time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(now - s))  # noqa: E731
    conversations = [{"id": chat.GENERAL, "org_id": chat.ORG_ID, "kind": "channel", "name": "general",
                      "visibility": "public", "is_org_wide": True}]
    conversations += [{"id": room_id(r), "org_id": chat.ORG_ID, "kind": "channel", "name": "room-%02d" % r,
                       "visibility": "public", "is_org_wide": False} for r in range(ROOMS)]
    members = [{"conversation_id": c["id"], "org_id": chat.ORG_ID, "user_id": u[2],
                "role": "owner" if u is chat.ANN else "member"} for c in conversations for u in users]
    messages = []
    # One a minute up to a minute ago, alternating senders, some long enough to wrap.
    for n in range(MESSAGES):
        body = "Line %d of the long history." % n + (" More words to wrap the row." * (n % 4))
        messages.append({"id": message_id(n), "org_id": chat.ORG_ID, "conversation_id": chat.GENERAL,
                         "sender_id": users[n % 2][2], "kind": "text", "body": body, "parent_id": None,
                         "mention_ids": [], "reply_count": 0, "reply_user_ids": [],
                         "created_at": stamp(60 * (MESSAGES - n) + 120)})
    for r in range(ROOMS):
        for k in range(3):
            messages.append({"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "memory/room/%d/%d" % (r, k))),
                             "org_id": chat.ORG_ID, "conversation_id": room_id(r), "sender_id": users[k % 2][2],
                             "kind": "text", "body": "Room %d says %s" % (r, "roommark%02d" % r if k == 2 else "hello"),
                             "parent_id": None, "mention_ids": [], "reply_count": 0, "reply_user_ids": [],
                             "created_at": stamp(3600 - 60 * k - r)})
    tables = {
        "orgs": [{"id": chat.ORG_ID, "name": "Harbour", "offline_max_days": 30}],
        "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "memory/member/%d" % i)), "org_id": chat.ORG_ID,
                         "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, u in enumerate(users)],
        "conversations": conversations,
        "conversation_members": members,
        "messages": messages,
        "reactions": [],
    }
    return {"anon_key": chat.ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}


def settled_memory(pid, patience=PATIENCE):
    """Resident and proportional memory once the resident figure moved less than 1 MiB over the
    last 3 s, read about twice a second."""
    figure = StillFigure(3, 1.0)

    def still():
        now = memory(pid)
        if figure.add(now[0], now):
            return True
        time.sleep(0.3)  # with the wait's own 0.2 s, two readings a second
        return False

    wait_for(still, patience, "the app's memory to settle")
    return figure.last


def report(pid, step):
    rss, pss = settled_memory(pid)
    print("%s: %.0f MiB resident, %.0f MiB proportional; largest: %s" % (step, rss, pss, owners(pid)))
    return rss, pss


def in_view(app, since):
    lines = [line for line in app.trace.raw() if " inview main " in line and int(line.split(" ", 1)[0]) >= since]
    return json.loads(lines[-1].split(" ")[3]) if lines else []


def older_edge(app, since):
    """The last state of the timeline's older end the trace wrote ("" before the first)."""
    lines = [line for line in app.trace.raw() if " edge main " in line and int(line.split(" ", 1)[0]) >= since]
    return lines[-1].split(" edge main ", 1)[1] if lines else ""


def left(pid, idle_rss, step):
    """The figure after leaving #general, held to LEFT_BUDGET over the signed-in one."""
    rss, _ = report(pid, step)
    print("memory: %s: %+.0f MiB over signed in (budget %d)" % (step, rss - idle_rss, LEFT_BUDGET))
    assert rss <= idle_rss + LEFT_BUDGET, "%s the app holds %.0f MiB over the signed-in %.0f" % (
        step, rss - idle_rss, idle_rss)


def open_room(app, r):
    opened = chat.now_ms()
    app.xdo("key", "ctrl+k")
    app.type("roommark%02d" % r)
    wanted = str(uuid.uuid5(uuid.NAMESPACE_URL, "memory/room/%d/2" % r))
    wait_for(lambda: app.word_at("says", DROPDOWN), PATIENCE, "room %d's message in the dropdown" % r)
    app.xdo("key", "Down")
    app.xdo("key", "Return")
    wait_for(lambda: wanted in in_view(app, opened), PATIENCE, "room %d open at its message" % r)


def newest_message(backend, conversation):
    """The id of the conversation's newest message as the service orders them (time, then id)."""
    rows = backend.call("/rest/v1/messages?select=id&conversation_id=eq.%s&order=created_at.desc,id.desc&limit=1"
                        % conversation)
    return rows[0]["id"]


def burst_seen(app, tag, conversation, backend):
    """What the reader's view and the service held when a burst's last message did not show:
    the burst's messages in view by number, the view's newest edge and jump lines, and which of
    the burst the service holds as the conversation's newest."""
    numbers = {burst_id(tag, n): n for n in range(BURST)}
    lines = app.trace.raw()
    views = [line for line in lines if " inview main " in line]
    shown = [numbers.get(i) for i in (json.loads(views[-1].split(" ")[3]) if views else [])]
    tail = [line[:200] for line in lines if " edge main " in line or " jump main " in line][-3:]
    last = newest_message(backend, conversation)
    held = numbers.get(last)
    sockets = backend.requests(path_start="/realtime")
    return "diagnosis: in view %s (burst numbers, None for others); newest edge/jump lines %s; the service's " \
        "newest is number %s; %d realtime connections made" % (shown, tail, held, len(sockets))


def burst(backend, pid, conversation, tag="burst", shown=None, follow=None, app=None):
    """Ben posts BURST messages into `conversation` in batches of 100, BURST_PER_SECOND a second
    at most; the highest resident figure sampled while they are posted and until the app's
    memory settles again (after `shown()` holds, when given), in MiB, and the largest mappings
    at that moment. `follow()` is the reader's own step after each batch. `tag` keeps each
    burst's ids and last words its own; `app`, given, is the reader's app a failed wait describes."""
    peak, at_peak, done = [memory(pid)[0]], [owners(pid)], threading.Event()

    def sample():
        while not done.is_set():
            now = memory(pid)[0]
            if now > peak[0]:
                peak[0], at_peak[0] = now, owners(pid)
            time.sleep(0.1)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    backend.sign_in(chat.BEN)
    started = time.time()
    for first in range(0, BURST, 100):
        due = started + first / BURST_PER_SECOND
        step.check()
        if time.time() < due:
            time.sleep(due - time.time())  # the pace of the posts, not a wait for the app
        rows = [{"id": burst_id(tag, n), "org_id": chat.ORG_ID,
                 "conversation_id": conversation, "sender_id": chat.BEN[2], "kind": "text",
                 "body": "Burst %d of many. %s" % (n, tag + "mark" if n == BURST - 1 else "More words to wrap."),
                 "parent_id": None, "mention_ids": []} for n in range(first, min(BURST, first + 100))]
        backend.call("/rest/v1/messages", rows)
        if follow:
            follow()
    print("%s: %d messages posted in %.1f s" % (tag, BURST, time.time() - started))
    if shown:
        try:
            wait_for(lambda: shown() or (follow and follow()), PATIENCE * 5, "the %s's last message on screen" % tag)
        except AssertionError:
            print(burst_seen(app, tag, conversation, backend) if app else "")
            raise
        print("%s: its last message on screen %.1f s after the first was posted" % (tag, time.time() - started))
    settled_memory(pid)
    done.set()
    sampler.join()
    print("%s: at its peak, largest: %s" % (tag, at_peak[0]))
    return peak[0]


def run():
    # Each line reaches the log as it is printed: a journey ended from outside leaves its story.
    sys.stdout.reconfigure(line_buffering=True)
    vantery, server_bin, out = sys.argv[1:4]
    idle = "--idle" in sys.argv[4:]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-memory-")
    chat.seed = seed
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "memory"
    try:
        step("Ann signs in")
        ann = App("ann", chat.ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ann.sign_in()
        wait_for(readable(ann.display.settled), PATIENCE, "the shell to settle")
        pid = app_pid(ann)
        idle_rss, _ = report(pid, "signed in")
        engine = mapped(pid, "WebEngine")
        assert engine == 0, "the web engine is mapped at sign-in (%d lines of /proc/%d/maps)" % (engine, pid)
        # FFmpeg's formats and filters (with their hundred codec libraries) come with the first
        # video, not with the app.
        formats = mapped(pid, "libavformat") + mapped(pid, "libavfilter")
        assert formats == 0, "FFmpeg is mapped at sign-in (%d lines of /proc/%d/maps)" % (formats, pid)
        # The app holds glibc to two arenas; with its own limit the threads of a signed-in app
        # had made 21 heaps, and each keeps what its threads free.
        heaps = allocator_heaps(pid)
        print("signed in: %d heaps of the allocator's arenas" % heaps)
        assert heaps <= 4, "the allocator's arenas hold %d heaps at sign-in" % heaps
        if idle:
            time.sleep(60)
            rss, pss = memory(pid)
            print("signed in and idle for 60 s: %.0f MiB resident, %.0f MiB proportional; largest: %s" %
                  (rss, pss, owners(pid)))

        # #general from its first message to its last.
        step("#general opened")
        ann.open_general()
        since = chat.now_ms()
        first, last = message_id(0), message_id(MESSAGES - 1)

        # The keys go to the timeline once it has the focus (a click on its background).
        ann.click(700, 200)

        pressed, top, moved = [0.0], [None], [time.time()]

        def at_top():
            # Ctrl+Home brings the view to its top, where it asks for page after page by itself;
            # pressed again whenever the older edge rests, as a user would, and fails where the
            # history stops short of the first message.
            shown = in_view(ann, since)
            if first in shown:
                return True
            if shown and shown[0] != top[0]:
                top[0], moved[0] = shown[0], time.time()
            assert time.time() - moved[0] < PATIENCE, "#general's history stopped at message %d of %d: %s" % (
                reached_in(shown), MESSAGES, older_edge(ann, since))
            idle = "loading=0" in older_edge(ann, since)
            if time.time() - pressed[0] > (0.2 if idle else 1):
                ann.xdo("key", "ctrl+Home")
                pressed[0] = time.time()
            return False

        index = {message_id(n): n for n in range(MESSAGES)}
        reached_in = lambda shown: min(index.get(m, MESSAGES) for m in shown) if shown else MESSAGES  # noqa: E731
        step("#general paged to its top")
        wait_for(readable(at_top), PATIENCE * 5, "the top of #general")
        # The page asked before the first message comes back empty and ends the older edge.
        wait_for(lambda: "more=0 loading=0" in older_edge(ann, since), PATIENCE,
                 "the end of #general's history (%s)" % older_edge(ann, since))
        ann.shot("1_top")
        report(pid, "#general at its top")

        def at_bottom():
            ann.xdo("key", "--repeat", "15", "--delay", "20", "Page_Down")
            return last in in_view(ann, since)

        step("#general paged to its bottom")
        wait_for(readable(at_bottom), PATIENCE * 5, "the last of %d messages in view" % MESSAGES)
        ann.shot("2_bottom")
        paged_rss, _ = report(pid, "#general scrolled from top to bottom (%d messages)" % MESSAGES)
        print("memory: %d messages paged in: %+.0f MiB over signed in (budget %d)" %
              (MESSAGES, paged_rss - idle_rss, PAGED_IN_BUDGET))
        assert paged_rss <= idle_rss + PAGED_IN_BUDGET, "%d messages paged in hold %.0f MiB over the signed-in %.0f" % (
            MESSAGES, paged_rss - idle_rss, idle_rss)

        # The 20 channels, one after the other, each through Ctrl+K and its last message.
        for r in range(ROOMS):
            step("room %d opened" % r)
            open_room(ann, r)
            if r in (0, 10):
                left(pid, idle_rss, "right after leaving #general for room 0" if r == 0 else
                     "after leaving #general and ten rooms")
        ann.shot("3_rooms")
        rooms_rss, _ = report(pid, "after opening %d more conversations" % ROOMS)
        print("memory: after leaving #general for %d rooms: %+.0f MiB over signed in, %+.0f over #general paged in"
              % (ROOMS, rooms_rss - idle_rss, rooms_rss - paged_rss))

        # Ben's burst into room 0 while Ann reads the last room: the peak, sampled as they come.
        step("a burst into a room not on screen")
        before, _ = settled_memory(pid)
        peak = burst(backend, pid, room_id(0))
        after, _ = settled_memory(pid)
        print("memory: %d messages by realtime into a conversation not on screen: peak %+.0f MiB over signed in "
              "(goal %d), %+.0f before, %+.0f once settled" % (BURST, peak - idle_rss, BURST_BUDGET,
                                                                  before - idle_rss, after - idle_rss))
        print("after the burst: largest: %s" % owners(pid))
        assert after <= idle_rss + BURST_BUDGET, "%d messages into a conversation not on screen left %.0f MiB over " \
            "the signed-in %.0f" % (BURST, after - idle_rss, idle_rss)
        assert peak <= idle_rss + BURST_PEAK_BOUND, "%d messages into a conversation not on screen peaked at %.0f " \
            "MiB over the signed-in %.0f" % (BURST, peak - idle_rss, idle_rss)
        # Stored, not dropped: its last message is found on the device.
        step("the burst's last message searched")
        ann.xdo("key", "ctrl+k")
        ann.type("burstmark")
        wait_for(lambda: ann.word_at("burstmark", DROPDOWN), PATIENCE, "the burst's last message in the dropdown")
        ann.xdo("key", "Escape")
        # Two bursts by Ben into the room Ann reads, each shown to its last message. The goals
        # are BURST_BUDGET at the peak and LEFT_BUDGET once she has left the room: measured +22
        # to +33 at the first peak, +27 to +38 at the second and +9 to +19 after leaving, on a
        # quiet machine and in the whole suite alike (+74, +97 and +41 when the list kept every
        # row that came; +33 to +36, +36 to +40 while the waiting cards were read from every
        # message at each change, and the more the busier the machine).
        on_screen = ROOMS - 1
        jumped = [0.0]

        def to_latest():
            # Reading along: with many new messages the view stays where she was and offers the
            # latest; she goes there every few seconds (a click on the timeline's background
            # gives it the keys, Control+End goes to the latest).
            if time.time() - jumped[0] > 4:
                ann.click(950, 200)
                ann.xdo("key", "ctrl+End")
                jumped[0] = time.time()
            return False

        for tag in ("shown", "shownagain"):
            step("a burst into the room on screen (%s)" % tag)
            before, _ = settled_memory(pid)
            posted = chat.now_ms()
            newest = []

            def shown(posted=posted):
                # The message at the bottom once the burst is in: the newest in the service's order.
                # A batch's rows share their time and go by id, so it is not always the last posted.
                if not newest:
                    newest.append(newest_message(backend, room_id(on_screen)))
                return newest[0] in in_view(ann, posted)

            peak = burst(backend, pid, room_id(on_screen), tag, shown=shown, follow=to_latest, app=ann)
            after, _ = settled_memory(pid)
            print("memory: %d messages by realtime into the conversation on screen (%s): peak %+.0f MiB over "
                  "signed in (goal %d), %+.0f before, %+.0f once settled" % (
                      BURST, tag, peak - idle_rss, BURST_BUDGET, before - idle_rss, after - idle_rss))
            assert peak <= idle_rss + BURST_PEAK_BOUND, "%d messages into the conversation on screen (%s) " \
                "peaked at %.0f MiB over the signed-in %.0f" % (BURST, tag, peak - idle_rss, idle_rss)
        ann.shot("4_bursts_shown")
        step("the room the bursts came into left")
        open_room(ann, on_screen - 1)
        rss, _ = report(pid, "after leaving the conversation two bursts came into")
        print("memory: after leaving the conversation two bursts came into: %+.0f MiB over signed in (goal %d)" % (
            rss - idle_rss, LEFT_BUDGET))
        assert rss <= idle_rss + LEFT_BUDGET, "after leaving the conversation two bursts came into the app holds " \
            "%.0f MiB over the signed-in %.0f" % (rss - idle_rss, idle_rss)
        engine = mapped(pid, "WebEngine")
        assert engine == 0, "the web engine was mapped by the chat alone (%d lines)" % engine
        # Whatever ran through the journey, not a list of queries: no statement walked a whole
        # large table (the store tells each one once). Run on every change, such a walk of the
        # history is what held a burst's pages.
        walks = [line for line in ann.log_lines() if "walked a whole table" in line]
        assert not walks, "statements walked a whole table: %s" % walks
        print("memory e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
