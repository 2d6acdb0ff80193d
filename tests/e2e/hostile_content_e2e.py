#!/usr/bin/env python3
"""Rows another member, another client or an older service left on the server, read by the real
`vantery` (Ada) against the standalone stand-in seeded with the demo world. The rows are written
through the stand-in's service path, as the service's own role writes past a member's rules;
while they arrive a screen reader's ping (its window's extents over AT-SPI, every 200 ms) must
keep being answered: the slowest answer is printed, and each over 0.5 s with the step it came in;
one past 5 s is a hang.

1. A 10 MB one-word message from Ben: the conversation opens and stays responsive; the row holds
   the first 20,000 characters and says how many are not shown.
2. Ben's row carries the service's counters and marks (99 replies by Ada and Carol, a last reply,
   Ada among its mentions, an edit time) beside a body that mentions nobody: Ada's device keeps
   no mention of her for it, and draws it with no thread line and not as edited. An older thread
   of three replies is written beside it.
3. A row dated in the year 9999, then an ordinary message from Ben: the ordinary one is drawn
   below it, the far one is stored as of its arrival, and Ada's read mark at the stand-in names
   the ordinary one and never takes the year 9999.
4. and 5. and 8. A poll whose question and options another member wrote reversed ("\u202eeno")
   and stacked with as many combining marks as a card holds: a screen reader reads each option as a button
   named as typed ("eno"), presses one, and the vote is Ada's at the stand-in.
6. A card whose JSON does not parse: the message shows by its text.
7. 5,000 reactions on one message: it shows a few lines of chips and "+N"; Ada's next send
   reaches the stand-in (the time it takes is printed).
9. A card from Ben claiming to be an agent's approval is drawn as a card of Ben's, not as an
   approval.
10. A new device of Ada signs in: the first sync brings the same rows (the long one whole in the
    store) and #mobile opens, the unreadable card shown by its text; the note with counters has
    no replies there either, and the older thread its three, as the service counts them; the
    name, description and reaction of 11 to 13 arrive cut there too.
11. Ben's display name becomes 10 MB: Ada's device keeps its first 100 characters, draws his next
    message under it, and "@Be" typed in the composer lists him.
12. #mobile's description becomes 10 MB: kept to its first 1,000 characters under the header.
13. A reaction whose emoji is 10 MB: kept to its first 100 characters.
14. Ben's rows of the kinds only the service writes, without what that kind carries ("Ada made
    Ben an owner of Harbour" as a notice with no event, a meeting with no call): drawn as his
    messages, never as a notice of the app's or a meeting card.
15. Ben's picture becomes a PNG of 20,000² pixels in a megabyte, then an SVG whose `<use>` chain
    draws 10^10 squares, each uploaded through the avatar service as the app uploads: his
    initials show where his picture was.
16. Ben estimates an item of #mobile's active sprint at 1e300 and dates the sprint from year 1,
    then to year 99999 (dates the service keeps): the burndown on Reports and the sprint's header
    on Sprints draw and read no number past a billion, and the burndown still draws.
17. Ben names the active sprint "Sprint \u202e2 tnirpS": the Board's caption, the Reports picker
    and the burndown read it as typed, isolated from the app's words, drawn and heard.
18. Sprint 3's start, written straight into the stand-in's state as an older service kept it, is
    no date: the Sprints tab still lists the other sprints, Reports its burndown and velocity;
    once Ben mends the start, Sprint 3 is back on the running app.
Throughout, no name a screen reader is given holds a direction override, and none is longer
than a message may be.

The window is also shot in the dark theme. What the window shows is read from the app's timeline
trace (VANTERY_TIMELINE_TRACE) and over AT-SPI; screens are kept in OUT_DIR.

    hostile_content_e2e.py VANTERY STAND_IN_SERVER PROBE DEMO_WORLD OUT_DIR
"""

import json
import struct
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cards_e2e import ADA, BEN, world  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import PATIENCE, Backend, now_ms, readable, shoot_failed, stop_all  # noqa: E402
from hostile_rows_e2e import MOBILE, ORG, HostileApp, raw_row  # noqa: E402
from holds_up_e2e import CHANNELS_RAIL  # noqa: E402
from reader_e2e import stored as stored_at_service  # noqa: E402
from avatar_e2e import share_of_colour  # noqa: E402
from holds_up_e2e import BEN_PICTURE  # noqa: E402
from sign_in_e2e import SIZE  # noqa: E402
import contrast  # noqa: E402
import projects_e2e as projects  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

