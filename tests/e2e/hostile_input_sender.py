#!/usr/bin/env python3
"""A member of a call who sends remote-input frames of her own, outside any app: she signs in,
opens a media session in the call's room through the media broker, subscribes to the host's
channel of the input link (whose key she was handed), learns the session's tag from what the
host sends there, and sends well-made greetings, keys, clicks and moves for that session on the
host's channel (back towards the host) and on "reliable" and "moves" channels she publishes
herself; she also asks for the link's channels on the controller's media sessions and for the
state of the others' sessions (their channel names carry the key). Prints one JSON line (the
broker's answer to her own channels, the tag, what was sent on which channel, the broker's
answers to the foreign asks) once all has left, or at once when the broker refuses her the
link's channels, and keeps the connection until its standard input closes.

Needs aiortc (Debian's python3-aiortc), so it runs under the system's Python.

    hostile_input_sender.py JSON  (url, anon_key, email, password, room, device, key, host_sessions,
                                   viewer_sessions)
"""

import asyncio
import json
import os
import struct
import sys
import urllib.error
import urllib.request

from aiortc import RTCPeerConnection, RTCSessionDescription

PATIENCE = 120
# HID usages of z and q, and the pointer's middle in the wire's 0..65535 surface space.
KEY_Z, KEY_Q = 0x7001D, 0x70014
MIDDLE = 32767


def frame(kind, tag, body):
    return struct.pack("<BH", kind, tag) + body


def hello(tag):
    nonce = struct.pack("<H", tag) + os.urandom(14)
    return frame(2, tag, struct.pack("<B", 1) + nonce + struct.pack("<BI", 3, 0))


def key(tag, seq, usage, down):
    return frame(32, tag, struct.pack("<IIBH", seq, usage, 1 if down else 0, 0))


def button(tag, seq, down):
    return frame(17, tag, struct.pack("<IHHHBBB", seq, 0, MIDDLE, MIDDLE, 1, 1 if down else 0, 1))


def move(tag, seq, x):
    return frame(16, tag, struct.pack("<IHHHBI", seq, 0, x, MIDDLE, 0, seq))


