"""A small disk of the app's own for the full-disk journeys: a tmpfs of a few MB mounted for the
run (root only) that holds the app's data folder: its databases and the counts of what could not
be stored meet the full disk. The configuration folder joins it only where a journey asks: the
desktop's own settings there (the screen reader's switch among them) are the test's."""

import json
import os
import shutil
import subprocess
import tempfile

from conversation_e2e import App

SIZE_MB = 24


class SmallDiskApp(App):
    """An app whose data lives on a filesystem of SIZE_MB of its own; `left_kb`: filled before
    its first start, leaving that much room; `config_too`: its configuration (the preferences
    file) there as well."""

    left_kb = None
    config_too = False

    def launch(self):
        disk = self.home + "/disk"
        self.filler = os.path.join(disk, "filler")
        if not os.path.ismount(disk):
            os.makedirs(disk, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0700" % SIZE_MB, "tmpfs", disk], check=True)
            os.makedirs(os.path.join(disk, "data"), 0o700, exist_ok=True)
            self.env = dict(self.env, XDG_DATA_HOME=disk + "/data")
            if self.config_too:
                os.makedirs(os.path.join(disk, "config"), 0o700, exist_ok=True)
                self.env["XDG_CONFIG_HOME"] = disk + "/config"
            if self.left_kb is not None:
                self.fill()
                os.truncate(self.filler, max(0, os.path.getsize(self.filler) - self.left_kb * 1024))
        super().launch()

    def preferences(self):
        """What the preferences file holds now (with `config_too`)."""
        try:
            with open(os.path.join(self.home, "disk", "config", "vantery", "preferences.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def fill(self):
        """Fills the small disk to its last block."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            for size in (65536, 512):
                block = b"\0" * size
                try:
                    while os.write(fd, block) > 0:
                        pass
                except OSError:
                    pass
        finally:
            os.close(fd)

    def free(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)

    def unmount(self):
        disk = self.home + "/disk"
        if os.path.ismount(disk):
            subprocess.run(["umount", "-l", disk], check=False)


def can_mount():
    if os.geteuid() != 0:
        return False
    probe = tempfile.mkdtemp(prefix="vantery-mount-probe-")
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe], capture_output=True)
        if done.returncode != 0:
            return False
        subprocess.run(["umount", probe], check=False)
        return True
    finally:
        os.rmdir(probe)


def end_run(apps, backend, small, home):
    """Stops the apps and the stand-in, then lets go of the small disk of `small`."""
    try:
        for app in apps:
            app.stop()
        backend.stop()
    finally:
        if small is not None:
            small.unmount()
        shutil.rmtree(home, ignore_errors=True)
