#!/usr/bin/env python3
"""The standalone stand-in under a desktop session's descriptor limit (soft and hard 1,024, as
`ulimit -n 1024` sets): 2,000 idle connections from one address are held or refused, never the
end of the process, and a request from another address is answered while they are held.

    descriptor_limit_test.py STAND_IN_SERVER SEED_JSON
"""

import json
import resource
import socket
import subprocess
import sys
import time

LIMIT = 1024
IDLE = 2000
ANOTHER = "127.0.0.2"


def limited():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def answer(port, anon, source=None, timeout=10.0):
    """The status of one plain read, or 0 when none came."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        if source:
            s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET /rest/v1/orgs?select=id HTTP/1.1\r\nHost: x\r\napikey: %s\r\nConnection: close\r\n\r\n"
                   % anon).encode())
        got = b""
        while b"\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        return int(got.split(b" ")[1]) if got.startswith(b"HTTP/") else 0
    except OSError:
        return 0
    finally:
        s.close()


_ENDED = set()


def ended(s):
    """Whether the server closed `s` (remembered once seen)."""
    if s.fileno() in _ENDED:
        return True
    try:
        s.setblocking(False)
        gone = s.recv(1) == b""
    except BlockingIOError:
        gone = False
    except OSError:
        gone = True
    if gone:
        _ENDED.add(s.fileno())
    return gone


def main():
    server_bin, seed = sys.argv[1], sys.argv[2]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < IDLE + 64:
        print("skipped: this process may hold only %d descriptors" % hard)
        return 0
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard if hard != resource.RLIM_INFINITY else IDLE * 2, hard))
    proc = subprocess.Popen([server_bin, seed], stdout=subprocess.PIPE, text=True, preexec_fn=limited)
    ready = json.loads(proc.stdout.readline())
    port, anon = ready["port"], ready["anon_key"]
    held, failed = [], 0
    try:
        assert answer(port, anon) == 200, "the stand-in answers before the load"
        for _ in range(IDLE):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(5)
            try:
                s.connect(("127.0.0.1", port))
                held.append(s)
            except OSError:
                failed += 1
                s.close()
        # Past its bounds the server refuses a connection (takes it and closes it), never leaves it
        # waiting: each was made, and those it did not keep are closed.
        deadline = time.monotonic() + 30
        closed = 0
        while time.monotonic() < deadline:
            closed = sum(1 for s in held if ended(s))
            if closed > 0 and proc.poll() is None:
                break
            time.sleep(0.5)
        print("figure: %d refused by the server" % closed)
        assert failed == 0, "%d connections were left waiting, neither taken nor refused" % failed
        assert closed > 0, "none of %d connections from one address was refused" % IDLE
        # Another address is answered while they are held, at once: a server out of descriptors
        # spins on the connections it cannot take and answers nobody.
        started = time.monotonic()
        status = answer(port, anon, ANOTHER, timeout=10)
        took = time.monotonic() - started
        print("figure: %d idle connections from one address (%d not made); another address's read: %d in %.2f s"
              % (len(held), failed, status, took))
        assert proc.poll() is None, "the stand-in ended under %d idle connections" % IDLE
        assert status == 200, "another address's read was not answered while they were held"
    finally:
        for s in held:
            s.close()
    try:
        status = answer(port, anon, timeout=10)
        assert proc.poll() is None, "the stand-in ended once the connections closed"
        assert status == 200, "the first address is answered again once its connections closed"
        print("descriptor limit test passed")
        return 0
    finally:
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
