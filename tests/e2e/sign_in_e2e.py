#!/usr/bin/env python3
"""Drives the real `vantery` process against the standalone stand-in backend on a private X
display: sign in, the organisation's shell with its name in the account menu, a restart that stays signed in, sign-out back to
the sign-in screen with the user's local data wiped. Screenshots of each step are written to
OUT_DIR so a person can look at them.

    sign_in_e2e.py VANTERY STAND_IN_SERVER SEED OUT_DIR
"""

import atexit
import collections
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import weakref
import zlib

# Every process a journey starts ends with it: a journey whose stop fails for one app (a control
# with no name, a field nothing keeps) would leave the other apps, the stand-in and their buses
# running, and they hold the test's output open until its time is up.
_started = weakref.WeakSet()
_popen_init = subprocess.Popen.__init__


def _recorded_popen_init(self, *args, **kwargs):
    _popen_init(self, *args, **kwargs)
    _started.add(self)


subprocess.Popen.__init__ = _recorded_popen_init


@atexit.register
def _end_what_is_left():
    def signal_it(proc, sig):
        try:
            # A process started in a session of its own leads a group: the group goes with it.
            if os.getpgid(proc.pid) == proc.pid:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except (ProcessLookupError, PermissionError):
            pass

    left = [p for p in list(_started) if p.poll() is None]
    for proc in left:
        signal_it(proc, signal.SIGTERM)
    deadline = time.time() + 10
    for proc in left:
        try:
            proc.wait(timeout=max(0.1, deadline - time.time()))
        except subprocess.TimeoutExpired:
            signal_it(proc, signal.SIGKILL)
            proc.wait()


USER = "ada@example.test"
PASSWORD = "ada-demo-pass"
USER_ID = "11111111-1111-4111-8111-111111111111"
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
ORG_NAME = "Harbour"
# The rail's account pill, under the 48 px top bar.
ACCOUNT_PILL = (36, 80)
SIZE = (1280, 900)
# The settings sidebar's account page and that page's sign-out row, in a window of SIZE.
SETTINGS_ACCOUNT = (170, 198)
SIGN_OUT_ROW = (460, 311)
# OCR on one thread: tesseract's worker threads crawl on a machine busy with other tests (45 s
# against 1 s for one window).
os.environ.setdefault("OMP_THREAD_LIMIT", "1")
# ImageMagick itself (a wrapper earlier on the path may stand in for it).
IMAGEMAGICK = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


# The programs the journeys run, with the Debian package that has each: a machine without one
# fails every journey at once, naming what is missing (scripts/install-deps.sh installs them).
JOURNEY_PROGRAMS = {
    "Xvfb": "xvfb", "xdotool": "xdotool", "xwd": "x11-apps", "xwininfo": "x11-utils",
    "tesseract": "tesseract-ocr", "convert": "imagemagick", "compare": "imagemagick",
    "identify": "imagemagick", "xclip": "xclip", "exiftool": "libimage-exiftool-perl",
    "ffmpeg": "ffmpeg", "ffprobe": "ffmpeg", "desktop-file-validate": "desktop-file-utils",
    "dbus-run-session": "dbus", "gnome-keyring-daemon": "gnome-keyring",
}


def require_programs():
    missing = ["%s (%s)" % (p, pkg) for p, pkg in JOURNEY_PROGRAMS.items() if shutil.which(p) is None]
    if missing:
        sys.exit("%s: not installed: %s; scripts/install-deps.sh installs them" %
                 (os.path.basename(sys.argv[0]), ", ".join(missing)))


require_programs()


# Every wait is for a condition; the limit is only there to end a run that hangs, and is long
# enough for a two-core machine running other tests beside this one.
PATIENCE = 180.0


# A hang guard's seconds stretch at most this much, however busy the machine: a wait for what
# never comes still ends, saying what it waited for.
MOST_SLOWDOWN = 4.0


def run_queue():
    """The last minute's run queue per processor this run may use (two pinned ones, say)."""
    try:
        return os.getloadavg()[0] / max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return 0.0


