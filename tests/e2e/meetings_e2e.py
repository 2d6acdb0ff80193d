#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend on private X
displays through a meeting in a channel: Ada, in #general, presses the header's meeting button;
Ben's app, which stays on #general, shows the live meeting's banner and its card in the timeline
within 2 s, and the header's badge; Ada opens the meeting chat beside her call, Ben replies in the
meeting's thread from #general and Ada's chat shows it, Ada answers from the chat and Ben's thread
shows it; with the chat closed Ben's next reply puts a dot on Ada's chat button; Ben joins from the banner and both are counted.
Ben hangs up, then tries from outside the app, with his own sign-in, to go on watching: the
channel join he made while in the meeting is ended by the server as he leaves, the meeting's
channel refuses a new join, the media broker refuses him a new session in its room and its relay
(ICE) servers, and the session he had opened while in it is refused a pull of Ada's media; Ada's
meeting goes on meanwhile. Ada hangs up, and Ben's card says how long the meeting ran and how many took part.
Ben's upsert of Ada's answer in the meeting chat, from outside the app, is refused and her chat keeps
her words. In the private #war-room Ada adds Ben, meets with him, and removes him from the channel
mid-meeting: he is out of the call on his screen and on hers at once (the time is printed).
Back in #general, Ben's network and media are cut in a meeting until the service counts him out
(its limit set short, --call-silence); when the network returns his call window closes with a
notice that the call ended for the connection and a Join, which takes him back into the meeting
that ran on. The same cut in a DM call with Ada ends it with that
notice on both sides and no Join. Screenshots of each step are written to OUT_DIR.

    meetings_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import base64
import json
import os
import re
import socket
import sys
import tempfile
import traceback
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
import contrast  # noqa: E402
from calls_e2e import (CALL_SILENCE_S, CALL_TRACE, call_and_answer, call_window_shot, call_windows,  # noqa: E402
                       control, cut_past_the_limit, lost_notice, press, press_into_call, press_meeting_button,
                       press_in_bar, press_until, pushed_since, start_pair, tile_key)
from conversation_e2e import ANON_KEY, App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from settings_e2e import window_shot  # noqa: E402
from sign_in_e2e import report_ms, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, GENERAL, PATIENCE  # noqa: E402

WAR_ROOM = "cccccccc-cccc-4ccc-8ccc-000000000007"


def meeting_message(backend):
    """The meeting message of #general at the stand-in, or None."""
    rows = backend.call("/rest/v1/messages?select=id,body,call_session_id&kind=eq.meeting&conversation_id=eq." + GENERAL)
    return rows[-1] if rows else None


def card_title(app, message_id, since_ms=0):
    """The text of the meeting card's title as Ben's timeline last painted it, or None."""
    found = None
    for raw in app.trace.of_kind("parts"):
        parts = raw.split(" ", 4)
        if len(parts) == 5 and parts[1] == "parts" and parts[3] == message_id and int(parts[0]) >= since_ms:
            entry = json.loads(parts[4]).get("meeting-title-" + message_id)
            if entry:
                found = entry["text"]
    return found


def card_part(app, message_id, key):
    """The newest painted part `key` of the meeting card (its "rect" and "text"), or None."""
    found = None
    for raw in app.trace.of_kind("parts"):
        parts = raw.split(" ", 4)
        if len(parts) == 5 and parts[1] == "parts" and parts[3] == message_id:
            found = json.loads(parts[4]).get(key + message_id) or found
    return found


def replies(backend, root_id):
    return backend.call("/rest/v1/messages?select=id,body,sender_id&parent_id=eq." + root_id)


def banner(app, since_ms=0, channel=GENERAL):
    """The banner's title ([x, y, w, h, enabled, text]) as last traced, or None without a banner."""
    return (app.calls.latest("meeting-" + channel, since_ms) or {}).get("meeting-banner-title")


def banner_join(app, since_ms=0, channel=GENERAL):
    return (app.calls.latest("meeting-" + channel, since_ms) or {}).get("meeting-banner-join")