CAROL = "66666666-6666-4666-8666-666666666666"
LIMIT = 20000
LONG = 10 * 1024 * 1024
# Past this, the window did not answer a screen reader at all: a hang, not a slow machine.
HANG_S = 5.0
# The longest display name, channel description and reaction the service keeps.
NAME_LIMIT = 100
# #mobile's active sprint in the demo world.
SPRINT_2 = "f7200000-0000-4000-8001-000000000002"
# Its planned one.
SPRINT_3 = "f7200000-0000-4000-8001-000000000003"
# A sprint name typed backwards behind a right-to-left override, so that it draws "Sprint 2" until
# the text after it is turned round too.
REVERSED_SPRINT = "Sprint \u202e2 tnirpS"
# A number no estimate or total reaches: past a billion, or a run of more digits than it has.
HUGE_NUMBER = re.compile(r"1,000,000,000,000|\d{11,}")
DESCRIPTION_LIMIT = 1000
REACTION_LIMIT = 100
# Ben's initials are drawn on this colour (the colour of his id).
BEN_INITIALS = "#ef6c00"
# The timeline's column of avatars, in a window of SIZE.
AVATARS = (392, 150, 100, SIZE[1] - 250)


def mid():
    return str(uuid.uuid4())


def ben_message(message_id, body, **extra):
    return dict({"id": message_id, "org_id": ORG, "conversation_id": MOBILE, "kind": "text", "body": body,
                 "parent_id": None, "sender_id": BEN[2]}, **extra)


def iso_ago(seconds):
    """The UTC time `seconds` ago, as the service writes times."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - seconds))


def kept_length_at(app, sql):
    """The one number `sql` reads from the app's store, or None."""
    got = app.stored(sql)
    return int(got[0][0]) if got and got[0][0] is not None else None


def keyed_text(app, what, key, since=0):
    """The text of the control `key` the app last traced among `what`, or None."""
    found = (app.keys.latest(what, since) or {}).get(key)
    return found[5] if found and len(found) > 5 else None


def texts(rows):
    """Stored rows with every value as text (None stays None)."""
    return [[None if v is None else str(v) for v in r] for r in rows or []]


def poll_card(question, options):
    return {"v": 1, "source": "poll", "header": {"title": question},
            "inputs": [{"type": "choice", "id": "choice", "label": question, "required": True,
                        "options": [{"id": "o%d" % (i + 1), "label": label} for i, label in enumerate(options)]}],
            "actions": [{"type": "submit"}],
            "responses": {"mode": "changeable", "visibility": "shared", "results": "live", "guests": True}}


