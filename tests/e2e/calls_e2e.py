#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend on private X
displays through calls, each with its desktop's own sound server (a speaker, and a microphone
that hears someone talk when the journey says so): Ada opens her DM with Ben and presses Call;
Ben first opens the calls page of his settings: in the microphone picker a headset plugged in
while it is open shows without his doing anything, and he picks it; he picks headphones plugged
in for the speaker. He tests his devices: the headset's level bar fills while he talks and falls
back when he is quiet, the test sound plays on the headphones, and he stops the test. Ben's app rings
within 2 s while he is on that settings page; he answers and both reach the call.
Ada talks and Ben's tile of her shows her speaking, then Ben talks and Ada's tile shows him. Ada
mutes her microphone and Ben's tile of her shows it within 1 s, by the button and by Ctrl+D in her
main window. Ben's network is cut off for 8 s
(the relay in front of him passes nothing, and his media sessions at the stand-in are dropped):
his screen shows the call reconnecting and Ada's shows his connection lost after 5 s without
his media, then the call resumes on both: his mute reaches Ada within 1 s and she hears him.
They talk in turns, then both at once, and each hears the other through it (each voice's share
of its sound alone is a figure).
Ada hangs up: the call ends on both and each call window closes without a notice (a completed
call), and Ada's DM shows the call's notice. Then Ben rings Ada and she declines: his app says
"Call declined", and the stand-in's media service got nothing of his while it rang. Ada calls again,
both talking: nothing of hers reaches the media service before Ben answers, and after his Accept her
sound does and his speaker plays her (a figure beside the 500 ms goal); he quits with Control+Q: the stand-in shows him
gone from the call within 1.25 s of the quit. Last, a ring reaches Ada and she quits while it
rings: her ring is still ringing (a quit is no decline). Screenshots of each step are written to OUT_DIR.

    calls_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import datetime
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from random import Random
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import FeedbackKeys  # noqa: E402
from projects_e2e import centre  # noqa: E402
from settings_e2e import window_shot  # noqa: E402
from sign_in_e2e import Budget, click_until, report_ms, wait_for, window_tree  # noqa: E402
from work_item_e2e import ADA, BEN, DMS_RAIL, PATIENCE  # noqa: E402

CALL_TRACE = "call-trace.log"
# Each talker's voice: a pitch and the seed of its syllables. Their partials are stretched a
# little, as a voice is never quite periodic, and each is read where it lies clear of the other's:
# two periodic voices whose harmonics nearly meet are a correlation that two people's voices do
# not give an echo canceller.
VOICES = {"ada": (205, 1), "ben": (131, 2)}
# How long a voice's recording lasts before it starts again.
VOICE_ROUND = 2.5
DM = "cccccccc-cccc-4ccc-8ccc-000000000004"


class CallKeys(FeedbackKeys):
    """The keyed call controls the app traced, by kind ("call", "header")."""

    def __init__(self, app):
        self.path = os.path.join(app.home, CALL_TRACE)

    def first_with(self, what, key, since_ms=0):
        """(ms, rect) of the first `what` trace at or after `since_ms` holding `key`."""
        for ms, kind, keys in self.entries():
            if kind == what and ms >= since_ms and key in json.loads(keys):
                return ms, json.loads(keys)[key]
        return None

    def first_where(self, what, since_ms, holds):
        """The time of the first `what` trace at or after `since_ms` whose keys satisfy `holds`."""
        for ms, kind, keys in self.entries():
            if kind == what and ms >= since_ms and holds(json.loads(keys)):
                return ms
        return None

    def last_where(self, what, until_ms, holds):
        """The time of the last `what` trace at or before `until_ms` whose keys satisfy `holds`."""
        found = None
        for ms, kind, keys in self.entries():
            if ms > until_ms:
                break
            if kind == what and holds(json.loads(keys)):
                found = ms
        return found

def call_window_shot(app, step):
    """The call's own window on its own (a capture of the whole screen shows it black here)."""
    try:
        tree = window_tree(app.display)
        titles = [line.split('"')[1] for line in tree.splitlines() if '– Call"' in line and "+" in line]
        if titles:
            window_shot(app.display, titles[0], os.path.join(app.out, "calls_%s_%s_window.png" % (step, app.name)))
        else:
            app.shot(step)
    except Exception:  # noqa: BLE001 - a picture for people, not a check
        pass


ISOLATES = {0x2066: None, 0x2067: None, 0x2068: None, 0x2069: None}


def control(app, what, key, since=0, text=None):
    """The rectangle of `key` in the newest `what` trace that has it, waited for."""
    found = {}

    def shown():
        latest = app.calls.latest(what, since) or {}
        # Names another person chose are read between direction isolates.
        if key in latest and (text is None or str(latest[key][5]).translate(ISOLATES) == text):
            found["rect"] = latest[key]
            return True
        return False

    wait_for(app.running(shown), PATIENCE, "%s in the %s of %s" % (key, what, app.name))
    return found["rect"]


def press(app, what, key, since=0):
    app.click(*centre(control(app, what, key, since)))


def press_in_bar(app, key, since=0):
    """Presses `key` of the joined call's control bar: the connecting view has a Hang up of its own
    elsewhere, and a press at its place once the bar is laid out lands on Share."""
    control(app, "call", "call-share-screen", since)
    press(app, "call", key, since)


SHARE_SCREEN = "Share screen"


def press_until(app, press_once, took, what, again):
    """`press_once()`, and again while `took()` has not held within 15 s (`what`; `again` is said
    each time): a press while a loaded window manager still takes the windows is lost."""
    budget = Budget(PATIENCE)
    while True:
        press_once()
        try:
            wait_for(app.running(took), 15, what)
            return
        except AssertionError:
            if budget.over():
                raise
            print(again)


def press_share(app, since):
    """Presses Share once the call screen's share button offers a new share, where its newest trace
    has it, however old (the call screen traces only when it changes), and again while no picker
    opens since `since`: a press while a loaded window manager still takes the windows is lost.
    Right after a share ended (its window closed) the app may not have taken the end in yet: the
    button still reads "Stop sharing", and a press then stops the share instead of opening the
    picker."""
    press_until(app, lambda: app.click(*centre(control(app, "call", "call-share-screen", text=SHARE_SCREEN))),
                lambda: app.calls.first_with("call", "call-picker-tabs", since), "the picker of %s" % app.name,
                "%s presses Share again: no picker opened" % app.name)


MEETING_BUTTON_IDLE = "Start or join a meeting"


def press_meeting_button(app):
    """Presses the header's meeting button of the conversation on screen once it offers a new
    meeting and the window has settled. Right after a meeting ends at the stand-in the app may not
    have taken the end yet: its latest header trace still reads "Join the meeting" and places the
    button in the live meeting's layout (below its banner), and the button moves as the end
    arrives, so a press at the traced place lands beside it."""
    control(app, "header", "channel-meeting", text=MEETING_BUTTON_IDLE)
    wait_for(readable(app.display.settled), PATIENCE, "%s's window to settle before the meeting button" % app.name)
    press(app, "header", "channel-meeting")


def press_into_call(app, key, since, what):
    """Presses `key` of the call screen, and presses again while it is still what the call screen
    shows and the in-call view has not come (a press that came while the call's window was being
    placed lands nowhere, as a user would see and click again). Gives the time of the press that
    took."""
    budget = Budget(PATIENCE)
    while True:
        pressed = chat.now_ms()
        press(app, "call", key, since)
        try:
            wait_for(app.running(lambda: app.calls.first_with("call", "call-hang-up", pressed) is not None), 15,
                     "%s's call screen after %s" % (app.name, what))
            return pressed
        except AssertionError:
            latest = app.calls.latest("call", since) or {}
            if key not in latest:
                # The press took: the call screen is on its way.
                wait_for(app.running(lambda: app.calls.first_with("call", "call-hang-up", pressed) is not None),
                         max(1.0, budget.seconds - budget.spent), "%s's call screen after %s" % (app.name, what))
                return pressed
            if budget.over():
                raise
            print("%s presses %s again: the first press did not take" % (app.name, what))


def answer(ben, since):
    """Ben answers the ring that came after `since`: once its screen has settled he presses Accept
    (again if the first press did not take). Gives the time of the press that took."""
    control(ben, "call", "call-accept", since)
    wait_for(readable(ben.display.settled), PATIENCE, "Ben's ring to settle")
    return press_into_call(ben, "call-accept", since, "Accept")


