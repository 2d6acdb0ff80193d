#!/usr/bin/env python3
"""What a call sends of this device (its microphone, its camera, its presence) leaves only through
the call's publish gate (vantery/features/calls/media/publish_gate.h).

The room publishes a microphone or a camera, turns one on again and enters the call's presence
only with a pass that the gate alone can make (its constructors are the gate's). This check keeps
the way around it closed:
- the room's publishing calls are declared with the pass, and their bodies check it is for their
  source;
- the calls below them that really send (the SFU session's track push, the capture's switch to
  sending, the presence's join) are called only where the room makes them, behind those calls.
A call of one of them anywhere else in vantery/ fails, unless it is named in ELSEWHERE with why it
sends nothing of the microphone, the camera or the presence; an entry that no longer matches
fails, so the list stays true. Tests are not walked: they stand for the room themselves.
"""
import argparse
import os
import re
import sys
import tempfile

GATE = "vantery/features/calls/media/publish_gate.h"
ROOM_H = "vantery/features/calls/room/room.h"
ROOM_LOCAL = "vantery/features/calls/room/room_local.cpp"
ROOM = "vantery/features/calls/room/room.cpp"

# What sends, and the files where it may be called (besides its own definition).
SENDS = [
    ("the SFU session's track push", re.compile(r"\bpublishTrackStream\s*\("),
     {ROOM_LOCAL, "vantery/features/calls/transport/sfu_session.h", "vantery/features/calls/transport/sfu_session.cpp"}),
    ("a capture switched to sending", re.compile(r"\b(?:set|start)Broadcasting\s*\("),
     {ROOM_LOCAL, "vantery/features/calls/media/local_media_source.h", "vantery/features/calls/media/local_media_source.cpp",
      "vantery/features/calls/media/screen_share_source.h", "vantery/features/calls/media/screen_share_source.cpp"}),
    ("the room's presence join", re.compile(r"\b_signaling->join\s*\("), {ROOM}),
    ("the call's presence join", re.compile(r"\b_?presence->join\s*\("),
     {"vantery/features/calls/application/room_video_provider.cpp"}),
]

# file -> (what the line holds, why it sends nothing the gate decides)
ELSEWHERE = {
    "vantery/features/calls/application/room_video_provider.cpp": (
        "source->startBroadcasting()", "the screen share the desktop's own picker chose: a screen, never a "
        "microphone or a camera"),
}

# Each publishing call of the room, as room.h must declare it: with the gate's pass.
DECLARED = [
    r"publishCamera\(const PublishGate::Pass &",
    r"publishMicrophone\(const PublishGate::Pass &",
    r"publishSource\(const PublishGate::Pass &",
    r"unmute\(const PublishGate::Pass &",
    r"join\(const PublishGate::PresencePass &",
]
# Each body in room_local.cpp that must check its pass is for its source.
CHECKED = ["LocalParticipant::publishCamera", "LocalParticipant::publishMicrophone",
           "LocalParticipant::publishSource", "LocalMediaPublication::unmute"]


def read(root, rel):
    path = os.path.join(root, rel)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


def sources(root):
    base = os.path.join(root, "vantery")
    for folder, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and not name.endswith("_test.cpp"):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def body_of(text, name):
    """The text of the function defined as `name(` up to its closing brace at the line's start."""
    m = re.search(r"\b%s\s*\(" % re.escape(name), text)
    if not m:
        return None
    end = text.find("\n}\n", m.end())
    return text[m.end():end if end >= 0 else len(text)]