def huge_png(side):
    """A black picture of side² pixels in about a megabyte: each row is zeros, which deflate well."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" * (side * 3 + 1)
    deflate = zlib.compressobj(9)
    data = b"".join(deflate.compress(row) for _ in range(side)) + deflate.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def use_bomb_svg():
    """A drawing whose `<use>` chain is ten deep and ten wide: 10^10 squares."""
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" '
           'height="64"><defs><rect id="l0" width="64" height="64" fill="red"/>')
    for level in range(1, 11):
        svg += '<g id="l%d">' % level + ('<use xlink:href="#l%d"/>' % (level - 1)) * 10 + "</g>"
    return (svg + '</defs><use xlink:href="#l10"/></svg>').encode()


def set_picture(backend, who, data, content_type="image/png"):
    """`who` changes their picture to `data` as the app does: a ticket from the avatar service, the
    bytes through its signed link, then the upload completed. The new key."""
    ask = {"action": "upload", "target": "profile", "content_type": content_type, "size_bytes": len(data)}
    status, ticket = backend.attempt(who, "POST", "/functions/v1/files-avatar", ask)
    assert status == 200, (status, ticket)
    headers = dict(ticket["upload"].get("headers") or {}, **{"Content-Type": content_type})
    request = urllib.request.Request(ticket["upload"]["url"], data=data, headers=headers, method="PUT")
    with urllib.request.urlopen(request, timeout=60) as reply:
        assert reply.status == 200, reply.status
    status, done = backend.attempt(who, "POST", "/functions/v1/files-avatar",
                                   {"action": "complete", "target": "profile", "key": ticket["key"]})
    assert status == 200, (status, done)
    return ticket["key"]


class ContentApp(HostileApp):
    prefix = "hostile_content"

    def parts(self, message_id):
        """The newest traced parts of the row: {key: {"rect", "text"}}."""
        found = {}
        for raw in self.trace.of_kind("parts"):
            pieces = raw.split(" ", 4)
            if len(pieces) == 5 and pieces[1] == "parts" and pieces[2] == "main" and pieces[3] == message_id:
                found = json.loads(pieces[4])
        return found

    def shown(self, message_id, what):
        wait_for(self.running(lambda: self.row(message_id) is not None), PATIENCE, "%s at %s" % (what, self.name))
        return self.row(message_id)


class Ping:
    """atspi_ping.py on the app's bus, from now until `stop`, and when each step began."""

    def __init__(self, probe):
        self.proc = subprocess.Popen([probe.python, os.path.join(os.path.dirname(probe.script), "atspi_ping.py")],
                                     env=probe.env, stdout=subprocess.PIPE, text=True)
        self.steps = [(now_ms(), "start")]

    def step(self, name):
        self.steps.append((now_ms(), name))

    def stop(self):
        self.proc.terminate()
        out, _ = self.proc.communicate(timeout=60)
        result = json.loads(out.strip().splitlines()[-1])
        for asked, took in result.get("slow", []):
            during = [name for began, name in self.steps if began <= asked][-1:] or ["start"]
            print("responsiveness: %d ms to answer during step %s (at %d)" % (took, during[0], asked))
        return result


