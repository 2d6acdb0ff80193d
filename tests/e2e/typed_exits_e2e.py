#!/usr/bin/env python3
"""What was typed a moment ago survives every exit: the real `vantery` against the standalone
stand-in with the demo world (sessions of 30 s), one device, Ada signed in.

A table: each editor that takes text (rows of EDITORS) meets the exits that matter for it (rows
of EXITS it names), the exit pressed as soon as the typed text is on screen (before any autosave
could have run). Afterwards the text has reached the stand-in once as Ada's, or is back in its
editor, or the exit asked first (the sign-out's question, answered "stay" and asked again until
none is left), or named it by its kind (Ada removed from the organisation, last). An exit that ends
the app starts it again; the others sign Ada back in on the same app, or open the closed sheet again.

    typed_exits_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import pages_e2e as pages  # noqa: E402  (the web engine's test environment)
import projects_e2e as projects  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import EDIT_ENTRY, THREAD_ENTRY, App, Backend, now_ms, readable, shoot_failed  # noqa: E402
from disk_full_accounts_e2e import bodies  # noqa: E402
from feedback_e2e import FEEDBACK_TRACE, FeedbackKeys, control  # noqa: E402
from page_disk_full_accounts_e2e import the_page  # noqa: E402
from process_memory import app_pid  # noqa: E402
from pages_e2e import HANDBOOK, TRACE_NAME, Keys, centre, page_text, wait_key  # noqa: E402
from sign_in_e2e import login_screen_shown, retrying, shell_shown, wait_for  # noqa: E402
from unsent_kept_e2e import answer_dialog, end_sessions_of, sign_in_as, windows_named  # noqa: E402
from work_item_detail_e2e import key, keys, open_eng12, write  # noqa: E402
from work_item_e2e import ADA, BEN, ENG12, PAGES_RAIL  # noqa: E402

PATIENCE = 120
SESSION_SECS = 30
ASKED = ("change hasn't been sent", "changes haven't been sent", "hasn't been saved", "haven't been saved")
BUG_SHEET = "Report a bug"
POLL_SHEET = "New poll"
DESCRIPTION_DIALOG = "Edit description"
KILLED = "kill -9"
KILLED_CHANGED = "kill -9, name changed"
KILLED_KEY = "kill--9"
REMOVED = "removed from the organisation"


class AppKeys:
    """The app's pages trace, and its projects trace for the kinds the pages' one has none of.
    Lines before `floor` are not read: a session that ended took its screens with it."""

    def __init__(self, app):
        self.pages = Keys(app, TRACE_NAME)
        self.work = projects.Keys(app)
        self.floor = 0

    def lines(self, what):
        return [(ms, k) for ms, k in (self.pages.lines(what) or self.work.lines(what)) if ms >= self.floor]

    def latest(self, what, since_ms=0):
        since_ms = max(since_ms, self.floor)
        found = self.pages.latest(what, since_ms)
        return found if found is not None else self.work.latest(what, since_ms)

    def key(self, what, key, since_ms=0):
        return (self.latest(what, since_ms) or {}).get(key)


# ---- the editors ------------------------------------------------------------------------------

ALL_EXITS = ("sign out", "the service ends the session", "another account signs in", "Control+Q", "SIGTERM")


class PageEditor:
    """The team handbook's body, typed into at its end."""
    name = "page"
    exits = ALL_EXITS

    def type(self, app, text):
        pages.open_pages(app)
        since = now_ms()
        retrying(lambda: app.click(*centre(wait_key(app, "tree", "page-row-" + HANDBOOK))),
                 lambda: page_text(app, "page-title", since) == "Team handbook", "the handbook shown", PATIENCE)
        editor = pages.start_editing(app)
        app.click(*centre(editor))
        app.xdo("key", "ctrl+End")
        app.type(" " + text)
        wait_for(lambda: text in (page_text(app, "page-editor") or ""), 60, "the typed words in the page editor")

    def kept(self, app, backend, text):
        """At the stand-in once, saved by Ada; then on her screen."""
        def stored():
            page = the_page(backend)
            return page.get("body", "").count(text) == 1 and page.get("updated_by") == ADA[2]
        wait_for(stored, PATIENCE, "the page's typed words at the stand-in, saved by Ada")
        pages.open_pages(app)
        since = now_ms()
        retrying(lambda: app.click(*centre(wait_key(app, "tree", "page-row-" + HANDBOOK))),
                 lambda: page_text(app, "page-title", since) == "Team handbook", "the handbook shown again", PATIENCE)
        wait_for(lambda: text in (page_text(app, "page-body", since) or page_text(app, "page-editor", since) or ""),
                 PATIENCE, "the page's typed words on Ada's screen")


DESIGN_PAGE = "dddddddd-0000-4000-8000-000000000004"
DISCARD_TITLE = "Discard your changes"


def open_design_page(app):
    pages.open_pages(app)
    since = now_ms()

    def row():
        return (app.keys.latest("tree", 0) or {}).get("page-row-" + DESIGN_PAGE)
    retrying(lambda: row() and app.click(*centre(row())),
             lambda: page_text(app, "page-title", since) == "Design principles", "Design principles shown", PATIENCE)


class KeptPageEditor:
    """Design principles, its title emptied and words typed at its end: no save can take it. The
    tree's handbook asks whether to discard them, and "Keep editing" keeps them, a page edit only
    this device holds. Sign out asks about it by its kind; staying keeps the words in the editor."""
    name = "kept page"
    exits = ("sign out, asked",)
    asked = "1 page edit"

    def type(self, app, text):
        open_design_page(app)
        pages.untitled_edit(app, " " + text)
        left = now_ms()
        app.click(*centre(app.keys.key("tree", "page-row-" + HANDBOOK)))
        keep = wait_key(app, "dialog", "keep-editing", left, timeout=60)
        app.shot("kept_page_asked_on_leaving")
        app.click(*centre(keep))
        wait_for(lambda: not windows_named(app.display, DISCARD_TITLE), 30, "Keep editing answered")

    def kept(self, app, backend, text):
        """Still in the editor, and never saved at the stand-in."""
        wait_for(lambda: text in (page_text(app, "page-editor") or ""), PATIENCE, "the typed words still in the editor")
        page = service_rest(backend, "/rest/v1/pages?select=title,body&id=eq." + DESIGN_PAGE)[0]
        assert text not in page["body"] and page["title"] == "Design principles", \
            "a kept page edit was saved: %r" % page

    def after(self, app):
        """The handbook, and Discard: the kept edit goes."""
        left = now_ms()
        app.click(*centre(app.keys.key("tree", "page-row-" + HANDBOOK)))
        app.click(*centre(wait_key(app, "dialog", "discard-edits", left, timeout=60)))
        wait_for(lambda: not windows_named(app.display, DISCARD_TITLE), 30, "Discard answered")


