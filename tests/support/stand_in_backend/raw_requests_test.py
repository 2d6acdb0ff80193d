#!/usr/bin/env python3
"""The standalone stand-in against raw requests from anyone who reaches its port: malformed
lengths and heads, filters made to cost, bodies sent without a key, sockets that read nothing,
what one member holds, sessions that end with their tokens, guesses, a password-only session where
two-factor sign-in is required, and one member's stream of long messages into a saved state. Each step checks the answer and that the stand-in is
still there, and prints its memory and threads before, at the peak and after the load (with the
machine's load), so that the figures can be read.

    raw_requests_test.py STAND_IN_SERVER SEED_JSON [--after SECONDS]

--after: how long to wait before the "after" figure of each load (default: until it settles).
"""

import base64
import hashlib
import hmac
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import uuid

ALICE = ("alice@example.test", "alice-pass-1")
BOB = ("bob@example.test", "bob-pass-1")
CAROL = ("carol@example.test", "carol-pass-1")
ALICE_ID = "11111111-1111-4111-8111-111111111111"
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
ELSEWHERE = "cccccccc-cccc-4ccc-8ccc-000000000003"  # Carol's organisation's
OTHER_ORG = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"
ANOTHER = "127.0.0.2"  # a second loopback address: another person's machine


class Server:
    def __init__(self, server_bin, seed, state=False):
        self.home = tempfile.mkdtemp(prefix="vantery-raw-")
        path = os.path.join(self.home, "seed.json")
        with open(seed, encoding="utf-8") as f, open(path, "w", encoding="utf-8") as out:
            out.write(f.read())
        saved = ["--state", os.path.join(self.home, "state.json")] if state else []
        self.proc = subprocess.Popen([server_bin, path] + saved, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.proc.stdout.readline())
        self.port, self.anon = ready["port"], ready["anon_key"]
        self.url = ready["url"]

    def stop(self, timeout=30):
        """Ends the stand-in and removes its folder: a saved state of long messages is hundreds of MB."""
        try:
            self.proc.terminate()
            self.proc.wait(timeout=timeout)
        finally:
            shutil.rmtree(self.home, ignore_errors=True)

    def usage(self):
        """(resident MB, threads)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]) / 1024.0, int(fields["Threads"])

    def alive(self):
        assert self.proc.poll() is None, "the stand-in is gone (exit %s)" % self.proc.returncode
        status, _ = self.call("GET", "/rest/v1/orgs?select=id", token=self.anon)
        assert status == 200, status

    def call(self, method, path, body=None, token=None, source=None):
        """(status, JSON answer) over a connection of its own, from `source` when given."""
        data = json.dumps(body).encode() if body is not None else b""
        head = ("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: %s\r\nAuthorization: Bearer %s\r\n"
                "Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                % (method, path, self.anon, token or self.anon, len(data))).encode()
        status, body = raw(self.port, head + data, source=source)
        try:
            return status, json.loads(body or b"null")
        except ValueError:
            return status, None

    def member_read(self):
        """Seconds another member (Bob, from his own machine) waits for a read of #general."""
        if getattr(self, "reader", None) is None:
            self.reader = self.sign_in(BOB, ANOTHER)[1]["access_token"]
        started = time.monotonic()
        status, _ = self.call("GET", "/rest/v1/messages?select=id&limit=50&conversation_id=eq." + GENERAL,
                              token=self.reader, source=ANOTHER)
        assert status == 200, status
        return time.monotonic() - started

    def sign_in(self, who, source=None):
        return self.call("POST", "/auth/v1/token?grant_type=password", {"email": who[0], "password": who[1]},
                         source=source)


def raw(port, data, source=None, timeout=10):
    """(status, body) of one exchange; status 0 when the connection closed without an answer."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    try:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            got += chunk
            end = got.find(b"\r\n\r\n")
            if end >= 0:
                length = 0
                for line in got[:end].split(b"\r\n")[1:]:
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                if len(got) >= end + 4 + length:
                    break
        status = int(got[9:12]) if got.startswith(b"HTTP/1.1 ") else 0
        return status, got[got.find(b"\r\n\r\n") + 4:] if status else b""
    finally:
        s.close()


def established(port, peer=None):
    """The server's ends of connections on `port` that are still established (/proc/net/tcp), from
    address `peer` when given."""
    wanted = "%08X" % struct.unpack("<I", socket.inet_aton(peer))[0] if peer else None
    n = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            n += (int(fields[1].split(":")[1], 16) == port and fields[3] == "01"
                  and (wanted is None or fields[2].split(":")[0] == wanted))
    return n


def held_by_server(port, peer):
    """Connections from `peer` that the server on `port` has accepted and still holds: its established
    ends less those still waiting in the listener's accept queue (nobody else connects meanwhile)."""
    wanted = "%08X" % struct.unpack("<I", socket.inet_aton(peer))[0]
    established_from_peer, queued = 0, 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) != port:
                continue
            if fields[3] == "0A":
                queued += int(fields[4].split(":")[1], 16)
            elif fields[3] == "01" and fields[2].split(":")[0] == wanted:
                established_from_peer += 1
    return established_from_peer - queued


