#!/usr/bin/env python3
"""A terminal client of the local demo's agent service, as an outside coding agent runs it:

    scripts/local/agent_cli.py connect --project ENG [--label NAME] [--url URL --anon-key KEY]

It asks the stand-in for a connect code, prints the code and its link, and waits until a member
approves it in the app (Settings -> Agents -> "Connect a session"), denies it or it expires. Once
approved, the session is online: the stand-in's scripted client answers what the member asks of
it. Without --url it finds the running demo stand-in of scripts/run.sh. The device code, which
alone collects the session, is never printed.
"""

import argparse
import json
import os
import socket
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def demo_backend():
    build = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
    server = os.path.join(build, "local-demo", "server.json")
    with open(server, encoding="utf-8") as f:
        url = json.loads(f.readline())["url"]
    with open(os.path.join(HERE, "demo_world.json"), encoding="utf-8") as f:
        key = json.load(f)["anon_key"]
    return url, key


def call(url, key, body):
    request = urllib.request.Request(url.rstrip("/") + "/functions/v1/agent-connect", data=json.dumps(body).encode(),
                                     headers={"apikey": key, "Authorization": "Bearer " + key,
                                              "Content-Type": "application/json"}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read() or b"null")
    except urllib.error.HTTPError as e:
        error = json.loads(e.read() or b"{}").get("error", {})
        raise SystemExit("agent_cli: refused (%s)" % error.get("code", e.code))


def connect(args):
    url, key = (args.url, args.anon_key) if args.url else demo_backend()
    started = call(url, key, {"action": "start", "project_keys": args.project, "label": args.label,
                              "machine": socket.gethostname(), "client": "Claude Code",
                              "client_version": "0.14.2", "capabilities": ["linux", "python"]})
    print("Code: %s" % started["user_code"])
    print("Open %s, or type the code in Settings -> Agents -> Connect a session." % started["verification_uri"])
    sys.stdout.flush()
    deadline = time.monotonic() + started["expires_in"]
    while time.monotonic() < deadline:
        state = call(url, key, {"action": "poll", "device_code": started["device_code"]})
        if state["status"] == "approved":
            print("Connected as %s." % state.get("label", ""))
            return 0
        if state["status"] == "denied":
            print("Denied.")
            return 1
        time.sleep(max(1, started.get("interval", 1)))
    print("The code expired.")
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("connect", help="ask for a connect code and wait for its approval")
    c.add_argument("--project", action="append", required=True, help="a project key (repeatable)")
    c.add_argument("--label", default="terminal", help="the session name it proposes")
    c.add_argument("--url", help="the backend's address (default: the running local demo)")
    c.add_argument("--anon-key", help="the backend's anonymous key (with --url)")
    args = parser.parse_args()
    return connect(args)


if __name__ == "__main__":
    sys.exit(main())