def location(app, since=0):
    return ((app.keys.latest("work-item-address", since) or {}).get("location") or [""] * 6)[5]


def open_general(app):
    """#general from the chat rail (the pages' tree lists a "general" of its own) on its Chat tab
    (a row of ENG-12, #general's project, leaves it on its List), once its composer shows; where it
    shows already, a click on it would change nothing to wait for."""
    if location(app) == "/conversations/" + pages.GENERAL and app.trace.field("main"):
        return
    retrying(lambda: app.click(*pages.chat_rail()), lambda: app.word_at("threads", (0, 40, 520, 400)) is not None,
             "the channel list", PATIENCE)
    clicked = now_ms()
    # The list may be laid out again between the look and the click: no word, no click yet.
    retrying(lambda: (lambda at: at and app.click(*at))(app.word_at("general", (0, 40, 392, 400))),
             lambda: location(app).startswith("/conversations/" + pages.GENERAL), "#general open", PATIENCE)
    if location(app) != "/conversations/" + pages.GENERAL:
        projects.select_tab(app, "chat")
        clicked = now_ms() - 1000
    wait_for(lambda: (app.trace.field("main") or {}).get("ms", -1) >= clicked or
             location(app, clicked) == "/conversations/" + pages.GENERAL, PATIENCE, "the composer of #general")


class ComposerEditor:
    """The composer of #general, typed into and not sent."""
    name = "composer"
    exits = ALL_EXITS

    def type(self, app, text):
        open_general(app)
        app.focus_composer()
        # What an earlier row kept stays the draft: the words go after it.
        app.xdo("key", "ctrl+End")
        app.type(" " + text)
        wait_for(lambda: text in app.composer()["text"], 60, "the typed words in the composer")

    def kept(self, app, backend, text):
        """Back in the composer of #general (its draft is the account's, at the stand-in)."""
        open_general(app)
        wait_for(lambda: text in ((app.trace.field("main") or {}).get("text") or ""), PATIENCE,
                 "the composer's typed words back in #general")
        assert not any(text in body for body in bodies(backend)), "a draft was sent as a message"


def own_message(app, backend, body):
    """Ada's message `body` in #general, sent the first time it is asked for: its row."""
    open_general(app)
    if body not in bodies(backend):
        # Sent alone: the words an earlier row kept in the composer are let go of first.
        app.focus_composer()
        app.xdo("key", "ctrl+a")
        app.xdo("key", "BackSpace")
        wait_for(lambda: app.composer()["text"] == "", 60, "the composer emptied")
        app.send(body)
        wait_for(lambda: body in bodies(backend), PATIENCE, "Ada's message %r at the stand-in" % body)
    found = []
    wait_for(lambda: found.append(app.trace.latest("main", lambda l: l["body"] == body)) or found[-1],
             PATIENCE, "Ada's message on her screen")
    return found[-1]


class ThreadReplyEditor:
    """A reply typed into the thread of Ada's message in #general and not sent: the device's draft
    of the thread; the sign-out asks about it by its kind, and it is back in the thread after."""
    name = "thread reply"
    pane = "thread"
    exits = ("sign out, asked", "the service ends the session", "another account signs in", "a width change")
    body = "thread me " + uuid.uuid4().hex[:8]

    def open(self, app):
        line = own_message(app, self.backend, self.body)
        wait_for(readable(app.display.settled), PATIENCE, "#general to settle")
        since = now_ms()
        retrying(lambda: app.row_menu(app.trace.latest("main", lambda l: l["id"] == line["id"]), THREAD_ENTRY),
                 lambda: (app.trace.field("thread") or {}).get("ms", -1) >= since, "the thread's composer", PATIENCE)

    def type(self, app, text):
        self.open(app)
        self.typed_at = now_ms()
        app.focus_composer("thread")
        app.xdo("key", "ctrl+End")
        app.type(" " + text)
        wait_for(lambda: text in app.composer("thread")["text"], 60, "the typed reply in the thread's composer")

    def kept(self, app, backend, text):
        """In the thread's composer, once: still open (an exit that asked, a width change), or
        opened again (its screen went with the session) with it."""
        since = [self.typed_at]

        def shown():
            field = app.trace.field("thread") or {}
            return field.get("ms", -1) >= since[0] and (field.get("text") or "").count(text) == 1
        # An exit that ended the session (or the app) took the thread with its screens.
        if app.keys.floor > self.typed_at:
            since[0] = now_ms()
            self.open(app)
        wait_for(shown, PATIENCE, "the typed reply back in the thread's composer")
        assert not any(text in body for body in bodies(backend)), "a reply not sent reached the stand-in"

    def after(self, app):
        """The reply let go of, the thread closed."""
        app.focus_composer("thread")
        app.xdo("key", "ctrl+a")
        app.xdo("key", "BackSpace")
        wait_for(lambda: app.composer("thread")["text"] == "", 60, "the thread's composer emptied")
        app.xdo("key", "Escape")


