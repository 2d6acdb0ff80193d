#!/usr/bin/env python3
"""What one member's attempts cost the standalone stand-in, and whether it all comes back: Ben, in
Ada's meeting, asks the media broker for 400 sessions from ten devices and pulls Ada's camera 256
times (and once more) with the last one; the stand-in's memory and threads are read before, at their peak and after he leaves
the meeting, three rounds over (he joins again for each). The figures are printed with the
machine's load; only a leak (threads that never come back) fails it.

Then, with Harbour requiring two-factor sign-in, a password-only sign-in of Ada's reaches nothing of
Harbour's and neither adds nor removes a factor until her code is given.

    stand_in_bounds_e2e.py STAND_IN_SERVER DEMO_WORLD
"""

import base64
import hashlib
import hmac
import os
import shutil
import struct
import sys
import tempfile
import time
import traceback
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import ORG_ID, Backend, seed_from_world  # noqa: E402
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
