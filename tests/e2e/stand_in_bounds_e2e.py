#!/usr/bin/env python3
"""What one member's attempts cost the standalone stand-in, and whether it all comes back: Ben, in
Ada's meeting, asks the media broker for 400 sessions from ten devices and pulls Ada's camera 256
times (and once more) with the last one; the stand-in's memory and threads are read before, at their peak and after he leaves
the meeting, three rounds over (he joins again for each). The figures are printed with the
machine's load; only a leak (threads that never come back) fails it.

Then what one request costs: Ben fills his saved GIFs to the bound a member keeps, and reads, changes
and deletes them with the largest lists and filters the bounds take and past them, while Ada asks for
her organisations again and again; each of Ben's requests is printed with its answer, its time and
Ada's longest wait during it. Past a bound the refusal is asserted (nothing is written), never a time.

Then, with Harbour requiring two-factor sign-in, a password-only sign-in of Ada's reaches nothing of
Harbour's and neither adds nor removes a factor until her code is given.

    stand_in_bounds_e2e.py STAND_IN_SERVER DEMO_WORLD
"""

import base64
import hashlib
import hmac
import http.client
import json
import os
import shutil
import struct
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import ANON_KEY, ORG_ID, Backend, seed_from_world  # noqa: E402
from meetings_e2e import broker  # noqa: E402
from work_item_e2e import ADA, BEN, GENERAL  # noqa: E402

SESSIONS = 400
PULLS = 256
BATCH = 64
BACK_WITHIN = 120  # s: a hang guard; the figure printed is the time it took
ROUNDS = 3


# Ada's camera, pushed as a client's offer: Ben's pulls take a real forwarded track each.
OFFER = "\r\n".join([
    "v=0", "o=- 4611731400430051336 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=msid-semantic: WMS s",
    "m=video 9 UDP/TLS/RTP/SAVPF 96", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-ufrag:Zx9a",
    "a=ice-pwd:Qm3kR8sV2bN6tY1uW4eP7aLd", "a=fingerprint:sha-256 " + ":".join(["AB"] * 32), "a=setup:actpass",
    "a=mid:0", "a=sendonly", "a=msid:s camera", "a=rtcp-mux", "a=rtpmap:96 VP8/90000", "a=ssrc:1001 cname:ada", ""])