class MessageEditEditor:
    """Ada's own message in #general, its menu's Edit, new words and no Enter: kept as an edit,
    the composer back in it with the words, the message at the stand-in unchanged."""
    name = "message edit"
    pane = "main"
    exits = ("sign out, asked", "the service ends the session", "another account signs in", "Control+Q", "SIGTERM",
             "SIGHUP", "an organisation switch", "a width change")
    body = None

    def message(self, app):
        if self.body is None:
            self.body = "edit me " + uuid.uuid4().hex[:8]
        return own_message(app, self.backend, self.body)

    def type(self, app, text):
        line = self.message(app)
        wait_for(readable(app.display.settled), PATIENCE, "#general to settle")
        app.row_menu(app.trace.latest("main", lambda l: l["id"] == line["id"]), EDIT_ENTRY)
        wait_for(lambda: app.composer()["mode"] == "edit", 30, "the composer in edit mode")
        app.xdo("key", "ctrl+a")
        app.type(text)
        wait_for(lambda: app.composer()["text"] == text, 60, "the edit's words in the composer")

    def kept(self, app, backend, text):
        open_general(app)
        wait_for(lambda: (app.trace.field("main") or {}).get("mode") == "edit" and
                 (app.trace.field("main") or {}).get("text") == text, PATIENCE,
                 "the composer back in the edit, with its words")
        assert not any(text in body for body in bodies(backend)), "an edit not confirmed was sent"
        assert self.body in bodies(backend), "the message lost its words"

    def after(self, app):
        """Escape leaves the edit (and lets it go)."""
        app.focus_composer()
        app.xdo("key", "Escape")
        wait_for(lambda: app.composer()["mode"] != "edit", 30, "the composer done with the edit")


def open_item(app):
    """ENG-12's card, as open_eng12 reaches it; a card of ENG-12 on screen is left as it is."""
    if "item=ENG-12" in location(app) and "work-item-description" in keys(app):
        return
    open_eng12(app)


def leave_item(app):
    """The card closed and #general back on its Chat tab, where the composer's rows find it."""
    retrying(lambda: app.click(*centre(key(app, "work-item-close"))), lambda: "item=" not in location(app),
             "ENG-12's card closed", PATIENCE)
    if location(app) != "/conversations/" + pages.GENERAL:
        projects.select_tab(app, "chat")


def item_text(app, name, since=0):
    return (key(app, name, since) or [""] * 6)[5] or ""