def machine_slowdown():
    """How many times slower than an idle machine's the apps a journey waits for run now, from
    the run queue alone (cheap enough to ask at every look of a wait)."""
    return min(max(run_queue(), 1.0), MOST_SLOWDOWN)


class Budget:
    """A hang guard of `seconds`, spent at the pace the machine runs: a loaded machine's seconds
    count for less, so that a wait the app answers in its own time never runs out because others
    are busy beside it. `over()` says whether it is spent."""

    def __init__(self, seconds):
        self.seconds, self.spent = seconds, 0.0
        self.began = self.last = time.monotonic()

    def over(self):
        now = time.monotonic()
        self.spent += (now - self.last) / machine_slowdown()
        self.last = now
        return self.spent >= self.seconds

    def took(self):
        return time.monotonic() - self.began


def wait_for(check, timeout=PATIENCE, what="condition"):
    """Waits until `check()` holds; `timeout` only ends a hang (a Budget)."""
    budget = Budget(timeout)
    while not budget.over():
        if check():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for %s (%.0f s)" % (what, budget.took()))


def ended(proc, what, timeout=PATIENCE):
    """The exit code of `proc` once it has ended; `timeout` only ends a hang, as a wait's does."""
    wait_for(lambda: proc.poll() is not None, timeout, what)
    return proc.returncode



