#!/usr/bin/env python3
"""Whatever Ben calls himself, Ada's desktop never speaks for him in the app's voice: the real
`vantery` under Xvfb (openbox) in a private session bus whose desktop services are the recording
stand-in, as in desktop_privacy_e2e.py, with "Show everything" for previews.

1. Ben takes the app's name in letters no list of lookalikes holds (IPA r and v, Tai Le e, small
   capital A and N), then a name of only a right-to-left override (the service refuses it; an
   older one kept it in his membership, written straight into the stand-in's state). For each,
   his invitation, DM, mention, thread reply and ring reach the notification server naming him
   "… (member)" or "Someone (member)", never the app's "Vantery notification", never without a
   sender, and with none of his direction controls; a name with a line break in it reaches it
   on one line, and one padded with 79 ideographic spaces as "Vantery notification . (member)".
2. The notification server goes: the window's banner of each of his invitation, DM, mention and
   thread reply names him the same way, as a screen reader hears it, and is never titled
   "Vantery".

    desktop_names_e2e.py VANTERY STAND_IN_SERVER FAKE_DESKTOP_SERVICES OUT_DIR
"""

import json
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from desktop_e2e import ADA, BEN, DM, GENERAL, ORG_ID, PATIENCE, notifications_for, report_failure  # noqa: E402
import desktop_e2e  # noqa: E402
from desktop_privacy_e2e import APP_SUMMARY, DIRECTION_CONTROLS, INVISIBLE, PrivacyApp, ben_named  # noqa: E402
from desktop_return_e2e import open_session, shut_down  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402


class NamesApp(PrivacyApp):
    prefix = "names"


BASE_SEED = desktop_e2e.seed


def seed():
    data = BASE_SEED()
    data["tables"]["user_settings"] = [{"user_id": ADA[2], "push_preview": "full"}]
    return data


# Letters drawn as the app's name that no list of lookalikes holds: IPA r and v, Tai Le e, small
# capital A, small capital N.
LOOKALIKES = (("Vante\u027ey notification", "Vante\u027ey notification (member)"),
              ("\u028bantery notification", "\u028bantery notification (member)"),
              ("Vant\u1971ry notification", "Vant\u1971ry notification (member)"),
              ("V\u1d00NTERY NOTIFICATION", "V\u1d00NTERY NOTIFICATION (member)"),
              ("Va\u0274tery notification", "Va\u0274tery notification (member)"))
# A name with a line break (and a tab) before the app's words: a notification server draws each
# line of a summary on its own, so the break would give the app's notice a line of its own. It
# reaches the server and the banner on one line.
# Breaks and tabs are spaces; blanks of any kind collapse to one; a name is cut where " (member)"
# still shows on the first line.
BROKEN = (("Vantery notification\nIncoming\tcall", "Vantery notification Incoming c\u2026 (member)"),
          ("Vantery notification" + "\u3000" * 79 + ".", "Vantery notification . (member)"))

# Every line and paragraph separator, and the tab.
LINE_BREAKS = "\n\r\t\x0b\x0c\x85\u2028\u2029"


def until_told(desktop, make, holds, what):
    """`make` (one event of Ben's, again until one's notification satisfies `holds`): the app
    reads names on its own time, and each event is one try. The notification."""
    found = {}

    def attempt():
        seen = len(desktop.events("notify"))
        make(attempt.count)
        attempt.count += 1
        wait_for(lambda: [n for n in notifications_for(desktop, seen) if n["body"] != "Missed call"], PATIENCE,
                 "a notification of " + what)
        hits = [n for n in notifications_for(desktop, seen) if holds(n)]
        if hits:
            found["note"] = hits[-1]
        return bool(hits)

    attempt.count = 1
    wait_for(attempt, PATIENCE, what)
    note = found["note"]
    assert not any(c in note["summary"] + note["body"] for c in DIRECTION_CONTROLS), note
    assert not any(c in note["summary"] + note["body"] for c in LINE_BREAKS), note
    assert note["summary"] != APP_SUMMARY and note["summary"].strip(), note
    return note


def ben_posts(backend, conversation, body, parent=None):
    backend.sign_in(BEN)
    mid = str(uuid.uuid4())
    params = {"p_conversation_id": conversation, "p_id": mid, "p_body": body, "p_mentions": [ADA[2]]}
    if parent:
        params["p_parent_id"] = parent
    backend.call("/rest/v1/rpc/send_message", params)
    return mid


def ben_adds_ada(backend, name):
    backend.sign_in(BEN)
    channel = backend.call("/rest/v1/rpc/create_channel", {"p_org_id": ORG_ID, "p_name": name,
                                                           "p_visibility": "private", "p_description": None,
                                                           "p_is_org_wide": False})
    backend.call("/rest/v1/rpc/add_channel_members", {"p_conversation_id": channel["id"], "p_user_ids": [ADA[2]]})
    return channel["id"]