def usage(pid):
    """(resident MB, threads) of process `pid`."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]) / 1024.0, int(fields["Threads"])


def totp(secret):
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    digest = hmac.new(key, struct.pack(">Q", int(time.time()) // 30), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000)


# The stand-in's declared bounds of one request (tests/support/stand_in_backend/input_bounds.h).
LIST_ITEMS = 4000
ROW_TESTS = 500000
ROWS_WRITTEN = 2000
ROWS_KEPT = 20000
ORDER_KEY_COST = 4  # an order key counts as four predicates


def raw(backend, token, method, path, body=None):
    """(status, seconds, answer) of one request on a connection of its own."""
    host = urllib.parse.urlparse(backend.url)
    connection = http.client.HTTPConnection(host.hostname, host.port, timeout=120)
    data = json.dumps(body).encode() if body is not None else None
    headers = {"apikey": ANON_KEY, "Authorization": "Bearer " + token, "Content-Type": "application/json"}
    started = time.monotonic()
    connection.request(method, path, body=data, headers=headers)
    reply = connection.getresponse()
    text = reply.read()
    took = time.monotonic() - started
    connection.close()
    try:
        answer = json.loads(text) if text else None
    except ValueError:
        answer = text[:200]
    return reply.status, took, answer


def with_wait(backend, bens, adas, method, path, body=None):
    """Ben's request while Ada reads her organisations without pause: (status, Ben's seconds, Ada's
    longest wait in seconds, answer)."""
    done = {}

    def ben():
        done["reply"] = raw(backend, bens, method, path, body)
    worker = threading.Thread(target=ben)
    worker.start()
    longest = 0.0
    while worker.is_alive():
        status, took, _ = raw(backend, adas, "GET", "/rest/v1/orgs?select=id")
        assert status == 200, status
        longest = max(longest, took)
    worker.join()
    status, took, answer = done["reply"]
    return status, took, longest, answer


def request_cost(backend, bens, adas):
    """Ben's requests at and past the bounds of one request's cost, each with Ada's longest wait."""
    gifs = "/rest/v1/user_gifs"
    figures = []

    def step(what, method, path, body=None, expect=None):
        status, took, wait, answer = with_wait(backend, bens, adas, method, path, body)
        figures.append((what, status, took, wait))
        print("%-58s %d in %6.0f ms; Ada's longest wait %4.0f ms" % (what, status, took * 1000, wait * 1000))
        if expect is not None:
            assert status == expect, (what, status, answer)
        return answer

    ben = BEN[2]

    def rows(prefix, start, count):
        return [{"user_id": ben, "kind": "recent", "provider": "p", "provider_id": "%s%d" % (prefix, i)} for i in range(start, start + count)]

    def kept():
        status, _, answer = raw(backend, bens, "GET", gifs + "?select=id&provider=eq.p&limit=%d" % (ROWS_KEPT + 10))
        assert status == 200, (status, answer)
        return len(answer)

    def listed(prefix, start, count):
        return "in.(%s)" % ",".join("%s%d" % (prefix, i) for i in range(start, start + count))

    # Writes: the most rows one request writes, up to what a member keeps; one more is refused.
    for start in range(0, ROWS_KEPT, ROWS_WRITTEN):
        step("POST of %d rows (%d kept before)" % (ROWS_WRITTEN, start), "POST", gifs, rows("g", start, ROWS_WRITTEN),
             expect=201)
    step("POST of 1 row past the %d a member keeps" % ROWS_KEPT, "POST", gifs, rows("x", 0, 1), expect=400)
    step("POST of 100,000 rows", "POST", gifs, rows("y", 0, 100000), expect=413)
    assert kept() == ROWS_KEPT
    # Reads within the bounds: the longest list, the most predicates over his 20,000 rows.
    step("in-list of 3,990 items over %d rows" % ROWS_KEPT, "GET", gifs + "?select=id&provider_id=" + listed("g", 0, 3990),
         expect=200)
    most = ROW_TESTS // ROWS_KEPT - 2
    step("or of %d equalities over %d rows" % (most, ROWS_KEPT), "GET",
         gifs + "?select=id&or=(%s,kind.eq.recent)" % ",".join(["kind.eq.a"] * (most - 1)), expect=200)
    keys = (ROW_TESTS - ROWS_KEPT) // (ORDER_KEY_COST * ROWS_KEPT)
    step("order by %d keys over %d rows" % (keys, ROWS_KEPT), "GET",
         gifs + "?select=id&limit=10&order=" + ",".join(["provider_id"] * keys), expect=200)
    # Past them: refused before the work, on every path a filter reaches.
    short = "in.(%s)" % ",".join(["1"] * 30000)
    step("in-list of 30,000 items", "GET", gifs + "?select=id&provider_id=" + short, expect=400)
    step("in-list of 30,000 items in an embed's filter", "GET",
         "/rest/v1/conversations?select=id,messages(id)&messages.id=" + short, expect=400)
    step("in-list of 30,000 items in a PATCH's filter", "PATCH", gifs + "?provider_id=" + short, {"title": "t"},
         expect=400)
    step("or of 3,999 equalities over %d rows" % ROWS_KEPT, "GET",
         gifs + "?select=id&or=(%s)" % ",".join(["kind.eq.a"] * 3999), expect=413)
    step("order by 6,000 keys", "GET", gifs + "?select=id&order=" + ",".join(["id"] * 6000), expect=400)
    step("PATCH of his %d rows" % ROWS_KEPT, "PATCH", gifs + "?provider=eq.p", {"title": "t"}, expect=413)
    step("DELETE of his %d rows" % ROWS_KEPT, "DELETE", gifs + "?provider=eq.p", expect=413)
    assert kept() == ROWS_KEPT, "a refused request wrote"
    # Deletes and updates linear in what they touch: the most rows a request takes, each time.
    step("PATCH of %d rows" % ROWS_WRITTEN, "PATCH", gifs + "?provider_id=" + listed("g", 0, ROWS_WRITTEN),
         {"title": "t"}, expect=204)
    for start in range(0, ROWS_KEPT, ROWS_WRITTEN):
        step("DELETE of %d rows (%d left before)" % (ROWS_WRITTEN, ROWS_KEPT - start), "DELETE",
             gifs + "?provider_id=" + listed("g", start, ROWS_WRITTEN), expect=204)
    assert kept() == 0
    slowest = max(figures, key=lambda f: f[3])
    print("request cost: %d requests of Ben's; Ada's longest wait %.0f ms (during: %s, %d in %.0f ms); load %.2f %.2f %.2f"
          % (len(figures), slowest[3] * 1000, slowest[0], slowest[1], slowest[2] * 1000, *os.getloadavg()))