def decline(app, since):
    """Declines the ring that came after `since`: once its window has settled, presses Decline, and
    again while the ring's window is still open with Decline on it (a press that came while the
    window was being placed lands nowhere, as a user would see and press again). A second press
    cannot decline twice: the first ends the ring at once and its button goes, and one the app
    takes late lands in the ring's window, which is still there to take it."""
    control(app, "call", "call-decline", since)
    wait_for(readable(app.display.settled), PATIENCE, "%s's ring to settle" % app.name)
    budget = Budget(PATIENCE)

    def ringing():
        return bool(call_windows(app)) and "call-decline" in (app.calls.latest("call", since) or {})

    while True:
        press(app, "call", "call-decline", since)
        try:
            wait_for(app.running(lambda: not ringing()), 15, "%s's ring to end after Decline" % app.name)
            return
        except AssertionError:
            if budget.over():
                raise
            print("%s presses Decline again: the first press did not take" % app.name)


def open_dm_with(app, name):
    spot = {}

    def listed():
        spot["at"] = app.word_at(name.lower(), (0, 40, 520, 1000))
        return spot["at"] is not None

    # An app started again a moment ago can lose the rail's click while it builds its screens.
    click_until(app, DMS_RAIL, app.running(listed), "the DM with %s in the list of %s" % (name, app.name), PATIENCE)
    app.click(*spot["at"])
    return control(app, "header", "dm-call")


def tile_key(app, user_id):
    """The key of `user_id`'s tile on the screen of `app`, waited for."""
    found = {}

    def shown():
        for key in app.calls.latest("call") or {}:
            if key.startswith("call-tile:%s:" % user_id):
                found["key"] = key
                return True
        return False

    wait_for(app.running(shown), PATIENCE, "the tile of %s on %s's screen" % (user_id, app.name))
    return found["key"]


def inside(rect, outer):
    return bool(rect) and outer[0] <= rect[0] < outer[0] + outer[2] and outer[1] <= rect[1] < outer[1] + outer[3]


def mute_in_main_window(app, muted, since):
    """Ctrl+D in the app's main window (the call window is behind it or not), again while the call
    window's microphone button does not read as `muted` asks: a key a loaded window manager gives
    to no window is lost, and one the app took turns the button within the wait."""
    def took():
        label = (app.calls.latest("call", since) or {}).get("call-mic")
        return bool(label) and len(label) > 5 and str(label[5]).startswith("Unmute" if muted else "Mute")

    def press_once():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantery$"],
                               env=app.display.env(), capture_output=True, text=True).stdout.split()
        assert found, "no main window of %s" % app.name
        app.xdo("windowfocus", "--sync", found[0])
        app.xdo("key", "ctrl+d")

    press_until(app, press_once, took, "%s's Ctrl+D in the main window" % app.name,
                "%s presses Ctrl+D again: the key did not take" % app.name)


def mic_seen(presser, watcher, tile, muted, patience, what, by_key=False):
    """`presser` presses the microphone button (`by_key`: Ctrl+D in the main window); the ms until
    `watcher`'s screen shows the presser's tile with the microphone off (or on again) as `muted` says."""
    since = chat.now_ms()
    if by_key:
        mute_in_main_window(presser, muted, since - 60000)
    else:
        press(presser, "call", "call-mic", since - 60000)
    shown = {}

    def seen():
        shown["at"] = watcher.calls.first_where(
            "call", since, lambda keys: tile in keys and muted == inside(keys.get("call-tile-mic-off"), keys[tile]))
        return shown["at"] is not None

    wait_for(watcher.running(seen), patience, what)
    return shown["at"] - since


class Sound:
    """The sound server of one app's desktop, as a user's session has one, found where the app
    looks for a session's server (its runtime folder; nothing is set for the app): a speaker and
    a microphone that hears the room: someone talks there (syllables and pauses, again and
    again) while `talking` is set, and it is quiet otherwise."""

    def __init__(self, app, voice=VOICES["ada"]):
        self.app, self.running, self.talking, self.voice_of = app, True, threading.Event(), Voice(*voice)
        self.env = dict(os.environ, HOME=app.home, XDG_RUNTIME_DIR=app.home + "/runtime",
                        XDG_CONFIG_HOME=app.home + "/config")
        self.env.pop("PULSE_SERVER", None)
        # On the app's own session bus, as a session's sound server is: the test's bus is shared.
        with open(app.bus_file) as f:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f.read().strip()
        script = os.path.join(app.home, "sound.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1\n"
                    "load-module module-null-sink sink_name=speaker rate=48000\n"
                    "load-module module-null-sink sink_name=room rate=48000\n"
                    "load-module module-remap-source master=room.monitor source_name=microphone\n"
                    "set-default-sink speaker\n"
                    "set-default-source microphone\n")
        self.log = open(os.path.join(app.out, "%s_%s_sound.log" % (App.prefix, app.name)), "w")
        self.server = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                        "--system=false", "--log-target=stderr", "--log-level=error", "-F", script],
                                       env=self.env, stdout=self.log, stderr=self.log)
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                 PATIENCE, "the sound server of %s" % app.name)
        self.clocks = []
        for sink in ("speaker", "room"):
            self.clock(sink)
        self.voice = os.path.join(app.home, "voice.wav")
        self.voice_of.write(self.voice)
        self.player = threading.Thread(target=self.talk, daemon=True)
        self.player.start()

    def clock(self, sink):
        """Keeps `sink` running as a sound card does, a few ms ahead of its clock. A null sink that
        nobody reads at a short latency renders up to 2 s ahead and sleeps, so a stream that comes
        to it (the call's playout, or a recording of its monitor, as our microphones are) gets
        nothing for up to 2 s, which no card does; a reader of its monitor at 10 ms keeps it
        short."""
        self.clocks.append(subprocess.Popen(["parec", "--raw", "--latency-msec=10", "--device=%s.monitor" % sink],
                                            env=self.env, stdout=subprocess.DEVNULL, stderr=self.log))

    def talk(self):
        while self.running and self.server.poll() is None:
            if self.talking.wait(0.2):
                # A talker who stops stops at once, not at the end of the recording.
                voice = subprocess.Popen(["paplay", "--device=room", self.voice], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while voice.poll() is None and self.talking.is_set() and self.running:
                    time.sleep(0.02)
                if voice.poll() is None:
                    voice.kill()
                voice.wait()

    def stop(self):
        self.running = False
        for clock in self.clocks:
            clock.kill()
            clock.wait()
        self.server.terminate()
        try:
            self.server.wait(10)
        except subprocess.TimeoutExpired:
            self.server.kill()
        self.log.close()


class Voice:
    """A voiced talker: partials of one pitch, stretched a little, under syllables of 150-350 ms
    with pauses of 50-200 ms between them, drawn from `seed`, so that each run talks alike."""

    def __init__(self, pitch, seed):
        self.pitch, self.seed = pitch, seed

    def partial(self, h):
        return self.pitch * h * (1 + 0.002 * h)

    def partials(self, below=3400):
        h, out = 1, []
        while self.partial(h) < below:
            out.append(self.partial(h))
            h += 1
        return out

    def clear_of(self, other, below=2000):
        """Its partials from 150 Hz that lie 40 Hz or more from every partial of `other`: where
        it is read while both talk."""
        return [f for f in self.partials(below) if f >= 150 and all(abs(f - g) >= 40 for g in other.partials(below + 100))]

    def write(self, path, seconds=VOICE_ROUND, rate=48000):
        """A round of its syllables, which `talk` plays again and again."""
        random = Random(self.seed)
        partials = self.partials()
        phases = [random.uniform(0, 2 * math.pi) for _ in partials]
        samples = [0.0] * int(seconds * rate)
        at = 0
        while at < len(samples):
            on, off = int(random.uniform(0.15, 0.35) * rate), int(random.uniform(0.05, 0.2) * rate)
            for i in range(min(on, len(samples) - at)):
                t = (at + i) / rate
                envelope = math.sin(math.pi * i / on)
                samples[at + i] = envelope * sum(math.sin(2 * math.pi * f * t + p) / (h + 1)
                                                 for h, (f, p) in enumerate(zip(partials, phases)))
            at += on + off
        scale = 0.5 / max(abs(x) for x in samples)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack("<%dh" % len(samples), *(int(x * scale * 32767) for x in samples)))


