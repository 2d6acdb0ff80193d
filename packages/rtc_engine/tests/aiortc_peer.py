#!/usr/bin/python3
# An independent WebRTC peer for the engine's tests: reads one offer (JSON on a line), answers
# it with a moving test picture on the offered video transceiver, prints the answer, then
# prints how many of the offerer's frames it decoded and their size.
import asyncio
import json
import sys

import aioice.ice
import numpy
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription, VideoStreamTrack
from av import VideoFrame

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


async def main():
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