def two_factor_required(backend):
    """Harbour requires two-factor sign-in and Ada has her authenticator: a password-only sign-in of
    hers reaches nothing of Harbour's (its channel, its procedures, its topic's rows) and neither adds
    nor removes a factor, until the code is given."""
    backend.sign_in(ADA)
    factor = backend.call("/auth/v1/factors", {"factor_type": "totp"})
    secret = factor["totp"]["secret"]

    def with_code(token):
        backend.token = token
        challenge = backend.call("/auth/v1/factors/%s/challenge" % factor["id"], {})
        return backend.call("/auth/v1/factors/%s/verify" % factor["id"],
                            {"challenge_id": challenge["id"], "code": totp(secret)})["access_token"]
    backend.token = with_code(backend.token)
    backend.call("/rest/v1/rpc/set_org_two_factor_required", {"p_org_id": ORG_ID, "p_required": True})
    read = "/rest/v1/messages?select=id&conversation_id=eq.%s" % GENERAL
    status, rows = backend.attempt(ADA, "GET", read, None)
    assert status == 200 and rows == [], (status, rows)
    status, _ = backend.attempt(ADA, "POST", "/rest/v1/rpc/send_message",
                                {"p_conversation_id": GENERAL, "p_body": "as Ada", "p_id": str(uuid.uuid4())})
    assert status >= 400, status
    status, answer = backend.attempt(ADA, "POST", "/auth/v1/factors", {"factor_type": "totp"})
    assert status == 403, (status, answer)
    status, answer = backend.attempt(ADA, "DELETE", "/auth/v1/factors/%s" % factor["id"], {})
    assert status == 403, (status, answer)
    status, answer = backend.attempt(ADA, "PUT", "/auth/v1/user", {"password": "taken-over-pass"})
    assert status == 403, (status, answer)
    # The code opens it: the same sign-in, raised to the second level, reads #general.
    backend.sign_in(ADA)
    backend.token = with_code(backend.token)
    seen = backend.call(read)
    assert seen, "nothing of #general with the code given"
    backend.call("/rest/v1/rpc/set_org_two_factor_required", {"p_org_id": ORG_ID, "p_required": False})
    print("two-factor required: a password-only sign-in read 0 of #general's messages, could not post, add or "
          "remove a factor or set the password; with the code it read %d" % len(seen))


