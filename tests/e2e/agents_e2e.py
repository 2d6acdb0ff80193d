#!/usr/bin/env python3
"""Ada connects her agent from a terminal and asks it for work: the real `vantery` (Ada and Ben)
against the standalone stand-in with the demo world (Ada's personal agent "Ada's helper";
project ENG on #general), and the demo's terminal client scripts/local/agent_cli.py.

1. The terminal client asks for a code with `connect --project ENG` and prints it.
2. Ada opens Settings -> Agents, "Connect a session", types the code (in lower case, with a
   space); the connect screen shows who asks and ENG, needs no confirmation (she typed it), she
   adds "Work on projects" and approves. The client says it is connected; back on the agents
   page, the session's tile shows its label and "Projects: ENG".
3. In #general she opens the thread of Ben's greeting and, from the greeting's menu, picks "Turn
   into items with my agent". While the request is being sent (the stand-in holds its answer) the
   menu offers the item disabled and a second pick sends nothing. The thread shows "Ada's helper
   is writing…", then the agent's reply; the items it made are in ENG at the stand-in, and Ben's
   #general list shows them. The stand-in holds one such request. Before that, "Catch me up" in
   #general's header sends a catch-up request about the channel to the running session. In
   ENG-12's thread Ben types "@Ada": "Ada's helper" is listed as Ada's ("Only Ada can direct
   Ada's helper; it sees this as context.") and cannot be picked; a comment holding a mention of
   it shows the same line above his composer.
4. A second code reaches the app as a link (a second start of `vantery` with the vantery: link):
   the form shows Approve disabled until Ada types the code's last 4 letters; she then denies it
   and the client says so.

5. Back on the agents page, on the session's tile (Ada has set up an authenticator meanwhile, so her
sign-in is still at the first level): "Edit permissions", she adds "Delete and move items" and
saves; the service asks for the second factor, the app asks for a code, she types the
authenticator's code and the permission is saved. "Subscriptions": she adds a morning brief for
ENG. Then she opens her agent's direct message from the agents page: the strip above it shows
the running session.

6. A second session, "desk", connected like the first. Ada ends "laptop" from its tile: the
catch-up of step 3, still queued for it, waits, and her work inbox says "Your catch-up for
# general is waiting: laptop ended. Pick another session." Opening the entry asks "Pick another
session" (desk only) with "Hand over"; the stand-in then holds the request for desk and the app
says "Sent to Ada's helper · desk".

7. Settings -> Integrations -> Agent access: she turns "Agents in the app" off (it asks first);
the agents page then says the organisation has turned agents off, with "Open agent access".

Where the controls are comes from the app's agents trace (VANTERY_AGENTS_TRACE), its timeline
trace and its projects trace. Screenshots of each step go to OUT_DIR.

    agents_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import base64
import hashlib
import hmac
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from apps_e2e import code_to_type  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import click_word_in  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from settings_e2e import SETTINGS_SEARCH  # noqa: E402
from sign_in_e2e import SIZE, click_until, retrying, wait_for  # noqa: E402
from work_actions_e2e import ADA, BEN, ENG, HELLO, ORG, PATIENCE, list_row  # noqa: E402
from work_hub_e2e import WORK_RAIL  # noqa: E402
from work_thread_e2e import thread_tab  # noqa: E402

AGENTS_TRACE = "agents-trace.log"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CLI = os.path.join(ROOT, "scripts", "local", "agent_cli.py")
AGENT = "eeeeeeee-eeee-4eee-8eee-000000000002"


class Terminal:
    """The terminal client, its lines read as they come."""

    def __init__(self, backend, label):
        self.proc = subprocess.Popen([sys.executable, CLI, "connect", "--project", "ENG", "--label", label,
                                      "--url", backend.url, "--anon-key", chat.ANON_KEY],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.pump, daemon=True).start()
        self.seen = []

    def pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_line(self, start, what):
        def arrived():
            while not self.lines.empty():
                self.seen.append(self.lines.get())
            return any(line.startswith(start) for line in self.seen)
        wait_for(arrived, PATIENCE, what)
        return [line for line in self.seen if line.startswith(start)][-1]

    def code(self):
        return self.wait_line("Code: ", "the terminal's code")[len("Code: "):]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()


def start_agent_apps(apps, people, vantery, backend, out, home):
    """The apps of `people` ((name, who) pairs), each reading its agents and projects traces, in
    the light theme the settings' OCR reads; signed in and settled."""
    def prepare(app):
        app.display.dark = False  # for the OCR of settings_e2e.words
        app.keys = Keys(app)
        app.agents = Keys(app)
        app.agents.path = os.path.join(app.home, AGENTS_TRACE)
    return chat.start_apps(apps, people, vantery, backend.url, out, home, prepare)


