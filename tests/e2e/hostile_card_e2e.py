#!/usr/bin/env python3
"""A card another member writes is drawn as its text, never as HTML: the real `vantery` (Ada)
against the standalone stand-in with the demo world. A member's message carries no card of his own
(cards come from the service's procedures and apps), so Ben's cards are rows as another client or
an older service left them, written through the stand-in's service path; the rest Ben does through
its REST API as any client could.

1. Ada's app shows #mobile. Ben posts a message whose card holds a markdown picture of a file on
   Ada's disk, inline HTML with a style (huge red text), a style sheet and a right-to-left
   override in its title and its text.
2. Ada's card shows the texts as typed: the HTML and the style sheet are text, no picture is
   loaded, nothing is styled, and the override does not turn "gnp.exe" into "exe.png". A screen
   reader reads the same texts over AT-SPI: the card is a container inside its list item, with
   its title and its text as its own nodes.
3. Ben posts a card with two buttons: over AT-SPI they are the card's own push buttons, and Deny
   pressed through AT-SPI is Ada's answer at the stand-in.
4. Ben reacts to it: the reaction chip is a button of the message over AT-SPI, named by the emoji
   and who reacted, and pressed through its action it is Ada's reaction at the stand-in.
5. Ben renames himself to a name with a right-to-left override and markup: Ada's chip and
   #mobile's member list (opened from the header) read the name as typed, no override left, and
   so do the title of her direct conversation with him and its row in her list.

What the window shows comes from the app's timeline trace (the card view's keyed texts) and
AT-SPI; the screen goes to OUT_DIR.

    hostile_card_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from avatar_e2e import share_of_colour  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from hostile_rows_e2e import message, raw_row  # noqa: E402
from projects_e2e import Keys, open_channel  # noqa: E402
from sign_in_e2e import click_until, retrying, wait_for  # noqa: E402
from work_actions_e2e import ADA, BEN, PATIENCE  # noqa: E402
from work_item_e2e import DMS_RAIL  # noqa: E402

ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
MOBILE = "cccccccc-cccc-4ccc-8ccc-000000000005"
STYLED = '<span style="font-size:60px;color:red">HUGE</span>'
SHEET = "<style>*{color:red;font-size:40px}</style>"
TITLE = "Invoice \u202egnp.exe\u202c"
THUMBS = "\U0001F44D"
RENAMED = "Ben \u202e<b>gnp.exe</b>"
TYPED = "Ben <b>gnp.exe</b>"


def text_with(picture):
    return "See ![logo](file://%s) %s %s then open \u202egnp.exe\u202c" % (picture, STYLED, SHEET)


def red_png(path, size=64):
    """A red square on Ada's disk: a card that could load a local picture would show it."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * size for _ in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def plain(text):
    """A traced text without the isolation marks around others' text."""
    return text.replace("\u2068", "").replace("\u2069", "")


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-hostile-card-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "hostile_card"
    try:
        def prepare(app):
            app.keys = Keys(app)
        ada, = chat.start_apps(apps, (("ada", ADA),), vantery, backend.url, out, home, prepare)
        open_channel(ada, "mobile")
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle at Ada's")

        # 1. Ben's card, written with plain HTTP.
        mid = str(uuid.uuid4())
        picture = os.path.join(home, "red.png")
        red_png(picture)
        card = {"v": 1, "header": {"title": TITLE}, "body": [{"type": "text", "text": text_with(picture)}]}
        raw_row(backend, "messages", message(mid, MOBILE, "An invoice", card=card, sender_id=BEN[2]))

        # 2. Drawn as typed at Ada's.
        def texts():
            return (ada.trace.card("main", mid) or {}).get("widgets", {})
        wait_for(lambda: "card-text-0" in texts() and texts()["card-text-0"]["rect"][3] > 0, PATIENCE,
                 "Ben's card in Ada's #mobile")
        shown = plain(texts()["card-text-0"]["text"])
        assert STYLED in shown and SHEET in shown, shown
        assert "gnp.exe" in shown and "exe.png" not in shown, shown
        title = plain(texts()["card-title"]["text"])
        assert title == "Invoice gnp.exe", repr(title)
        # A 60 px style would make the text taller than a few lines of body text.
        assert texts()["card-text-0"]["rect"][3] < 120, texts()["card-text-0"]
        wait_for(readable(ada.display.settled), PATIENCE, "the card to settle")
        shot = ada.shot("1_html_card")
        # Neither the red picture from her disk nor the red style is drawn in the card's text.
        box = texts()["card-text-0"]["rect"]
        red = share_of_colour(shot, "#ff0000", tuple(box))
        assert red < 0.002, "red in the card's text: %.4f of %r" % (red, box)

        probe = AtspiProbe(ada)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on at Ada's"
        read = [None]

        def reads():
            read[0] = probe.run("tree", "Invoice")
            return any(STYLED in (n["name"] or "") for n in read[0].get("nodes", []))
        wait_for(reads, PATIENCE, "the card's text over AT-SPI")
        names = [plain(n["name"] or "") for n in read[0]["nodes"]]
        print("AT-SPI reads the card: %r" % names)
        body = [n for n in names if STYLED in n][0]
        assert SHEET in body and "gnp.exe" in body and "\u202e" not in body, body
        assert "Invoice gnp.exe" in names, names

        # 3. A card with buttons: a screen reader reaches them inside the card's container and
        #    presses Deny through AT-SPI; the stand-in holds Ada's answer.
        asked = str(uuid.uuid4())
        buttons = {"v": 1, "header": {"title": "Ship the release?"},
                   "actions": [{"type": "button", "id": "ship", "label": "Ship it", "style": "primary"},
                               {"type": "button", "id": "deny", "label": "Deny", "style": "danger"}]}
        raw_row(backend, "messages", message(asked, MOBILE, "Ship the release?", card=buttons, sender_id=BEN[2]))
        card = [None]

        def buttons_read():
            card[0] = probe.run("tree", "Ship the release?")
            return any(n["name"] == "Deny" and n["role"] == "push button" for n in card[0].get("nodes", []))
        wait_for(buttons_read, PATIENCE, "the card's buttons over AT-SPI")
        print("AT-SPI reads the button card: %r" % [(n["name"], n["role"]) for n in card[0]["nodes"] if n["name"]])
        assert [n["name"] for n in card[0]["nodes"] if n["role"] == "push button"][:2] == ["Ship it", "Deny"], card[0]
        assert probe.run("press", "Deny", "push button", "Ship the release?").get("pressed"), "Deny not pressed"
        backend.sign_in(ADA)

        def answered():
            rows = backend.call("/rest/v1/card_responses?select=answer,user_id&message_id=eq." + asked) or []
            return [r for r in rows if r.get("user_id") == ADA[2] and (r.get("answer") or {}).get("action") == "deny"]
        wait_for(answered, PATIENCE, "Ada's Deny at the stand-in")
        ada.shot("2_denied_over_atspi")

        # 4. Ben reacts to his card: over AT-SPI the chip is a button of its message, named by the
        #    emoji and who reacted; pressed through its action it is Ada's reaction too.
        status, answer = backend.attempt(BEN, "POST", "/rest/v1/reactions", {"message_id": asked, "emoji": THUMBS})
        assert status == 201, (status, answer)

        def chips():
            return [n for n in probe.run("showing") if (n["name"] or "").endswith(" reacted with " + THUMBS)]
        wait_for(lambda: len(chips()) == 1, PATIENCE, "Ben's reaction chip over AT-SPI")
        chip = chips()[0]
        print("AT-SPI reads the reaction chip: %r" % chip)
        assert chip["name"].startswith("Ben") and " and " not in chip["name"], chip
        assert chip["role"] in ("push button", "toggle button") and chip["actions"], chip

        def reacted():
            rows = backend.call("/rest/v1/reactions?select=user_id,emoji&message_id=eq." + asked) or []
            return [r for r in rows if r.get("user_id") == ADA[2] and r.get("emoji") == THUMBS]
        assert probe.run("press", chip["name"]).get("pressed"), "the chip not pressed"
        wait_for(reacted, PATIENCE, "Ada's reaction at the stand-in")
        wait_for(lambda: [c for c in chips() if " and " in c["name"]], PATIENCE, "the chip naming both over AT-SPI")

        # 5. Ben renames himself to a name with a right-to-left override and markup: Ada's chip
        #    and #mobile's member list read it as typed, the override gone and the markup text.
        status, answer = backend.attempt(BEN, "PATCH", "/rest/v1/profiles?id=eq." + BEN[2], {"display_name": RENAMED})
        assert status in (200, 204), (status, answer)
        wait_for(lambda: [c for c in chips() if c["name"].startswith(TYPED + " and ")], PATIENCE,
                 "the chip with Ben's new name over AT-SPI")
        members = [n for n in probe.run("showing") if (n["name"] or "").startswith("Show members (")]
        assert members, "no members button in #mobile's header"
        assert probe.run("press", members[0]["name"]).get("pressed"), "the members button not pressed"

        def listed():
            return [n for n in probe.run("showing") if n["name"] == TYPED]
        wait_for(listed, PATIENCE, "Ben's new name in #mobile's member list over AT-SPI")
        names = [n["name"] for n in probe.run("showing")]
        assert not [n for n in names if "\u202e" in (n or "")], names
        wait_for(readable(ada.display.settled), PATIENCE, "the member list to settle")
        ada.shot("3_renamed")

        # 6. Her direct conversation with Ben: the header's title is his name as typed.
        spot = {}

        def dm_listed():
            spot["at"] = ada.word_at("ben", (0, 40, 520, 1000))
            return spot["at"] is not None
        click_until(ada, DMS_RAIL, ada.running(dm_listed), "the conversation with Ben in Ada's list", PATIENCE)

        def titled():
            return [n for n in probe.run("showing") if n["name"] == TYPED and n["role"] == "push button"]
        # A click on the row while the list is still being built can be lost; another opens the
        # same conversation.
        retrying(lambda: ada.click(*spot["at"]), titled, "Ben's new name as the conversation's title over AT-SPI",
                 PATIENCE)
        rows = [n for n in probe.run("showing") if n["role"] == "list item" and TYPED in (n["name"] or "")]
        assert rows, "Ben's new name not read as typed in the list of direct conversations"
        wait_for(readable(ada.display.settled), PATIENCE, "the conversation to settle")
        ada.shot("4_direct_header")
        print("an HTML card drawn and read as its text (no picture, no style, no override); a card's Deny "
              "and a reaction chip pressed over AT-SPI; a renamed member read as typed")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        projects.keep_traces(apps, out, "hostile_card")
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