def check(root):
    problems = []
    used = set()
    for rel, path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            code = line.split("//")[0]
            for what, pattern, allowed in SENDS:
                if not pattern.search(code) or rel in allowed:
                    continue
                exempt = ELSEWHERE.get(rel)
                if exempt and exempt[0] in code:
                    used.add(rel)
                    continue
                problems.append("%s:%d: %s outside the room's gated calls: %s" % (rel, number, what, line.strip()))
    for rel, (holds, _) in ELSEWHERE.items():
        if rel not in used:
            problems.append("%s: ELSEWHERE names %r, which is no longer there" % (rel, holds))
    room_h = read(root, ROOM_H)
    if room_h is None:
        problems.append("%s: missing" % ROOM_H)
    else:
        flat = re.sub(r"\s+", " ", room_h)
        for shape in DECLARED:
            if not re.search(shape.replace(" ", r"\s*"), flat):
                problems.append("%s: no declaration %s (the room's publishing call without the gate's pass)"
                                % (ROOM_H, shape.replace("\\", "")))
    local = read(root, ROOM_LOCAL)
    if local is None:
        problems.append("%s: missing" % ROOM_LOCAL)
    else:
        for name in CHECKED:
            body = body_of(local, name)
            if body is None or "checkPass(" not in body:
                problems.append("%s: %s does not check its pass with checkPass()" % (ROOM_LOCAL, name))
    room = read(root, ROOM)
    if room is None or room.count("presencePass()") < 2:
        problems.append("%s: the join does not ask the gate's presence pass before connecting and before "
                        "entering the presence" % ROOM)
    gate = read(root, GATE)
    if gate is None or "friend class PublishGate;" not in gate:
        problems.append("%s: the passes are not the gate's own to make" % GATE)
    return problems


def self_test():
    def tree(files):
        root = tempfile.mkdtemp(prefix="publish-gate-check-")
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return root

    good = {
        GATE: "class Pass { friend class PublishGate; };\n",
        ROOM_H: "publishCamera(const PublishGate::Pass &pass);\npublishMicrophone(const PublishGate::Pass &pass);\n"
                "publishSource(const PublishGate::Pass &pass, int);\nunmute(const PublishGate::Pass &pass);\n"
                "join(const PublishGate::PresencePass &pass, State s) = 0;\n",
        ROOM_LOCAL: "".join("void %s(const Pass &p) {\n    checkPass(p, s);\n}\n" % n for n in CHECKED)
                    + "void LocalParticipant::publish() {\n    session->publishTrackStream(t);\n}\n",
        ROOM: "if (!gate->presencePass()) throw;\nauto pass = gate->presencePass();\n_signaling->join(*pass, s);\n",
        "vantery/features/calls/application/room_video_provider.cpp": "auto t = source->startBroadcasting();\n",
    }
    assert check(tree(good)) == [], check(tree(good))
    bad_cases = {
        "a track pushed by the call window": ("vantery/features/calls/presentation/call_screen.cpp",
                                              "session->publishTrackStream(tracks);\n"),
        "a microphone switched on around the gate": ("vantery/features/calls/application/call_controller.cpp",
                                                    "mic->mediaSource()->setBroadcasting();\n"),
        "a presence joined by a view": ("vantery/features/calls/presentation/meeting_views.cpp",
                                        "_presence->join(state);\n"),
    }
    for name, (rel, text) in bad_cases.items():
        files = dict(good)
        files[rel] = text
        assert any(rel in p for p in check(tree(files))), name
    for name, (rel, old, new) in {
        "the pass dropped from a publishing call": (ROOM_H, "publishMicrophone(const PublishGate::Pass &pass)",
                                                     "publishMicrophone()"),
        "a body that does not check its pass": (ROOM_LOCAL, "void LocalMediaPublication::unmute(const Pass &p) {\n"
                                                 "    checkPass(p, s);", "void LocalMediaPublication::unmute(const Pass &p) {"),
        "a join that does not ask first": (ROOM, "if (!gate->presencePass()) throw;\n", ""),
        "a stale exemption": ("vantery/features/calls/application/room_video_provider.cpp",
                              "auto t = source->startBroadcasting();\n", "\n"),
    }.items():
        files = dict(good)
        assert old in files[rel], name
        files[rel] = files[rel].replace(old, new)
        assert check(tree(files)), name
    print("publish gate check: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(args.root)
    for p in problems:
        print(p)
    if problems:
        print("%d way(s) around the call's publish gate" % len(problems))
        return 1
    print("every microphone, camera and presence a call sends goes through its publish gate")
    return 0


if __name__ == "__main__":
    sys.exit(main())
