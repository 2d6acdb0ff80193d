#!/usr/bin/python3
# An independent WebRTC peer for the engine's tests. Without arguments it reads one offer (JSON
# on a line), answers it with a moving test picture on the offered video transceiver, prints
# the answer, then prints how many of the offerer's frames it decoded and their size.
# With "offer" it offers sound (a 440 Hz tone) as a browser would, prints the offer, reads the
# answer, and stays until its input closes.
import asyncio
import json
import sys

import fractions
import math

import aioice.ice
import numpy
from aiortc import MediaStreamTrack, RTCConfiguration, RTCPeerConnection, RTCSessionDescription, VideoStreamTrack
from av import AudioFrame, VideoFrame

# aioice leaves the loopback interface out; the test runs on 127.0.0.1 only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


class Pattern(VideoStreamTrack):
    def __init__(self):
        super().__init__()
        self.n = 0

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        img = numpy.zeros((360, 640, 3), numpy.uint8)
        img[:, (self.n * 4) % 640:, 1] = 200
        self.n += 1
        frame = VideoFrame.from_ndarray(img, format="bgr24")
        frame.pts = pts
        frame.time_base = time_base
        return frame


class Tone(MediaStreamTrack):
    kind = "audio"

    def __init__(self):
        super().__init__()
        self.pts = 0
        self.start = None

    async def recv(self):
        rate, samples = 48000, 960
        loop = asyncio.get_event_loop()
        if self.start is None:
            self.start = loop.time()
        wait = self.start + self.pts / rate - loop.time()
        if wait > 0:
            await asyncio.sleep(wait)
        t = (numpy.arange(samples) + self.pts) / rate
        tone = (numpy.sin(2 * math.pi * 440 * t) * 8000).astype(numpy.int16)
        frame = AudioFrame.from_ndarray(numpy.repeat(tone, 2).reshape(1, -1), format="s16", layout="stereo")
        frame.sample_rate = rate
        frame.pts = self.pts
        frame.time_base = fractions.Fraction(1, rate)
        self.pts += samples
        return frame


async def offering():
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc.addTrack(Tone())
    await pc.setLocalDescription(await pc.createOffer())
    print(json.dumps({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp}), flush=True)
    loop = asyncio.get_event_loop()
    answer = json.loads(await loop.run_in_executor(None, sys.stdin.readline))
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type=answer["type"]))
    await loop.run_in_executor(None, sys.stdin.readline)
    await pc.close()


async def main():
    if sys.argv[1:] == ["offer"]:
        await offering()
        return
    offer = json.loads(sys.stdin.readline())
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    done = asyncio.get_event_loop().create_future()

    @pc.on("track")
    def on_track(track):
        print("track %s" % track.kind, file=sys.stderr, flush=True)
        async def consume():
            frames, width, height = 0, 0, 0
            try:
                while frames < 10:
                    frame = await track.recv()
                    frames += 1
                    width, height = frame.width, frame.height
            except Exception as e:  # the test reads the report, or its absence
                print("receiving failed: %r" % e, file=sys.stderr, flush=True)
            print(json.dumps({"frames": frames, "width": width, "height": height}), flush=True)
            done.set_result(True)
        asyncio.ensure_future(consume())

    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer["sdp"], type=offer["type"]))
    pc.addTrack(Pattern())
    await pc.setLocalDescription(await pc.createAnswer())
    print(json.dumps({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp}), flush=True)
    await asyncio.wait_for(done, 60)
    await asyncio.sleep(1)
    await pc.close()


asyncio.run(main())