class Heard:
    """What a device of the app's sound server carries (a speaker's monitor: what it plays; a
    microphone: what the app records), recorded from now on (at 8 kHz: the voices' harmonics lie
    below 1 kHz)."""

    RATE = 8000

    def __init__(self, app, device):
        self.samples, self.started = bytearray(), None
        self.proc = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=%d" % self.RATE, "--channels=1",
                                      "--latency-msec=20", "--device=" + device],
                                     env=app.sound.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            if self.started is None:
                self.started = chat.now_ms() - 1000.0 * len(chunk) / 2 / self.RATE
            self.samples += chunk

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.reader.join()

    def level(self, partials, start_ms, end_ms):
        """The energy at the voice's `partials` between the two times, a frame of 100 ms at a
        time, so that noise between them (a suppressor's comfort noise) does not count."""
        first = int((start_ms - self.started) * self.RATE / 1000)
        last = int((end_ms - self.started) * self.RATE / 1000)
        assert 0 <= first < last <= len(self.samples) // 2, "the recording does not cover %d-%d" % (start_ms, end_ms)
        values = struct.unpack("<%dh" % (last - first), bytes(self.samples[2 * first:2 * last]))
        frame = self.RATE // 10
        window = [0.5 - 0.5 * math.cos(2 * math.pi * i / frame) for i in range(frame)]
        energy = 0.0
        for at in range(0, len(values) - frame + 1, frame):
            chunk = [v * w for v, w in zip(values[at:at + frame], window)]
            for f in partials:
                coeff = 2 * math.cos(2 * math.pi * f / self.RATE)
                s1 = s2 = 0.0
                for x in chunk:
                    s1, s2 = x + coeff * s1 - s2, s1
                energy += s1 * s1 + s2 * s2 - coeff * s1 * s2
        return energy / max(1, len(values) // frame)


def double_talk(ada, ben, turn=6.0, both=7.0):
    """Ada and Ben talk in turns of `turn` s, twice each, then both at once for `both` s, while each
    app's speaker is recorded. Each voice's level at the other's speaker in the double talk (from
    1.5 s in, past the call's delay, over two rounds of its syllables) is set against its level
    in its last turn alone (from 1.5 s in, over one round): its share kept, by energy at its own
    partials that lie clear of the other's. Returns {talker: share}."""
    speakers = {ada: "speaker", ben: "headphones"}
    heard = {app: Heard(app, sink + ".monitor") for app, sink in speakers.items()}
    # What each app's microphone gives it: the same voice alone and in the double talk, so that
    # a loss at the other side is the app's or the call's, not the room's.
    said = {ada: Heard(ada, "microphone"), ben: Heard(ben, "headset")}
    cycle = 1000 * VOICE_ROUND
    try:
        wait_for(lambda: all(h.started is not None for h in list(heard.values()) + list(said.values())), PATIENCE,
                 "the recordings")
        alone = {}
        for talker in (ada, ben, ada, ben):
            alone[talker] = chat.now_ms()
            talker.sound.talking.set()
            time.sleep(turn)  # how long each talks is the scenario, not a wait for the apps
            talker.sound.talking.clear()
        together = chat.now_ms()
        for app in speakers:
            app.sound.talking.set()
        time.sleep(both)
        for app in speakers:
            app.sound.talking.clear()
        done = together + 1500 + 2 * cycle
        wait_for(lambda: all(h.started + 1000.0 * len(h.samples) / 2 / Heard.RATE > done for h in heard.values()),
                 PATIENCE, "the speakers' recordings to cover the double talk")
    finally:
        for h in list(heard.values()) + list(said.values()):
            h.stop()
    load = open("/proc/loadavg").read().split()[0]
    shares = {}
    for talker, listener in ((ada, ben), (ben, ada)):
        partials = talker.sound.voice_of.clear_of(listener.sound.voice_of)
        level = heard[listener].level(partials, alone[talker] + 1500, alone[talker] + 1500 + cycle)
        both_level = heard[listener].level(partials, together + 1500, done)
        rounds = ["%.0f" % (100 * heard[listener].level(partials, together + 1500 + i * cycle,
                                                          together + 1500 + (i + 1) * cycle) / level)
                  for i in range(2)]
        shares[talker] = both_level / level
        spoken = said[talker].level(partials, alone[talker] + 1500, alone[talker] + 1500 + cycle)
        print("double talk, %s's microphone: alone %.1f dB, both talking %.1f dB" % (
            talker.name, 10 * math.log10(spoken), 10 * math.log10(said[talker].level(partials, together + 1500, done))))
        # A talker's syllables come every 200-550 ms: a quiet spell while he talks is syllables the
        # sender's processing took out, or that the call lost.
        spells = quiet_spells(listener, together + 1500, done)
        print("double talk, %s's speaker went quiet %d times for %d ms in all while %s talked" % (
            listener.name, len(spells), sum(b - a for a, b in spells), talker.name))
        print("figure: double talk, %s's voice at %s's speaker: alone %.1f dB, both talking %.1f dB, %.0f %% kept "
              "(by round of syllables: %s %%; load %s)" % (talker.name, listener.name, 10 * math.log10(level),
                                                          10 * math.log10(both_level), 100 * shares[talker],
                                                          " ".join(rounds), load))
    return shares


def speaking(app, key, since):
    """The time of the first trace since `since` where the tile `key` shows its speaker speaking
    (not a tile inside it: the picture-in-picture of the app's own user sits on the stage)."""
    def holds(keys):
        chip = keys.get("call-tile-speaking")
        if key not in keys or not inside(chip, keys[key]):
            return False
        return not any(inside(chip, rect) for other, rect in keys.items() if other.startswith("call-tile:") and other != key)

    return app.calls.first_where("call", since, holds)


def quiet_spells(app, start, end):
    """The spells between the two times in which the app's speaker played nothing a voice's loud,
    as its audio device traces them (it says "quiet" 500 ms into one): [(from, to)]."""
    spells, quiet = [], None
    for line in app.log_lines():
        if not line.startswith("rtc sound: ") or " playout " not in line:
            continue
        for word in ("quiet", "loud"):
            if " playout %s at " % word in line:
                at = int(line.split(" playout %s at " % word)[1].split()[0])
                if word == "quiet":
                    quiet = at - 500
                elif quiet is not None:
                    if at > start and quiet < end:
                        spells.append((max(quiet, start), min(at, end)))
                    quiet = None
    if quiet is not None and quiet < end:
        spells.append((max(quiet, start), end))
    return spells


def sound_played(app, since):
    """The time the app's speaker first played sound (not silence) at or after `since`, as its
    audio device traces it; None before."""
    for line in app.log_lines():
        if line.startswith("rtc sound: ") and " playout loud at " in line:
            at = int(line.split(" playout loud at ")[1].split()[0])
            if at >= since:
                return at
    return None


def pushed_since(backend, who, since):
    """(kind, ms) of the first packet of each track `who` pushed to the stand-in's media service
    at or after `since`."""
    request = urllib.request.Request(backend.url + "/stand-in/media-first-packets?user_id=" + who[2],
                                     headers={"apikey": backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        tracks = json.loads(reply.read())["tracks"]
    return [(t["kind"], t["at"]) for t in tracks if t["at"] >= since]


def call_windows(app):
    """The titles of the app's call windows on its display."""
    tree = window_tree(app.display)
    return [line.split('"')[1] for line in tree.splitlines() if 'Call"' in line]


def quit_started(app):
    """Whether the app's log says that its quit has begun."""
    return lambda: app.said("desktop: quitting")


class Quit:
    """Control+Q into the app's main window, pressed again while the app has not started to quit:
    without a window manager a key can go to a window that a call window which came and went left
    the focus on, as a person's first press may miss a window that is not in front."""

    def __init__(self, app, started):
        self.app, self.started, self.pressed = app, started, None

    def press(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantery$"],
                               env=self.app.display.env(), capture_output=True, text=True).stdout.split()
        if found:
            self.app.xdo("windowfocus", "--sync", found[0])
        self.pressed = time.time()
        self.app.xdo("key", "ctrl+q")

    def until(self, done, what):
        """Waits for `done`, pressing again every 5 s while `started` says the quit has not begun."""
        self.press()

        def check():
            if done():
                return True
            if self.app.proc.poll() is None and not self.started() and time.time() - self.pressed > 5:
                self.press()
            return False

        wait_for(check, PATIENCE, what)


def ended_notice(app, since):
    """The text of the notice of an ended call the main window showed since `since`, or None."""
    toast = app.calls.latest("toast", since) or {}
    if "call-window-ended" not in toast:
        return None
    return (toast.get("toast-message") or [""] * 6)[5]


def ended_ring(backend, ring_id):
    """Whether the ring has ended at the stand-in."""
    return any(s["id"] == ring_id and s["status"] == "ended" for s in sessions(backend))


def sessions(backend):
    return backend.call("/rest/v1/call_sessions?select=id,status") or []


def start_pair(apps, vantery, backend, out, home, urls=None, classes=None):
    """Ada's and Ben's apps, each on its display, signed in and settled with their call traces read:
    (ada, ben). They join `apps` as they start, so a failure still stops and pictures both. `urls`
    gives an app the backend's address another way (through a relay), by name; `classes` another
    kind of app than `App`, by name."""
    ada, ben = chat.start_apps(apps, (("ada", ADA), ("ben", BEN)), vantery, backend.url, out, home,
                               lambda app: setattr(app, "calls", CallKeys(app)), urls, classes)
    return ada, ben


def press_call(app, since):
    """Presses Call in the open DM's header until a call screen came since `since`. A click while
    the header is still being laid out (as right after a call's window closed) lands beside the
    button, so each press reads where it is; the button takes one press at a time, so another
    click while the first one's call starts does nothing."""
    press_until(app, lambda: app.click(*centre(control(app, "header", "dm-call"))),
                lambda: app.calls.latest("call", since), "a call screen of %s" % app.name,
                "%s presses Call again: no call screen came" % app.name)


def call_and_answer(apps, ada, ben):
    """Ada calls Ben from their DM and he answers: both are in the call and Ben's has settled."""
    open_dm_with(ada, "Ben")
    since = chat.now_ms()
    press_call(ada, since)
    control(ada, "call", "call-cancel", since)
    answer(ben, since)
    for app in apps:
        control(app, "call", "call-hang-up", since)
    wait_for(readable(ben.display.settled), PATIENCE, "Ben's call to settle")


def keep_call_failure(apps, out, name):
    """What a failed call journey leaves to read: each app's screen and call window, and its traces."""
    shoot_failed(apps)
    for app in apps:
        call_window_shot(app, "failed")
    projects.keep_traces(apps, out, name, CALL_TRACE)


def cut_media(backend, user_id, ms):
    """The stand-in's media service drops the user's sessions and makes none for `ms`: with the
    relay's cut, the user's whole network is gone."""
    request = urllib.request.Request(backend.url + "/stand-in/media-cut",
                                     data=json.dumps({"user_id": user_id, "ms": ms}).encode(),
                                     headers={"apikey": backend.service_key, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())["cut"]


# How long the stand-in lets a call member send no heartbeat before counting them gone: a
# setting of the service (--call-silence), past the app's 30 s beat, so that a cut reaches it
# in under a minute and the members that beat stay in.
CALL_SILENCE_S = 45
LOST = "The call ended: the connection was lost"


def stamp(text):
    """Seconds since the epoch of one of the stand-in's timestamps."""
    return datetime.datetime.fromisoformat(text).timestamp()


def cut_past_the_limit(backend, app, call_id):
    """`app`'s network and media are cut until the stand-in has counted its user out of the call
    `call_id`, then come back; waits for his call window to close. Returns the time (ms) of the cut."""
    user = app.who[2]

    def beating():
        rows = [r for r in backend.call("/rest/v1/call_participants?select=user_id,joined_at,last_seen_at"
                                        "&call_session_id=eq." + call_id) if r["user_id"] == user]
        # Seen after the join: a join that takes a member back (a 1:1 call's answer) writes
        # last_seen_at itself, before any media has joined.
        if not rows or (rows[0].get("last_seen_at") or "") <= (rows[0].get("joined_at") or ""):
            return False
        seen = stamp(rows[0]["last_seen_at"])
        # And after his media session was made: a beat moves its expiry to the beat's time and
        # the limit, one made later expires later than the service counts him out.
        media = backend.call("/rest/v1/call_media_sessions?select=user_id,expires_at,ended_at&call_session_id=eq."
                             + call_id)
        return any(m["user_id"] == user and not m["ended_at"] and stamp(m["expires_at"]) - CALL_SILENCE_S <= seen + 0.05
                   for m in media)

    # His media has joined and beaten before it is cut (its heartbeat reached the stand-in): a
    # join still under way leaves him in the meeting's view to join its media again, and in a 1:1
    # call a cut before that beat has the service count him out before his media's own time has
    # run, which the other side reads as a plain end.
    wait_for(beating, PATIENCE, "%s's heartbeat in the call at the stand-in" % app.name)
    since = chat.now_ms()
    assert cut_media(backend, user, 3600 * 1000), "%s had no media session to cut" % app.name
    app.relay.cut()

    def counted_out():
        rows = backend.call("/rest/v1/call_participants?select=user_id,state&call_session_id=eq." + call_id)
        return any(r["user_id"] == user and r["state"] == "left" for r in rows)

    wait_for(counted_out, CALL_SILENCE_S + PATIENCE, "the stand-in counting %s out of the call" % app.name)
    # What his window said meanwhile: "Reconnecting…" while the media tries, "Connection lost" once
    # it gave up; a media with nothing sent may not have noticed yet.
    said = [k for k in ("call-reconnecting", "call-disconnected") if app.calls.first_with("call", k, since)]
    print("%s cut off: the stand-in counted him out of the call %d ms after the cut; his window showed %s" % (
        app.name, chat.now_ms() - since, said or "the call as it was"))
    cut_media(backend, user, 0)
    app.relay.restore()
    wait_for(app.running(lambda: not call_windows(app)), PATIENCE, "%s's call window to close" % app.name)
    return since


def lost_notice(app, since, rejoin):
    """Waits for the main window's notice that the call ended for the connection, with a Join when
    `rejoin`, without one else; returns the Join's rectangle (or None)."""
    wait_for(app.running(lambda: ended_notice(app, since) == LOST), PATIENCE,
             "%r in %s's main window" % (LOST, app.name))
    join = (app.calls.latest("toast", since) or {}).get("call-window-rejoin")
    if rejoin:
        assert join and join[5] == "Join", "no Join in %s's notice: %r" % (app.name, app.calls.latest("toast", since))
    else:
        assert not join, "%s is offered to join a call that is over" % app.name
    return join


def participant_state(backend, user_id):
    rows = backend.call("/rest/v1/call_participants?select=call_session_id,user_id,state&user_id=eq." + user_id)
    return rows or []


def level_fill(app, since):
    """The share of the microphone's level bar filled in the newest trace since `since` (None
    while the bar is not shown)."""
    keys = app.calls.latest("call", since) or {}
    bar = keys.get("call-defaults-level")
    if not bar or not bar[2]:
        return None
    fill = keys.get("call-defaults-level-fill")
    return fill[2] / bar[2] if fill else 0.0


def pactl(app, *args):
    """What `pactl` says of the app's own sound server."""
    return subprocess.run(["pactl"] + list(args), env=app.sound.env, check=True, capture_output=True, text=True).stdout


def inputs_on(app, sink, kind="sink"):
    """The streams playing on `sink` of the app's sound server (recording from it, for a source)."""
    index = {line.split("\t")[1]: line.split("\t")[0] for line in pactl(app, "list", "short", kind + "s").splitlines()}
    streams = "sink-inputs" if kind == "sink" else "source-outputs"
    return [line for line in pactl(app, "list", "short", streams).splitlines()
            if sink in index and line.split("\t")[1] == index[sink]]


def row_shows(app, key, word, since):
    """Waits until the section's row `key` reads `word` on the screen."""
    def reads():
        rect = (app.calls.latest("call", since) or {}).get(key)
        return bool(rect) and app.word_at(word.lower(), tuple(rect[:4])) is not None

    wait_for(app.running(reads), PATIENCE, "the row %s of %s to show %s" % (key, app.name, word))


def plug_headset(app):
    """Plugs a headset microphone into the app's sound server (it hears the room, as the built-in
    one does); its module is kept to unplug it."""
    app.headset = pactl(app, "load-module", "module-remap-source", "master=room.monitor", "source_name=headset",
                        "source_properties=device.description=Headset").strip()


def gate_lines(app, since_line=0):
    """What the app's publish gates said (their state after each change), from log line `since_line`."""
    return [line.split("calls: publish gate: ", 1)[1] for line in app.log_lines()[since_line:]
            if "calls: publish gate: " in line]


def last_gate(app, since_line=0):
    lines = gate_lines(app, since_line)
    return lines[-1] if lines else ""


def mic_off_on(watcher, tile, since):
    """The first trace since `since` where `watcher`'s tile `tile` shows the microphone off."""
    return watcher.calls.first_where("call", since, lambda keys: tile in keys and
                                     inside(keys.get("call-tile-mic-off"), keys[tile]))


def mic_reads(app, label, since):
    mic = (app.calls.latest("call", since) or {}).get("call-mic")
    return bool(mic) and len(mic) > 5 and str(mic[5]).startswith(label)


def loud_playouts(app, since, until):
    """The times the app's speaker played sound (not silence) from `since` to `until`."""
    out = []
    for line in app.log_lines():
        if line.startswith("rtc sound: ") and " playout loud at " in line:
            at = int(line.split(" playout loud at ")[1].split()[0])
            if since <= at <= until:
                out.append(at)
    return out


def unplug_and_replug(ben, ada, ben_tile):
    """Ben, unmuted and talking on his headset, unplugs it: the call does not go on with his other
    microphone. He is muted and told so in the call's own words, Ada's tile of him shows his
    microphone off and her speaker plays nothing of him; the headset plugged back in leaves him
    muted; his Unmute is heard from the headset again."""
    assert mic_reads(ben, "Mute", 0), "Ben is unmuted before the unplug"
    unplugged = chat.now_ms()
    pactl(ben, "unload-module", ben.headset)
    told = {}

    def says_so():
        toast = ben.calls.latest("toast", unplugged) or {}
        told["text"] = (toast.get("toast-message") or [""] * 6)[5]
        return told["text"] == "Your microphone was unplugged, so you're muted."

    wait_for(ben.running(says_so), PATIENCE, "Ben told his microphone was unplugged (%r)" % told.get("text"))
    print("Ben was told his headset was unplugged %d ms after it went" % (chat.now_ms() - unplugged))
    wait_for(ben.running(lambda: mic_reads(ben, "Unmute", unplugged)), PATIENCE, "Ben's button offering Unmute")
    wait_for(ada.running(lambda: mic_off_on(ada, ben_tile, unplugged) is not None), PATIENCE,
             "Ada's tile of Ben with his microphone off")
    muted_at = mic_off_on(ada, ben_tile, unplugged)
    call_window_shot(ben, "3_headset_unplugged")
    # Plugged back in: the app hears of it (its gate has the microphone there again, still off) and
    # he stays muted.
    away = len(ben.log_lines())
    plug_headset(ben)
    wait_for(ben.running(lambda: "microphone: off," in last_gate(ben, away)), PATIENCE,
             "Ben's call hearing the headset is back (%r)" % last_gate(ben, away))
    replugged = chat.now_ms()
    assert mic_reads(ben, "Unmute", replugged - 60000), "plugging the headset back unmuted Ben"
    assert mic_off_on(ada, ben_tile, replugged - 60000), "Ada's tile shows Ben's microphone on after the replug"
    # He talked all along: from the mute on, Ada's speaker played nothing of him (the first 500 ms
    # after her screen showed it are what was on its way).
    heard = loud_playouts(ada, muted_at + 500, chat.now_ms())
    assert not heard, "Ada heard Ben after his headset was unplugged, %d ms after she saw him muted" % (
        heard[0] - muted_at)
    unmuted = chat.now_ms()
    press(ben, "call", "call-mic", unmuted - 60000)
    wait_for(ada.running(lambda: ada.calls.first_where(
        "call", unmuted, lambda keys: ben_tile in keys and not inside(keys.get("call-tile-mic-off"), keys[ben_tile]))),
        PATIENCE, "Ada's tile of Ben with his microphone on again")
    wait_for(ben.running(lambda: inputs_on(ben, "headset", "source")), PATIENCE, "Ben's call on his headset again")
    wait_for(ada.running(lambda: speaking(ada, ben_tile, unmuted) is not None), 30, "Ada hearing Ben again")
    print("Ben unmuted on his headset: Ada heard him %d ms after his press" % (speaking(ada, ben_tile, unmuted) - unmuted))


def ring_out_muted(ada, ben, backend):
    """Ada calls Ben and presses Ctrl+D in her main window while it rings out: her microphone is
    off for the call, and nothing of it is sent. Ben answers: she is in the call muted (her button
    reads Unmute, Ben's tile of her shows it) and the media service has no sound of hers, though
    she talks; her Unmute sends it. She hangs up."""
    since = chat.now_ms()
    from_line = len(ada.log_lines())
    press_call(ada, since)
    ada.sound.talking.set()
    wait_for(ada.running(lambda: "joined, not answered, microphone: on" in last_gate(ada, from_line)), PATIENCE,
             "Ada's call ringing out with her microphone held")
    # Her room is joined while it rings (its statistics are read): the key has a call to reach.
    wait_for(ada.running(lambda: ada.calls.latest("media", since) is not None), PATIENCE,
             "Ada's room joined while her call rings")

    def press_once():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantery$"],
                               env=ada.display.env(), capture_output=True, text=True).stdout.split()
        assert found, "no main window of Ada"
        ada.xdo("windowfocus", "--sync", found[0])
        ada.xdo("key", "ctrl+d")

    press_until(ada, press_once, lambda: "not answered, microphone: off" in last_gate(ada, from_line),
                "Ada's Ctrl+D in the main window while her call rings", "Ada presses Ctrl+D again: the key did not take")
    assert not pushed_since(backend, ADA, since), "Ada's Ctrl+D while ringing sent her microphone"
    accepted = answer(ben, since)
    control(ada, "call", "call-hang-up", since)
    wait_for(ada.running(lambda: mic_reads(ada, "Unmute", accepted - 60000)), PATIENCE, "Ada's button offering Unmute")
    ada_tile = tile_key(ben, ADA[2])
    wait_for(ben.running(lambda: mic_off_on(ben, ada_tile, accepted) is not None), PATIENCE,
             "Ben's tile of Ada with her microphone off")
    assert last_gate(ada, from_line).startswith("PublishGate(joined, answered, microphone: off"), last_gate(ada, from_line)
    sent = [kind for kind, _ in pushed_since(backend, ADA, since) if kind == "audio"]
    assert not sent, "the media service got Ada's sound though she muted while it rang"
    call_window_shot(ada, "5a_joined_muted")
    unmuted = chat.now_ms()
    press(ada, "call", "call-mic", unmuted - 60000)
    wait_for(lambda: any(kind == "audio" for kind, _ in pushed_since(backend, ADA, unmuted)), 30,
             "Ada's sound at the media service after her Unmute")
    print("Ada muted while ringing: no sound of hers at the media service until her Unmute, then %d ms after it"
          % (min(at for kind, at in pushed_since(backend, ADA, unmuted) if kind == "audio") - unmuted))
    ada.sound.talking.clear()
    press(ada, "call", "call-hang-up", unmuted)
    wait_for(ben.running(lambda: not call_windows(ben)), PATIENCE, "Ben's call window to close")
    wait_for(ada.running(lambda: not call_windows(ada)), PATIENCE, "Ada's call window to close")


def pick_devices(app, since):
    """The microphone picker lists the microphone; a headset plugged in while it is open shows
    there without any action, and picked it is the row's microphone. Headphones plugged in show
    in the speaker picker (and no microphone there); picked, they are the row's speaker. The
    page was opened at `since`; returns when the last pick was made."""
    opened = chat.now_ms()
    press(app, "call", "call-defaults-microphone", since)
    since = opened
    control(app, "call", "call-defaults-pick:microphone", since)
    keys = app.calls.latest("call", since)
    assert not any(k.startswith("call-defaults-pick:") and k != "call-defaults-pick:microphone" for k in keys), keys
    assert len(keys["call-defaults-pick-default"]) > 6 and keys["call-defaults-pick-default"][6], \
        "nothing stored: the system default is the marked row"
    app.shot("1a_microphone_picker")
    plugged = chat.now_ms()
    plug_headset(app)
    headset = control(app, "call", "call-defaults-pick:headset", plugged)
    print("%s's picker listed the plugged headset %d ms after it came" % (app.name, chat.now_ms() - plugged))
    app.shot("1a_headset_plugged")
    picked = chat.now_ms()
    app.click(*centre(headset))
    row_shows(app, "call-defaults-microphone", "Headset", picked)

    pactl(app, "load-module", "module-null-sink", "sink_name=headphones",
          "sink_properties=device.description=Headphones")
    app.sound.clock("headphones")
    since = chat.now_ms()
    press(app, "call", "call-defaults-speaker", picked)
    headphones = control(app, "call", "call-defaults-pick:headphones", since)
    keys = app.calls.latest("call", since)
    assert "call-defaults-pick:speaker" in keys, keys
    assert not any(k in keys for k in ("call-defaults-pick:headset", "call-defaults-pick:microphone")), keys
    app.shot("1a_speaker_picker")
    picked = chat.now_ms()
    app.click(*centre(headphones))
    row_shows(app, "call-defaults-speaker", "Headphones", picked)
    return picked


def play_test_sound(app, sink):
    """Plays the test sound and hears it on `sink`, and nowhere said to be the default speaker."""
    assert not inputs_on(app, sink), "nothing plays on %s before the test sound" % sink
    since = chat.now_ms()
    # Where the section has it now: its newest trace, however old (it traces only when it changes).
    press(app, "call", "call-defaults-play-sound")
    wait_for(app.running(lambda: inputs_on(app, sink)), PATIENCE, "the test sound of %s on %s" % (app.name, sink))
    print("%s's test sound played on %s %d ms after the press" % (app.name, sink, chat.now_ms() - since))
    keys = app.calls.latest("call", since) or {}
    assert "call-defaults-sound-failed" not in keys and "call-defaults-sound-on-default" not in keys, keys


def test_devices(app):
    """Opens the calls page of the settings by its row, picks a headset that is plugged in
    meanwhile and headphones, starts the device test, sees the level bar move with the voice
    the headset hears and stop with the quiet, hears the test sound on the headphones, and
    stops the test."""
    spot = {}

    def listed():
        spot["at"] = app.word_at("calls", (0, 40, 520, 1000))
        return spot["at"] is not None

    wait_for(app.running(listed), PATIENCE, "the calls page in the settings of %s" % app.name)
    since = chat.now_ms()
    app.click(*spot["at"])
    since = pick_devices(app, since)
    press(app, "call", "call-defaults-test-start", since)
    control(app, "call", "call-defaults-test-panel", since)
    # Quiet first: nothing fills the bar.
    wait_for(app.running(lambda: level_fill(app, since) is not None), PATIENCE, "the level bar of %s" % app.name)
    quiet = level_fill(app, chat.now_ms() - 300) or 0.0
    talking = chat.now_ms()
    app.sound.talking.set()
    moved = {"high": 0.0}

    def rises():
        moved["high"] = max(moved["high"], level_fill(app, talking) or 0.0)
        return moved["high"] > max(0.4, quiet + 0.25)

    wait_for(app.running(rises), 30, "the level bar of %s to fill while he talks (quiet %.2f)" % (app.name, quiet))
    print("%s's level bar reached %.0f%% %d ms after he began to talk (quiet %.0f%%)" % (
        app.name, moved["high"] * 100, chat.now_ms() - talking, quiet * 100))
    app.shot("1a_device_test")
    app.sound.talking.clear()
    hushed = chat.now_ms()
    def falls():
        level = level_fill(app, hushed + 1500)  # an empty bar is 0.0, not "not shown yet"
        return level is not None and level < moved["high"] / 2

    wait_for(app.running(falls), 30,
             "the level bar of %s to fall back when he is quiet" % app.name)
    play_test_sound(app, "headphones")
    since = chat.now_ms()
    press(app, "call", "call-defaults-test-stop", since - 60000)

    def stopped():
        keys = app.calls.latest("call", since) or {}
        return "call-defaults-test-start" in keys and "call-defaults-test-panel" not in keys

    wait_for(app.running(stopped), PATIENCE, "the device test of %s to stop" % app.name)
    app.shot("1b_device_test_stopped")


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-calls-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    sounds = []
    App.prefix = "calls"
    try:
        # Ben reaches the backend through a relay that can cut his network off.
        relay = Relay(backend.port)
        ada, ben = start_pair(apps, vantery, backend, out, home, {"ben": "http://127.0.0.1:%d" % relay.port})
        for app in apps:
            app.sound = Sound(app, VOICES[app.name])
            sounds.append(app.sound)

        # 1. Ben is on a settings page; Ada opens her DM with him and presses Call.
        ben.xdo("key", "ctrl+comma")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's settings")
        ben.shot("1_settings")

        # 1a. On the calls page Ben tests his devices: while he talks the microphone's level bar
        #     fills, and when he is quiet it falls back; he stops the test and the panel goes.
        test_devices(ben)
        open_dm_with(ada, "Ben")
        ada.shot("1_dm")
        since = chat.now_ms()
        press_call(ada, since)
        outgoing = control(ada, "call", "call-cancel", since)
        assert outgoing, "Ada's call screen rings out"
        rang = {}

        def ringing():
            rang["at"] = ben.calls.first_with("call", "call-accept", since)
            return rang["at"] is not None

        wait_for(ben.running(ringing), 20, "Ben's ring")
        delay = (rang["at"][0] - since) / 1000.0
        report_ms("Ben's ring after Ada pressed Call", delay * 1000, 2000)
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's ring to settle")
        for app in apps:
            call_window_shot(app, "2_ringing")

        # 2. Ben answers: both are in the call (the in-call view with its hang-up).
        since = chat.now_ms()
        answer(ben, since - 60000)
        for app in apps:
            control(app, "call", "call-hang-up", since)
            wait_for(readable(app.display.settled), PATIENCE, "the call of %s to settle" % app.name)
            call_window_shot(app, "3_in_call")
            # The media join asked the host for the microphone first; the answer is only logged.
            wait_for(app.running(lambda app=app: app.said("calls: media permissions: {microphone: ")),
                     PATIENCE, "%s's media permission request" % app.name)

        # 2a. Both are quiet with their cameras off, so neither sends media yet: each app rates the
        #     other's connection from the call's transport (good or better), never lost or poor,
        #     and no tile shows "Poor connection".
        answered_at = since
        ada_tile, ben_tile = tile_key(ben, ADA[2]), tile_key(ada, BEN[2])
        for app, tile in ((ada, ben_tile), (ben, ada_tile)):
            other = tile[len("call-tile:"):]
            rated = {}

            def rated_well(app=app, other=other):
                rated["at"] = app.calls.first_where("quality", answered_at,
                                                    lambda keys: keys.get(other) in ("good", "excellent"))
                return rated["at"] is not None

            wait_for(app.running(rated_well), 30, "%s rating the quiet other's connection" % app.name)
            worse = app.calls.first_where("quality", answered_at, lambda keys: keys.get(other) in ("lost", "poor"))
            assert worse is None, "%s rated a quiet participant lost or poor %d ms after the answer" % (
                app.name, worse - answered_at)
            shown_poor = app.calls.first_where("call", answered_at, lambda keys: tile in keys and
                                               inside(keys.get("call-tile-poor"), keys[tile]))
            assert shown_poor is None, "%s showed a quiet participant's connection poor" % app.name
            print("%s rated the quiet other's connection good %d ms after the answer" % (app.name,
                                                                                      rated["at"] - answered_at))

        # 2b. Each hears the other: while Ada talks, Ben's tile of her shows her speaking (the level
        #     of the sound his app receives from her); then Ben talks and Ada's tile of him does.
        for talker, listener, key in ((ada, ben, ada_tile), (ben, ada, ben_tile)):
            since = chat.now_ms()
            talker.sound.talking.set()
            heard = {}

            def hears(listener=listener, key=key, since=since):
                heard["at"] = speaking(listener, key, since)
                return heard["at"] is not None

            wait_for(listener.running(hears), 30, "%s hearing %s" % (listener.name, talker.name))
            if talker is not ben:  # Ben talks on through the cut (3b)
                talker.sound.talking.clear()
            played = sound_played(listener, since)
            print("%s heard %s %d ms after %s began to talk (the speaker played it after %s ms)" % (
                listener.name, talker.name, heard["at"] - since, talker.name, played - since if played else "-"))
            call_window_shot(listener, "3_%s_hears_%s" % (listener.name, talker.name))

        # 2c. Ben's call uses the devices he picked: it records from the headset and plays on the
        #     headphones.
        wait_for(ben.running(lambda: inputs_on(ben, "headset", "source") and inputs_on(ben, "headphones")), PATIENCE,
                 "Ben's call on his headset and headphones (%s)" % pactl(ben, "list", "short", "sink-inputs"))

        # 2d. Ben unplugs his headset while he talks unmuted: he is muted and told so, not heard
        #     through his other microphone; plugged back in it stays muted until his Unmute.
        unplug_and_replug(ben, ada, ben_tile)

        # 3. Ada mutes her microphone: Ben's tile of her shows it (within 1 s is the goal); she unmutes.
        #    Then she mutes by Ctrl+D in her main window, and unmutes by the button.
        for muted, by_key in ((True, False), (False, False), (True, True), (False, False)):
            how = " by Ctrl+D in her main window" if by_key else ""
            took = mic_seen(ada, ben, ada_tile, muted, 20, "Ada %s%s on Ben's screen" % (
                "muted" if muted else "unmuted", how), by_key)
            report_ms("Ada's %s%s on Ben's screen after her press" % ("mute" if muted else "unmute", how), took, 1250)
            if muted and not by_key:
                call_window_shot(ben, "3_ada_muted")

        # 3b. Ben's network is cut off for 8 s: the relay in front of him passes nothing and tells
        #     neither side, and the stand-in's media service drops his media sessions and makes none
        #     for as long. Ben's screen shows the call reconnecting; Ada's keeps him in the call
        #     and shows his connection lost after 5 s without his media; afterwards the call
        #     resumes on both (his banner goes, Ada's screen has his tile), it is still live on
        #     the stand-in, his mute reaches Ada within 1 s and she hears him again.
        live = [s["id"] for s in sessions(backend) if s["status"] != "ended"]
        assert len(live) == 1, live
        call_id = live[0]
        # Ben has talked since Ada heard him (2b) and talks on through the cut and after it, so his
        # media flows up to the cut and as soon as the network is back (a quiet microphone here
        # sends nothing, which also counts as no media; the speaking sign outlasts it, so it is no
        # proof of media flowing).
        # The media service's 8 s begin as it drops his sessions; the relay's as it is silenced, a
        # moment later, so that the network comes back only once both have ended.
        dropped = cut_media(backend, BEN[2], 8000)
        relay.silence()
        cut_at = chat.now_ms()
        assert dropped, "Ben had no media session to cut"
        reconnecting = {}

        def shows_reconnecting():
            reconnecting["at"] = ben.calls.first_with("call", "call-reconnecting", cut_at)
            return reconnecting["at"] is not None or chat.now_ms() - cut_at >= 8000

        wait_for(ben.running(shows_reconnecting), 20, "Ben's screen during the cut")

        if reconnecting["at"]:
            call_window_shot(ben, "3_reconnecting")
        # The length of the cut is the scenario, not a wait for the app.
        time.sleep(max(0.0, 8.0 - (chat.now_ms() - cut_at) / 1000.0))
        relay.restore()
        restored_at = chat.now_ms()
        print("Ben's network was cut for %d ms" % (restored_at - cut_at))
        wait_for(ben.running(lambda: ben.calls.first_with("call", "call-reconnecting", cut_at) is not None), PATIENCE,
                 "Ben's screen to show the call reconnecting")
        print("Ben's screen showed the call reconnecting %d ms after the cut" %
              (ben.calls.first_with("call", "call-reconnecting", cut_at)[0] - cut_at))

        def resumed():
            theirs = ben.calls.latest("call", restored_at) or {}
            mine = ada.calls.latest("call", restored_at) or {}
            return ("call-hang-up" in theirs and "call-reconnecting" not in theirs and "call-hang-up" in mine
                    and ben_tile in mine)

        wait_for(ben.running(ada.running(resumed)), PATIENCE, "the call to resume on both")
        resumed_at = chat.now_ms()
        print("the call resumed on both %d ms after the network came back" % (resumed_at - restored_at))
        # Ben talks on through the cut: what Ada's speaker plays first after it is his voice back.
        wait_for(ada.running(lambda: sound_played(ada, restored_at) is not None), PATIENCE,
                 "Ada's speaker playing Ben after the cut")
        print("after the cut Ada's speaker played Ben again %d ms after the network came back (load %s)" % (
            sound_played(ada, restored_at) - restored_at, open("/proc/loadavg").read().split()[0]))
        # Ada's screen marked his connection once no media of his had come for 5 s: the room rated
        # him lost (a loaded machine may rate him poor earlier, for the jitter of his last packets;
        # the tile shows both alike).
        ben_id = ben_tile[len("call-tile:"):]
        rated_lost = ada.calls.first_where("quality", cut_at, lambda keys: keys.get(ben_id) == "lost")
        assert rated_lost is not None, "Ada's app never rated Ben's connection lost"
        lost = ada.calls.first_where("call", cut_at, lambda keys: ben_tile in keys and
                                     inside(keys.get("call-tile-poor"), keys[ben_tile]))
        assert lost is not None, "Ada's screen never showed Ben's connection lost"
        print("Ada's app rated Ben's connection lost %d ms after the cut; her screen marked it %d ms after the cut" %
              (rated_lost - cut_at, lost - cut_at))
        report_ms("Ada's screen marking Ben's connection after the rating", lost - rated_lost, 1000)
        print("after the resume Ada's screen shows Ben's connection %s" %
              ("lost" if inside((ada.calls.latest("call") or {}).get("call-tile-poor"),
                                (ada.calls.latest("call") or {}).get(ben_tile)) else "back"))
        # Five seconds without his media as Ada's app saw it: its statistics reads (every 2 s) are
        # what it knows, and on a loaded machine the last of his packets can reach her a read
        # before the cut.
        flowed = ada.calls.last_where("media", rated_lost, lambda keys: keys.get(ben_id) is True)
        assert flowed is not None, "Ada's app never saw Ben's media flowing"
        print("Ada's app last saw Ben's media %d ms after the cut" % (flowed - cut_at))
        assert rated_lost - flowed >= 5000 - 20, "Ben rated lost %d ms after his media was last seen" % (rated_lost - flowed)
        assert flowed >= cut_at - 2 * 2000, "Ada's app saw no media of Ben's for %d ms before the cut" % (cut_at - flowed)
        # Once his media flows again Ada's screen stops saying his connection is poor: one read of
        # the statistics learns the new stream's counters, the next rates it (lost gives way at once),
        # and a first poor rating rises after 6 s of better ones; reads come every 2 s.
        back = {}

        def ben_back():
            back["at"] = ada.calls.first_where("call", resumed_at, lambda keys: ben_tile in keys and not
                                               inside(keys.get("call-tile-poor"), keys[ben_tile]))
            return back["at"] is not None

        wait_for(ada.running(ben_back), PATIENCE, "Ada's screen to stop showing Ben's connection poor")
        print("Ada's screen stopped showing Ben's connection poor %d ms after the call resumed" %
              (back["at"] - resumed_at))
        report_ms("Ben no longer shown poor after the call resumed", back["at"] - resumed_at, 2 * 2000 + 6000 + 2000)
        ben.sound.talking.clear()
        # Nobody was told of the cut: Ada's screen kept Ben in the call all along.
        dropped_tile = ada.calls.first_where("call", cut_at, lambda keys: "call-hang-up" in keys and ben_tile not in keys)
        assert dropped_tile is None, "Ada's screen dropped Ben %d ms after the cut" % (dropped_tile - cut_at)
        assert [s["status"] for s in sessions(backend) if s["id"] == call_id] == ["active"], "the call ended"
        for muted in (True, False):
            took = mic_seen(ben, ada, ben_tile, muted, 60, "Ben %s on Ada's screen after the cut" %
                            ("muted" if muted else "unmuted"))
            print("after the cut Ben's %s showed on Ada's screen %d ms after his press" %
                  ("mute" if muted else "unmute", took))
            report_ms("after the cut, Ben's %s on Ada's screen" % ("mute" if muted else "unmute"), took, 1250)
        # And Ada hears him again.
        since = chat.now_ms()
        ben.sound.talking.set()
        wait_for(ada.running(lambda: speaking(ada, ben_tile, since) is not None), 30, "Ada hearing Ben after the cut")
        ben.sound.talking.clear()
        played = sound_played(ada, since)
        print("after the cut Ada heard Ben %d ms after he began to talk (her speaker played him after %s ms)" % (
            speaking(ada, ben_tile, since) - since, played - since if played else "-"))
        print("then Ada's screen shows Ben's connection %s" %
              ("lost" if inside((ada.calls.latest("call") or {}).get("call-tile-poor"),
                                (ada.calls.latest("call") or {}).get(ben_tile)) else "back"))
        for app in apps:
            call_window_shot(app, "3_after_the_cut")

        # 3c. They talk in turns, as people do, then both at once: neither speaker reaches the other's
        #     microphone, so each voice reaches the other as whole as it did alone (Ben's kept
        #     80-102 % in 6 runs, some on a loaded machine; Ada's 167-289 %, as the gain control
        #     and noise suppression leave her voice louder while Ben talks).
        for talker, share in double_talk(ada, ben).items():
            assert share >= 0.65, "%s's voice kept %.0f %% of its sound while both talked" % (talker.name, 100 * share)

        # 4. Ada hangs up: the call ends on both; a completed call closes each call window without
        #    a notice, and the main windows stay where they were.
        since = chat.now_ms()
        press(ada, "call", "call-hang-up", since - 60000)
        for app in apps:
            wait_for(app.running(lambda app=app: not call_windows(app)), PATIENCE,
                     "the call window of %s to close" % app.name)
        wait_for(lambda: all(s["status"] == "ended" for s in sessions(backend)), 30, "the call ended on the stand-in")
        for app in apps:
            app.shot("4_ended")
            assert not ended_notice(app, since), "%s was told about a completed call" % app.name
        # The DM shows the call's notice: the service's message of kind "call" for this call,
        # painted in the DM Ada still has open.
        notice = {}

        def posted():
            rows = backend.call("/rest/v1/messages?select=id,body&kind=eq.call&call_session_id=eq." + call_id) or []
            notice["row"] = rows[0] if rows else None
            return notice["row"] is not None

        wait_for(posted, 30, "the call's notice at the stand-in")
        assert notice["row"]["body"] == "completed", notice["row"]

        def painted():
            return any(line["id"] == notice["row"]["id"] and line["ms"] >= since for line in ada.trace.lines())

        wait_for(ada.running(painted), PATIENCE, "the call's notice in Ada's DM")
        ada.shot("4_dm_notice")

        # 5. Ben rings Ada from his DM with her and she declines: his app says "Call declined".
        open_dm_with(ben, "Ada")
        since = chat.now_ms()
        press_call(ben, since)
        control(ben, "call", "call-cancel", since)
        decline(ada, since)
        told = {}

        def declined():
            told["text"] = ended_notice(ben, since)
            return told["text"] is not None

        wait_for(ben.running(declined), PATIENCE, "Ben's notice of the declined call")
        print("Ben's app says %r" % told["text"])
        assert told["text"] == "Call declined", told["text"]
        ben.shot("5_declined")
        wait_for(ben.running(lambda: not call_windows(ben)), PATIENCE, "Ben's call window to close")
        wait_for(ada.running(lambda: not call_windows(ada)), PATIENCE, "Ada's call window to close")
        assert not ended_notice(ada, since), "Ada was told about the call she declined"
        # Nothing of his microphone reached the media service while it rang.
        sent = pushed_since(backend, BEN, since)
        print("Ben's declined ring: the media service got %s of his" % (sent or "nothing"))
        assert not sent, "the media service got Ben's media while his call rang: %s" % sent

        # 5a. Ada calls again and presses Ctrl+D in her main window while it rings out: she joins
        #     the call muted, and nothing of her microphone reaches the media service until her
        #     Unmute.
        ring_out_muted(ada, ben, backend)

        # 6. Ada calls again; Ben, talking already, answers: Ada hears him soon after his press.
        #    Then he quits: he leaves the call within 1.25 s.
        since = chat.now_ms()
        press_call(ada, since)
        ben.sound.talking.set()
        ada.sound.talking.set()
        accepted = answer(ben, since)
        control(ben, "call", "call-hang-up", since)
        # Nothing of her microphone left her app while it rang; after Accept her sound reaches Ben.
        wait_for(lambda: any(kind == "audio" for kind, _ in pushed_since(backend, ADA, since)), 30,
                 "Ada's sound at the media service after Ben answered")
        first_sent = min(at for kind, at in pushed_since(backend, ADA, since) if kind == "audio")
        wait_for(ben.running(lambda: sound_played(ben, accepted) is not None), 30, "Ben's speaker playing Ada")
        ada.sound.talking.clear()
        print("Ada's call answered: her first sound at the media service %d ms after Ben's Accept (read every "
              "250 ms), his speaker played her %d ms after it" % (first_sent - accepted,
                                                                   sound_played(ben, accepted) - accepted))
        assert first_sent >= accepted - 250, "Ada's sound reached the media service %d ms before Ben answered" % (
            accepted - first_sent)
        report_ms("answer -> the caller heard", sound_played(ben, accepted) - accepted, 500)
        wait_for(ada.running(lambda: speaking(ada, tile_key(ada, BEN[2]), accepted) is not None), 30,
                 "Ada hearing Ben after he answered")
        heard_after = speaking(ada, tile_key(ada, BEN[2]), accepted) - accepted
        ben.sound.talking.clear()
        # What Ada's speaker plays is what she hears; the speaking mark comes some 250-500 ms after
        # it by design (two polls of the level).
        wait_for(ada.running(lambda: sound_played(ada, accepted) is not None), PATIENCE, "Ada's speaker playing Ben")
        played_after = sound_played(ada, accepted) - accepted
        print("answer -> heard: Ada's speaker played Ben %d ms after he pressed Accept, his tile showed him "
              "speaking after %d ms (load %s)" % (played_after, heard_after, open("/proc/loadavg").read().split()[0]))
        report_ms("answer -> heard", played_after, 500)
        wait_for(lambda: any(r["state"] == "joined" for r in participant_state(backend, BEN[2])), 30,
                 "Ben joined on the stand-in")
        left = {}

        def gone():
            rows = participant_state(backend, BEN[2])
            if rows and all(r["state"] != "joined" for r in rows):
                left["after"] = time.time() - quitting.pressed
                return True
            return False

        quitting = Quit(ben, quit_started(ben))
        quitting.until(gone, "Ben gone from the call on the stand-in")
        # A figure (the goal is 1.25 s), not a check: the wait for it is the hang guard.
        print("Ben left the call %.0f ms after Control+Q (goal 1250 ms)" % (left["after"] * 1000))
        ben.proc.wait(timeout=PATIENCE)

        # 7. Ben's device (gone now) rings Ada again and she quits while it rings: a quit is no decline.
        backend.sign_in(BEN)
        ring = backend.call("/rest/v1/rpc/start_call", {"p_conversation_id": DM, "p_with_video": True})
        backend.sign_in(ADA)
        ring_id = ring["id"] if isinstance(ring, dict) else ring
        since = chat.now_ms()
        control(ada, "call", "call-decline", since - 60000)
        Quit(ada, quit_started(ada)).until(lambda: ada.proc.poll() is not None, "Ada's app to quit")
        mine = [r for r in participant_state(backend, ADA[2]) if r["call_session_id"] == ring_id]
        print("after Ada's quit her ring is %r" % [r["state"] for r in mine])
        assert mine and mine[0]["state"] == "ringing", mine

        # 8. Ada starts her app again while that ring still rings and it rings on her screen again;
        #    nobody answers: 60 s after it began the ring ends as missed at the stand-in (no app
        #    has to be there to end it), its notice is the DM's, and her DM shows "Missed call".
        since = chat.now_ms()
        ada.launch()
        ada.sign_in()
        wait_for(ada.running(lambda: ada.calls.first_with("call", "call-decline", since) is not None
                             or ended_ring(backend, ring_id)), PATIENCE, "Ada's ring on her restarted app")
        print("Ada's restarted app %s" % ("rang again" if ada.calls.first_with("call", "call-decline", since)
                                          else "came up after the ring had ended"))
        ended = {}

        def missed():
            ended["row"] = next((s for s in backend.call("/rest/v1/call_sessions?select=id,status,end_reason") or []
                                 if s["id"] == ring_id and s["status"] == "ended"), None)
            return ended["row"] is not None

        wait_for(ada.running(missed), 60 + PATIENCE, "the unanswered ring to end at the stand-in")
        assert ended["row"]["end_reason"] == "missed", ended["row"]
        rows = backend.call("/rest/v1/messages?select=id,body&kind=eq.call&call_session_id=eq." + ring_id) or []
        assert [r["body"] for r in rows] == ["missed"], rows
        wait_for(ada.running(lambda: not call_windows(ada)), PATIENCE, "Ada's ring window to close")
        open_dm_with(ada, "Ben")

        def painted():
            return any(line["id"] == rows[0]["id"] and line["ms"] >= since for line in ada.trace.lines())

        wait_for(ada.running(painted), PATIENCE, "the missed ring's notice in Ada's DM")
        wait_for(ada.running(lambda: ada.word_at("missed", (0, 0) + chat.SIZE) is not None), PATIENCE,
                 "\"Missed call\" on Ada's screen")
        ada.shot("8_missed_in_dm")
        print("the ring nobody answered ended as missed; Ada's restarted app shows it in the DM")
        print("calls: ring, answer, each hears the other, mute, an 8 s cut, hang-up with the DM's notice, decline, "
              "quit in a call, quit while ringing and a missed ring across a restart")
        return 0
    except Exception:
        keep_call_failure(apps, out, "calls")
        traceback.print_exc()
        return 1
    finally:
        for sound in sounds:
            sound.stop()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