def closed_by_server(s, within=5):
    s.settimeout(within)
    try:
        while s.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def figures(server, what, load, after=None):
    """Runs `load` (which may return a peak it saw), then prints the figures."""
    before = server.usage()
    peak = [before[0], before[1]]
    reads = []

    def note():
        rss, threads = server.usage()
        peak[0], peak[1] = max(peak[0], rss), max(peak[1], threads)
        reads.append(server.member_read())

    started = time.monotonic()
    load(note)
    took = time.monotonic() - started
    note()
    if after:
        time.sleep(after)
    else:
        last = None
        for _ in range(50):
            time.sleep(0.2)
            now = server.usage()
            if last and abs(now[0] - last[0]) < 1:
                break
            last = now
    end = server.usage()
    reads.sort()
    print("%s: %.1f s; RSS %.0f MB before, %.0f at peak, %.0f after; threads %d, %d, %d; another member's read "
          "%.0f ms at most, %.0f ms mid (%d reads); load %.1f"
          % (what, took, before[0], peak[0], end[0], before[1], peak[1], end[1], reads[-1] * 1000,
             reads[len(reads) // 2] * 1000, len(reads), os.getloadavg()[0]), flush=True)
    return before, peak, end


def ws_connect(port, anon, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    # A hang guard: a send of 200 KiB to a server busy with the whole suite beside it took over 10 s.
    s.settimeout(60)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /realtime/v1/websocket?apikey=%s&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (anon, key)).encode())
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(4096)
    assert got.startswith(b"HTTP/1.1 101"), got[:80]
    return s


def ws_send(s, message):
    data = json.dumps(message).encode()
    if len(data) < 126:
        head = struct.pack("!BB", 0x81, 0x80 | len(data))
    elif len(data) < 65536:
        head = struct.pack("!BBH", 0x81, 0x80 | 126, len(data))
    else:
        head = struct.pack("!BBQ", 0x81, 0x80 | 127, len(data))
    s.sendall(head + b"\0\0\0\0" + data)  # a mask of zeros leaves the bytes as they are


def ws_receive(s):
    """The text of the next frame the server sends (unmasked), or None when the connection ends."""
    def exactly(n):
        got = b""
        while len(got) < n:
            chunk = s.recv(n - len(got))
            if not chunk:
                return None
            got += chunk
        return got
    head = exactly(2)
    if head is None:
        return None
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack("!H", exactly(2))[0]
    elif length == 127:
        length = struct.unpack("!Q", exactly(8))[0]
    data = exactly(length) if length else b""
    if head[0] & 0x0F == 0x8 or data is None:
        return None
    return data.decode("utf-8", "replace")


def events_until_closed(s, within):
    """The events of the frames sent on `s` until its channel's phx_close (or the connection's end)."""
    s.settimeout(within)
    events = []
    while "phx_close" not in events:
        text = ws_receive(s)
        if text is None:
            break
        events.append(json.loads(text).get("event"))
    return events


def ws_join(s, topic, token, ref):
    """The status ("ok"/"error") of a join of `topic` on `s`, or "" when the connection ended first."""
    ws_send(s, {"topic": "realtime:" + topic, "event": "phx_join", "payload": {"access_token": token},
                "ref": ref, "join_ref": ref})
    while True:
        text = ws_receive(s)
        if text is None:
            return ""
        message = json.loads(text)
        if message.get("event") == "phx_reply" and message.get("ref") == ref:
            return message["payload"].get("status", "")


def totp(secret, at):
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    mac = hmac.new(key, struct.pack(">Q", int(at) // 30), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000)


def malformed(server):
    """Item: a malformed length or head is answered once and the connection closed."""
    cases = [
        ("a negative length", b"GET /rest/v1/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: -100000\r\n\r\n", 400),
        ("a length that is no number", b"GET /rest/v1/orgs HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400),
        ("two lengths", b"POST /rest/v1/orgs HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400),
        ("a chunked body", b"POST /rest/v1/orgs HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501),
        ("a body past the bound", b"POST /rest/v1/orgs HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", 413),
    ]
    for what, data, status in cases:
        s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        s.sendall(data)
        got = s.recv(65536)
        assert got.startswith(b"HTTP/1.1 %d" % status), (what, got[:60])
        assert closed_by_server(s), what + ": the connection stays open"
        s.close()
    server.alive()

    def endless_head(note):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        s.sendall(b"GET /rest/v1/orgs HTTP/1.1\r\nX-Long: ")
        sent = 0
        try:
            while sent < 200 * 1024 * 1024:
                s.sendall(b"a" * (1024 * 1024))
                sent += 1024 * 1024
                note()
        except (BrokenPipeError, ConnectionResetError):
            pass
        s.close()
        assert sent < 32 * 1024 * 1024, "%d MB of a head were taken" % (sent // (1024 * 1024))
    figures(server, "a 200 MiB head that does not end", endless_head)
    server.alive()


def unkeyed_bodies(server, after):
    """Item: bodies of requests without a key are neither read into the log nor kept."""
    body = b"x" * (10 * 1024 * 1024)

    def posts(note):
        for _ in range(30):
            status, _ = raw(server.port, b"POST /rest/v1/rpc/send_message HTTP/1.1\r\nHost: x\r\napikey: forged\r\n"
                            b"Content-Length: %d\r\n\r\n" % len(body) + body)
            assert status == 401, status
            note()
    before, _, end = figures(server, "30 POSTs of 10 MiB without a key", posts, after)
    assert end[0] - before[0] < 100, "%.0f MB kept" % (end[0] - before[0])

    token = server.sign_in(ALICE)[1]["access_token"]

    def heartbeats(note):
        s = ws_connect(server.port, server.anon)
        pad = "p" * (900 * 1024)
        for i in range(300):
            ws_send(s, {"topic": "phoenix", "event": "heartbeat", "payload": {"pad": pad}, "ref": str(i)})
            if i % 20 == 0:
                note()
        s.settimeout(10)
        got = b""
        while got.count(b"phx_reply") < 300:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
    before, _, end = figures(server, "300 heartbeats of 900 KiB", heartbeats, after)
    assert end[0] - before[0] < 100, "%.0f MB kept" % (end[0] - before[0])
    assert token
    server.alive()


def drain_and_time(server, s, i, note, reads):
    """Reads what waits on `s` without waiting for more; every tenth round, notes the figures and
    times another member's read."""
    s.settimeout(0.01)
    try:
        while s.recv(1 << 20):
            pass
    except (socket.timeout, BlockingIOError):
        pass
    if i % 10 == 0:
        note()
        started = time.monotonic()
        server.alive()
        reads.append(time.monotonic() - started)


def ping_flood(server, after):
    """Item: a socket that sends pings and reads no pong is cut off as one that reads no other answer
    is: the pongs the socket writes itself are not kept without end."""
    def flood(note):
        s = ws_connect(server.port, server.anon, receive_buffer=4096)
        ping = (struct.pack("!BB", 0x89, 0x80 | 125) + b"\0\0\0\0" + b"p" * 125) * 8000
        sent, cut = 0, False
        s.settimeout(5)
        try:
            while sent < 400 * 1024 * 1024:
                s.sendall(ping)
                sent += len(ping)
        except OSError:
            cut = True
        note()
        s.close()
        print("pings that read no pong: %s after %.0f MB" % ("cut off" if cut else "never cut off", sent / 1e6),
              flush=True)
        assert cut, "400 MB of pings taken from a socket that reads nothing"
    before, peak, _ = figures(server, "one socket's pings with no pong read", flood, after)
    assert peak[0] - before[0] < 100, "%.0f MB held for its pongs" % (peak[0] - before[0])


def deaf_sockets(server, after):
    """Item: sockets that never read are cut off once their backlog passes the bound."""
    bob = server.sign_in(BOB)[1]["access_token"]
    alice = server.sign_in(ALICE)[1]["access_token"]
    topic = "realtime:room:" + GENERAL

    def flood(note):
        deaf = []
        # As many sockets as one member may hold.
        for i in range(8):
            s = ws_connect(server.port, server.anon, receive_buffer=4096)
            ws_send(s, {"topic": topic, "event": "phx_join", "payload": {"access_token": bob}, "ref": "1",
                        "join_ref": "1"})
            deaf.append(s)
        sender = ws_connect(server.port, server.anon)
        ws_send(sender, {"topic": topic, "event": "phx_join", "payload": {"access_token": alice}, "ref": "1",
                         "join_ref": "1"})
        pad = "z" * (200 * 1024)
        reads = []
        for i in range(200):
            ws_send(sender, {"topic": topic, "event": "broadcast", "ref": str(i + 2), "join_ref": "1",
                             "payload": {"type": "broadcast", "event": "typing", "payload": {"pad": pad}}})
            drain_and_time(server, sender, i, note, reads)
        # The server ends them; their peers, reading nothing, do not even see its close.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and established(server.port) > 1:
            note()
            time.sleep(0.5)
        cut = len(deaf) + 1 - established(server.port)
        print("deaf sockets cut off: %d of %d; another member's read %.0f ms at most, %.0f ms mid"
              % (cut, len(deaf), max(reads) * 1000, sorted(reads)[len(reads) // 2] * 1000), flush=True)
        assert cut == len(deaf), "%d deaf sockets left open" % (len(deaf) - cut)
        for s in deaf + [sender]:
            s.close()
    before, peak, end = figures(server, "8 sockets that never read, 200 broadcasts of 200 KiB", flood, after)
    assert peak[0] - before[0] < 800, "%.0f MB at the peak" % (peak[0] - before[0])
    # What the cut sockets held goes back to the system, not only to the allocator.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and server.usage()[0] - before[0] >= 150:
        time.sleep(0.2)
    kept = server.usage()[0] - before[0]
    assert kept < 150, "%.0f MB kept after the sockets were cut off" % kept
    server.alive()


def one_members_channels(server, after):
    """Item: one member's joins and presence are bounded over all their channels and sockets."""
    alice = server.sign_in(ALICE)[1]["access_token"]
    bob = server.sign_in(BOB)[1]["access_token"]
    topics = ["realtime:room:" + GENERAL, "realtime:org:aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
              "realtime:user:" + ALICE_ID, "realtime:room:cccccccc-cccc-4ccc-8ccc-000000000002"]
    config = {"presence": {"key": ALICE_ID, "enabled": True}}
    pad = {"pad": "m" * (200 * 1024)}

    def joins(note):
        sockets, refused = [], 0
        reader = ws_connect(server.port, server.anon)
        ws_send(reader, {"topic": topics[0], "event": "phx_join", "payload": {"access_token": bob,
                         "config": {"presence": {"key": "22222222-2222-4222-8222-222222222222", "enabled": True}}},
                         "ref": "1", "join_ref": "1"})
        reads = []
        for i in range(150):
            s = ws_connect(server.port, server.anon)
            for n, topic in enumerate(topics):
                ws_send(s, {"topic": topic, "event": "phx_join", "payload": {"access_token": alice, "config": config},
                            "ref": str(n), "join_ref": str(n)})
                ws_send(s, {"topic": topic, "event": "presence", "ref": "p%d" % n, "join_ref": str(n),
                            "payload": {"type": "presence", "event": "track", "payload": pad}})
            sockets.append(s)
            drain_and_time(server, reader, i, note, reads)
        for s in sockets:
            s.settimeout(5)
            got = b""
            try:
                while got.count(b"phx_reply") < 2 * len(topics):
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    got += chunk
            except socket.timeout:
                pass
            refused += got.count(b'"status":"error"')
        print("one member's 600 joins with a 200 KiB presence each: %d answers refused; another member's read "
              "%.0f ms at most" % (refused, max(reads) * 1000), flush=True)
        assert refused >= 600 - 500, refused
        for s in sockets + [reader]:
            s.close()
    before, peak, _ = figures(server, "one member's 150 sockets of four channels", joins, after)
    assert peak[0] - before[0] < 400, "%.0f MB at the peak" % (peak[0] - before[0])
    server.alive()


def long_messages(server_bin, seed, after):
    """Item: one member's stream of long messages costs about its text, not a multiple of it."""
    server = Server(server_bin, seed, state=True)
    try:
        alice = server.sign_in(ALICE)[1]["access_token"]
        body, count = "x" * 40000, 3000

        def flood(note):
            for i in range(count):
                status, answer = server.call("POST", "/rest/v1/rpc/send_message",
                                             {"p_conversation_id": GENERAL, "p_body": body,
                                              "p_id": str(uuid.uuid4())}, alice)
                assert status == 200, (status, answer)
                if i % 200 == 0:
                    note()
        before, peak, end = figures(server, "one member's 3,000 messages of 40,000 characters, saved", flood, after)
        text = count * len(body) / 1e6
        assert peak[0] - before[0] < 3 * text, "%.0f MB at the peak for %.0f MB of text" % (peak[0] - before[0], text)
        assert end[0] - before[0] < 3 * text, "%.0f MB after for %.0f MB of text" % (end[0] - before[0], text)
        server.alive()
    finally:
        server.stop(timeout=60)


def many_edits(server_bin, seed, after):
    """Item: edits of one message keep the change log within its bound; it levels off."""
    server = Server(server_bin, seed)
    try:
        alice = server.sign_in(ALICE)[1]["access_token"]
        message = str(uuid.uuid4())
        status, answer = server.call("POST", "/rest/v1/rpc/send_message",
                                     {"p_conversation_id": GENERAL, "p_body": "first", "p_id": message}, alice)
        assert status == 200, (status, answer)
        count, halfway = 2400, []

        def edits(note):
            for i in range(count):
                status, answer = server.call("POST", "/rest/v1/rpc/edit_message",
                                             {"p_message_id": message, "p_body": "%d " % i + "y" * 39990}, alice)
                assert status in (200, 204), (status, answer)
                if i % 200 == 0:
                    note()
                if i == count // 2:
                    halfway.append(server.usage()[0])
        before, peak, end = figures(server, "2,400 edits of one message of 40,000 characters", edits, after)
        # 2,400 edits keep about 190 MB of rows in their changes; the log keeps 64 MiB of them.
        assert end[0] - halfway[0] < 40, "%.0f MB at the halfway mark, %.0f MB at the end" % (halfway[0], end[0])
        assert peak[0] - before[0] < 160, "%.0f MB at the peak from %.0f" % (peak[0], before[0])
        server.alive()
    finally:
        server.stop()


def guesses(server):
    """Item: guesses are bounded per account and address; the owner elsewhere is not locked out."""
    token = server.sign_in(ALICE)[1]["access_token"]
    status, factor = server.call("POST", "/auth/v1/factors", {"factor_type": "totp"}, token)
    assert status == 200, (status, factor)
    secret = factor["totp"]["secret"]

    def verify(code, token, source=None):
        _, challenge = server.call("POST", "/auth/v1/factors/%s/challenge" % factor["id"], {}, token, source)
        return server.call("POST", "/auth/v1/factors/%s/verify" % factor["id"],
                           {"challenge_id": challenge["id"], "code": code}, token, source)
    status, aal2 = verify(totp(secret, time.time()), token)
    assert status == 200, (status, aal2)
    aal1 = server.sign_in(ALICE)[1]["access_token"]
    wrong = "000000" if totp(secret, time.time()) != "000000" else "111111"
    statuses = [verify(wrong, aal1)[0] for _ in range(2000 // 100)]
    assert statuses.count(429) > 0, statuses
    assert verify(totp(secret, time.time()), aal1)[0] == 429, "the right code after many wrong ones"
    assert verify(totp(secret, time.time()), aal1, ANOTHER)[0] == 200, "from her own machine"

    statuses = [server.sign_in((BOB[0], "guess-%d" % i))[0] for i in range(50)]
    assert statuses.count(429) >= 40, statuses
    assert server.sign_in(BOB)[0] == 429
    assert server.sign_in(BOB, ANOTHER)[0] == 200, "Bob from his own machine"

    ben = server.sign_in(BOB, ANOTHER)[1]["access_token"]
    statuses = [server.call("POST", "/functions/v1/account-delete", {"password": "no"}, ben)[0] for _ in range(30)]
    assert statuses.count(429) >= 20, statuses

    reset = {"email": CAROL[0]}
    assert server.call("POST", "/functions/v1/password-reset-request", reset, source=ANOTHER)[0] == 200
    assert server.call("POST", "/functions/v1/password-reset-request", reset)[0] == 200, \
        "Carol's own request is held up by another's"
    server.alive()


ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"


def upload(server, token, name, data=b"hello"):
    """A file of Alice's in #general, stored and completed: (its id, its download answer)."""
    status, begun = server.call("POST", "/functions/v1/files-upload",
                                {"conversation_id": GENERAL, "file_name": name, "content_type": "text/plain",
                                 "size_bytes": len(data)}, token)
    assert status == 200, (status, begun)
    link = begun["upload"]["url"].split("//", 1)[1].split("/", 1)[1]
    status, _ = raw(server.port, b"PUT /%s HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                    b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (link.encode(), len(data)) + data)
    assert status == 200, status
    status, done = server.call("POST", "/functions/v1/files-complete", {"file_id": begun["file_id"]}, token)
    assert status == 200, (status, done)
    return begun["file_id"]


def enrol(server, token):
    """A verified factor of the caller's: (its id, its secret, an aal2 token)."""
    status, factor = server.call("POST", "/auth/v1/factors", {"factor_type": "totp"}, token)
    assert status == 200, (status, factor)
    _, challenge = server.call("POST", "/auth/v1/factors/%s/challenge" % factor["id"], {}, token)
    status, raised = server.call("POST", "/auth/v1/factors/%s/verify" % factor["id"],
                                 {"challenge_id": challenge["id"], "code": totp(factor["totp"]["secret"], time.time())},
                                 token)
    assert status == 200, (status, raised)
    return factor["id"], factor["totp"]["secret"], raised["access_token"]


def two_factor_everywhere(server_bin, seed):
    """Item: with the organisation requiring two-factor sign-in, a password-only session of Alice's
    (who has her factor) and Bob's (who has none) reach nothing of it on any path, and Alice's
    password alone changes neither her factors nor how she signs in."""
    server = Server(server_bin, seed)
    try:
        alice = server.sign_in(ALICE)[1]["access_token"]
        file_id = upload(server, alice, "notes.txt")
        factor, secret, aal2 = enrol(server, alice)
        status, _ = server.call("POST", "/rest/v1/rpc/set_org_two_factor_required", {"p_org_id": ORG, "p_required": True},
                                aal2)
        assert status == 200, status
        aal1 = server.sign_in(ALICE)[1]["access_token"]
        bob = server.sign_in(BOB)[1]["access_token"]
        _, told = server.call("POST", "/rest/v1/rpc/two_factor_status", {}, aal1)
        assert told["session_ok"] is False, told
        refused = []
        for who, token, me in (("Alice at aal1", aal1, ALICE_ID), ("Bob", bob, "22222222-2222-4222-8222-222222222222")):
            paths = [
                ("a table read", server.call("GET", "/rest/v1/messages?select=id", token=token), lambda a: a == [200, []]),
                ("its organisation", server.call("GET", "/rest/v1/orgs?select=id", token=token), lambda a: a == [200, []]),
                ("a procedure", server.call("POST", "/rest/v1/rpc/send_message", {
                    "p_conversation_id": GENERAL, "p_body": "as " + who, "p_id": str(uuid.uuid4())}, token),
                 lambda a: a[0] >= 400),
                ("a table write", server.call("POST", "/rest/v1/messages", {
                    "org_id": ORG, "conversation_id": GENERAL, "sender_id": me, "kind": "text", "body": "x"}, token),
                 lambda a: a[0] >= 400),
                ("storage", server.call("GET", "/storage/v1/object/authenticated/files/%s/%s" % (ORG, file_id),
                                        token=token), lambda a: a[0] >= 400),
                ("a function", server.call("POST", "/functions/v1/files-download",
                                           {"file_id": file_id, "disposition": "inline"}, token), lambda a: a[0] == 404),
            ]
            for what, answer, holds in paths:
                if not holds(list(answer)):
                    refused.append("%s, %s: %r" % (who, what, answer))
            for topic in ("org:" + ORG, "room:" + GENERAL):
                s = ws_connect(server.port, server.anon)
                if ws_join(s, topic, token, "1") != "error":
                    refused.append("%s joined %s" % (who, topic))
                s.close()
        changes = [("POST", "/auth/v1/factors", {"factor_type": "totp"}), ("DELETE", "/auth/v1/factors/" + factor, {}),
                   ("PUT", "/auth/v1/user", {"password": "taken-over-1"}), ("PUT", "/auth/v1/user", {"email": "eve@x.test"})]
        for method, path, body in changes:
            status, answer = server.call(method, path, body, aal1)
            if status != 403:
                refused.append("Alice at aal1, %s %s: %s %r" % (method, path, status, answer))
        assert not refused, "\n".join(refused)
        assert server.sign_in(ALICE)[0] == 200, "her password was changed"
        _, challenge = server.call("POST", "/auth/v1/factors/%s/challenge" % factor, {}, aal1)
        status, raised = server.call("POST", "/auth/v1/factors/%s/verify" % factor,
                                     {"challenge_id": challenge["id"], "code": totp(secret, time.time())}, aal1)
        assert status == 200, (status, raised)
        status, rows = server.call("GET", "/rest/v1/messages?select=id", token=raised["access_token"])
        assert status == 200 and rows, (status, rows)
        print("two-factor required: 16 paths of an aal1 and a factorless session refused, 4 changes of the "
              "account refused; with the code %d messages read" % len(rows), flush=True)
    finally:
        server.stop()


def sessions_and_names(server):
    """Item: tokens end with their session, a reused refresh token ends its family, an address is one
    account's, invitations make no owners and live bounded, and download names are cleaned."""
    status, first = server.sign_in(ALICE)
    access = first["access_token"]
    s = ws_connect(server.port, server.anon)
    assert ws_join(s, "org:" + ORG, access, "1") == "ok"
    assert server.call("POST", "/auth/v1/logout", {}, access)[0] == 204
    assert server.call("GET", "/rest/v1/messages?select=id", token=access)[0] == 401, "a token after the sign-out"
    events = events_until_closed(s, 10)
    assert "phx_close" in events, "the signed-out session's channel stays open: %r" % events
    s.close()

    _, second = server.sign_in(ALICE)
    refresh = second["refresh_token"]

    def refreshed(token):
        return server.call("POST", "/auth/v1/token?grant_type=refresh_token", {"refresh_token": token})
    status, rotated = refreshed(refresh)
    assert status == 200, (status, rotated)
    # A reuse is refused at once; past the short grace for a client's own retried rotation it ends
    # the session, its newer tokens with it.
    assert (refreshed(refresh)[1] or {}).get("error_code") == "refresh_token_already_used"
    rotated_at = time.monotonic()

    def newer_works():
        return server.call("GET", "/rest/v1/messages?select=id", token=rotated["access_token"])[0] == 200
    while time.monotonic() - rotated_at < 60 and newer_works():
        refreshed(refresh)
        time.sleep(0.5)
    assert not newer_works(), "the session's newer token after a reuse"
    assert refreshed(rotated["refresh_token"])[0] == 400

    bob = server.sign_in(BOB)[1]["access_token"]
    status, answer = server.call("PUT", "/auth/v1/user", {"email": "ALICE@example.test"}, bob)
    assert status == 422 and answer.get("error_code") == "email_exists", (status, answer)

    alice = server.sign_in(ALICE)[1]["access_token"]
    cases = [("owner", 24, 400), ("superuser", 24, 400), ("member", -5, 400), ("member", 2000000000, 400),
             ("member", 1.5, 400), ("admin", 720, 200), ("guest", None, 200)]
    for role, hours, want in cases:
        body = {"org_id": ORG, "email": "new-%s@example.test" % uuid.uuid4().hex, "role": role}
        if hours is not None:
            body["expires_in_hours"] = hours
        status, answer = server.call("POST", "/functions/v1/invite-create", body, alice)
        assert status == want, (role, hours, status, answer)

    names = [("../../../.bashrc", 'attachment; filename="bashrc"'),
             ("invoice\u202etxt.fdp.txt", 'attachment; filename="invoicetxt.fdp.txt"')]
    for name, want in names:
        file_id = upload(server, bob, name)  # Alice's uploads are at their bound
        status, link = server.call("POST", "/functions/v1/files-download", {"file_id": file_id, "disposition": "attachment"},
                                   bob)
        assert status == 200, (status, link)
        path = link["url"].split("//", 1)[1].split("/", 1)[1]
        c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        c.sendall(b"GET /%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path.encode())
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = c.recv(65536)
            if not chunk:
                break
            got += chunk
        c.close()
        heads = dict(line.split(b": ", 1) for line in got.split(b"\r\n\r\n")[0].split(b"\r\n")[1:] if b": " in line)
        told = {k.lower(): v for k, v in heads.items()}.get(b"content-disposition", b"").decode("latin-1")
        assert told == want, (name, told)
    print("sessions and names: a signed-out token and its channel ended, a reused refresh token ended its "
          "family, an address is one account's, 5 invitations refused, 2 names cleaned", flush=True)
    server.alive()


def per_member_bounds(server, after):
    """Item: one member's joins of made-up topics, unfinished uploads, upload links and device-code
    starts are bounded per member (per address for the anonymous key), and others keep working."""
    alice = server.sign_in(ALICE)[1]["access_token"]
    bob = server.sign_in(BOB)[1]["access_token"]

    def joins(note):
        sockets, answers, writes = [], {}, []
        for i in range(8):
            sockets.append(ws_connect(server.port, server.anon))
            for n in range(100):
                status = ws_join(sockets[-1], "page:%s" % uuid.uuid4(), alice, str(n))
                answers[status] = answers.get(status, 0) + 1
            note()
            started = time.monotonic()
            status, _ = server.call("POST", "/rest/v1/rpc/send_message", {
                "p_conversation_id": GENERAL, "p_body": "still here %d" % i, "p_id": str(uuid.uuid4())}, bob)
            writes.append(time.monotonic() - started)
            assert status == 200, status
        print("one member's 800 joins of made-up page topics: %r (answers by status); another member's write "
              "%.0f ms at most" % (answers, max(writes) * 1000), flush=True)
        assert answers.get("ok", 0) <= 500, answers
        s = ws_connect(server.port, server.anon)
        assert ws_join(s, "user:22222222-2222-4222-8222-222222222222", bob, "1") == "ok", "another member's join"
        s.close()
        started = time.monotonic()
        for c in sockets:
            c.close()
        server.alive()
        print("the 800 joins closed; the stand-in answered again %.0f ms after" % ((time.monotonic() - started) * 1000))
    figures(server, "one member's joins of 800 made-up topics", joins, after)

    def uploads(note):
        accepted = {}
        for size in (100 * 1024 * 1024, 5):
            for _ in range(60):
                status, _ = server.call("POST", "/functions/v1/files-upload", {
                    "conversation_id": GENERAL, "file_name": "a.bin", "content_type": "application/octet-stream",
                    "size_bytes": size}, alice)
                accepted[size] = accepted.get(size, 0) + (status == 200)
            note()
        print("uploads begun and never completed, 60 of 100 MiB then 60 of 5 bytes: %d and %d accepted"
              % (accepted[100 * 1024 * 1024], accepted[5]), flush=True)
        assert accepted[100 * 1024 * 1024] <= 10 and accepted[5] + accepted[100 * 1024 * 1024] <= 50, accepted
    figures(server, "one member's unfinished uploads", uploads, after)

    status, begun = server.call("POST", "/functions/v1/files-upload", {
        "conversation_id": GENERAL, "file_name": "b.txt", "content_type": "text/plain", "size_bytes": 5}, bob)
    assert status == 200, (status, begun)
    link = begun["upload"]["url"].split("//", 1)[1].split("/", 1)[1]
    body = b"u" * (120 * 1024 * 1024)
    c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    c.sendall(b"PUT /%s HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
              % (link.encode(), len(body)))
    got = c.recv(65536)
    c.close()
    assert got.startswith(b"HTTP/1.1 413"), ("a link of 5 bytes took 120 MiB", got[:60])

    start = {"action": "start", "project_keys": ["ENG"], "label": "laptop", "machine": "box", "client": "cli",
             "client_version": "1"}
    anon = [server.call("POST", "/functions/v1/agent-connect", start)[0] for _ in range(30)]
    assert 429 in anon, anon
    assert server.call("POST", "/functions/v1/agent-connect", start, source=ANOTHER)[0] == 200, "another address"
    assert server.call("POST", "/functions/v1/agent-connect", start, alice)[0] == 200, "a member"
    print("a 5-byte link refused 120 MiB at its head; the anonymous key's device-code starts from one address "
          "(%d of 30 refused) leave another address and a member theirs" % anon.count(429), flush=True)
    server.alive()


def kept_from_anyone(server, after):
    """Item: what an unkeyed request names is not kept larger than it can be: an e-mail address
    (a code's, a mail's or a sign-in guess's key) is at most 254 characters and a device-code start
    at most 16 KiB, so large ones are refused rather than held; and one member's joins hold a bounded
    amount (topic, ref and presence key are short), so a later joiner's presence state stays small."""
    big = 12 * 1024 * 1024
    alice = server.sign_in(ALICE)[1]["access_token"]

    def unkeyed(note):
        answers = {}
        # Eight rounds: two kinds kept would hold 190 MB, past the bound below; each round is
        # 48 MiB through the stand-in's parser, 2 s of it a request on a loaded machine.
        for i in range(8):
            email = "x%d@" % i + "a" * big
            for what, path, body, source in (
                    ("sign-up code", "/functions/v1/signup", {"action": "start", "email": email, "name": "n",
                                                              "org_name": "o", "turnstile_token": "t"}, "127.0.0.5"),
                    ("reset code", "/functions/v1/password-reset-request", {"email": email}, "127.0.0.6"),
                    ("sign-in", "/auth/v1/token?grant_type=password", {"email": email, "password": "p"}, "127.0.0.7"),
                    ("device code", "/functions/v1/agent-connect", {"action": "start", "label": "a" * big},
                     "127.0.0.8")):
                status, _ = server.call("POST", path, body, source=source)
                answers.setdefault(what, []).append(status)
            note()
        print("8 unkeyed requests of each kind naming 12 MiB: %r" % {k: sorted(set(v)) for k, v in answers.items()},
              flush=True)
        for what, statuses in answers.items():
            assert all(400 <= s < 500 and s != 429 for s in statuses), (what, statuses)
        assert server.call("POST", "/functions/v1/password-reset-request", {"email": ALICE[0]},
                           source="127.0.0.6")[0] == 200, "an address of ordinary length"
    before, _, end = figures(server, "unkeyed requests naming 12 MiB e-mail addresses and device starts", unkeyed,
                             after)
    assert end[0] - before[0] < 120, "%.0f MB kept after the refused requests" % (end[0] - before[0])

    def joins(note):
        s = ws_connect(server.port, server.anon)
        topic = "realtime:room:" + GENERAL
        answers = []
        for ref, (key, join_ref) in enumerate(((ALICE_ID + ":" + "d" * 400000, "1"), (ALICE_ID, "r" * 400000))):
            ref = str(ref)
            ws_send(s, {"topic": topic, "event": "phx_join", "ref": ref, "join_ref": join_ref,
                        "payload": {"access_token": alice, "config": {"presence": {"key": key, "enabled": True}}}})
            while True:
                message = json.loads(ws_receive(s))
                if message.get("event") == "phx_reply" and message.get("ref") == ref:
                    answers.append(message["payload"]["status"])
                    break
        # Joins that hold much: after 4 MiB over the member's joins, joins are refused.
        sockets, held = [], []
        for i in range(40):
            c = ws_connect(server.port, server.anon)
            ws_send(c, {"topic": topic, "event": "phx_join", "ref": "1", "join_ref": "1",
                        "payload": {"access_token": alice, "config": {"postgres_changes": [
                            {"event": "*", "table": "messages", "filter": "body=eq." + "b" * 3000}],
                            "pad": "p" * 900000}}})
            while True:
                message = json.loads(ws_receive(c))
                if message.get("event") == "phx_reply":
                    held.append(message["payload"]["status"])
                    break
            sockets.append(c)
        note()
        print("a 400 KB presence key and a 400 KB join ref: %r; 40 joins of 900 KB each: %d taken"
              % (answers, held.count("ok")), flush=True)
        assert answers == ["error", "error"], answers
        assert 0 < held.count("ok") < 20, held
        for c in sockets + [s]:
            c.close()
        server.alive()
    figures(server, "one member's joins holding long names and bindings", joins, after)


def connections_per_address(server, after):
    """Item: one address holds a bounded number of connections; another address is still answered."""
    crowd = "127.0.0.3"

    def crowding(note):
        held = []
        try:
            for i in range(1100):
                held.append(socket.create_connection(("127.0.0.1", server.port), timeout=10,
                                                     source_address=(crowd, 0)))
                if i % 100 == 0:
                    note()
        except OSError:
            pass
        # A connection the kernel completed while the listener's queue was full turns established
        # later, on a retried handshake, and stays so until the stand-in accepts and cuts it: what the
        # stand-in keeps is what is established and no longer queued, read from one snapshot.
        deadline = time.monotonic() + 30
        kept = held_by_server(server.port, crowd)
        while time.monotonic() < deadline and kept > 1024:
            time.sleep(0.2)
            kept = held_by_server(server.port, crowd)
        print("1,100 idle connections from one address: %d kept" % kept, flush=True)
        assert kept <= 1024, kept
        server.alive()
        for s in held:
            s.close()
    figures(server, "1,100 idle connections from one address", crowding, after)


def broker_session(server, token, room, device):
    """The status of one ask of the media broker for a session in `room` from `device`."""
    head = ("POST /functions/v1/realtime-broker/sessions/new HTTP/1.1\r\nHost: x\r\napikey: %s\r\n"
            "Authorization: Bearer %s\r\nX-Vantery-Device: %s\r\nX-Realtime-Room: %s\r\n"
            "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"
            % (server.anon, token, device, room)).encode()
    return raw(server.port, head)[0]


def own_calls(server, after):
    """Item: media sessions are bounded per member over all rooms, calls of one's own making too."""
    alice = server.sign_in(ALICE)[1]["access_token"]

    def calls(note):
        answers = {}
        for i in range(40):
            status, channel = server.call("POST", "/rest/v1/rpc/create_channel", {
                "p_org_id": ORG, "p_name": "own-%d-%s" % (i, uuid.uuid4().hex[:6]), "p_visibility": "private",
                "p_description": None, "p_is_org_wide": False}, alice)
            assert status == 200, (status, channel)
            status, _ = server.call("POST", "/rest/v1/rpc/start_call", {"p_conversation_id": channel["id"],
                                                                        "p_with_video": True}, alice)
            assert status == 200, status
            _, sessions = server.call("GET", "/rest/v1/call_sessions?select=id,status&conversation_id=eq." + channel["id"],
                                      token=alice)
            room = [c for c in sessions if c["status"] != "ended"][0]["id"].lower()
            for d in range(8):
                status = broker_session(server, alice, room, "alice-%d" % d)
                answers[status] = answers.get(status, 0) + 1
            note()
        print("one member's 40 calls of her own making, 8 session asks each: %r (answers by status)" % answers,
              flush=True)
        assert answers.get(201, 0) <= 16, answers
    figures(server, "one member's 320 media session asks over 40 calls", calls, after)
    server.alive()


def odd_queries(server, after=None):
    """Preamble: filters made to cost (thousands of wildcards, deep nesting) are answered at once."""
    alice = server.sign_in(ALICE)[1]["access_token"]
    queries = ["body=like." + "*" * 5000 + "a", "body=ilike." + "%25" * 2000 + "a", "body=like." + "*a" * 2000 + "b",
               "or=(" * 3000, "order=" + ",".join(["id"] * 5000)]
    for q in queries:
        started = time.monotonic()
        status, _ = server.call("GET", "/rest/v1/messages?select=id&" + q, token=alice)
        took = time.monotonic() - started
        assert status in (200, 400) and took < 2, (q[:30], status, took)
    server.alive()


def expired_token_channel(server_bin, seed):
    """Item: a channel joined with a token ends once the token expires, and the token is refused."""
    with open(seed, encoding="utf-8") as f:
        world = json.load(f)
    world["token_lifetime_secs"] = 3
    short = os.path.join(tempfile.mkdtemp(prefix="vantery-raw-seed-"), "seed.json")
    with open(short, "w", encoding="utf-8") as f:
        json.dump(world, f)
    server = Server(server_bin, short)
    try:
        token = server.sign_in(ALICE)[1]["access_token"]
        s = ws_connect(server.port, server.anon)
        assert ws_join(s, "org:" + ORG, token, "1") == "ok"
        joined = time.monotonic()
        events = events_until_closed(s, 30)
        ended = time.monotonic() - joined
        s.close()
        assert "phx_close" in events, "the channel outlived its token: %r" % events
        assert server.call("GET", "/rest/v1/messages?select=id", token=token)[0] == 401
        print("a channel joined with a 3 s token ended %.1f s after the join" % ended, flush=True)
    finally:
        server.stop()
        shutil.rmtree(os.path.dirname(short), ignore_errors=True)



def answered_at_head(port, head, within=5):
    """The status answered to `head` (a body declared, none sent) within `within` seconds, or 0."""
    s = socket.create_connection(("127.0.0.1", port), timeout=within)
    try:
        s.sendall(head)
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        return int(got[9:12]) if got.startswith(b"HTTP/1.1 ") else 0
    except socket.timeout:
        return 0
    finally:
        s.close()


def deep_and_multiplying(server, after):
    """Items: a select nested 15 000 deep is refused, not a stack overflow; embeds that multiply are
    refused before they are built, while another member's reads go on."""
    nested = "a(" * 15000 + "id" + ")" * 15000
    for what, query in (("select", "select=" + nested), ("logic tree", "or=" + "or(" * 15000 + "id.eq.1" + ")" * 15000)):
        started = time.monotonic()
        status, _ = server.call("GET", "/rest/v1/orgs?" + query, token=server.anon)
        print("a %s nested 15000 deep: %d in %.0f ms" % (what, status, (time.monotonic() - started) * 1000), flush=True)
        assert status == 400, (what, status)
        server.alive()
    alice = server.sign_in(ALICE)[1]["access_token"]
    for i in range(30):
        status, _ = server.call("POST", "/rest/v1/messages", {"id": str(uuid.uuid4()), "org_id": ORG,
                                                            "conversation_id": GENERAL, "kind": "text",
                                                            "body": "message %d" % i}, alice)
        assert status == 201, status
    # 30 messages a level, three levels within the select's depth; and the depth past it.
    level = "m:messages(c:conversations(%s))"
    within = "id," + level % (level % "m:messages(id,body)")
    deeper = "id," + level % (level % (level % (level % "m:messages(id,body)")))
    statuses = []

    def gets(note):
        for _ in range(4):
            for select in (within, deeper):
                started = time.monotonic()
                status, _ = server.call("GET", "/rest/v1/conversations?select=" + select, token=alice)
                statuses.append((status, round(time.monotonic() - started, 2)))
                note()
    figures(server, "8 GETs of embeds that multiply (27 000 objects and more)", gets, after)
    print("their answers (status, s): %r" % statuses, flush=True)
    assert all(status in (400, 413) for status, _ in statuses), statuses
    server.alive()


def bodies_before_keys(server, after):
    """Item: a body is not read before the key and the rules: storage checks its key at the head, and a
    refusal is answered before its body arrives."""
    path = "/storage/v1/object/files/%s/x.bin" % ORG
    declared = 250 * 1024 * 1024

    def keyless(note):
        sockets = []
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(("POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (path, declared)).encode())
            sockets.append(s)
        answers = []
        for s in sockets:
            s.settimeout(5)
            try:
                answers.append(s.recv(65536)[:12])
            except socket.timeout:
                answers.append(b"")
        # The bodies still come: the server drops them as they arrive.
        chunk = b"x" * (1024 * 1024)
        for i in range(64):
            for s in sockets:
                try:
                    s.sendall(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    pass
            if i % 16 == 0:
                note()
        for s in sockets:
            s.close()
        print("4 keyless storage POSTs of 250 MiB answered before their bodies: %r" % answers, flush=True)
        assert all(a.startswith(b"HTTP/1.1 400") for a in answers), answers
    before, _, end = figures(server, "4 keyless storage POSTs declaring 250 MiB (256 MiB sent)", keyless, after)
    assert end[0] - before[0] < 100, "%.0f MB kept" % (end[0] - before[0])
    status = answered_at_head(server.port, b"POST /rest/v1/rpc/send_message HTTP/1.1\r\nHost: x\r\napikey: forged\r\n"
                                           b"Content-Length: %d\r\n\r\n" % (20 * 1024 * 1024))
    assert status == 401, "a bad key on a procedure, its 20 MiB body not sent: %d" % status
    server.alive()


def oracles_and_secrets(server):
    """Items: an upsert names only a unique key, so it tells nothing of rows the caller may not read;
    sign-up's verify step and the e-mail change are under the one bound of every secret."""
    carol = server.sign_in(CAROL)[1]["access_token"]
    hidden = "the launch slips a week %s" % uuid.uuid4()
    status, _ = server.call("POST", "/rest/v1/messages", {"id": str(uuid.uuid4()), "org_id": OTHER_ORG,
                                                        "conversation_id": ELSEWHERE, "kind": "text", "body": hidden},
                            carol)
    assert status == 201, status
    bob = server.sign_in(BOB)[1]["access_token"]

    def upsert(body, resolution):
        data = json.dumps({"id": str(uuid.uuid4()), "org_id": ORG, "conversation_id": GENERAL, "kind": "text",
                           "body": body}).encode()
        head = ("POST /rest/v1/messages?on_conflict=body HTTP/1.1\r\nHost: x\r\napikey: %s\r\nAuthorization: Bearer %s\r\n"
                "Prefer: return=representation,resolution=%s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                % (server.anon, bob, resolution, len(data))).encode()
        return raw(server.port, head + data)
    for resolution in ("ignore-duplicates", "merge-duplicates"):
        answers = [upsert(body, resolution) for body in (hidden, "lunch at noon") for _ in range(5)]
        assert len(set(answers)) == 1 and answers[0][0] == 400, (resolution, answers[:2])

    def verify(email, source):
        status, answer = server.call("POST", "/functions/v1/signup", {"action": "verify", "email": email, "name": "n",
                                                                       "org_name": "o", "code": "000000",
                                                                       "password": "a guess"}, source=source)
        return status, ((answer or {}).get("error") or {}).get("code")
    source = "127.0.0.9"
    assert server.call("POST", "/functions/v1/signup", {"action": "start", "email": ALICE[0], "name": "n",
                                                         "org_name": "o", "turnstile_token": "t"}, source=source)[0] == 200
    statuses = [verify(ALICE[0], source) for _ in range(20)]
    print("20 sign-up verifications of Alice's address with a wrong code and password: %r" % statuses, flush=True)
    assert all(status != 401 for status, _ in statuses), "the answer told that the address has an account"
    assert all(code in ("code_voided", "rate_limited") for _, code in statuses[10:]), statuses
    assert [verify("nobody@example.test", "127.0.0.10") for _ in range(3)] == [(400, "invalid_code")] * 3

    statuses = []
    sent = 0
    started = time.monotonic()
    for round_ in range(10):
        status = server.call("PUT", "/auth/v1/user", {"email": "ben%d@example.test" % round_}, bob)[0]
        assert status in (200, 429), status
        sent += status == 200
        statuses += [server.call("POST", "/auth/v1/verify", {"type": "email_change", "token": "x"}, bob)[0]
                     for _ in range(5)]
    print("10 e-mail changes asked for, %d codes mailed; 50 wrong codes in %.1f s: %d refused as too many"
          % (sent, time.monotonic() - started, statuses.count(429)), flush=True)
    assert sent <= 5, sent
    assert statuses.count(429) >= 35, statuses
    server.alive()


def closing_and_sign_out(server):
    """Item: a connection asking to close is closed after its answer; a sign-out ends its socket's
    channels before it is answered."""
    for what, line, extra in (("Connection: close", "HTTP/1.1", "Connection: close\r\n"), ("HTTP/1.0", "HTTP/1.0", "")):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        s.sendall(("GET /rest/v1/orgs?select=id %s\r\nHost: x\r\napikey: %s\r\nAuthorization: Bearer %s\r\n%s\r\n"
                   % (line, server.anon, server.anon, extra)).encode())
        got = s.recv(65536)
        assert got[9:12] == b"200", (what, got[:40])
        assert closed_by_server(s, within=5), what + ": kept open"
        s.close()
    alice = server.sign_in(ALICE)[1]["access_token"]
    ws = ws_connect(server.port, server.anon)
    assert ws_join(ws, "org:" + ORG, alice, "1") == "ok"
    assert server.call("POST", "/auth/v1/logout", token=alice)[0] == 204
    answered = time.monotonic()
    events = events_until_closed(ws, 5)
    ws.close()
    print("the channel closed %.0f ms after the sign-out was answered" % ((time.monotonic() - answered) * 1000),
          flush=True)
    assert "phx_close" in events, events
    server.alive()


def run():
    server_bin, seed = sys.argv[1:3]
    after = float(sys.argv[sys.argv.index("--after") + 1]) if "--after" in sys.argv else None
    server = Server(server_bin, seed)
    try:
        malformed(server)
        odd_queries(server)
        unkeyed_bodies(server, after)
        deaf_sockets(server, after)
        ping_flood(server, after)
        one_members_channels(server, after)
        per_member_bounds(server, after)
        kept_from_anyone(server, after)
        connections_per_address(server, after)
        own_calls(server, after)
        sessions_and_names(server)
        deep_and_multiplying(server, after)
        bodies_before_keys(server, after)
        oracles_and_secrets(server)
        closing_and_sign_out(server)
        guesses(server)
    finally:
        server.stop()
    two_factor_everywhere(server_bin, seed)
    expired_token_channel(server_bin, seed)
    long_messages(server_bin, seed, after)
    many_edits(server_bin, seed, after)
    print("raw requests: all held")


if __name__ == "__main__":
    try:
        run()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