def run():
    server_bin, world = sys.argv[1:3]
    home = tempfile.mkdtemp(prefix="vantery-bounds-")
    backend = Backend(server_bin, home, seed_from_world(world))
    pid = backend.proc.pid
    try:
        def token(who):
            return backend.call("/auth/v1/token?grant_type=password", {"email": who[0], "password": who[1]})["access_token"]
        adas, bens = token(ADA), token(BEN)
        backend.token = adas
        backend.call("/rest/v1/rpc/start_call", {"p_conversation_id": GENERAL, "p_with_video": True})
        call = [s for s in backend.call("/rest/v1/call_sessions?select=id,status,conversation_id")
                if s["conversation_id"] == GENERAL and s["status"] != "ended"][0]["id"]
        room = call.lower()
        backend.token = bens
        backend.call("/rest/v1/rpc/join_call", {"p_call_id": call, "p_device_id": "ben-0"})
        status, ada_session, ada_token = broker(backend, adas, "POST", "sessions/new", room, device="ada-0")
        assert status == 201, (status, ada_session)
        status, pushed, _ = broker(backend, adas, "POST", "sessions/%s/tracks/new" % ada_session["sessionId"], room,
                                   ada_token, {"sessionDescription": {"type": "offer", "sdp": OFFER},
                                               "tracks": [{"location": "local", "mid": "0", "trackName": "camera"}]},
                                   device="ada-0")
        assert status == 200 and "errorCode" not in pushed["tracks"][0], (status, pushed)
        rss0, threads0 = usage(pid)
        peak = [rss0, threads0]

        def note():
            rss, threads = usage(pid)
            peak[0], peak[1] = max(peak[0], rss), max(peak[1], threads)

        # The same three times: what a round holds is let go before the next, not kept round after round.
        for round_ in range(1, ROUNDS + 1):
            if round_ > 1:
                backend.call("/rest/v1/rpc/join_call", {"p_call_id": call, "p_device_id": "ben-0"})
                peak[0], peak[1] = usage(pid)
            print("round %d" % round_)
            # 1. Sessions: ten devices, 400 asks.
            started = time.time()
            answers = {}
            last = None
            for i in range(SESSIONS):
                device = "ben-%d" % (i % 10)
                status, opened, session_token = broker(backend, bens, "POST", "sessions/new", room, device=device)
                answers[status] = answers.get(status, 0) + 1
                if status == 201:
                    last = (opened["sessionId"], session_token, device)
                if i % 20 == 0:
                    note()
            note()
            print("%d session asks in %.1f s: %s (answers by status); peak %.0f MB, %d threads (from %.0f MB, %d)"
                  % (SESSIONS, time.time() - started, answers, peak[0], peak[1], rss0, threads0))
            assert last, "no session was opened"

            # 2. Pulls of Ada's session, 64 a request, to the session's bound and one past it.
            pulled = {}
            for n in range(0, PULLS + 1, BATCH):
                tracks = [{"location": "remote", "sessionId": ada_session["sessionId"], "trackName": "camera"}
                          for k in range(min(BATCH, PULLS + 1 - n))]
                status, answer, _ = broker(backend, bens, "POST", "sessions/%s/tracks/new" % last[0], room, last[1],
                                           {"tracks": tracks}, device=last[2])
                for track in (answer or {}).get("tracks") or [{"errorCode": (answer or {}).get("errorCode")}] * len(tracks):
                    key = "%d %s" % (status, track.get("errorCode") or "forwarded")
                    pulled[key] = pulled.get(key, 0) + 1
                note()
            print("%d pulls of Ada's camera asked: %s (tracks by answer)" % (PULLS + 1, pulled))
            assert pulled.get("200 forwarded") == PULLS, pulled

            # 3. Ben leaves: his sessions end, and what they held is let go.
            left = time.time()
            backend.call("/rest/v1/rpc/leave_call", {"p_call_id": call, "p_device_id": "ben-0"})
            back = None
            while time.time() - left < BACK_WITHIN:
                rss, threads = usage(pid)
                if threads <= threads0 and rss <= rss0 + 20:
                    back = time.time() - left
                    break
                time.sleep(0.2)
            rss, threads = usage(pid)
            print("after Ben left: %.0f MB, %d threads (before %.0f MB, %d; peak %.0f MB, %d); back in %s; load %.2f %.2f %.2f"
                  % (rss, threads, rss0, threads0, peak[0], peak[1], "%.1f s" % back if back is not None else "never",
                     *os.getloadavg()))
            assert threads <= threads0 + 2, "the stand-in kept %d threads of Ben's sessions" % (threads - threads0)
        request_cost(backend, bens, adas)
        two_factor_required(backend)
        return 0
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        backend.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run())