def item_stored(backend, field):
    """ENG-12's `field` at the stand-in, read with the service's key: Ada's sessions end in the run."""
    request = urllib.request.Request(
        backend.url + "/rest/v1/work_items?select=%s&id=eq.%s" % (field, ENG12),
        headers={"apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        rows = json.loads(reply.read() or b"[]")
    return (rows[0].get(field) if rows else None) or ""


class ItemDescriptionEditor:
    """ENG-12's description, typed into its editor and not confirmed with Done."""
    name = "description"
    exits = ("Control+Q", "sign out", "an organisation switch")

    def type(self, app, text):
        open_item(app)
        write(app, text)

    def kept(self, app, backend, text):
        """At the stand-in once; then on her card, shown or in its editor."""
        wait_for(lambda: item_stored(backend, "description").count(text) == 1, PATIENCE,
                 "the description's typed words at the stand-in")
        open_item(app)
        wait_for(lambda: text in item_text(app, "work-item-description-text") + item_text(
            app, "work-item-description-editor"), PATIENCE, "the description's typed words on ENG-12's card")

    def after(self, app):
        leave_item(app)


class ItemTitleEditor:
    """ENG-12's title, its field open with the typed words, neither Return nor a click elsewhere.
    Killed a moment after the last key, the card opens its field again with them."""
    name = "title"
    exits = ("SIGTERM", "sign out", KILLED)

    def type(self, app, text):
        open_item(app)
        since = now_ms()
        retrying(lambda: app.click(*centre(key(app, "work-item-title"))),
                 lambda: "work-item-title-field" in keys(app, since), "the title's field", PATIENCE)
        app.xdo("key", "ctrl+a")
        app.type(text)
        # The field is traced as it opens, not as it is typed into: a screen reader reads it.
        probe = AtspiProbe(app)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        wait_for(lambda: probe.run("node", "Title", "text").get("text") == text, 60, "the typed title in its field")

    def kept(self, app, backend, text):
        if KILLED_KEY in text:
            open_item(app)
            probe = AtspiProbe(app)
            assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
            wait_for(lambda: probe.run("node", "Title", "text").get("text") == text, PATIENCE,
                     "the typed title back in its field on ENG-12's card")
            assert item_stored(backend, "title") != text, "a title kept on the device was sent by itself"
            return
        wait_for(lambda: item_stored(backend, "title") == text, PATIENCE, "the typed title at the stand-in")
        open_item(app)
        wait_for(lambda: text in item_text(app, "work-item-title"), PATIENCE, "the typed title on ENG-12's card")

    def after(self, app):
        leave_item(app)


def type_into(app, probe, field, text):
    """`text` typed over what the field a reader names `field` holds, once it reads so."""
    probe.run("act", field, "SetFocus", "text")
    app.xdo("key", "ctrl+a")
    app.type(text)
    wait_for(lambda: probe.run("node", field, "text").get("text") == text, 60, "the typed words in " + field)


class ItemCommentEditor:
    """A comment typed into ENG-12's box and not sent: a reply of the item's thread, kept on the
    device; the sign-out asks about it by its kind, and it is back in the box afterwards."""
    name = "item comment"
    pane = "item"
    exits = ("sign out, asked", "the service ends the session", "another account signs in", "SIGHUP",
             "an organisation switch", "a width change")

    def box(self, app):
        open_item(app)
        probe = AtspiProbe(app)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        wait_for(lambda: probe.run("node", "Add a comment", "text").get("text") is not None, PATIENCE,
                 "ENG-12's comment box")
        return probe

    def type(self, app, text):
        type_into(app, self.box(app), "Add a comment", text)

    def kept(self, app, backend, text):
        probe = self.box(app)
        wait_for(lambda: probe.run("node", "Add a comment", "text").get("text") == text, PATIENCE,
                 "the typed comment back in ENG-12's box")
        assert not any(text in body for body in bodies(backend)), "a comment not sent reached the stand-in"

    def after(self, app):
        probe = self.box(app)
        probe.run("act", "Add a comment", "SetFocus", "text")
        app.xdo("key", "ctrl+a")
        app.xdo("key", "BackSpace")
        wait_for(lambda: not probe.run("node", "Add a comment", "text").get("text"), 60, "the comment box emptied")
        leave_item(app)


def service_rest(backend, path, body=None, method=None):
    """The stand-in's table at `path`, read or written with the service's key: Ada's sessions end
    in the run."""
    headers = {"apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key,
               "Content-Type": "application/json"}
    request = urllib.request.Request(backend.url + path, data=json.dumps(body).encode() if body is not None else None,
                                     headers=headers, method=method)
    with urllib.request.urlopen(request, timeout=30) as reply:
        text = reply.read()
        return json.loads(text) if text else None


class DisplayNameEditor:
    """Settings, Profile, the display name typed and Save not pressed: saved as Save would. Killed
    a moment after the last key, it is back in the field; and when the saved name changed
    meanwhile, it is still the typed one that is back, and the field says the saved one changed."""
    name = "display name"
    exits = ("sign out", "SIGTERM", KILLED, KILLED_CHANGED)

    def open(self, app):
        probe = AtspiProbe(app)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"

        def menu_open():
            return any(n["role"] == "menu item" and n["name"] == "Sign out" for n in probe.run("showing"))

        def shown():
            # The account menu left open would take the keys meant for the field.
            if menu_open():
                app.xdo("key", "Escape")
                return False
            if probe.run("node", "Display name", "text").get("text") is not None:
                return True
            # In Settings its Profile; elsewhere the account menu's Settings first.
            if probe.run("node", "Search settings", "text").get("name") is not None:
                probe.run("press", "Profile")
            elif probe.run("press", "Account and organizations").get("pressed"):
                # Its entry once the menu shows: a press before that finds nothing, and the menu
                # then left open is closed on the next look, round after round on a loaded machine.
                try:
                    wait_for(lambda: probe.run("node", "Settings", "menu item").get("name") is not None, 20,
                             "the account menu's Settings")
                except AssertionError:
                    return False
                probe.run("press", "Settings", "menu item")
            return False
        wait_for(app.running(readable(shown)), PATIENCE, "Settings' Profile with its display name")
        return probe

    def type(self, app, text):
        type_into(app, self.open(app), "Display name", text)

    def kept(self, app, backend, text):
        if KILLED_KEY in text:
            probe = self.open(app)
            wait_for(lambda: probe.run("node", "Display name", "text").get("text") == text, PATIENCE,
                     "the typed display name back in Profile")
            if "changed" in text:
                wait_for(lambda: "saved value changed" in (probe.run("node", "Display name", "text").get(
                    "description") or ""), 60, "the field saying the saved name changed meanwhile")
            return
        wait_for(lambda: (service_rest(backend, "/rest/v1/profiles?select=display_name&id=eq." + ADA[2]) or
                          [{}])[0].get("display_name") == text, PATIENCE, "the typed display name at the stand-in")
        probe = self.open(app)
        wait_for(lambda: probe.run("node", "Display name", "text").get("text") == text, PATIENCE,
                 "the typed display name in Profile")

    def after(self, app):
        """Her name as it was, at the stand-in; the chat again."""
        service_rest(self.backend, "/rest/v1/profiles?id=eq." + ADA[2], {"display_name": "Ada"}, "PATCH")
        app.xdo("key", "Escape")
        open_general(app)


def open_bug_report(app):
    """#vantery-feedback, its strip's Report a bug: the sheet, once traced; its keys."""
    projects.open_channel(app, "feedback", rail=pages.chat_rail())
    since = now_ms()
    retrying(lambda: app.click(*centre(control(app, "strip", "feedback-strip-bug"))),
             lambda: windows_named(app.display, BUG_SHEET) and "feedback-title" in (app.fb.latest("sheet", since) or {}),
             "the bug report's sheet", PATIENCE)
    return since


class BugReportEditor:
    """A bug report's title and description, the sheet left by Escape."""
    name = "bug report"
    exits = ("Escape",)

    def type(self, app, text):
        since = open_bug_report(app)
        app.click(*centre(control(app, "sheet", "feedback-title", since)))
        app.type(text)
        app.click(*centre(control(app, "sheet", "feedback-description", since)))
        app.type("Two lines of " + text)
        app.xdo("key", "Return")
        app.type("and the second")
        wait_for(lambda: "the second" in ((app.fb.latest("sheet") or {}).get("feedback-description") or [""] * 6)[5],
                 60, "the typed report in its sheet")

    def kept(self, app, backend, text):
        """Opened again, the sheet holds both fields as written; it is closed again."""
        since = open_bug_report(app)

        def held():
            sheet = app.fb.latest("sheet", since) or {}
            return (sheet.get("feedback-title") or [""] * 6)[5] == text and \
                "Two lines of " + text in (sheet.get("feedback-description") or [""] * 6)[5]
        wait_for(held, 60, "the bug report's title and description back in its sheet")
        sheet = app.fb.latest("sheet", since) or {}
        assert not (sheet.get("feedback-title-error") or [0] * 6)[4], "the kept title complained of: %r" % sheet
        app.shot("bug_report_reopened")
        close_sheet(app, BUG_SHEET)


def open_poll_sheet(app, probe):
    """#general's composer, Attach or insert, Poll: the poll sheet's window."""
    assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
    open_general(app)
    def press():
        # The menu's Poll clicked where it shows: a press by a reader runs it but leaves the menu
        # open, to take the keys meant for the sheet.
        if not probe.run("press", "Attach or insert").get("pressed"):
            return False
        found = []
        wait_for(lambda: found.append(probe.run("node", "Poll", "menu item").get("rect")) or found[-1], 20,
                 "Poll in the composer's menu")
        x, y, w, h = found[-1]
        app.click(x + w // 2, y + h // 2)
        return True
    pressed(app, press, POLL_SHEET)


class PollEditor:
    """The poll sheet's question and first two options, the sheet left by Escape."""
    name = "poll"
    exits = ("Escape",)

    def type(self, app, text):
        probe = AtspiProbe(app)
        open_poll_sheet(app, probe)
        app.xdo("windowfocus", "--sync", windows_named(app.display, POLL_SHEET)[0])
        # The question has the focus as the sheet opens; Tab leads to the options.
        for i, words in enumerate((text, "yes " + text, "no " + text)):
            if i:
                app.xdo("key", "Tab")
            app.type(words)
        wait_for(lambda: text in (probe.run("node", "Question", "text").get("text") or ""), 60, "the typed question")

    def kept(self, app, backend, text):
        probe = AtspiProbe(app)
        open_poll_sheet(app, probe)
        wait_for(lambda: (probe.run("node", "Question", "text").get("text") or "") == text, 60,
                 "the poll's question back in its sheet")
        for n, words in ((1, "yes " + text), (2, "no " + text)):
            wait_for(lambda: (probe.run("node", "Option %d" % n, "text").get("text") or "") == words, 60,
                     "option %d of the poll back in its sheet" % n)
        app.shot("poll_reopened")
        close_sheet(app, POLL_SHEET)


def pressed(app, press, title):
    """`press` (true once it pressed) until the window called `title` shows; one press, one
    window: each is waited for a while before the next, which would open a second."""
    def shown():
        if not press():
            return False
        try:
            wait_for(lambda: windows_named(app.display, title), 20, "the window %r of the press" % title)
        except AssertionError:
            return False
        return True
    wait_for(shown, PATIENCE, "the window %r" % title)


def close_sheet(app, title):
    """Escape in the sheet's window, until it is gone."""
    def gone():
        shown = windows_named(app.display, title)
        if shown:
            app.xdo("windowfocus", "--sync", shown[0])
            app.xdo("key", "Escape")
        return not windows_named(app.display, title)
    retrying(lambda: None, gone, "the sheet %r closed by Escape" % title, 60)


def open_details_dialog(app, probe, title, field):
    """The open channel's details (its channel menu's Channel details), their button `title`: the
    dialog, once its `field` reads."""
    def press():
        if probe.run("press", title).get("pressed"):
            return True
        app.click(*centre(projects.menu_entry(app, "channel-menu-details")))
        return False
    pressed(app, press, title)
    app.xdo("windowfocus", "--sync", windows_named(app.display, title)[0])
    wait_for(lambda: probe.run("node", field, "text").get("text") is not None, 60, "the field %r" % field)


def open_description_dialog(app, probe):
    """#general's Edit description."""
    assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
    open_general(app)
    open_details_dialog(app, probe, DESCRIPTION_DIALOG, "Description")


def stored_channel_description(backend):
    request = urllib.request.Request(
        backend.url + "/rest/v1/conversations?select=description&id=eq." + pages.GENERAL,
        headers={"apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        rows = json.loads(reply.read() or b"[]")
    return (rows[0].get("description") if rows else None) or ""


class ChannelDescriptionEditor:
    """#general's description, its dialog open with the typed words and Save not pressed. The
    dialog holds the window: the account menu and Control+Q wait behind it, a logout or a
    shutdown (SIGTERM) and the service ending the session do not."""
    name = "channel description"
    exits = ("the service ends the session", "SIGTERM", KILLED)

    def type(self, app, text):
        probe = AtspiProbe(app)
        open_description_dialog(app, probe)
        app.xdo("key", "ctrl+a")
        app.type(text)
        wait_for(lambda: probe.run("node", "Description", "text").get("text") == text, 60, "the typed description")

    def kept(self, app, backend, text):
        """At the stand-in after a shutdown; after the service ended the session, which refuses
        the save, on the device. Either way the dialog opened again starts with it."""
        if "SIGTERM" in text:
            wait_for(lambda: stored_channel_description(backend) == text, PATIENCE,
                     "the channel's typed description at the stand-in")
        probe = AtspiProbe(app)
        open_description_dialog(app, probe)
        wait_for(lambda: probe.run("node", "Description", "text").get("text") == text, 60,
                 "the typed description in the dialog opened again")

    def after(self, app):
        close_sheet(app, DESCRIPTION_DIALOG)


MOBILE = "cccccccc-cccc-4ccc-8ccc-000000000005"
RENAME_DIALOG = "Rename channel"


def mobile_name(backend):
    return ((service_rest(backend, "/rest/v1/conversations?select=name&id=eq." + MOBILE) or [{}])[0].get("name")
            or "")


class RenameEditor:
    """#mobile's Rename dialog (its details' settings) open with the typed name and Save not
    pressed: saved as Save would, or kept on the device and back in the dialog next time. As the
    description's, it holds the window: a shutdown (SIGTERM) ends the app behind it. (At the
    service's ending of the session, after the thread reply's row, the password typed for the
    sign-in screen once went into this dialog: the screen's check passed on the shell dimmed behind
    it, before the app had learnt of the ending.)"""
    name = "rename"
    exits = ("the service ends the session", "SIGTERM", KILLED)

    def open(self, app, probe):
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        projects.open_channel(app, "mobile", rail=pages.chat_rail())
        open_details_dialog(app, probe, RENAME_DIALOG, "Name")

    def type(self, app, text):
        probe = AtspiProbe(app)
        self.open(app, probe)
        app.xdo("key", "ctrl+a")
        app.type(text)
        wait_for(lambda: probe.run("node", "Name", "text").get("text") == text, 60, "the typed name")

    def kept(self, app, backend, text):
        """At the stand-in (then named back, for the rows after), or in the dialog opened again."""
        if mobile_name(backend) == text:
            service_rest(backend, "/rest/v1/conversations?id=eq." + MOBILE, {"name": "mobile"}, "PATCH")
            return
        probe = AtspiProbe(app)
        self.open(app, probe)
        wait_for(lambda: probe.run("node", "Name", "text").get("text") == text, 60,
                 "the typed name in the Rename dialog opened again")

    def after(self, app):
        """Cancelled: the kept name goes with it."""
        if windows_named(app.display, RENAME_DIALOG):
            close_sheet(app, RENAME_DIALOG)


CORNER = "corner"
CORNER_ID = str(uuid.uuid5(uuid.NAMESPACE_URL, "typed-exits/corner"))


class ChannelDraftEditor:
    """#corner's composer, typed into and not sent; then the channel left from its details. The
    question names the draft that would go with the channel; staying keeps it in the composer."""
    name = "channel draft"
    exits = ("leaving the channel, asked",)

    def type(self, app, text):
        projects.open_channel(app, CORNER, rail=pages.chat_rail())
        app.focus_composer()
        app.xdo("key", "ctrl+End")
        app.type(" " + text)
        wait_for(lambda: text in app.composer()["text"], 60, "the typed words in #corner's composer")

    def kept(self, app, backend, text):
        wait_for(lambda: text in ((app.trace.field("main") or {}).get("text") or ""), PATIENCE,
                 "the draft still in #corner's composer")
        assert not any(text in body for body in bodies(backend)), "a draft was sent as a message"

    def after(self, app):
        app.focus_composer()
        app.xdo("key", "ctrl+a")
        app.xdo("key", "BackSpace")
        wait_for(lambda: app.composer()["text"] == "", 60, "#corner's composer emptied")


class RemovalEditor:
    """A thread reply and an edit of Ada's own message in #general, typed and neither sent nor
    confirmed, when she is removed from Harbour: its copy goes from the device, and what waited
    in it is named by its kinds, never wiped without a word."""
    name = "reply and edit"
    exits = (REMOVED,)

    def type(self, app, text):
        self.reply = ThreadReplyEditor()
        self.reply.body = "removal thread " + uuid.uuid4().hex[:8]
        self.edit = MessageEditEditor()
        for editor in (self.reply, self.edit):
            editor.backend = self.backend
        self.reply.type(app, text + "-reply")
        self.edit.type(app, text + "-edit")

    def kept(self, app, backend, text):
        """Quayside on screen, Harbour's copy gone; neither reached the stand-in."""
        wait_for(readable(lambda: showing_word(AtspiProbe(app), OTHER_CHANNEL)), PATIENCE, "Quayside on screen")
        assert not any(text in body for body in bodies(backend)), "a reply or an edit not sent reached the stand-in"


EDITORS = [PageEditor(), ComposerEditor(), ItemDescriptionEditor(), ItemTitleEditor(), ChannelDescriptionEditor(),
           BugReportEditor(), PollEditor(), MessageEditEditor(), ItemCommentEditor(), DisplayNameEditor(),
           ThreadReplyEditor(), RenameEditor(), ChannelDraftEditor(), KeptPageEditor(), RemovalEditor()]


# ---- the exits --------------------------------------------------------------------------------

def answer_questions(app):
    """The sign-out's question, when one stands: "stay" (Escape) and true to it, asked again later."""
    for title in ASKED:
        if [w for w in windows_named(app.display, title)]:
            answer_dialog(app.display, title, ["Escape"])
            return True
    return False


def sign_out(app, probe):
    """The account menu's Sign out, as a screen reader presses it, until the sign-in screen shows;
    a question on the way is answered "stay" and the sign-out pressed again. A sign-out under way
    is not pressed again."""
    pressed = [False]

    def out():
        if login_screen_shown(app.display):
            return True
        if answer_questions(app):
            pressed[0] = False
            return False
        if not pressed[0] and probe.run("press", "Account and organizations").get("pressed"):
            pressed[0] = bool(probe.run("press", "Sign out", "menu item").get("pressed"))
        return False
    wait_for(app.running(readable(out)), PATIENCE, "the sign-in screen after Sign out")


def by_sign_out_asked(app, backend, probe, editor):
    """Sign out asks first about what only this device keeps (an edit not confirmed is no
    draft of the account); staying keeps it on screen."""
    pressed = [0.0]

    def asked():
        if [t for t in ASKED if windows_named(app.display, t)]:
            return True
        assert not login_screen_shown(app.display), "signed out without a question"
        # Pressed again only after a while: the count and the wait for sends take some seconds.
        if time.time() - pressed[0] > 20 and probe.run("press", "Account and organizations").get("pressed"):
            probe.run("press", "Sign out", "menu item")
            pressed[0] = time.time()
        return False
    wait_for(app.running(readable(asked)), PATIENCE, "the sign-out's question")
    # Named by its kind, as the editor's own words say.
    words = getattr(editor, "asked", None)
    if words:
        wait_for(lambda: any(words in (n["name"] or "") for n in probe.run("showing")), 60,
                 "the sign-out's question naming %r" % words)
    app.shot("sign_out_asked")
    answer_questions(app)
    wait_for(lambda: not [t for t in ASKED if windows_named(app.display, t)], 30, "the question closed")
    assert not login_screen_shown(app.display), "staying signed Ada out"


def by_width_change(app, backend, probe, editor):
    """The window narrowed to 520 px, then back to its size, each time until the editor's own
    field (its `pane`'s composer) is laid out again inside the width, whatever else the narrow
    layout hides (the conversation behind a thread shown as a page), and holds what it held; read
    once the screen settled, as a layout for a width passes through others on its way."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", app.main_window()], env=app.display.env(),
                           capture_output=True, text=True, check=True).stdout
    size = dict(line.split("=", 1) for line in shown.split())
    before = app.trace.field(editor.pane)
    for width, height in ((520, size["HEIGHT"]), (size["WIDTH"], size["HEIGHT"])):
        width = int(width)
        since = now_ms()
        app.xdo("windowsize", "--sync", app.main_window(), width, height)
        at = [None]

        def laid_out():
            # A line of the layout before, written late, has the field where it was.
            at[0] = app.trace.field(editor.pane) or {}
            return at[0].get("ms", -1) >= since and at[0]["x"] + at[0]["w"] <= width and \
                (at[0]["x"], at[0]["w"]) != (before["x"], before["w"]) and at[0]["text"] == before["text"]
        wait_for(readable(app.display.settled), PATIENCE, "the window to settle at %d px" % width)
        try:
            wait_for(laid_out, PATIENCE, "the %s's field laid out at %d px" % (editor.name, width))
        except AssertionError:
            raise AssertionError("at %d px the %s's field is %r, not laid out with %r" % (
                width, editor.name, at[0], before["text"]))
        before = at[0]


def back_by_signing_in(app, ended=False):
    sign_in_as(app.display, ADA, ended=ended)
    wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ada's shell again")


def session_over(app):
    """What the app traced before now is of a session (or a run) that is ending."""
    app.keys.floor = now_ms()


def by_sign_out(app, backend, probe, editor):
    session_over(app)
    sign_out(app, probe)
    back_by_signing_in(app)


def signed_out_screen(app):
    """The sign-in screen, and no dialog of the ended session over it: the screen's check reads
    pixels, and the shell dimmed behind a dialog can pass it. The app learns of the ending at its
    next refused request, some seconds on while a dialog keeps the app idle; keys typed meanwhile
    would go into the dialog."""
    return login_screen_shown(app.display) and not any(
        windows_named(app.display, title) for title in (RENAME_DIALOG, DESCRIPTION_DIALOG))


def by_session_end(app, backend, probe, editor):
    session_over(app)
    end_sessions_of(backend, ADA, chat.ANON_KEY)
    wait_for(app.running(readable(lambda: signed_out_screen(app))), PATIENCE,
             "the sign-in screen once the service ended Ada's session")
    back_by_signing_in(app, ended=True)


def by_another_account(app, backend, probe, editor):
    """The service ends Ada's session and Ben signs in on the device: he is asked first about
    what her copy keeps, and staying out (Cancel) keeps it for her; Ada signs in again."""
    session_over(app)
    end_sessions_of(backend, ADA, chat.ANON_KEY)
    wait_for(app.running(readable(lambda: signed_out_screen(app))), PATIENCE,
             "the sign-in screen once the service ended Ada's session")
    sign_in_as(app.display, BEN, ended=True)
    answer_dialog(app.display, "n't been sent", ["Escape"])
    assert login_screen_shown(app.display), "Ben went on past the question"
    back_by_signing_in(app, ended=True)


def by_quit(end):
    """Ends the app by `end(app)` and starts it again."""
    def run(app, backend, probe, editor):
        session_over(app)
        end(app)
        try:
            app.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the app did not end")
        assert app.proc.returncode == 0, "the app ended with %s" % app.proc.returncode
        app.launch()
        wait_for(app.running(readable(lambda: shell_shown(app.display))), PATIENCE, "the shell after the restart")
    return run


def prefs_hold(app, text):
    """Whether the app's preferences file (where a form's typed fields are kept) holds `text`."""
    try:
        with open(os.path.join(app.home, "config", "vantery", "preferences.json"), encoding="utf-8") as f:
            return text in f.read()
    except OSError:
        return False


def by_kill(changed=False):
    """kill -9 once what was typed is on the device, as it is a moment after the last key while
    the field is still open (no exit kept it); the app started again. With `changed`, Ada's saved
    name moves on at the stand-in while the app is down."""
    def run(app, backend, probe, editor):
        typed = editor.typed_text
        wait_for(lambda: prefs_hold(app, typed), 20, "the typed words kept on the device while the field is open")
        session_over(app)
        os.kill(app_pid(app), signal.SIGKILL)
        try:
            app.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the app did not end at kill -9")
        if changed:
            service_rest(backend, "/rest/v1/profiles?id=eq." + ADA[2], {"display_name": "Ada meanwhile"}, "PATCH")
        app.launch()
        wait_for(app.running(readable(lambda: shell_shown(app.display))), PATIENCE, "the shell after kill -9")
    return run


def by_leaving_asked(app, backend, probe, editor):
    """The channel's details, Leave channel: the question says what was typed there goes with it,
    by its kind; staying (Escape) keeps the channel and the draft."""
    title = "Leave #"

    def press():
        if probe.run("press", "Leave channel").get("pressed"):
            return True
        app.click(*centre(projects.menu_entry(app, "channel-menu-details")))
        return False
    pressed(app, press, title)

    def named():
        return any("goes with it" in (n["name"] or "") and "1 draft" in (n["name"] or "")
                   for n in probe.run("showing"))
    wait_for(readable(named), 60, "the leave question naming the draft")
    app.shot("leave_asked")
    close_sheet(app, title)
    # The details panel stays open over the conversation: Escape closes it.
    app.xdo("key", "Escape")


def org_menu_entry(app, probe, org):
    """The account menu's row of `org`, as a screen reader finds it, pressed once the menu shows."""
    if not probe.run("press", "Account and organizations").get("pressed"):
        return False
    rows = []
    try:
        wait_for(lambda: rows.extend(n for n in probe.run("showing") if n["role"] in (
            "menu item", "push button", "list item", "radio button", "check box")
            and org in (n["name"] or "").replace("\u2068", "").replace("\u2069", "")) or rows, 10,
            "%s in the account menu" % org)
    except AssertionError:
        app.xdo("key", "Escape")
        return False
    return bool(probe.run("press", rows[0]["name"], rows[0]["role"]).get("pressed"))


def showing_word(probe, word):
    return any(word in (n["name"] or "") for n in probe.run("showing"))


def by_org_switch(app, backend, probe, editor):
    """The account menu's other organisation, its channel list shown, then Harbour again: what
    was typed in Harbour's open editors is kept as at any exit, nothing asked, nothing lost."""
    for org, channel in ((OTHER_ORG, OTHER_CHANNEL), ("Harbour", "general")):
        def there():
            if showing_word(probe, channel) and not showing_word(probe, OTHER_CHANNEL if channel != OTHER_CHANNEL
                                                                else "vantery-feedback"):
                return True
            org_menu_entry(app, probe, org)
            return False
        wait_for(app.running(readable(there)), PATIENCE, "%s shown after the switch" % org)
    assert not [t for t in ASKED if windows_named(app.display, t)], "a switch asked about what was typed"


def by_escape(app, backend, probe, editor):
    """Escape closes the sheet the editor typed into; the editor opens it again."""
    for title in (BUG_SHEET, POLL_SHEET):
        if windows_named(app.display, title):
            close_sheet(app, title)
            return
    raise AssertionError("no sheet open to close by Escape")


def by_removal(app, backend, probe, editor):
    """Ada's membership of Harbour deleted at the service, as an admin's removal does: the app
    says what waited in Harbour's copy, by its kinds, as the copy goes."""
    service_rest(backend, "/rest/v1/org_members?org_id=eq.%s&user_id=eq.%s" % (pages.ORG_ID, ADA[2]),
                 method="DELETE")
    said = []

    def named():
        for n in probe.run("showing"):
            words = (n["name"] or "").replace("\u2068", "").replace("\u2069", "")
            if "no longer in an organization" in words:
                said.append(words)
                return True
        return False
    wait_for(app.running(readable(named)), PATIENCE, "the words naming what waited in Harbour's copy")
    app.shot("removed_named")
    print("typed exits e2e: removed from Harbour: %r" % said[-1], flush=True)
    assert "1 reply" in said[-1] and "1 message edit" in said[-1], \
        "the reply and the edit are not both named: %r" % said[-1]


# One row per exit; a termination signal (a logout, a shutdown) keeps what Control+Q keeps.
EXITS = [
    ("sign out", by_sign_out),
    ("sign out, asked", by_sign_out_asked),
    ("the service ends the session", by_session_end),
    ("another account signs in", by_another_account),
    ("Control+Q", by_quit(lambda app: app.xdo("key", "ctrl+q"))),
    # To the app itself, not the session bus wrapper it runs under.
    ("SIGTERM", by_quit(lambda app: os.kill(app_pid(app), signal.SIGTERM))),
    ("SIGHUP", by_quit(lambda app: os.kill(app_pid(app), signal.SIGHUP))),
    ("an organisation switch", by_org_switch),
    ("Escape", by_escape),
    ("leaving the channel, asked", by_leaving_asked),
    (KILLED, by_kill()),
    (KILLED_CHANGED, by_kill(changed=True)),
    # Last: the size the window is left at is the one the app keeps for its next start.
    ("a width change", by_width_change),
    # After every other: Harbour is gone for Ada then.
    (REMOVED, by_removal),
]


OTHER_ORG = "Quayside"
OTHER_ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-bbbbbbbbbbbb"
OTHER_CHANNEL = "quay-lounge"


def seed(world):
    """The demo world, with each member's state row of #general: where the service keeps the
    composer's draft of a member (a draft's save updates it); and a second organisation of Ada's,
    with a channel of its own, to switch to."""
    world = projects.use_demo_world(world, ADA)
    tables = world["tables"]
    tables["orgs"].append({"id": OTHER_ORG_ID, "name": OTHER_ORG, "offline_max_days": 30})
    tables["org_members"].append({"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "typed-exits/quay/member")),
                                  "org_id": OTHER_ORG_ID, "user_id": ADA[2], "role": "owner", "status": "active"})
    lounge = str(uuid.uuid5(uuid.NAMESPACE_URL, "typed-exits/quay/lounge"))
    tables["conversations"].append({"id": lounge, "org_id": OTHER_ORG_ID, "kind": "channel", "name": OTHER_CHANNEL,
                                    "visibility": "public", "is_org_wide": True})
    tables.setdefault("conversation_members", []).append(
        {"conversation_id": lounge, "org_id": OTHER_ORG_ID, "user_id": ADA[2], "role": "owner"})
    # A channel Ben manages and Ada is a member of: she may leave it without handing it over.
    tables["conversations"].append({"id": CORNER_ID, "org_id": pages.ORG_ID, "kind": "channel", "name": CORNER,
                                    "visibility": "public", "is_org_wide": False})
    for who, role in ((ADA, "member"), (BEN, "owner")):
        tables.setdefault("conversation_members", []).append(
            {"conversation_id": CORNER_ID, "org_id": pages.ORG_ID, "user_id": who[2], "role": role})
    for who in (ADA, BEN):
        world["tables"].setdefault("conversation_user_state", []).append(
            {"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "typed-exits/state/" + who[2])), "org_id": pages.ORG_ID,
             "conversation_id": pages.GENERAL, "user_id": who[2], "draft": None})
    return world


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    os.environ["VANTERY_FEEDBACK_TRACE"] = FEEDBACK_TRACE
    # The demo world's rail has Work above Pages.
    pages.PAGES_RAIL = PAGES_RAIL
    home = tempfile.mkdtemp(prefix="vantery-typed-exits-")
    seeded = seed(world)
    backend = Backend(server_bin, home, dict(seeded, token_lifetime_secs=SESSION_SECS))
    # One keyring for the device's runs: an app started again finds its session and its keys.
    os.environ["VANTERY_KEEP_KEYRING"] = os.path.join(home, "keyring")
    App.prefix = "typed_exits"
    apps = []
    try:
        app = App("device", ADA, vantery, backend.url, out, home)
        apps.append(app)
        app.keys = AppKeys(app)
        app.fb = FeedbackKeys(app)
        app.sign_in()
        for editor in EDITORS:
            editor.backend = backend
        # A run of some exits only (names split by "|"), to try one row while it is written.
        only = [name for name in os.environ.get("TYPED_EXITS_ONLY", "").split("|") if name]
        for exit_name, leave in EXITS:
            if only and exit_name not in only:
                continue
            for editor in [e for e in EDITORS if exit_name in e.exits]:
                text = "typed-%s-%s" % (editor.name.replace(" ", "-"), exit_name.replace(" ", "-").replace("+", "").replace(",", ""))
                editor.typed_text = text
                editor.type(app, text)
                # On the app's bus of this run (a restart makes a new one).
                probe = AtspiProbe(app)
                assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
                leave(app, backend, probe, editor)
                editor.kept(app, backend, text)
                app.shot("%s_%s" % (editor.name.replace(" ", "_"),
                                    exit_name.replace(" ", "_").replace("+", "").replace(",", "")))
                if hasattr(editor, "after"):
                    editor.after(app)
                print("typed exits e2e: %s typed just before %s: kept" % (editor.name, exit_name), flush=True)
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "typed_exits")
        raise
    finally:
        for a in apps:
            a.stop()
        backend.stop()


if __name__ == "__main__":
    sys.exit(run())