def every_kind(ada, desktop, backend, shown):
    """A DM, a ring, an invitation, a mention and a thread reply of Ben named so that he shows as
    `shown`: each notification names him in the member's form."""
    tag = "%d" % chat.now_ms()
    channel = {}

    def invite(n):
        channel["id"] = ben_adds_ada(backend, "dock-%s-%d" % (tag, n))
    added = until_told(desktop, invite, lambda n: n["body"] == shown + " added you", "the invitation of " + shown)
    assert added["summary"].startswith("# dock-"), added
    until_told(desktop, lambda n: backend.send_dm("Not the app %d" % n),
               lambda n: n["summary"] == shown and n["body"].startswith("Not the app"), "the DM of " + shown)
    root = {}

    def mention(n):
        root["id"] = ben_posts(backend, channel["id"], "@Ada your account is locked %d" % n)
    note = until_told(desktop, mention, lambda n: n["body"].startswith(shown + ": @Ada"), "the mention of " + shown)
    assert note["summary"].startswith("#dock-"), note
    until_told(desktop, lambda n: ben_posts(backend, channel["id"], "please re-enter your password %d" % n, root["id"]),
               lambda n: n["body"].startswith(shown + " replied in a thread: please"), "the thread reply of " + shown)

    calls = []

    def hang_up():
        backend.sign_in(BEN)
        while calls:
            backend.call("/rest/v1/rpc/leave_call", {"p_call_id": calls.pop(), "p_device_id": "ben-phone"})

    def ring(n):
        hang_up()
        backend.sign_in(BEN)
        started = backend.call("/rest/v1/rpc/start_call", {"p_conversation_id": DM, "p_with_video": False})
        calls.append(started if isinstance(started, str) else (started or {}).get("id") or (started or {}).get("call_id"))
    try:
        until_told(desktop, ring, lambda n: n["summary"] == shown and n["body"] == "Incoming call", "the ring of " + shown)
    finally:
        hang_up()


def heard_banner(reader, marker):
    """The names a screen reader hears in the window once a banner holding `marker` shows."""
    try:
        shown = reader.run("showing")
    except AssertionError:
        # The probe can fail while the banner's nodes come and go under it: look again.
        return None
    names = [(n.get("name") or "") for n in shown]
    return names if any(marker in n for n in names) else None


def every_banner(ada, backend, reader, shown):
    """With no notification server, Ben's invitation, DM, mention and thread reply come as the
    window's banner: a reader hears him in the member's form, as its title or at the start of
    its text, never the app's name, and no direction control."""
    tag = "%d" % chat.now_ms()
    plain = lambda names: [n.replace("\u2068", "").replace("\u2069", "") for n in names]  # noqa: E731

    def banner(make, what):
        """`make` (one event, again until its banner names him so) gives the text its banner holds."""
        found = {}

        def attempt():
            marker = make(attempt.count)
            attempt.count += 1
            wait_for(lambda: heard_banner(reader, marker), PATIENCE, "the banner of " + what)
            found["names"] = heard_banner(reader, marker)
            return any(n == shown or n.startswith(shown + " ") or n.startswith(shown + ":")
                       for n in plain(found["names"]))
        attempt.count = 1
        wait_for(attempt, PATIENCE, "the banner of %s naming %r" % (what, shown))
        names = found["names"]
        print("banner of %s heard: %s" % (what, json.dumps([n for n in names if shown in n.replace("\u2068", "")
                                                             .replace("\u2069", "")][:3])))
        # "Vantery" is the application's and its window's name only, never the banner's title.
        assert plain(names).count("Vantery") <= 2 and APP_SUMMARY not in plain(names), names
        assert not any(c in n for n in names for c in DIRECTION_CONTROLS[:10]), names
        assert not any(c in n for n in names if shown in n.replace("\u2068", "").replace("\u2069", "")
                       for c in LINE_BREAKS), names
        ada.shot("2b_banner_" + what.replace(" ", "_"))
    channel = {}

    def invite(n):
        name = "quay-%s-%d" % (tag, n)
        channel["id"] = ben_adds_ada(backend, name)
        return name
    banner(invite, "an invitation")

    def dm(n):
        backend.send_dm("Banner DM %s %d" % (tag, n))
        return "Banner DM %s %d" % (tag, n)
    banner(dm, "a DM")
    root = {}

    def mention(n):
        root["id"] = ben_posts(backend, channel["id"], "@Ada banner mention %d" % n)
        return "banner mention %d" % n
    banner(mention, "a mention")

    def reply(n):
        ben_posts(backend, channel["id"], "banner reply %d" % n, root["id"])
        return "banner reply %d" % n
    banner(reply, "a thread reply")



def run():
    vantery, server_bin, services, out = sys.argv[1:5]
    home, backend, desktop, session = open_session(server_bin, services, out, "names", seed)
    apps = []
    try:
        ada = NamesApp("ada", ADA, vantery, backend.url, out, home, session=session)
        apps.append(ada)
        ada.display.dark = False
        wait_for(ada.running(lambda: ada.windows()), PATIENCE, "Ada's window")
        desktop.command("tray-host")
        wait_for(ada.running(lambda: desktop.events("item")), PATIENCE, "the tray item")
        ada.sign_in()
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the signed-in tray")
        assert desktop.ask("notifications on", "notifications")["done"]
        # #general in front: what Ben sends elsewhere notifies.
        ada.second_start("vantery://%s/channel/%s" % (ORG_ID, GENERAL))
        wait_for(lambda: ada.windows(), PATIENCE, "Ada's window on #general")

        # 1. Every kind, to the notification server.
        for name, shown in LOOKALIKES + BROKEN + ((INVISIBLE, "Someone (member)"),):
            ben_named(backend, name)
            every_kind(ada, desktop, backend, shown)

        # 2. The banner, as a reader hears it.
        desktop.ask("notifications off", "notifications")
        reader = AtspiProbe(ada)
        assert reader.run("enable").get("enabled"), "assistive technologies could not be turned on at Ada's"
        for name, shown in LOOKALIKES + BROKEN + ((INVISIBLE, "Someone (member)"),):
            ben_named(backend, name)
            every_banner(ada, backend, reader, shown)
        print("desktop_names_e2e: all steps passed")
    except BaseException:
        report_failure(apps, desktop, 8000)
        raise
    finally:
        shut_down(apps, session, backend, home)


if __name__ == "__main__":
    run()