def plain(text):
    """A traced text without the isolation marks around app-supplied text."""
    return text.replace("\u2068", "").replace("\u2069", "")


def control(app, what, key, since=0, enabled=None):
    """The newest traced rectangle of `key` among the `what` controls, waited for."""
    found = {}

    def shown():
        keys = app.agents.latest(what, since) or {}
        rect = keys.get(key)
        if rect and (enabled is None or rect[4] == enabled):
            found["rect"] = rect
            return True
        return False

    wait_for(shown, PATIENCE, "%s in the %s of %s" % (key, what, app.name))
    return found["rect"]


def press(app, what, key, since=0):
    app.click(*centre(control(app, what, key, since, enabled=True)))


def type_into(app, what, key, text, since=0):
    app.click(*centre(control(app, what, key, since)))
    app.type(text)


def rest(backend, path):
    return backend.call("/rest/v1/" + path)


def totp(secret, at=None):
    """The authenticator's code of a base32 secret (30 s steps, 6 digits)."""
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    mac = hmac.new(key, struct.pack(">Q", int((at or time.time()) // 30)), hashlib.sha1).digest()
    at = mac[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", mac[at:at + 4])[0] & 0x7FFFFFFF) % 1000000)


def set_up_authenticator(backend):
    """Ada's verified authenticator, made outside the app (as on another device); its secret."""
    factor = backend.call("/auth/v1/factors", {"factor_type": "totp", "friendly_name": "phone"})
    challenge = backend.call("/auth/v1/factors/%s/challenge" % factor["id"], {})
    secret = factor["totp"]["secret"]
    backend.call("/auth/v1/factors/%s/verify" % factor["id"], {"challenge_id": challenge["id"], "code": totp(secret)})
    return secret


def rpc(backend, name, params):
    return backend.call("/rest/v1/rpc/" + name, params)


def tick(app, what, key, since):
    """Clicks a check box on its box (its left end) and waits for it to show ticked."""
    box = lambda: (app.agents.latest(what, since) or {}).get(key) or [0] * 7  # noqa: E731
    retrying(lambda: app.click(box()[0] + 8, box()[1] + box()[3] // 2), lambda: box()[6], key + " ticked", PATIENCE, every=10)


def switch_agents_off(ada, backend, secret=None, shot=None):
    """Ada turns "Agents in the app" off from the agent access page (it asks first; with `secret`,
    the second factor when the app asks for it) and the stand-in holds it off."""
    import agent_access_e2e as access  # it imports this journey's helpers
    since = access.open_settings(ada, "Integrations", "Integrations", "integrations", "org-agent-access")
    entry = control(ada, "integrations", "org-agent-access", since)
    since = chat.now_ms()
    ada.click(*centre(entry))
    switch = control(ada, "access", "agent-sessions-switch", since, enabled=True)
    assert switch[6] is True, switch
    if shot:
        ada.shot(shot)
    asked = chat.now_ms()
    ada.click(switch[0] + 8, switch[1] + switch[3] // 2)
    press(ada, "sessions-off", "confirm-agent-sessions-off", asked)

    def sessions_off():
        return rpc(backend, "agent_access_status", {"p_org": ORG}).get("sessions_enabled") is False

    def step_up_if_asked():
        field = (ada.agents.latest("step-up", asked) or {}).get("mfa-code")
        if field and secret and not step_up_if_asked.typed:
            step_up_if_asked.typed = True
            ada.click(*centre(field))
            ada.type(code_to_type(secret))
        return sessions_off()
    step_up_if_asked.typed = False
    wait_for(step_up_if_asked, PATIENCE, "agents off at the stand-in")


def open_agents_settings(app):
    app.xdo("key", "ctrl+comma")
    wait_for(readable(app.display.settled), PATIENCE, "the settings to settle")
    since = chat.now_ms()
    app.click(*SETTINGS_SEARCH)
    app.type("Agents")
    wait_for(readable(app.display.settled), PATIENCE, "the search results")
    retrying(lambda: click_word_in(app, "1_settings", "Agents", (72, 100, 300, SIZE[1] - 148)),
             lambda: app.agents.latest("agents", since), "the agents page", PATIENCE, every=15)


def greeting_menu(app, since):
    """Right-clicks Ben's greeting in the main pane; the menu's newest trace."""
    hello = lambda: app.trace.latest("main", lambda l: l["id"] == HELLO and l["w"] > 0)  # noqa: E731

    def right_click():
        line = hello()
        app.click(line["x"] + line["w"] // 2, line["y"] + min(line["h"] // 2, 20), 3)

    def menu():
        m = app.trace.menu("main", since)
        return m if m and m["id"] == HELLO else None
    retrying(right_click, menu, "the greeting's menu", 60)
    return menu()


def connect_session(ada, backend, terminals, label="laptop"):
    """The terminal client asks for a code; Ada types it in Settings -> Agents -> Connect a session
    (in lower case, with a space), adds "Work on projects" and approves; the session's tile shows
    its label and "Projects: ENG". The terminal and its code."""
    terminal = Terminal(backend, label)
    terminals.append(terminal)
    code = terminal.code()
    assert len(code) == 9 and code[4] == "-", code
    open_agents_settings(ada)
    ada.shot("1_agents")
    since = chat.now_ms()
    press(ada, "agents", "agents-connect")
    type_into(ada, "code", "connect-code", code.replace("-", " ").lower(), since)
    since = chat.now_ms()
    press(ada, "code", "connect-code-submit")
    headline = control(ada, "connect", "connect-headline", since)
    # The client's own name is quoted as the client's, never the app's words.
    assert "\u201cClaude Code\u201d on" in plain(headline[5]) and "Ada's helper" in plain(headline[5]), headline
    form = ada.agents.latest("connect", since)
    assert "connect-project-ENG" in form and "connect-confirm-code" not in form, sorted(form)
    ada.shot("2_connect")
    write = lambda: (ada.agents.latest("connect") or {}).get("connect-scope-projects:write") or [0] * 7  # noqa: E731
    # A check box takes a click on its box or its text only: its left end.
    retrying(lambda: ada.click(write()[0] + 8, write()[1] + write()[3] // 2), lambda: write()[6], "\"Work on projects\" ticked", PATIENCE,
             every=10)
    press(ada, "connect", "connect-approve", since)
    result = control(ada, "connect", "connect-result-text", since)
    assert ("%s is approved" % label) in plain(result[5]), result
    assert terminal.wait_line("Connected as", "the terminal connected") == "Connected as %s." % label, terminal.seen
    ada.shot("3_approved")
    since = chat.now_ms()
    press(ada, "connect", "connect-done")

    def tile():
        keys = ada.agents.latest("agents", since) or {}
        labels = [k for k, v in keys.items() if k.startswith("agent-session-label-") and plain(v[5]) == label]
        if not labels:
            return None
        session = labels[0][len("agent-session-label-"):]
        return keys.get("agent-session-projects-" + session)
    wait_for(tile, PATIENCE, "the new session's tile on the agents page")
    assert plain(tile()[5]) == "Projects: ENG", tile()
    ada.shot("4_session_tile")
    return terminal, code


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_AGENTS_TRACE"] = AGENTS_TRACE
    home = tempfile.mkdtemp(prefix="vantery-agents-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps, terminals = [], []
    App.prefix = "agents"
    try:
        ada, ben = start_agent_apps(apps, (("ada", ADA), ("ben", BEN)), vantery, backend, out, home)

        # 1 and 2. The terminal asks for a code; Ada connects the session with it.
        terminal, code = connect_session(ada, backend, terminals)
        session = [k for k, v in ada.agents.latest("agents").items()
                   if k.startswith("agent-session-label-") and plain(v[5]) == "laptop"][0][len("agent-session-label-"):]

        # 3. #general: the greeting's thread, then "Turn into items with my agent".
        ada.xdo("key", "Escape")
        wait_for(readable(ada.display.settled), PATIENCE, "the settings to close")
        items_before = {r["id"] for r in rest(backend, "work_items?select=id&project_id=eq." + ENG)}
        for app in (ada, ben):
            open_channel(app, "general")
            wait_for(lambda: "chat" in tabs_of(app), PATIENCE, "the Chat tab on #general at " + app.name)
        projects.select_tab(ada, "chat")
        wait_for(lambda: ada.trace.latest("main", lambda l: l["id"] == HELLO and l["w"] > 0), PATIENCE,
                 "the greeting in Ada's chat")
        wait_for(readable(ada.display.settled), PATIENCE, "Ada's chat to settle")
        # "Catch me up" in #general's header goes to the one running session at once.
        since = chat.now_ms()
        press(ada, "header", "agent-request-catch_up")
        caught = lambda: [r for r in rest(backend, "agent_requests?select=id,kind,context") if r["kind"] == "catch_up"]  # noqa: E731
        wait_for(caught, PATIENCE, "the catch-up request at the stand-in")
        assert caught()[0]["context"]["type"] == "channel", caught()
        ada.shot("4e_caught_up")
        menu = greeting_menu(ada, chat.now_ms())
        ada.click(*centre(menu["keys"]["menu-thread"]))
        wait_for(lambda: ada.trace.field("thread"), PATIENCE, "the greeting's thread at Ada")
        # The send is held at the stand-in for a while: the request is in flight meanwhile.
        backend.fault(method="POST", path="/rest/v1/rpc/send_agent_request", delay_ms=4000)
        menu = greeting_menu(ada, chat.now_ms())
        entry = menu["keys"]["menu-agent-thread-to-items"]
        assert entry[4] and entry[5] == "Turn into items with my agent", entry
        asked = chat.now_ms()
        ada.click(*centre(entry))
        wait_for(lambda: [r for r in rest(backend, "agent_requests?select=id,kind") if r["kind"] == "thread_to_items"]
                 or chat.now_ms() - asked > 2500, 10,
                 "the request on its way")
        again = greeting_menu(ada, chat.now_ms())
        assert not again["keys"]["menu-agent-thread-to-items"][4], again["keys"]["menu-agent-thread-to-items"]
        ada.click(*centre(again["keys"]["menu-agent-thread-to-items"]))
        ada.xdo("key", "Escape")
        ada.shot("5_asked")
        # The line shows while the agent writes (2 s at the stand-in): any trace of it since the pick.
        seen = lambda: [k["agent-writing"] for ms, k in ada.agents.lines("writing")  # noqa: E731
                        if ms >= asked and "agent-writing" in k]
        wait_for(seen, PATIENCE, "the agent's writing line in Ada's thread")
        writing = seen()[0]
        assert plain(writing[5]) == "Ada's helper is writing\u2026", writing
        ada.shot("6_writing")

        def reply():
            rows = rest(backend, "messages?select=id,body,app_id&parent_id=eq." + HELLO + "&app_id=eq." + AGENT)
            return rows[0] if rows else None
        wait_for(reply, PATIENCE, "the agent's reply at the stand-in")
        wait_for(lambda: ada.trace.latest("thread", lambda l: l["id"] == reply()["id"].lower()), PATIENCE,
                 "the agent's reply in Ada's thread")
        ada.shot("7_reply")
        made = [r for r in rest(backend, "work_items?select=id,number,title&project_id=eq." + ENG)
                if r["id"] not in items_before]
        assert made and any(r["title"].startswith("Hi everyone") for r in made), made
        assert "ENG-%d" % made[0]["number"] in reply()["body"], (reply(), made)
        requests = [r for r in rest(backend, "agent_requests?select=id,kind,status") if r["kind"] != "catch_up"]
        assert len(requests) == 1 and requests[0]["kind"] == "thread_to_items", requests
        # Ben's list of #general shows the items.
        projects.select_tab(ben, "list")
        key = "ENG-%d " % made[0]["number"]
        wait_for(lambda: list_row(ben, key), PATIENCE, key + "in Ben's list")
        ben.shot("8_ben_list")
        # Ben's comment on ENG-12: Ada's agent is offered as hers only, and never inserted.
        # ENG-12's card from the list Ben has open, then its Thread tab.
        eng12 = lambda: [r for k, r in (ben.keys.latest("work-list-rows") or {}).items()  # noqa: E731
                         if k.startswith("work-list-row-") and r[5].startswith("ENG-12 ")]
        wait_for(eng12, PATIENCE, "ENG-12 in Ben's list")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's list to settle")
        since = chat.now_ms()
        ben.click(eng12()[0][0] + 200, eng12()[0][1] + eng12()[0][3] // 2)
        thread_tab(ben, since)
        wait_for(lambda: ben.trace.field("item"), PATIENCE, "the composer of ENG-12's thread at Ben's")
        ben.focus_composer("item")
        ben.type("@Ada")
        theirs = "mention-agent-not-yours-" + AGENT
        wait_for(lambda: theirs in (ben.trace.mentions("item") or {}), PATIENCE, "Ada's agent in Ben's mention list")
        # The list may still grow as members load (rows move down): click where the row is once it
        # stays, or the click lands on Ada's own row and inserts her mention.
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's mention list to settle")
        rows = ben.trace.mentions("item")
        assert "mention-" + ADA[2] in rows and not rows[theirs][4], rows
        assert "Only Ada can direct Ada's helper; it sees this as context." in plain(rows[theirs][5]), rows[theirs]
        ben.shot("8a_not_yours_row")
        ben.click(*centre(rows[theirs]))
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's window to settle")
        assert ben.composer("item")["text"] == "@Ada", ben.composer("item")
        since = chat.now_ms()
        ben.focus_composer("item")
        ben.xdo("key", "ctrl+a")
        ben.type("Ask [@Ada's helper](mention:%s) about it" % AGENT)
        hint = control(ben, "hint", "agent-not-yours-hint", since)
        assert plain(hint[5]) == "Only Ada can direct Ada's helper; it sees this as context.", hint
        ben.shot("8b_not_yours_hint")
        ben.focus_composer("item")
        ben.xdo("key", "ctrl+a")
        ben.xdo("key", "BackSpace")
        ben.xdo("key", "Escape")

        # 4. A code by a link: Approve waits for the code's last 4 letters from the terminal.
        linked = Terminal(backend, "link")
        terminals.append(linked)
        code2 = linked.code()
        since = chat.now_ms()
        subprocess.run([vantery, "vantery://connect?code=" + urllib.parse.quote(code2)], env=ada.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        confirm = control(ada, "connect", "connect-confirm-code", since)
        assert not control(ada, "connect", "connect-approve", since)[4], "Approve before the code was typed"
        ada.shot("9_link_gate")
        ada.click(*centre(confirm))
        ada.type(code2[-4:].lower())
        control(ada, "connect", "connect-approve", since, enabled=True)
        press(ada, "connect", "connect-deny", since)
        control(ada, "connect", "connect-result-text", since)
        assert linked.wait_line("Denied", "the linked code denied") == "Denied.", linked.seen
        ada.shot("10_denied")

        # 5. Back on the agents page: the session's permissions and subscriptions, then the agent's
        # direct message, whose strip shows the running session.
        press(ada, "connect", "connect-done", since)
        open_agents_settings(ada)
        # Permissions: adding one asks for the second factor, which Ada set up meanwhile.
        secret = set_up_authenticator(backend)
        since = chat.now_ms()
        press(ada, "agents", "edit-session-scopes-" + session)
        control(ada, "scopes", "edit-scopes-save", since, enabled=False)
        tick(ada, "scopes", "edit-scopes-scope-projects:delete", since)
        ada.shot("4a_scopes")
        asked = chat.now_ms()
        press(ada, "scopes", "edit-scopes-save", since)
        field = control(ada, "step-up", "mfa-code", asked)
        ada.shot("4b_step_up")
        ada.click(*centre(field))
        ada.type(code_to_type(secret))

        def scopes_now():
            rows = [s for s in rpc(backend, "list_agent_sessions", {"p_app": AGENT}) if s["id"] == session]
            return rows[0]["scopes"] if rows else []
        wait_for(lambda: "projects:delete" in scopes_now(), PATIENCE, "the added permission at the stand-in")

        # Subscriptions: a morning brief for ENG.
        since = chat.now_ms()
        press(ada, "agents", "agent-subscriptions-" + session)
        press(ada, "subscriptions", "agent-subscription-add", since)
        retrying(lambda: (ada.xdo("key", "Down"), ada.xdo("key", "Return")),
                 lambda: ada.agents.latest("subscription-add", since), "the add dialog of a subscription", PATIENCE, every=10)
        control(ada, "subscription-add", "agent-subscription-explain", since)
        ada.shot("4c_subscription_add")
        press(ada, "subscription-add", "agent-subscription-add-confirm", since)
        briefs = lambda: rpc(backend, "list_agent_subscriptions", {"p_session": session})  # noqa: E731
        wait_for(lambda: [x for x in briefs() if x["kind"] == "morning_brief" and x["project_key"] == "ENG"], PATIENCE,
                 "the morning brief at the stand-in")
        wait_for(lambda: any(k.startswith("agent-subscription-") and k.count("-") > 4
                             for k in (ada.agents.latest("subscriptions", since) or {})), PATIENCE, "the subscription's row")
        ada.shot("4d_subscriptions")
        press(ada, "subscriptions", "agent-subscriptions-close", since)

        since = chat.now_ms()
        press(ada, "agents", "agent-open-dm-" + AGENT)
        control(ada, "dm", "agent-dm-session-" + session, since)
        ada.shot("11_agent_dm")

        # 6. A second session; the first one ends with the catch-up still queued for it, which then
        # waits in Ada's work inbox until she hands it to the second.
        connect_session(ada, backend, terminals, "desk")
        desk = [k for k, v in ada.agents.latest("agents").items()
                if k.startswith("agent-session-label-") and plain(v[5]) == "desk"][0][len("agent-session-label-"):]
        since = chat.now_ms()
        press(ada, "agents", "revoke-session-" + session)
        press(ada, "revoke", "confirm-revoke-session", since)
        waiting = lambda: rest(backend, "work_inbox?select=id,detail&event=eq.agent_request_waiting")  # noqa: E731
        wait_for(waiting, PATIENCE, "the waiting request's inbox entry at the stand-in")
        entry, request = waiting()[0]["id"], waiting()[0]["detail"]["request_id"]
        assert request == caught()[0]["id"], (waiting(), caught())
        ada.xdo("key", "Escape")
        wait_for(readable(ada.display.settled), PATIENCE, "the settings to close")
        click_until(ada, WORK_RAIL, lambda: "work-section-inbox" in (ada.keys.latest("work-hub") or {}), "the Work hub",
                    PATIENCE)
        ada.click(*centre(ada.keys.latest("work-hub")["work-section-inbox"]))
        tile = "work-inbox-entry-" + entry
        wait_for(lambda: tile in (ada.keys.latest("work-inbox-rows") or {}), PATIENCE, "the waiting request in Ada's inbox")
        said = plain(ada.keys.latest("work-inbox-rows")[tile][5])
        assert "Your catch-up for # general is waiting: laptop ended. Pick another session." in said, said
        ada.shot("12_waiting_in_inbox")
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-inbox-rows")[tile]))
        confirm = control(ada, "picker", "agent-request-picker-send", since, enabled=True)
        picker = ada.agents.latest("picker", since)
        assert plain(confirm[5]) == "Hand over", confirm
        assert "agent-request-session-" + desk in picker and "agent-request-session-" + session not in picker, sorted(picker)
        ada.shot("13_hand_over")
        ada.click(*centre(confirm))
        handed = lambda: [r for r in rest(backend, "agent_requests?select=id,session_id,status")  # noqa: E731
                          if r["id"] == request and r["session_id"] == desk and r["status"] == "queued"]
        wait_for(handed, PATIENCE, "the request handed to desk at the stand-in")
        toast = control(ada, "toast", "agent-request-handed", since)
        assert plain(toast[5]) == "Sent to Ada's helper \u00b7 desk", toast
        ada.shot("14_handed")
        # The closed picker leaves no window active under a bare X server: a click on the empty
        # inbox gives the keys back to the app's window.
        ada.click(640, 600)

        # 7. The organisation's "Agents in the app": turned off (it asks first) from the agent access
        # page, and the agents page says so instead of listing the agents.
        switch_agents_off(ada, backend, secret, "15_sessions_switch")
        since = chat.now_ms()
        open_agents_settings(ada)
        control(ada, "agents", "agents-off", since)
        control(ada, "agents", "agents-open-access", since)
        ada.shot("16_agents_off")
        print("connected %s by its typed code; thread turned into %s by the agent; a linked code waited "
              "for its last letters and was denied; a permission added after the second factor, a morning brief, the "
              "agent's direct message with its session; a waiting catch-up handed to a second session; agents turned off for "
              "the organisation" % (code[:4] + "-****", ", ".join("ENG-%d" % r["number"] for r in made)))
        return 0
    except Exception:
        for app in apps:
            print("%s's app: %s" % (app.name, "running" if app.proc.poll() is None else "ended with %s" % app.proc.poll()))
        for t in terminals:
            print("terminal said:", t.seen)
        shoot_failed(apps)
        raise
    finally:
        for t in terminals:
            t.stop()
        projects.keep_traces(apps, out, "agents", AGENTS_TRACE)
        projects.keep_traces(apps, out, "agents_projects")
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