def run():
    vantery, server_bin, probe_bin, demo, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-hostile-content-")
    os.environ["VANTERY_PROJECTS_TRACE"] = projects.TRACE_NAME
    backend = Backend(server_bin, home, world(demo))
    apps = []
    ping = None
    try:
        ada = ContentApp("ada", ADA, vantery, backend.url, out, home, probe_bin)
        apps.append(ada)
        ada.keys = projects.Keys(ada)
        ada.sign_in()
        ada.open_empty("mobile")
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle")
        reader = AtspiProbe(ada)
        assert reader.run("enable").get("enabled"), "assistive technologies could not be turned on at Ada's"
        ping = Ping(reader)

        ping.step("1")
        # 1. One word of 10 MB.
        long_id = mid()
        raw_row(backend, "messages", ben_message(long_id, "x" * LONG))
        row = ada.shown(long_id, "Ben's 10 MB word")
        assert len(row["body"]) == LIMIT, "the row holds %d characters" % len(row["body"])
        wait_for(ada.running(lambda: "body-cut-" + long_id in ada.parts(long_id)), PATIENCE, "the note of the cut")
        note = ada.parts(long_id)["body-cut-" + long_id]["text"]
        assert "{:,}".format(LONG - LIMIT) in note, note
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle with the long word")
        ada.shot("1_long_word")

        ping.step("2")
        # 2. A mention written beside a body that mentions nobody is not believed. (The counters a
        # live update carries are not believed either, but a pull of the same row brings the
        # service's own count, which is: the journey cannot tell the two apart, the sync tests do.)
        counted = mid()
        raw_row(backend, "messages", ben_message(counted, "Just a plain note", mention_ids=[ADA[2]]))
        row = ada.shown(counted, "Ben's note")
        wait_for(ada.running(lambda: ada.stored("SELECT mention_ids FROM messages WHERE id = '%s'" % counted)),
                 PATIENCE, "the note stored")
        mentions = ada.stored("SELECT mention_ids FROM messages WHERE id = '%s'" % counted)
        assert mentions == [["[]"]], "a mention believed from the row: %r" % mentions
        wait_for(readable(ada.display.settled), PATIENCE, "the note to settle")
        ada.shot("2_counters")
        # A real older thread, its replies never on Ada's devices: the new device (10.) draws its
        # thread line from the service's own count.
        older = mid()
        raw_row(backend, "messages", ben_message(older, "An older thread", reply_count=3, reply_user_ids=[CAROL],
                                                 created_at=iso_ago(600), last_reply_at=iso_ago(300)))
        for i in range(3):
            raw_row(backend, "messages", dict(ben_message(mid(), "older reply %d" % i, parent_id=older,
                                                          created_at=iso_ago(500 - 100 * i)), sender_id=CAROL))

        ping.step("3")
        # 3. A row from the year 9999, then an ordinary one.
        far = mid()
        raw_row(backend, "messages", ben_message(far, "from the far future", created_at="9999-12-31T00:00:00Z"))
        ada.shown(far, "the far-future row")
        after = mid()
        status, answer = backend.attempt(BEN, "POST", "/rest/v1/messages",
                                         {"id": after, "org_id": ORG, "conversation_id": MOBILE, "body": "after it"})
        assert status == 201, (status, answer)
        ada.shown(after, "Ben's later message")
        wait_for(ada.running(lambda: ada.row(after)["y"] > ada.row(far)["y"]), PATIENCE,
                 "the later message drawn below the far-future row")
        stored = ada.stored("SELECT created_at FROM messages WHERE id = '%s'" % far)
        assert stored and int(stored[0][0]) < (now_ms() + 10 * 60 * 1000) * 1000, "stored as dated: %r" % stored
        kept = ada.stored("SELECT service_created_at FROM messages WHERE id = '%s'" % far)
        assert kept and int(kept[0][0]) > (now_ms() + 10 * 60 * 1000) * 1000, "the service's time not kept: %r" % kept
        # Ada reads both: the service's read mark names the later one and never takes the far row's
        # year, which would count every later message as read on every device.
        def read_mark():
            marks = stored_at_service(backend, "conversation_user_state", "select=last_read_at,last_read_message_id"
                                      "&conversation_id=eq.%s&user_id=eq.%s" % (MOBILE, ADA[2]))
            return marks[0] if marks else {}
        wait_for(lambda: read_mark().get("last_read_message_id") == after, PATIENCE,
                 "Ada's read mark at the service to name the later message")
        assert not read_mark()["last_read_at"].startswith("9999"), "the far row's date read: %r" % read_mark()
        ada.shot("3_far_future")

        ping.step("4")
        # 4, 5 and 8. A poll written reversed and stacked with marks, voted on by a screen reader.
        poll = mid()
        # As many marks as a card's texts hold (an option at most 80 characters).
        question = "Which \u202eeno\u202c?" + "\u0301" * 60
        options = ["\u202eeno", "two" + "\u0301" * 70, "three"]
        raw_row(backend, "messages", ben_message(poll, "Poll: Which one?", card=poll_card(question, options)))
        ada.shown(poll, "Ben's poll")
        wait_for(readable(ada.display.settled), PATIENCE, "the poll to settle")

        def buttons():
            return {n["name"] for n in reader.run("showing") if n["role"] == "push button"}
        wait_for(ada.running(lambda: "eno" in buttons()), PATIENCE, "the poll's options over AT-SPI")
        names = buttons()
        assert "three" in names, names
        assert not any("\u202e" in n or "\u2068" in n for n in names), "direction controls in names: %r" % names
        ada.shot("4_poll")
        assert reader.run("press", "eno", "push button").get("pressed"), "the option not pressed over AT-SPI"
        backend.sign_in(ADA)

        def voted():
            rows = backend.call("/rest/v1/card_responses?select=answer,user_id&message_id=eq." + poll) or []
            return [r for r in rows if r.get("user_id") == ADA[2]]
        wait_for(voted, PATIENCE, "Ada's vote at the stand-in")
        assert voted()[0]["answer"].get("inputs", {}).get("choice") == "o1", voted()

        ping.step("6")
        # 6. A card whose JSON does not parse.
        broken = mid()
        raw_row(backend, "messages", ben_message(broken, "The text under a broken card", card='{"v":1,"header":'))
        row = ada.shown(broken, "the message with a broken card")
        assert row["body"] == "The text under a broken card", row
        ada.shot("6_broken_card")

        ping.step("7")
        # 7. 5,000 reactions.
        reacted = mid()
        raw_row(backend, "messages", ben_message(reacted, "React to this"))
        ada.shown(reacted, "the message to react to")
        began = time.monotonic()
        for i in range(5000):
            raw_row(backend, "reactions", {"id": mid(), "org_id": ORG, "conversation_id": MOBILE,
                                               "message_id": reacted, "user_id": BEN[2], "emoji": ":r%d:" % i})
        print("reactions: 5,000 written in %.1f s" % (time.monotonic() - began))
        wait_for(ada.running(lambda: "reaction-more-" + reacted in ada.parts(reacted)), PATIENCE, "the \"+N\" chip")
        chip = ada.parts(reacted)["reaction-more-" + reacted]
        assert chip["rect"][1] - ada.row(reacted)["y"] < 260, "the chips take more than a few lines: %r" % chip
        sent_at = int(ada.send("sent after the reactions") * 1000)
        wait_for(lambda: any(m.get("body") == "sent after the reactions" for m in
                             backend.call("/rest/v1/messages?select=body&conversation_id=eq." + MOBILE) or []),
                 PATIENCE, "Ada's send at the stand-in")
        print("reactions: Ada's next send reached the stand-in %d ms after Enter" % (now_ms() - sent_at))
        ada.shot("7_reactions")

        ping.step("9")
        # 9. A member's card claiming to be an agent's approval.
        claimed = mid()
        status, answer = backend.attempt(BEN, "POST", "/rest/v1/messages", {
            "id": claimed, "org_id": ORG, "conversation_id": MOBILE, "body": "Approve this",
            "card": {"v": 1, "source": "agent_approval", "header": {"title": "Run rm -rf?"},
                     "body": [{"type": "text", "text": "from an agent"}]}})
        if status == 201:
            ada.shown(claimed, "Ben's claimed approval")
            wait_for(readable(ada.display.settled), PATIENCE, "the claimed approval to settle")
            widgets = (ada.card(claimed) or {}).get("widgets", {})
            assert not any(k.startswith("agent-") for k in widgets), "drawn as an agent's approval: %r" % list(widgets)
            ada.shot("9_claimed_approval")
        else:
            print("the stand-in refuses a member's approval card: %d %r" % (status, answer))

        ping.step("11")
        # 11. Ben's display name at 10 MB, then a message of his and "@" typed beside him.
        raw_row(backend, "profiles", {"id": BEN[2], "display_name": "Ben " + "n" * LONG})

        name_sql = "SELECT length(display_name) FROM members WHERE user_id = '%s'" % BEN[2]
        wait_for(ada.running(lambda: kept_length_at(ada, name_sql) == NAME_LIMIT), PATIENCE, "Ben's name kept to its limit")
        named = mid()
        status, answer = backend.attempt(BEN, "POST", "/rest/v1/messages",
                                         {"id": named, "org_id": ORG, "conversation_id": MOBILE, "body": "named"})
        assert status == 201, (status, answer)
        ada.shown(named, "Ben's message under his long name")
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle under the long name")
        ada.write(["@Be"], expect="@Be")

        def picked_rows():
            return [row[5].strip("\u2068\u2069") for row in (ada.trace.mentions("main") or {}).values()]
        wait_for(lambda: any(text.startswith("Ben") for text in picked_rows()), PATIENCE,
                 "Ben in the people picker beside his long name")
        assert max(len(text) for text in picked_rows()) <= NAME_LIMIT + 20, picked_rows()
        ada.shot("11_long_name_picker")
        ada.xdo("key", "Escape")
        ada.xdo("key", "ctrl+a", "BackSpace")
        wait_for(lambda: ada.composer("main")["text"] == "", PATIENCE, "the composer emptied")

        ping.step("12")
        # 12. #mobile's description at 10 MB.
        raw_row(backend, "conversations", {"id": MOBILE, "description": "d" * LONG})
        description_sql = "SELECT length(description) FROM conversations WHERE id = '%s'" % MOBILE
        wait_for(ada.running(lambda: kept_length_at(ada, description_sql) == DESCRIPTION_LIMIT), PATIENCE,
                 "#mobile's description kept to its limit")
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle under the long description")

        ping.step("13")
        # 13. A reaction of 10 MB on Ben's message.
        raw_row(backend, "reactions", {"id": mid(), "org_id": ORG, "conversation_id": MOBILE, "message_id": named,
                                       "user_id": BEN[2], "emoji": "e" * LONG})
        reaction_sql = "SELECT max(length(emoji)) FROM reactions WHERE message_id = '%s'" % named
        wait_for(ada.running(lambda: kept_length_at(ada, reaction_sql) == REACTION_LIMIT), PATIENCE,
                 "the reaction kept to its limit")
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle with the long reaction")
        ada.shot("13_long_reaction")

        ping.step("14")
        # 14. Service kinds without what they carry: Ben's messages, not the app's voice.
        notice, meeting = mid(), mid()
        raw_row(backend, "messages", ben_message(notice, "Ada made Ben an owner of Harbour", kind="system"))
        raw_row(backend, "messages", ben_message(meeting, "Standup", kind="meeting"))
        ada.shown(notice, "Ben's notice without an event")
        ada.shown(meeting, "Ben's meeting without a call")
        wait_for(readable(ada.display.settled), PATIENCE, "the service kinds to settle")
        for message_id, what in ((notice, "a notice of the app's"), (meeting, "a meeting card")):
            drawn = [k for k in ada.parts(message_id) if k.startswith("system-line-") or k.startswith("meeting-")]
            assert not drawn, "Ben's row drawn as %s: %r" % (what, drawn)
        ada.shot("14_service_kinds")

        ping.step("15")
        # 15. Ben's picture becomes one of 20,000² pixels, then a drawing of 10^10 squares (labelled
        # a PNG, as another client can upload it): his initials show where it was, and the window
        # keeps answering the reader while each arrives.
        def avatars_share(step, colour):
            return share_of_colour(ada.shot(step), colour, AVATARS)
        wait_for(readable(lambda: avatars_share("15_picture_before", BEN_PICTURE) > 0.005), PATIENCE,
                 "Ben's picture in #mobile")
        def initials_only(step):
            return avatars_share(step, BEN_PICTURE) == 0 and avatars_share(step, BEN_INITIALS) > 0.002
        for step, data, what in (("15_use_bomb", use_bomb_svg(), "a drawing of 10^10 squares"),
                                 ("15_huge_picture", huge_png(20000), "a picture of 20,000² pixels")):
            since = now_ms()
            key = set_picture(backend, BEN, data)
            wait_for(lambda: backend.requests(since, "GET", "/storage/v1/object/sign/avatars/" + key), PATIENCE,
                     "Ada's app to fetch %s" % what)
            wait_for(readable(lambda: initials_only(step)), PATIENCE, "Ben's initials in place of %s" % what)

        ping.step("no name")
        # No name a screen reader hears turns the text around it, nor reads a text past its limit.
        heard = [n["name"] for n in reader.run("showing") if n.get("name")]
        assert not any("\u202e" in n for n in heard), [n for n in heard if "\u202e" in n][:3]
        assert max(len(n) for n in heard) <= LIMIT + 200, max(len(n) for n in heard)

        ping.step("16")
        # 16. Ben estimates an item of the active sprint at 1e300 and dates the sprint from year 1
        # to year 99999, as the service takes them: its Reports and its header on Sprints print
        # no number past a billion, drawn or read.
        items = backend.call("/rest/v1/work_items?select=id&sprint_id=eq." + SPRINT_2)
        status, answer = backend.attempt(BEN, "PATCH", "/rest/v1/work_items?id=eq." + items[0]["id"], {"estimate": 1e300})
        assert status == 200 and answer and answer[0]["estimate"] == 1e300, (status, answer)

        def huge_texts(since):
            drawn = [v[5] for what in ("planning-reports", "planning-sprints", "planning-sprint-rows", "planning-item-rows")
                     for v in (ada.keys.latest(what, since) or {}).values()
                     if len(v) > 5 and isinstance(v[5], str) and HUGE_NUMBER.search(v[5])]
            heard = [n["name"] for n in reader.run("showing") if HUGE_NUMBER.search(n.get("name") or "")]
            return drawn + heard
        for dates in ({"starts_on": "0001-01-01"}, {"ends_on": "99999-12-31"}):
            status, answer = backend.attempt(BEN, "PATCH", "/rest/v1/sprints?id=eq." + SPRINT_2, dates)
            assert status == 200 and answer and all(answer[0][k] == v for k, v in dates.items()), (status, answer)
            for tab, what, shown in (("reports", "planning-reports", "planning-chart-burndown"),
                                     ("sprints", "planning-sprints", "planning-sprint-name")):
                since = now_ms()
                projects.select_tab(ada, tab)
                wait_for(ada.running(lambda: keyed_text(ada, what, shown, since) is not None), PATIENCE,
                         "%s of the sprint dated %r" % (shown, dates))
                wait_for(readable(ada.display.settled), PATIENCE, "the %s tab to settle" % tab)
                ada.shot("16_%s_%s" % (tab, "_".join(dates)))
                assert not huge_texts(since), "a number past a billion on %s: %r" % (tab, huge_texts(since)[:3])
        ping.step("17")
        # 17. Ben names the active sprint backwards behind a right-to-left override: where the
        # name meets the app's words (the Board's caption "…, ends …", the Reports picker and the
        # burndown's title) it reads as typed, drawn and heard, and turns none of them round.
        status, answer = backend.attempt(BEN, "PATCH", "/rest/v1/sprints?id=eq." + SPRINT_2, {"name": REVERSED_SPRINT})
        assert status == 200, (status, answer)

        def heard_sprint():
            return [n["name"] for n in reader.run("showing") if "2 tnirpS" in (n.get("name") or "")]
        since = now_ms()
        projects.select_tab(ada, "board")
        wait_for(ada.running(lambda: "2 tnirpS" in (keyed_text(ada, "work-board", "work-board-caption", since) or "")),
                 PATIENCE, "the Board's caption with the reversed sprint name")
        caption = keyed_text(ada, "work-board", "work-board-caption", since)
        print("board caption:", json.dumps(caption))
        assert "\u202e" not in caption and "\u2068Sprint 2 tnirpS\u2069" in caption, caption
        wait_for(readable(ada.display.settled), PATIENCE, "the Board to settle")
        ada.shot("17_board")
        for tab, what in (("board", "the Board's caption"), ("reports", "the Reports picker and burndown")):
            if tab != "board":
                projects.select_tab(ada, tab)
            wait_for(readable(lambda: heard_sprint()), PATIENCE, "%s over AT-SPI" % what)
            heard = heard_sprint()
            print("%s heard: %s" % (what, json.dumps(heard)))
            assert not any("\u202e" in n for n in heard), heard
        ada.shot("17_reports")

        ping.step("18")
        # 18. Sprint 3's start, as an older service kept it, is no date: the Sprints tab still lists
        # Sprints 1 and 2, Reports still has its sprint and its velocity, drawn and heard; once Ben
        # mends the start, Sprint 3 is back on the running app.
        raw_row(backend, "sprints", {"id": SPRINT_3, "starts_on": "not-a-date"})
        wait_for(ada.running(lambda: texts(ada.stored("SELECT starts_on FROM sprints WHERE id = '%s'" % SPRINT_3))
                             == [["not-a-date"]]), PATIENCE, "the undated sprint on Ada's device")

        def sprint_rows(since):
            return ada.keys.latest("planning-sprint-rows", since) or {}
        since = now_ms()
        projects.select_tab(ada, "sprints")
        wait_for(ada.running(lambda: "planning-sprint-" + SPRINT_2 in sprint_rows(since)
                             and "planning-sprint-" + SPRINT_3 not in sprint_rows(since)), PATIENCE,
                 "Sprints 1 and 2 listed beside the unreadable one")
        wait_for(readable(lambda: [n for n in reader.run("showing") if "Sprint 1" in (n.get("name") or "")]), PATIENCE,
                 "Sprint 1 over AT-SPI beside the unreadable one")
        ada.shot("18_sprints_with_an_unreadable_one")
        since = now_ms()
        projects.select_tab(ada, "reports")
        wait_for(ada.running(lambda: keyed_text(ada, "planning-reports", "planning-chart-burndown", since) is not None),
                 PATIENCE, "the burndown beside the unreadable sprint")
        wait_for(ada.running(lambda: any(k.startswith("planning-velocity") for k in
                                         (ada.keys.latest("planning-reports", since) or {}))), PATIENCE, "the velocity")
        shown = ada.keys.latest("planning-reports", since) or {}
        assert "planning-reports-no-sprint" not in shown and "planning-report-error" not in shown, sorted(shown)
        ada.shot("18_reports_with_an_unreadable_sprint")
        mended = now_ms()
        status, answer = backend.attempt(BEN, "PATCH", "/rest/v1/sprints?id=eq." + SPRINT_3, {"starts_on": "2026-02-04"})
        assert status == 200, (status, answer)
        projects.select_tab(ada, "sprints")
        wait_for(ada.running(lambda: "planning-sprint-" + SPRINT_3 in sprint_rows(mended)), PATIENCE,
                 "Sprint 3 back once mended")
        print("the mended sprint listed again %d ms after the mend" % (now_ms() - mended))
        ada.shot("18_sprint_mended")

        projects.select_tab(ada, "chat")
        # The huge picture, long since fetched, is still not drawn: decoding it whole would have
        # drawn it black by now.
        wait_for(readable(lambda: initials_only("16_back_in_chat")), PATIENCE, "Ben's initials, his huge picture undrawn")

        ping.step("dark")
        # Dark: chosen in Preferences as a user does, then back to #mobile.
        def click_node(name):
            found = [None]

            def seen():
                found[0] = next((n for n in reader.run("showing") if n["name"] == name and n.get("rect")), None)
                return found[0] is not None
            wait_for(seen, PATIENCE, "%r over AT-SPI" % name)
            x, y, w, h = found[0]["rect"]
            ada.click(x + w // 2, y + h // 2)
        ada.xdo("key", "ctrl+comma")
        click_node("Preferences")
        click_node("Dark")
        wait_for(lambda: contrast.luminance(bytes.fromhex(ada.display.pixel(1200, 500))) < 0.2, PATIENCE,
                 "the dark theme")
        ada.open_general("mobile", rail=CHANNELS_RAIL)
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle in the dark theme")
        ada.shot("dark")

        result = ping.stop()
        ping = None
        print("responsiveness: %d screen-reader pings, the slowest answered in %d ms, %d over 0.5 s"
              % (result["pings"], result["slowest_ms"], result["over_half_s"]))
        assert result["pings"] > 0, result
        assert result["slowest_ms"] < HANG_S * 1000, "the window hung: %r" % result

        # 10. A new device: the first sync brings the same rows.
        fresh = ContentApp("ada_new_device", ADA, vantery, backend.url, out, home, probe_bin)
        apps.append(fresh)
        fresh.sign_in()
        fresh.open_general("mobile")
        row = fresh.shown(broken, "the message under a broken card on the new device")
        assert row["body"] == "The text under a broken card", row
        stored = fresh.stored("SELECT length(body), card FROM messages WHERE id = '%s'" % long_id)
        assert stored and int(stored[0][0]) == LONG, "the long word not synced: %r" % stored
        assert fresh.stored("SELECT card FROM messages WHERE id = '%s'" % broken) == [[None]]
        def counters():
            return texts(fresh.stored("SELECT id, reply_count, reply_user_ids FROM messages WHERE id IN ('%s', '%s')"
                                      % (counted, older)))
        wait_for(fresh.running(lambda: len(counters()) == 2), PATIENCE, "both roots on the new device")
        counters = counters()
        assert sorted(counters) == sorted([[counted, "0", "[]"], [older, "3", '["%s"]' % CAROL]]), counters
        wait_for(readable(fresh.display.settled), PATIENCE, "#mobile to settle on the new device")
        for sql, limit in ((name_sql, NAME_LIMIT), (description_sql, DESCRIPTION_LIMIT), (reaction_sql, REACTION_LIMIT)):
            wait_for(fresh.running(lambda: kept_length_at(fresh, sql) == limit), PATIENCE, "%s on the new device" % sql)
        fresh.shot("10_new_device")
        assert ada.proc.poll() is None and fresh.proc.poll() is None, "an app ended"
        print("hostile content: a 10 MB word cut with a note, counters not believed, a far-future row placed at "
              "arrival, a reversed poll voted over AT-SPI, a broken card shown by its text, 5,000 reactions bounded, "
              "a 10 MB name, description and reaction kept to their limits, service kinds drawn as Ben's messages")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        if ping:
            ping.proc.kill()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