def upsert(backend, who, table, row):
    """(status, answer) of `who`'s upsert of `row` (merged into a row its key meets), made with plain HTTP."""
    token = backend.call("/auth/v1/token?grant_type=password", {"email": who[0], "password": who[1]})["access_token"]
    headers = {"apikey": ANON_KEY, "Authorization": "Bearer " + token, "Content-Type": "application/json",
               "Prefer": "return=representation,resolution=merge-duplicates"}
    request = urllib.request.Request(backend.url + "/rest/v1/" + table, data=json.dumps(row).encode(),
                                     headers=headers, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, json.loads(reply.read() or b"null")
    except urllib.error.HTTPError as refused:
        return refused.code, json.loads(refused.read() or b"null")


def prejoin_readable(app, title, since):
    """The pre-join view in the call window `title`: each part's ink against its own background
    (texts 4.5:1, switches and buttons 3:1), a dark window, and Join filled unlike Cancel."""
    keys = app.calls.latest("call", since) or {}
    path = os.path.join(app.out, "meetings_1_prejoin_%s.png" % app.name)
    at = window_shot(app.display, title, path)
    assert at, "no window %r" % title
    picture = contrast.Picture(path)
    found = {}
    for key, least in (("call-title", 4.5), ("call-prejoin-hint", 4.5), ("call-prejoin-mic", 4.5),
                       ("call-prejoin-camera", 4.5), ("call-prejoin-cancel", 3.0), ("call-prejoin-join", 3.0)):
        x, y, w, h = keys[key][:4]
        seen = picture.ink_contrast((x - at[0], y - at[1], w, h))
        assert seen, "%s shows nothing" % key
        print("pre-join %s: %.1f:1, ink #%02x%02x%02x on #%02x%02x%02x" % ((key, seen[0]) + seen[1] + seen[2]))
        assert seen[0] >= least, "%s at %.2f:1" % (key, seen[0])
        found[key] = seen
    window = picture.pixel(4, picture.height // 2)
    assert contrast.luminance(window) < 0.1, "the pre-join window is light: #%02x%02x%02x" % window
    assert found["call-prejoin-join"][2] != found["call-prejoin-cancel"][2], "Join is not filled"


def broker(backend, token, method, path, room, session_token=None, body=None, device="ben-outside"):
    """(status, answer, session token) of one request to the media broker, as a plain client makes it."""
    headers = {"apikey": ANON_KEY, "Authorization": "Bearer " + token, "X-Vantery-Device": device,
               "X-Realtime-Room": room, "Content-Type": "application/json"}
    if session_token:
        headers["X-Realtime-Session-Token"] = session_token
    request = urllib.request.Request(backend.url + "/functions/v1/realtime-broker/" + path,
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers=headers, method=method)
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, json.loads(reply.read() or b"null"), reply.headers.get("X-Realtime-Session-Token")
    except urllib.error.HTTPError as refused:
        return refused.code, json.loads(refused.read() or b"null"), None


class Channel:
    """A plain client's private join of one realtime topic, kept open: what the server answers it
    and sends on it afterwards."""

    def __init__(self, backend, token, topic):
        self.topic = "realtime:" + topic
        self.events = []
        self.s = socket.create_connection(("127.0.0.1", backend.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET /realtime/v1/websocket?apikey=%s&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n" % (ANON_KEY, backend.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        assert b" 101 " in head.split(b"\r\n")[0], head
        self.send({"topic": self.topic, "event": "phx_join", "ref": "1", "join_ref": "1",
                   "payload": {"config": {"private": True}, "access_token": token}})
        while True:
            reply = self.next()
            if reply.get("ref") == "1":
                self.status = reply["payload"]["status"]
                break
        self.refs = 1

    def send(self, message):
        """One text frame, masked as a client's."""
        frame = json.dumps(message).encode()
        mask = os.urandom(4)
        length = bytes([0x80 | 126]) + len(frame).to_bytes(2, "big") if len(frame) >= 126 else bytes([0x80 | len(frame)])
        self.s.sendall(bytes([0x81]) + length + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(frame)))

    def broadcast(self, event, payload):
        """A broadcast of `event` on the topic, with the payload as given."""
        self.refs += 1
        self.send({"topic": self.topic, "event": "broadcast", "ref": str(self.refs), "join_ref": "1",
                   "payload": {"type": "broadcast", "event": event, "payload": payload}})

    def exactly(self, n):
        data = b""
        while len(data) < n:
            more = self.s.recv(n - len(data))
            if not more:
                raise EOFError("the realtime server closed the socket")
            data += more
        return data

    def next(self):
        """The next message of the socket (a text frame), noted when it is on this topic."""
        first, second = self.exactly(2)
        size = second & 0x7F
        if size == 126:
            size = int.from_bytes(self.exactly(2), "big")
        elif size == 127:
            size = int.from_bytes(self.exactly(8), "big")
        message = json.loads(self.exactly(size))
        if message.get("topic") == self.topic:
            self.events.append(message.get("event"))
        return message

    def closed_by_server(self, limit):
        """Whether the server ends this join (phx_close on its topic) within `limit` seconds."""
        self.s.settimeout(limit)
        try:
            while "phx_close" not in self.events:
                self.next()
            return True
        except (socket.timeout, EOFError):
            return False

    def close(self):
        self.s.close()


def channel_join(backend, token, topic):
    """The status ("ok" or "error") the realtime server answers a private join of `topic` with."""
    channel = Channel(backend, token, topic)
    channel.close()
    return channel.status


def meet(apps, name, channel):
    """Ada and Ben open #`name`; Ada starts its meeting and Ben joins it from the channel's banner,
    until his tile is on Ada's screen."""
    ada, ben = apps
    for app in apps:
        projects.open_channel(app, name)
        wait_for(readable(app.display.settled), PATIENCE, "#%s of %s to settle" % (name, app.name))
    since = chat.now_ms()
    press_meeting_button(ada)
    press_into_call(ada, "call-prejoin-join", since, "Join")
    wait_for(ben.running(lambda: (banner(ben, since, channel) or [""] * 6)[5] == "Meeting in progress · 1 person"),
             PATIENCE, "the #%s meeting's banner at Ben" % name)
    joined = chat.now_ms()
    ben.click(*centre(banner_join(ben, since, channel)))
    press_into_call(ben, "call-prejoin-join", joined, "Join")
    tile_key(ada, BEN[2])


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-meetings-")
    backend = Backend(server_bin, home, args=("--call-silence", str(CALL_SILENCE_S)))
    backend.sign_in(ADA)
    apps = []
    App.prefix = "meetings"
    # Ben reaches the stand-in through a relay, which a step cuts.
    relay = Relay(backend.port)
    try:
        ada, ben = start_pair(apps, vantery, backend, out, home, {"ben": "http://127.0.0.1:%d" % relay.port})
        ben.relay = relay
        for app in apps:
            app.keys = Keys(app)
            projects.open_channel(app, "general")
            wait_for(readable(app.display.settled), PATIENCE, "#general of %s to settle" % app.name)
        assert banner(ben) is None, "no meeting is live yet"

        # 1. Ada starts a meeting from #general's header.
        since = chat.now_ms()
        press_meeting_button(ada)
        # A meeting opens on its pre-join view: camera and microphone first, then Join. The window
        # and the view bear the channel's name, and the view is readable: the call's dark look,
        # its texts at 4.5:1 and its controls at 3:1 on their own background, Join filled.
        control(ada, "call", "call-prejoin-join", since)
        control(ada, "call", "call-title", since, "# general")
        wait_for(ada.running(lambda: "# general – Call" in call_windows(ada)), PATIENCE,
                 "Ada's call window titled with the channel")
        wait_for(readable(ada.display.settled), PATIENCE, "Ada's pre-join view to settle")
        prejoin_readable(ada, "# general – Call", since)
        # The meeting starts when she joins; what went before was her pre-join view and its checks.
        joined = chat.now_ms()
        press_into_call(ada, "call-prejoin-join", since, "Join")
        wait_for(lambda: meeting_message(backend), PATIENCE, "the meeting's message at the stand-in")
        meeting = meeting_message(backend)

        # 2. Ben, still on #general, sees the banner, the card and the header's badge.
        seen = {}

        def banner_shown():
            b = banner(ben, since)
            if b and b[5] == "Meeting in progress · 1 person":
                seen["ms"] = chat.now_ms()
                return True
            return False

        wait_for(ben.running(banner_shown), 20, "the meeting's banner in Ben's #general")
        delay = seen["ms"] - joined
        # The trace is read every 0.1-0.5 s.
        report_ms("Ben's banner after Ada pressed Join", delay, 2500)
        wait_for(lambda: card_title(ben, meeting["id"], since) == "\u2068Ada\u2069 started a meeting\n1 person in the meeting",
                 PATIENCE, "the live meeting card at Ben")
        wait_for(lambda: "Join the meeting" in json.dumps((ben.calls.latest("header") or {}).get("channel-meeting")),
                 PATIENCE, "the header's meeting button offering to join at Ben")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's #general to settle")
        ben.shot("1_live")
        call_window_shot(ada, "1_in_meeting")

        # 3. The meeting chat: Ada opens it beside her call; it is the meeting message's thread.
        # The bar's buttons stay where the last trace put them.
        since = chat.now_ms()
        press(ada, "call", "call-chat")
        control(ada, "call", "call-chat-panel", since)
        control(ada, "call", "call-chat-title", since, "Meeting chat")
        wait_for(lambda: ada.trace.field("meeting-chat"), PATIENCE, "the meeting chat's composer at Ada")
        assert "call-chat-empty" not in (ada.calls.latest("call", since) or {}), "the meeting's thread shows"
        # Ben, still on #general, replies in the meeting's thread from its card.
        reply = "Agenda is in the doc"
        ben.click(*centre(card_part(ben, meeting["id"], "meeting-replies-")["rect"]))
        wait_for(lambda: ben.trace.field("thread"), PATIENCE, "the meeting's thread at Ben")
        sent = ben.send(reply, pane="thread")
        wait_for(lambda: ada.trace.latest("meeting-chat", lambda l: l["body"] == reply and not l["deleted"]), PATIENCE,
                 "Ben's reply in Ada's meeting chat")
        print("Ben's reply showed in Ada's meeting chat %d ms after he sent it"
              % (ada.trace.latest("meeting-chat", lambda l: l["body"] == reply)["ms"] - int(sent * 1000)))
        # Ada answers from the chat: a reply in the same thread, shown in Ben's thread.
        answer = "Thanks, reading it now"
        ada.send(answer, pane="meeting-chat")
        wait_for(lambda: ben.trace.latest("thread", lambda l: l["body"] == answer and not l["deleted"]), PATIENCE,
                 "Ada's answer in Ben's thread")
        wait_for(lambda: {r["body"] for r in replies(backend, meeting["id"])} >= {reply, answer}, PATIENCE,
                 "both replies under the meeting message at the stand-in")
        call_window_shot(ada, "2_chat")
        ben.shot("2_thread")
        # Ben, from outside the app, upserts Ada's answer as his own with another body: the service
        # takes it as the update it is and refuses it; Ada's chat keeps her words (checked below,
        # once Ben's next reply, sent after it, has reached her).
        adas_answer = next(r for r in replies(backend, meeting["id"]) if r["body"] == answer)
        forged = "Ben rewrote this"
        status, refused = upsert(backend, BEN, "messages", {
            "id": adas_answer["id"], "org_id": backend.call("/rest/v1/messages?select=org_id&id=eq." + meeting["id"])[0]["org_id"],
            "conversation_id": GENERAL, "parent_id": meeting["id"], "sender_id": BEN[2], "kind": "text", "body": forged})
        assert status == 403, (status, refused)
        # With the chat closed, Ben's next reply puts a dot on Ada's chat button; opening it clears the dot.
        opened, since = since, chat.now_ms()
        press(ada, "call", "call-chat-close", opened)
        wait_for(lambda: "call-chat-panel" not in (ada.calls.latest("call", since) or {"call-chat-panel": 1}),
                 PATIENCE, "Ada's meeting chat closed")
        since = chat.now_ms()
        ben.send("One more thing", pane="thread")
        control(ada, "call", "call-control-dot", since)
        since = chat.now_ms()
        press(ada, "call", "call-chat")
        control(ada, "call", "call-chat-panel", since)
        wait_for(lambda: "call-control-dot" not in (ada.calls.latest("call", since) or {"call-control-dot": 1}),
                 PATIENCE, "the dot gone from Ada's chat button once the chat shows")
        wait_for(lambda: ada.trace.latest("meeting-chat", lambda l: l["body"] == "One more thing"), PATIENCE,
                 "Ben's reply after his upsert in Ada's meeting chat")
        assert ada.trace.latest("meeting-chat", lambda l: l["body"] == forged) is None, "Ben's upsert reached Ada's chat"
        assert ada.trace.latest("meeting-chat", lambda l: l["body"] == answer and not l["deleted"]), \
            "Ada's answer left her chat"
        assert [r["sender_id"] for r in replies(backend, meeting["id"]) if r["id"] == adas_answer["id"]] == [ADA[2]]

        # 4. Ben opens the meeting from the banner: his pre-join view announces nothing. The
        #    service has him in no row of the call (no join, no heartbeat), no media session of his
        #    (the call's presence trusts no other), nothing of his at the media service, and both
        #    banners still count one. Then his Join: his call comes up and the banner counts two.
        since = chat.now_ms()
        ben.click(*centre(banner_join(ben)))
        control(ben, "call", "call-prejoin-join", since)
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's pre-join view to settle")
        call = meeting["call_session_id"]
        rows = backend.call("/rest/v1/call_participants?select=user_id,state,last_seen_at&call_session_id=eq." + call)
        assert not [r for r in rows if r["user_id"] == BEN[2]], "Ben's pre-join view joined the meeting: %s" % rows
        media = backend.call("/rest/v1/call_media_sessions?select=user_id&call_session_id=eq." + call)
        assert not [m for m in media if m["user_id"] == BEN[2]], "Ben's pre-join view opened a media session: %s" % media
        assert not pushed_since(backend, BEN, since), "Ben's pre-join view sent media"
        for app in (ada, ben):
            assert (banner(app) or [""] * 6)[5] in ("", "Meeting in progress · 1 person"), \
                "%s's banner counts Ben before his Join: %s" % (app.name, banner(app))
        call_window_shot(ben, "3_prejoin")
        press_into_call(ben, "call-prejoin-join", since, "Join")
        wait_for(lambda: (banner(ben, since) or [""] * 6)[5] == "Meeting in progress · 2 people", PATIENCE,
                 "the banner counting two at Ben")
        wait_for(lambda: (banner_join(ben, since) or [""] * 6)[5] == "Return", PATIENCE,
                 "Ben's join button turned Return")
        call_window_shot(ben, "3_joined")

        # 5. Ben, from outside the app with his own sign-in, opens a media session in the meeting's
        # room while he is in it, and may pull Ada's media with it; then he hangs up.
        call = meeting["call_session_id"]
        room = call.lower()
        bens = backend.call("/auth/v1/token?grant_type=password", {"email": BEN[0], "password": BEN[1]})["access_token"]
        adas = [m["sfu_session_id"] for m in backend.call(
            "/rest/v1/call_media_sessions?select=sfu_session_id,user_id,ended_at&call_session_id=eq." + call)
            if m["user_id"] == ADA[2] and not m["ended_at"]]
        assert adas, "Ada's media session at the stand-in"
        status, opened, outside = broker(backend, bens, "POST", "sessions/new", room)
        assert status == 201 and outside, (status, opened)
        pull = {"tracks": [{"location": "remote", "sessionId": adas[0], "trackName": "camera"}]}
        tracks_new = "sessions/%s/tracks/new" % opened["sessionId"]
        status, answer, _ = broker(backend, bens, "POST", tracks_new, room, outside, pull)
        assert status == 200, (status, answer)
        held = Channel(backend, bens, "call:" + call)
        assert held.status == "ok", "Ben hears the meeting while in it"
        status, answer, _ = broker(backend, bens, "POST", "generate-ice-servers", room)
        assert status == 200 and "iceServers" in answer, (status, answer)
        since = chat.now_ms()
        press(ben, "call", "call-hang-up", since - 120000)

        def ben_left():
            rows = backend.call("/rest/v1/call_participants?select=user_id,state&call_session_id=eq." + call)
            return [r for r in rows if r["user_id"] == BEN[2] and r["state"] == "left"]
        wait_for(ben_left, PATIENCE, "Ben gone from the meeting at the stand-in")
        wait_for(lambda: (banner(ben, since) or [""] * 6)[5] == "Meeting in progress · 1 person", PATIENCE,
                 "the banner counting Ada alone at Ben")

        # 6. Having left, Ben is refused each way of watching it, while Ada's meeting goes on: the
        # channel he joined while in it is ended by the server, and no relay servers are his.
        assert held.closed_by_server(PATIENCE), "Ben's join of the meeting's channel outlived his leaving: %s" % held.events
        assert held.events[-2:] == ["system", "phx_close"], held.events
        held.close()
        assert channel_join(backend, bens, "call:" + call) == "error", "the meeting's channel let Ben in after he left"
        status, answer, _ = broker(backend, bens, "POST", "generate-ice-servers", room)
        assert (status, answer.get("errorCode")) == (403, "not_in_call"), (status, answer)
        status, answer, _ = broker(backend, bens, "POST", "sessions/new", room)
        assert (status, answer.get("errorCode")) == (403, "not_in_call"), (status, answer)
        status, answer, _ = broker(backend, bens, "POST", tracks_new, room, outside, pull)
        assert (status, answer.get("errorCode")) == (403, "session_ended"), (status, answer)
        status, answer, _ = broker(backend, bens, "POST", "sessions/new", "not-a-call-room")
        assert (status, answer.get("errorCode")) == (403, "not_in_call"), (status, answer)
        live = json.loads(meeting_message(backend)["body"])
        assert live.get("state") == "live" and live.get("joined") == [ADA[2]], live
        assert channel_join(backend, backend.token, "call:" + call) == "ok", "Ada is still in her meeting"
        call_window_shot(ada, "4_ada_alone")

        # 7. Ada hangs up: the meeting ends and Ben's card says how it went.
        since = chat.now_ms()
        press(ada, "call", "call-hang-up", since - 120000)
        wait_for(lambda: json.loads(meeting_message(backend)["body"]).get("state") == "ended", PATIENCE,
                 "the meeting ended at the stand-in")
        wait_for(lambda: banner(ben) is None, PATIENCE, "the banner gone at Ben")
        # However long the steps took on this machine: "1 min" under a minute, more after.
        wait_for(lambda: re.match(r"Meeting ended · \d+ min · 2 people", card_title(ben, meeting["id"]) or ""),
                 PATIENCE, "the ended meeting's card at Ben")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's #general to settle")
        ben.shot("5_ended")

        # 8. The private #war-room: Ada adds Ben, starts its meeting and Ben joins it from the
        # channel's banner. Ada removes him from the channel while he is in it: the service takes
        # him out of the meeting at once, his call window closes and his tile leaves Ada's screen.
        backend.call("/rest/v1/rpc/add_channel_members", {"p_conversation_id": WAR_ROOM, "p_user_ids": [BEN[2]]})
        meet(apps, "war-room", WAR_ROOM)
        call_window_shot(ada, "6_war_room")
        removed = chat.now_ms()
        backend.call("/rest/v1/rpc/remove_channel_member", {"p_conversation_id": WAR_ROOM, "p_user_id": BEN[2]})
        out_at = {}

        def out_of_call():
            if "ben" not in out_at and not call_windows(ben):
                out_at["ben"] = chat.now_ms()
            if "ada" not in out_at and BEN[2] not in "".join(ada.calls.latest("call", removed) or {}):
                out_at["ada"] = chat.now_ms()
            return len(out_at) == 2
        wait_for(ben.running(ada.running(out_of_call)), PATIENCE, "Ben out of the #war-room meeting on both screens")
        print("removed from #war-room mid-meeting: Ben's call window closed %d ms and his tile left Ada's screen %d ms "
              "after the removal (goal 2000 ms)" % (out_at["ben"] - removed, out_at["ada"] - removed))
        rows = backend.call("/rest/v1/call_participants?select=user_id,state,call_session_id")
        assert any(r["user_id"] == BEN[2] and r["state"] == "left" for r in rows), rows
        call_window_shot(ada, "7_war_room_alone")
        ben.shot("7_removed")
        press(ada, "call", "call-hang-up", chat.now_ms() - 120000)
        wait_for(lambda: not call_windows(ada), PATIENCE, "Ada's #war-room call window to close")

        # 9. Back in #general, Ada and Ben meet; Ben's network and media are cut until the service
        # counts him out. Back, his window closes with the notice that the call ended for the
        # connection, and its Join takes him into the meeting that ran on without him.
        meet(apps, "general", GENERAL)
        call = meeting_message(backend)["call_session_id"]
        cut_at = cut_past_the_limit(backend, ben, call)
        join = lost_notice(ben, cut_at, rejoin=True)
        ben.shot("8_cut_notice")
        pressed = chat.now_ms()
        ben.click(*centre(join))
        control(ben, "call", "call-hang-up", pressed)
        rows = backend.call("/rest/v1/call_participants?select=user_id,state&call_session_id=eq." + call)
        assert [r["state"] for r in rows if r["user_id"] == BEN[2]] == ["joined"], rows
        tile_key(ada, BEN[2])
        call_window_shot(ben, "8_back_in_meeting")
        # A press while the control bar is still laid out after the rejoin can land beside it:
        # each presses Hang up again while the window stays.
        for app, since in ((ben, pressed), (ada, chat.now_ms() - 120000)):
            press_until(app, lambda app=app, since=since: press_in_bar(app, "call-hang-up", since),
                        lambda app=app: not call_windows(app), "the call window of %s to close" % app.name,
                        "%s presses Hang up again: the call window stayed" % app.name)

        # 10. The same cut in a DM call: the service ends the call, and both are told it ended for
        # the connection, with nothing to join.
        call_and_answer(apps, ada, ben)
        (dm_call,) = [r["call_session_id"] for r in backend.call(
            "/rest/v1/call_participants?select=call_session_id,user_id,state&state=eq.joined&user_id=eq." + BEN[2])]
        cut_at = cut_past_the_limit(backend, ben, dm_call)
        lost_notice(ada, cut_at, rejoin=False)
        lost_notice(ben, cut_at, rejoin=False)
        ada.shot("9_dm_cut_notice")
        ben.shot("9_dm_cut_notice")
        print("meetings: banner and card live at Ben, joined from the banner; after he left, his channel join, "
              "new media session and pull were refused while Ada's meeting went on; ended with its summary; "
              "a cut past the service's limit ended in words on both sides, with a Join where the meeting ran on")
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "meetings", CALL_TRACE)
        projects.keep_traces(apps, out, "meetings_projects")
        traceback.print_exc()
        return 1
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