def window_tree(display):
    """`xwininfo -root -tree` of the display. A window that goes away while the tree is walked
    fails the walk (BadWindow): walked again until one holds."""
    for _ in range(20):
        done = subprocess.run(["xwininfo", "-root", "-tree"], env=display.env(), capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout
        time.sleep(0.05)
    raise AssertionError("xwininfo could not walk the window tree: " + done.stderr.strip())


def xwd_pixels_start(dump):
    """Where the pixels of a dump in X's window-dump format start: after its header and its
    colour map (the first 100 bytes of the dump are enough)."""
    header_size, colours = struct.unpack(">I", dump[:4])[0], struct.unpack(">I", dump[76:80])[0]
    return header_size + colours * 12


XwdLayout = collections.namedtuple("XwdLayout", "width height byte_order bits_per_pixel bytes_per_line masks start")


def xwd_layout(dump):
    """How a dump's pixels are laid out, read from its header (the first 100 bytes are enough)."""
    header = struct.unpack(">25I", dump[:100])
    return XwdLayout(header[4], header[5], header[7], header[11], header[12], header[14:17], xwd_pixels_start(dump))


def only_a_caret_between(first, second, width=3, height=48):
    """Whether two screen dumps of one screen differ only inside a box a text caret fits in."""
    if len(first) != len(second) or first[:100] != second[:100]:
        return False
    layout = xwd_layout(first)
    bits_per_pixel, bytes_per_line, start = layout.bits_per_pixel, layout.bytes_per_line, layout.start
    if first[:start] != second[:start] or bits_per_pixel % 8:
        return False
    rows = []
    left, right = None, None
    for row in range((len(first) - start) // bytes_per_line):
        at = start + row * bytes_per_line
        a, b = first[at:at + bytes_per_line], second[at:at + bytes_per_line]
        if a == b:
            continue
        rows.append(row)
        if len(rows) > height:
            return False
        lo = next(i for i in range(len(a)) if a[i] != b[i])
        hi = next(i for i in range(len(a) - 1, -1, -1) if a[i] != b[i])
        left = lo if left is None else min(left, lo)
        right = hi if right is None else max(right, hi)
    if not rows:
        return True
    step = bits_per_pixel // 8
    return rows[-1] - rows[0] < height and right // step - left // step < width


class GrowingFile:
    """The whole lines of a file an app appends to (a trace), read on from where the last look
    ended: a journey looks at a trace of thousands of lines many times a second, and reading it
    whole each time keeps a processor busy. A file that is replaced or cut short is read anew."""

    def __init__(self, path):
        self.path = path
        self._lines, self._offset, self._partial, self._inode = [], 0, b"", None
        # Bumped whenever what was read is dropped, for readers that keep their own view of it.
        self.generation = 0

    def lines(self):
        try:
            with open(self.path, "rb") as f:
                st = os.fstat(f.fileno())
                if st.st_ino != self._inode or st.st_size < self._offset:
                    self._lines, self._offset, self._partial, self._inode = [], 0, b"", st.st_ino
                    self.generation += 1
                f.seek(self._offset)
                chunk = f.read()
        except FileNotFoundError:
            if self._lines or self._partial:
                self._lines, self._offset, self._partial, self._inode = [], 0, b"", None
                self.generation += 1
            return self._lines
        self._offset += len(chunk)
        # The app may be writing the last line still: only whole lines count.
        *whole, self._partial = (self._partial + chunk).split(b"\n")
        self._lines.extend(line.decode("utf-8", errors="replace") for line in whole)
        return self._lines


def slowdown():
    """How many times slower than idle this machine runs now (1 idle, at most 10): a short busy
    loop's real time against the processor time it got, and the machine's run queue of the last
    minute per processor."""
    wall, cpu = time.monotonic(), time.thread_time()
    while time.thread_time() - cpu < 0.02:
        sum(range(1000))
    factor = (time.monotonic() - wall) / max(time.thread_time() - cpu, 1e-6)
    factor = max(factor, run_queue())
    return min(max(factor, 1.0), 10.0)


def report_ms(what, ms, goal_ms):
    """Prints a latency the app aims for beside its goal and how busy the machine is now. A figure,
    never a pass mark: a smaller or busier machine takes longer without being wrong, and only a
    hang fails a journey."""
    print("figure: %s %.0f ms (goal %.0f ms, machine %.1fx slower now, load %s)" % (
        what, ms, goal_ms, slowdown(), open("/proc/loadavg").read().split()[0]))


def retrying(click, done, what, patience, every=10, clicked_at=0.0):
    """Clicks, then clicks again every `every` s while `done` does not hold: a click that lands
    while a loaded machine is still building the screen can be lost. `clicked_at`: the time of
    a click made already, so that the first is not made twice at once."""
    clicked = [clicked_at]

    def check():
        if done():
            return True
        if time.time() - clicked[0] > every:
            click()
            clicked[0] = time.time()
        return False

    wait_for(check, patience, what)


def click_until(app, spot, done, what, patience, every=10):
    """Clicks `spot` (a place on the rail, say), and again every `every` s while `done` does
    not hold: an app just started, or a loaded one, can lose a click on a screen it is still
    building. No `spot`: only waits for `done`."""
    if spot is None:
        wait_for(done, patience, what)
        return
    app.click(*spot)
    retrying(lambda: app.click(*spot), done, what, patience, every, time.time())


class _Recent:
    """The last few results of a costly step, by a digest of its input. A journey waiting for a
    text polls a screen that mostly has not changed since the last look (or shows one of a
    caret's two states): converting and reading it again took half of a loaded machine's
    processors from the apps the journeys wait for."""

    def __init__(self, size=16):
        self.size, self.kept = size, collections.OrderedDict()

    def get(self, key):
        if key in self.kept:
            self.kept.move_to_end(key)
        return self.kept.get(key)

    def put(self, key, value):
        self.kept[key] = value
        self.kept.move_to_end(key)
        while len(self.kept) > self.size:
            self.kept.popitem(last=False)


_pictures = _Recent()
_readings = _Recent(64)


def _png_of(xwd):
    """A dump of a true-colour screen (32 bits a pixel, eight bits a colour) as a PNG's bytes, or
    None for any other kind. Written here: ImageMagick takes longer to start than this takes."""
    width, height, byte_order, bits_per_pixel, bytes_per_line, masks, start = xwd_layout(xwd)
    if (bits_per_pixel != 32 or masks != (0xff0000, 0xff00, 0xff) or not width or not height
            or bytes_per_line < width * 4 or len(xwd) < start + bytes_per_line * height):
        return None
    red, green, blue = (1, 2, 3) if byte_order else (2, 1, 0)
    # Each row of the PNG is its filter byte (0, none) and then its RGB bytes.
    stride = width * 3
    rows = bytearray((stride + 1) * height)
    for row in range(height):
        line = xwd[start + row * bytes_per_line:start + row * bytes_per_line + width * 4]
        at = row * (stride + 1) + 1
        rows[at:at + stride:3] = line[red::4]
        rows[at + 1:at + stride:3] = line[green::4]
        rows[at + 2:at + stride:3] = line[blue::4]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 3)) + chunk(b"IEND", b""))