class Broker:
    def __init__(self, cfg):
        self.cfg = cfg
        self.session_token = None
        self.token = self.post_json(cfg["url"] + "/auth/v1/token?grant_type=password",
                                    {"email": cfg["email"], "password": cfg["password"]},
                                    {"apikey": cfg["anon_key"]})[1]["access_token"]

    @staticmethod
    def post_json(url, body, headers, method="POST"):
        request = urllib.request.Request(url, data=json.dumps(body).encode() if body is not None else None,
                                         headers=dict(headers, **{"Content-Type": "application/json"}), method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, json.loads(reply.read() or b"null"), reply.headers
        except urllib.error.HTTPError as refused:
            return refused.code, json.loads(refused.read() or b"null"), refused.headers

    def attempt(self, method, path, body=None):
        """(status, answer) of one request to the broker, with this client's session token."""
        headers = {"apikey": self.cfg["anon_key"], "Authorization": "Bearer " + self.token,
                   "X-Vantery-Device": self.cfg["device"], "X-Realtime-Room": self.cfg["room"]}
        if self.session_token:
            headers["X-Realtime-Session-Token"] = self.session_token
        status, answer, reply_headers = self.post_json(self.cfg["url"] + "/functions/v1/realtime-broker/" + path, body,
                                                       headers, method)
        if status < 300 and reply_headers.get("X-Realtime-Session-Token"):
            self.session_token = reply_headers.get("X-Realtime-Session-Token")
        return status, answer

    def call(self, method, path, body=None):
        status, answer = self.attempt(method, path, body)
        if status >= 300:
            raise RuntimeError("%s %s: %s %s" % (method, path, status, answer))
        return answer


async def until(check, what):
    loop = asyncio.get_running_loop()
    end = loop.time() + PATIENCE
    while not check():
        if loop.time() > end:
            raise RuntimeError("no " + what)
        await asyncio.sleep(0.05)


async def run(cfg):
    broker = Broker(cfg)
    session = (await asyncio.to_thread(broker.call, "POST", "sessions/new"))["sessionId"]
    pc = RTCPeerConnection()
    # A data section in the first offer, so that the channels asked for below need no new one.
    pc.createDataChannel("opening", negotiated=True, id=1000)
    await pc.setLocalDescription(await pc.createOffer())
    pushed = await asyncio.to_thread(broker.call, "POST", "sessions/%s/tracks/new" % session,
                                     {"sessionDescription": {"type": "offer", "sdp": pc.localDescription.sdp},
                                      "tracks": []})
    answer = pushed["sessionDescription"]
    await pc.setRemoteDescription(RTCSessionDescription(answer["sdp"], answer["type"]))
    await until(lambda: pc.connectionState == "connected", "connection to the media service")

    names = {"host": "remote-input/%s/host" % cfg["key"], "reliable": "remote-input/%s/reliable" % cfg["key"],
             "moves": "remote-input/%s/moves" % cfg["key"]}
    asked = [{"location": "remote", "sessionId": s, "dataChannelName": names["host"]} for s in cfg["host_sessions"]]
    asked += [{"location": "local", "dataChannelName": names["reliable"]},
              {"location": "local", "dataChannelName": names["moves"], "ordered": False, "maxRetransmits": 0}]
    # The link's channel names published on the controller's own media sessions: the broker
    # must not let her token speak for them.
    foreign = {}
    for other in cfg["viewer_sessions"]:
        foreign["channels on " + other] = (await asyncio.to_thread(
            broker.attempt, "POST", "sessions/%s/datachannels/new" % other, {"dataChannels": asked[-2:]}))[0]
    # Nor read another's session, whose channel names carry the key.
    for other in cfg["host_sessions"] + cfg["viewer_sessions"]:
        foreign["state of " + other] = (await asyncio.to_thread(broker.attempt, "GET", "sessions/" + other))[0]
    # The link's channels on her own session: the service opens them to the grant's two sides only.
    status, made = await asyncio.to_thread(broker.attempt, "POST", "sessions/%s/datachannels/new" % session,
                                           {"dataChannels": asked})
    if status != 200:
        print(json.dumps({"own": status, "sent": {}, "session": session, "foreign": foreign}), flush=True)
        await asyncio.to_thread(sys.stdin.read)
        await pc.close()
        return
    if made.get("sessionDescription"):
        offer = made["sessionDescription"]
        await pc.setRemoteDescription(RTCSessionDescription(offer["sdp"], offer["type"]))
        await pc.setLocalDescription(await pc.createAnswer())
        await asyncio.to_thread(broker.call, "PUT", "sessions/%s/renegotiate" % session,
                                {"sessionDescription": {"type": "answer", "sdp": pc.localDescription.sdp}})
    channels = {}
    heard = {}
    for c in made["dataChannels"]:
        if "id" not in c:
            continue
        kind = next(k for k, n in names.items() if n == c["dataChannelName"])
        options = {"ordered": False, "maxRetransmits": 0} if kind == "moves" else {}
        channel = pc.createDataChannel(c["dataChannelName"], negotiated=True, id=c["id"], **options)
        channels.setdefault(kind, []).append(channel)
        if kind == "host":
            channel.on("message", lambda m: heard.setdefault("tag", m[1] | (m[2] << 8)) if isinstance(m, bytes)
                       and len(m) >= 3 else None)
    if "host" not in channels:
        raise RuntimeError("the host's channel is not published: %s" % made)
    await until(lambda: all(ch.readyState == "open" for group in channels.values() for ch in group), "open channels")
    await until(lambda: "tag" in heard, "frame from the host")
    tag = heard["tag"]

    sent = {}
    seq = 5000
    for kind, group in channels.items():
        for channel in group:
            frames = [hello(tag)]
            for i in range(10):
                for usage in (KEY_Z, KEY_Q):
                    seq += 1
                    frames.append(key(tag, seq, usage, True))
                    seq += 1
                    frames.append(key(tag, seq, usage, False))
                seq += 1
                frames.append(button(tag, seq, True))
                seq += 1
                frames.append(button(tag, seq, False))
                seq += 1
                frames.append(move(tag, seq, 20000 + i * 100))
            for f in frames:
                channel.send(f)
            sent[kind] = sent.get(kind, 0) + len(frames)
    await until(lambda: all(ch.bufferedAmount == 0 for group in channels.values() for ch in group), "frames sent")
    print(json.dumps({"own": status, "tag": tag, "sent": sent, "session": session, "foreign": foreign}), flush=True)
    # The connection stays until the caller has looked (it closes stdin): nothing in flight is cut off.
    await asyncio.to_thread(sys.stdin.read)
    await pc.close()


if __name__ == "__main__":
    asyncio.run(run(json.loads(sys.argv[1])))