def write_picture(xwd, path):
    """Writes a screen or window dump (X's window-dump format) to `path` in the format its name
    says. A dump like one written before gets the very bytes written then."""
    key = (hashlib.sha1(xwd).digest(), os.path.splitext(path)[1])
    written = _pictures.get(key)
    if written is None and path.endswith(".png"):
        written = _png_of(xwd)
    if written is None:
        # Another format, or another kind of dump: ImageMagick writes it.
        subprocess.run([IMAGEMAGICK, "xwd:-", path], input=xwd, check=True)
        with open(path, "rb") as f:
            _pictures.put(key, f.read())
        return
    _pictures.put(key, written)
    with open(path, "wb") as f:
        f.write(written)


def read_edited(picture, edits, tesseract_args, check=True, scratch=None):
    """What tesseract prints for `picture` (the path of a picture, or a screen or window dump's
    bytes, which need no picture file of their own) once ImageMagick has made `edits` to it
    (a crop, grey, an enlargement). The edited picture is an 8-bit PGM: the pixels a PNG would
    hold, without the PNG's seconds of compressing a picture nine times the screen's size, which
    cost more than the reading. It is written at `scratch` (a dump's) or beside the picture. A
    picture read before with the same edits is not read again."""
    dump = isinstance(picture, (bytes, bytearray))
    if dump:
        digest = hashlib.sha1(picture).digest()
    else:
        with open(picture, "rb") as f:
            digest = hashlib.sha1(f.read()).digest()
    key = (digest, tuple(edits), tuple(tesseract_args), check)
    known = _readings.get(key)
    if known is not None:
        return known
    edited = (scratch if dump else picture) + ".ocr.pgm"
    subprocess.run([IMAGEMAGICK, "xwd:-" if dump else picture, *edits, "-depth", "8", edited],
                   input=picture if dump else None, check=True)
    try:
        done = subprocess.run(["tesseract", edited, "-", *tesseract_args], check=check, capture_output=True,
                              text=True)
    finally:
        os.remove(edited)
    if done.returncode == 0:
        _readings.put(key, done.stdout)
    return done.stdout


def xwd_pixel(xwd, x, y, read=None):
    """The colour at (x, y) of a screen dump in X's window-dump format (a true-colour screen), as
    "rrggbb". Read here: a converter started for every look at one pixel costs a loaded machine
    more than the look. With `read(at, count)` (a dump in a file) `xwd` need hold only the
    header, and only the pixel is read."""
    return xwd_pixels(xwd, x, y, 1, read)[0]


def xwd_pixels(xwd, x, y, count, read=None):
    """The colours of `count` pixels of a screen dump from (x, y) rightwards, as xwd_pixel."""
    width, height, byte_order, bits_per_pixel, bytes_per_line, masks, start = xwd_layout(xwd)
    if not (0 <= x and x + count <= width and 0 <= y < height and count > 0) or bits_per_pixel not in (24, 32):
        raise ValueError("no pixels (%d, %d) to (%d, %d) in a %dx%d dump of %d bits a pixel" %
                         (x, y, x + count - 1, y, width, height, bits_per_pixel))
    step = bits_per_pixel // 8
    at = start + y * bytes_per_line + x * step
    data = read(at, step * count) if read else xwd[at:at + step * count]
    order = "big" if byte_order else "little"
    shifts = [((mask & -mask).bit_length() - 1, mask) for mask in masks]
    found = []
    for i in range(0, step * count, step):
        value = int.from_bytes(data[i:i + step], order)
        found.append("%02x%02x%02x" % tuple(((value & mask) >> shift) * 255 // (mask >> shift)
                                            for shift, mask in shifts))
    return found


def _memory_folder():
    """A folder in memory for the X servers' screen files, or None (the usual temporary folder).
    Only one with room for many screens: a container's is often 64 MB, and a server whose
    screen finds it full fails to start."""
    try:
        room = os.statvfs("/dev/shm")
    except OSError:
        return None
    return "/dev/shm" if os.access("/dev/shm", os.W_OK) and room.f_bavail * room.f_frsize >= 256 << 20 else None


class Display:
    def __init__(self):
        # Each server takes a display number of its own, high above the ones servers started with
        # -displayfd pick, and is kept only once its lock file names it: a server that lost a
        # race for a number (or answered on another's) would leave its apps on a display that
        # goes away under them.
        rng = random.Random(os.getpid() ^ time.monotonic_ns())
        for number in rng.sample(range(200, 6000), 40):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.name = ":%d" % number
            # -noreset: a server resets when its last client goes, and an app started again at
            # that moment (a quit or a kill, then a start) finds no display to connect to.
            # -ardelay: on a loaded machine a typed key can stay down longer than the usual repeat
            # delay, and the server would type it twice.
            # -fbdir: the server keeps its screen in a file in X's window-dump format, which a
            # look at the screen reads instead of starting `xwd` (and the server answering it)
            # thousands of times a run; in memory (/dev/shm) where there is one, not on disk.
            # -nocursor: the server draws its pointer into that screen (`xwd` leaves it out), and
            # a pointer resting on a word breaks it for OCR.
            self.framebuffer_dir = tempfile.mkdtemp(prefix="vantery-xvfb-", dir=_memory_folder())
            self.screen, self._header = None, None
            self.proc = subprocess.Popen(
                ["Xvfb", self.name, "-screen", "0", "%dx%dx24" % SIZE, "-nolisten", "tcp", "-noreset",
                 "-ardelay", "30000", "-fbdir", self.framebuffer_dir, "-nocursor"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.answers() and self.owns(number):
                self.open_screen()
                return
            self.stop()
        raise AssertionError("no X display could be started")

    def owns(self, number):
        try:
            with open("/tmp/.X%d-lock" % number) as f:
                return int(f.read().strip()) == self.proc.pid and self.proc.poll() is None
        except (OSError, ValueError):
            return False

    def answers(self):
        # Only a cap: a live server on a loaded machine can take a while to answer.
        end = time.time() + 90
        while time.time() < end and self.proc.poll() is None:
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return True
            time.sleep(0.2)
        return False

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def open_screen(self):
        """Opens the server's screen file and lets go of its name: the file lives on while the
        server and this script hold it, and goes with them even when a run is killed."""
        path = os.path.join(self.framebuffer_dir, "Xvfb_screen0")
        self.screen = os.open(path, os.O_RDONLY)
        self.screen_size = os.fstat(self.screen).st_size
        self._header = os.pread(self.screen, xwd_pixels_start(os.pread(self.screen, 100, 0)), 0)
        shutil.rmtree(self.framebuffer_dir, ignore_errors=True)

    def xwd(self):
        """The screen's dump in X's window-dump format: the server's screen file read twice in a
        row, kept when both reads agree (no drawing ran through them). While the screen changes
        too fast for that, `xwd` of the root window, which the server answers between two
        requests, in the file's own header so that dumps of one screen compare equal."""
        for attempt in range(3):
            first = os.pread(self.screen, self.screen_size, 0)
            if len(first) == self.screen_size and first == os.pread(self.screen, self.screen_size, 0):
                return first
        return self.xwd_of_root()

    def xwd_of_root(self):
        """`xwd` of the root window. A dump taken while a window is being mapped or resized can
        fail with an X error: it is taken again, a few times, before that counts."""
        for attempt in range(5):
            done = subprocess.run(["xwd", "-root", "-silent"], env=self.env(), capture_output=True)
            if done.returncode == 0 and done.stdout:
                return self._header + done.stdout[xwd_pixels_start(done.stdout):]
            time.sleep(0.2)
        raise subprocess.CalledProcessError(done.returncode, done.args, done.stdout, done.stderr)

    def run(self, *args):
        subprocess.run(list(args), env=self.env(), check=True)

    def shot(self, path):
        """Writes the screen to `path`; the dump written."""
        dump = self.xwd()
        write_picture(dump, path)
        return dump

    def settled(self):
        """Whether two screenshots taken one after the other are the same (no animation runs),
        but for a text caret: it blinks every half second, and on a loaded machine the two
        dumps lie more than that apart, so that a screen with a focused field never settled."""
        first = self.xwd()
        time.sleep(0.3)
        second = self.xwd()
        return first == second or only_a_caret_between(first, second)

    def pixel(self, x, y):
        """The colour at (x, y) as "rrggbb", read from the screen file: one pixel, not a dump."""
        return xwd_pixel(self._header, x, y, lambda at, count: os.pread(self.screen, count, at))

    def text(self, path, box):
        """The words read (OCR) in `box` (x, y, width, height) of the screenshot at `path`."""
        x, y, w, h = box
        # Enlarged and in grey, small interface text reads reliably.
        return read_edited(path, ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "Gray",
                                  "-resize", "300%"], ["--psm", "6"])

    def stop(self):
        # The server can miss a SIGTERM that comes as it goes to sleep: it ends only when its next
        # timer wakes it, minutes later. It is told again until it has ended.
        for attempt in range(15):
            self.proc.terminate()
            try:
                self.proc.wait(timeout=2)
                break
            except subprocess.TimeoutExpired:
                pass
        else:
            self.proc.kill()
            self.proc.wait()
        if self.screen is not None:
            os.close(self.screen)
            self.screen = None
        shutil.rmtree(self.framebuffer_dir, ignore_errors=True)


def focused_window(display):
    """The window that has the X input focus (where typed keys go), or None."""
    done = subprocess.run(["xdotool", "getwindowfocus"], env=display.env(), capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else None


def app_windows(display):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vantery"], env=display.env(),
                          capture_output=True, text=True)
    return set(done.stdout.split())


def ready_to_type(display, windows=None):
    """Whether what is typed now reaches the app: one of its windows (of `windows`, when given)
    has the input focus and the screen has stopped changing. A window takes the focus only once
    it is mapped and painted, and keys sent before that go elsewhere."""
    focus = focused_window(display)
    return focus is not None and focus in (app_windows(display) if windows is None else windows) and \
        display.settled()


def click_into(display, point, what, timeout=PATIENCE):
    """Clicks the field at `point` of a screen that stopped changing until the app has taken the
    click: without a window manager the input focus comes to the app's window with the click it
    handles, and keys typed before that reach nothing."""
    wait_for(lambda: readable_check(display.settled), timeout, what + " (a settled screen)")

    def click():
        display.run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1")

    click()  # once even when the window has the focus already (a second sign-in)
    retrying(click, lambda: focused_window(display) in app_windows(display), what, timeout)


def readable_check(check):
    # A screen dump fails now and then while a window is being mapped: not yet.
    try:
        return check()
    except subprocess.CalledProcessError:
        return False


def changed_and_settled(display, before, timeout=20):
    """Waits until the screen differs from the dump `before` and then stops changing: a click's
    page has been drawn. False when nothing changed in `timeout` s (a page already shown)."""
    try:
        wait_for(lambda: readable_check(lambda: display.xwd() != before and display.settled()), timeout,
                 "the screen to change")
        return True
    except AssertionError:
        return False


def click_sign_out(display):
    """From the settings: the "Account & security" page in the sidebar, then its sign-out row.
    The callers click again while the sign-in screen does not show."""
    before = display.xwd()
    display.run("xdotool", "mousemove", str(SETTINGS_ACCOUNT[0]), str(SETTINGS_ACCOUNT[1]), "click", "1")
    changed_and_settled(display, before)
    display.run("xdotool", "mousemove", str(SIGN_OUT_ROW[0]), str(SIGN_OUT_ROW[1]), "click", "1")
    try:
        wait_for(lambda: readable_check(lambda: login_screen_shown(display)), 20, "the sign-in screen")
    except AssertionError:
        pass


def brightness(colour):
    """The brightest channel of "rrggbb"."""
    return max(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def login_screen_shown(display):
    # The filled "Sign in" button sits in the sign-in card, across it (either side of its label);
    # the shell has a light background there. A banner of more lines above it (what a session's
    # end could not keep) moves it down: its row is looked for a little lower too.
    for y in (523, 537, 551, 565, 579):
        if all(0x30 < brightness(display.pixel(SIZE[0] // 2 + dx, y)) < 0xC0  # an empty (black) screen is not it
               for dx in (-140, -80, 80, 140)):
            return True
    return False


def shell_shown(display):
    # The navigation rail is dark in the shell; the sign-in screen is light there. An empty
    # screen is black: an app started again shows nothing for a while on a busy machine, and
    # keys sent to it then are lost.
    return 0 < brightness(display.pixel(20, 600)) < 0x60 and not login_screen_shown(display)


def assert_named_and_kept(trace, who="the"):
    """No control a person could reach read to a reader with no name, and no field held typed text
    that nothing keeps through an exit: the app's trace writes each one it found ("<ms> unnamed
    {…}", "<ms> unkept {…}"), on every screen it showed and just before its exit kept the text."""
    found = {"unnamed": [], "unkept": []}
    with open(trace, errors="replace") as f:
        for line in f:
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in found:
                found[parts[1]].append(parts[2].strip())
    problems = []
    if found["unnamed"]:
        problems.append("%d controls a reader hears with no name:\n%s" % (len(found["unnamed"]), "\n".join(found["unnamed"])))
    if found["unkept"]:
        problems.append("%d fields whose typed text nothing keeps through an exit:\n%s"
                        % (len(found["unkept"]), "\n".join(found["unkept"])))
    assert not problems, "%s app showed %s" % (who, "\nand ".join(problems))


def run_once():
    vantery, server_bin, seed, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-e2e-")
    server = subprocess.Popen([server_bin, seed], stdout=subprocess.PIPE, text=True)
    display = Display()
    app = None
    try:
        ready = json.loads(server.stdout.readline())
        anon_key = json.load(open(seed))["anon_key"]
        # A private runtime folder: the single-instance socket lives there, and another run
        # side by side must not take this run's starts over.
        os.mkdir(home + "/runtime", 0o700)
        env = dict(display.env(), HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime", VANTERY_BACKEND_URL=ready["url"],
                   QT_QPA_PLATFORM="xcb", VANTERY_TIMELINE_TRACE=home + "/trace.log",
                   VANTERY_BACKEND_ANON_KEY=anon_key)
        user_data = os.path.join(home, "data", "vantery", "localdata", USER_ID)
        org_db = os.path.join(user_data, ORG_ID + ".db")
        # Both runs share one session bus and keyring, as two starts on one desktop do.
        script = os.path.join(home, "two_runs.sh")
        with open(script, "w") as f:
            f.write('"$1" & echo $! > "$2/first.pid"; wait\n"$1" & echo $! > "$2/second.pid"; wait\n')
        keyring = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                               "with-test-keyring.sh")
        log = open(os.path.join(out, "e2e_app.log"), "w")
        app = subprocess.Popen([keyring, "bash", script, vantery, home], env=env, stdout=log, stderr=log,
                               start_new_session=True)

        def pid(name):
            path = os.path.join(home, name)
            return int(open(path).read()) if os.path.exists(path) and open(path).read().strip() else None

        wait_for(lambda: pid("first.pid"), what="the first start")
        wait_for(lambda: login_screen_shown(display), what="the sign-in screen")
        wait_for(display.settled, what="the sign-in screen to settle")
        display.shot(os.path.join(out, "e2e_1_login.png"))

        click_into(display, (SIZE[0] // 2, 401), "the sign-in form to take the click")
        display.run("xdotool", "type", "--delay", "15", USER)
        display.run("xdotool", "mousemove", str(SIZE[0] // 2), "467", "click", "1")
        display.run("xdotool", "type", "--delay", "15", PASSWORD)
        display.run("xdotool", "key", "Return")
        wait_for(lambda: os.path.exists(org_db), what="the organisation's local copy")
        wait_for(lambda: shell_shown(display), what="the organisation's shell")
        wait_for(display.settled, what="the shell to settle")
        display.shot(os.path.join(out, "e2e_2_signed_in.png"))

        # The account menu names the organisation the shell shows.
        display.run("xdotool", "mousemove", str(ACCOUNT_PILL[0]), str(ACCOUNT_PILL[1]), "click", "1")
        menu_shot = os.path.join(out, "e2e_2b_account_menu.png")
        menu_text = [""]

        def menu_names_org():
            display.shot(menu_shot)
            menu_text[0] = display.text(menu_shot, (0, 48, 480, 320))
            return ORG_NAME in menu_text[0]

        try:
            wait_for(menu_names_org, what="the account menu naming the organisation")
        except AssertionError:
            raise AssertionError("the account menu does not name the organisation: %r" % menu_text[0])
        display.run("xdotool", "key", "Escape")

        os.kill(pid("first.pid"), 15)
        wait_for(lambda: pid("second.pid"), what="the restart")
        # A slow machine shows nothing for a while: wait for the shell itself and for the screen
        # to settle, then make sure the sign-in screen did not follow it.
        wait_for(lambda: shell_shown(display), what="the shell after the restart")
        wait_for(display.settled, what="the shell to settle after the restart")
        assert not login_screen_shown(display), "the restart lost the session"
        display.shot(os.path.join(out, "e2e_3_restarted.png"))

        # Sign-out from the account settings: into the shell, Control+comma, the sign-out row.
        display.run("xdotool", "mousemove", "600", "300", "click", "1")
        display.run("xdotool", "key", "ctrl+comma")
        wait_for(display.settled, what="the settings to settle")
        display.shot(os.path.join(out, "e2e_4_settings.png"))

        def sign_out_clicked():
            # Clicked again until it takes: the settings page may still be on its way.
            if login_screen_shown(display):
                return True
            click_sign_out(display)
            return login_screen_shown(display)

        wait_for(sign_out_clicked, what="the sign-in screen after sign-out")
        wait_for(lambda: not os.path.exists(user_data), what="the wipe of the local data")
        display.shot(os.path.join(out, "e2e_5_signed_out.png"))

        os.kill(pid("second.pid"), 15)
        app.wait(timeout=PATIENCE)
        assert_named_and_kept(home + "/trace.log")
        print("signed in, the shell names the organisation, restarted signed in, signed out with the local data wiped")
        return 0
    except Exception:
        display.shot(os.path.join(out, "e2e_failed.png"))
        print("sign-in button pixel:", display.pixel(SIZE[0] // 2 - 140, 523))
        raise
    finally:
        # A failed run must not leave the app behind: a running instance would take over the
        # next start.
        if app is not None and app.poll() is None:
            try:
                os.killpg(app.pid, signal.SIGTERM)
                app.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(app.pid, signal.SIGKILL)
        display.stop()
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    # Driving a real window with synthetic input can lose a click when every core is busy; one
    # fresh second run (new server, display and home) tells that apart from a real fault.
    try:
        return run_once()
    except Exception:
        traceback.print_exc()
        print("first run failed; running the whole scenario once more")
        return run_once()


if __name__ == "__main__":
    sys.exit(main())
