#!/usr/bin/env python3
"""Ada lets agents in and makes a token for one: the real `vantery` (Ada, the organisation's
owner) against the standalone stand-in with the demo world (agent access off; project ENG).

1. Settings -> Integrations: the "Agent access" entry says "Off". On its page Ada turns access on.
2. Settings -> Agent tokens: "Create token", named "Claude Code (laptop)", with the read scopes
   (projects, pages, channels) and limited to ENG. The dialog's place as the app holds it comes to
   be where the window manager put it, so what it opens from inside opens at its control. The token is shown once; "Copy token" puts it
   on the clipboard with the password managers' hint and not in the X11 selection (xclip reads
   both as another program would). "Done": the list shows it "Limited to 1 project".
3. An outside agent calls the agent API with the token: reading ENG works, creating an item is
   refused for want of the scope. Back on the page the call log shows both.
4. Ada revokes the token; the stand-in then refuses its call, and the log shows the calls made
   before and the refused one.
5. Two minutes after the copy, the clipboard no longer holds the token.

Where the controls are comes from the app's agents trace (VANTERY_AGENTS_TRACE). Screenshots of
each step go to OUT_DIR.

    agent_access_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from agents_e2e import AGENTS_TRACE, control, plain, press, start_agent_apps  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all, window_geometry  # noqa: E402
from feedback_e2e import click_word_in  # noqa: E402
from projects_e2e import centre  # noqa: E402
from settings_e2e import SETTINGS_SEARCH  # noqa: E402
from sign_in_e2e import SIZE, Budget, retrying, wait_for  # noqa: E402
from work_actions_e2e import ADA, ENG, PATIENCE  # noqa: E402

HINT = "x-kde-passwordManagerHint"


def open_settings(app, query, word, what, key):
    """Settings, searched for `query`; the first result word `word` opened, until `key` is traced."""
    app.xdo("key", "Escape")
    wait_for(readable(app.display.settled), PATIENCE, "the window to settle")
    since = chat.now_ms()
    app.xdo("key", "ctrl+comma")
    wait_for(readable(app.display.settled), PATIENCE, "the settings to settle")
    app.click(*SETTINGS_SEARCH)
    app.xdo("key", "ctrl+a")
    app.type(query)
    wait_for(readable(app.display.settled), PATIENCE, "the search results")
    retrying(lambda: click_word_in(app, "settings_" + word, word, (72, 100, 300, SIZE[1] - 148)),
             lambda: key in (app.agents.latest(what, since) or {}), "%s (%s)" % (query, key), PATIENCE, every=15)
    return since


def reopen_tokens(app):
    """Away to the agents page by the settings' side list and back to the tokens page, which
    loads again; the time before it was shown."""
    box = (72, 100, 300, SIZE[1] - 148)
    since = chat.now_ms()
    retrying(lambda: click_word_in(app, "side_agents", "Agents", box), lambda: app.agents.latest("agents", since),
             "the agents page", PATIENCE, every=15)
    since = chat.now_ms()
    retrying(lambda: click_word_in(app, "side_tokens", "tokens", box),
             lambda: "agent-token-create" in (app.agents.latest("access", since) or {}), "the tokens page again",
             PATIENCE, every=15)
    return since


def traced(app, what, since, check, describe):
    """The newest `what` trace since `since` that `check` accepts."""
    found = {}

    def seen():
        keys = app.agents.latest(what, since) or {}
        if keys and check(keys):
            found["keys"] = keys
            return True
        return False
    wait_for(seen, PATIENCE, describe)
    return found["keys"]


def shift_of(app, dialog):
    """How far the dialog traced at `dialog` really is from where the app says (dx, dy), or None
    while no window of that size is shown. Under load the app can keep the place of a new dialog
    from before the window manager placed it; the controls' places inside it still hold."""
    found = [window_geometry(app, window) for window in app.windows() if window != app.main_window()]
    found = [g for g in found if g and list(g[2:]) == list(dialog[2:4])]
    if any(list(g[:2]) == list(dialog[:2]) for g in found):
        return 0, 0
    if len(found) != 1:
        return None
    print("the dialog traced at %s is at %s on screen" % (dialog[:4], list(found[0])))
    return found[0][0] - dialog[0], found[0][1] - dialog[1]


def placed_as_traced(app, since):
    """Waits until the token dialog's place as the app traces it is where the X server shows it:
    what the app places from inside the dialog (a list, a menu, a tooltip) opens at its control.
    The shift first seen and how long the app took to agree are printed."""
    first, start = {}, time.time()

    def agrees():
        dialog = (app.agents.latest("token", since) or {}).get("agent-token-dialog")
        shift = shift_of(app, dialog) if dialog else None
        if shift is not None:
            first.setdefault("shift", shift)
        return shift == (0, 0)
    wait_for(agrees, PATIENCE, "the token dialog's traced place to be its place on screen")
    print("token dialog: shift first seen %s, traced at its place on screen after %.2f s"
          % (first.get("shift"), time.time() - start))


def on_screen(app, key, since, enabled=None):
    """The rectangle of `key` in the token dialog where it is on screen, waited for."""
    found = {}

    def shown():
        keys = app.agents.latest("token", since) or {}
        rect, dialog = keys.get(key), keys.get("agent-token-dialog")
        shift = shift_of(app, dialog) if rect and dialog and (enabled is None or rect[4] == enabled) else None
        if shift is not None:
            found["rect"] = [rect[0] + shift[0], rect[1] + shift[1]] + rect[2:]
            return True
        return False
    try:
        wait_for(shown, PATIENCE, "%s in the token dialog on screen" % key)
    except AssertionError:
        tell_token_dialog(app, key)
        raise
    return found["rect"]


def in_view(app, key, since):
    """The rectangle of `key` in the token dialog where it is on screen, scrolled into the
    dialog's view first."""
    budget = Budget(PATIENCE)
    while not budget.over():
        keys = app.agents.latest("token", since) or {}
        rect, dialog = keys.get(key), keys.get("agent-token-dialog")
        shift = shift_of(app, dialog) if rect and dialog else None
        if shift is not None:
            top, bottom = dialog[1] + 40, dialog[1] + dialog[3] - 72
            if top <= rect[1] and rect[1] + rect[3] <= bottom:
                return [rect[0] + shift[0], rect[1] + shift[1]] + rect[2:]
            app.xdo("mousemove", dialog[0] + shift[0] + dialog[2] // 2, dialog[1] + shift[1] + dialog[3] // 2)
            app.xdo("click", 5 if rect[1] + rect[3] > bottom else 4)
        time.sleep(0.2)
    tell_token_dialog(app, key)
    raise AssertionError("%s never came into the dialog's view, where the dialog is" % key)


def tick(app, key, since):
    """A check box takes a click on its box or its text only: its left end, where it is now."""
    def click():
        rect = in_view(app, key, since)
        app.click(rect[0] + 8, rect[1] + rect[3] // 2)

    try:
        retrying(click, lambda: ((app.agents.latest("token") or {}).get(key) or [0] * 7)[6], key + " ticked", PATIENCE,
                 every=10)
    except AssertionError:
        tell_token_dialog(app, key)
        raise


def tell_token_dialog(app, key):
    """What a check box that never ticked leaves to read: the dialog's last traced places of it,
    where the window manager has the app's windows, and the screen."""
    for ms, keys in app.agents.lines("token")[-6:]:
        print("token trace %d: dialog %s, %s %s" % (ms, keys.get("agent-token-dialog"), key, keys.get(key)))
    for window in sorted(app.windows()):
        done = subprocess.run(["xwininfo", "-id", window], env=app.display.env(), capture_output=True, text=True)
        print("window %s:" % window, " ".join(line.strip() for line in done.stdout.splitlines()
                                              if line.strip().startswith(("Absolute", "Width", "Height", "Map State"))))
    try:
        app.shot("tick_failed")
    except Exception as error:
        print("no screenshot:", error)


def clipboard(app, selection, target=None):
    args = ["xclip", "-selection", selection, "-o"] + (["-t", target] if target else [])
    done = subprocess.run(args, env=dict(os.environ, DISPLAY=app.display.name), capture_output=True, text=True,
                          timeout=30)
    return done.stdout if done.returncode == 0 else ""


def copy_token(app, since):
    """"Copy token" in the token dialog: the token as another program reads it from the clipboard
    (with the password managers' hint, never in the X11 selection) and when it was copied."""
    copy = on_screen(app, "agent-token-copy", since)
    assert "agent-token-value" not in app.agents.latest("token"), "the secret is never traced"
    copied_since = chat.now_ms()
    app.click(*centre(copy))
    wait_for(lambda: app.agents.latest("copied", copied_since), PATIENCE, "the token copied")
    copied_at = time.monotonic()
    token = clipboard(app, "clipboard")
    assert token.startswith("vat_"), "the clipboard holds %d characters" % len(token)
    assert HINT in clipboard(app, "clipboard", "TARGETS"), clipboard(app, "clipboard", "TARGETS")
    assert token not in clipboard(app, "primary"), "the token reached the X11 selection"
    return token, copied_at


def agent_call(backend, token, tool):
    """The agent API as an outside agent calls it: (status, answer)."""
    request = urllib.request.Request(backend.url + "/functions/v1/agent-api",
                                     data=json.dumps({"tool": tool, "project": "ENG"}).encode(),
                                     headers={"Authorization": "Bearer " + token, "apikey": chat.ANON_KEY,
                                              "Content-Type": "application/json"}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, json.loads(reply.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"{}")


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_AGENTS_TRACE"] = AGENTS_TRACE
    home = tempfile.mkdtemp(prefix="vantery-agent-access-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "agent_access"
    try:
        ada, = start_agent_apps(apps, (("ada", ADA),), vantery, backend, out, home)

        # 1. The integrations entry says "Off"; on its page Ada turns access on.
        since = open_settings(ada, "Integrations", "Integrations", "integrations", "org-agent-access")
        entry = traced(ada, "integrations", since, lambda k: plain(k.get("org-agent-access-status", [""] * 6)[5]) == "Off",
                       "the entry saying Off")
        ada.shot("1_integrations")
        since = chat.now_ms()
        ada.click(*centre(entry["org-agent-access"]))
        switch = control(ada, "access", "agent-access-switch", since, enabled=True)
        assert switch[6] is False, switch
        ada.click(*centre(switch))
        traced(ada, "access", since, lambda k: (k.get("agent-access-switch") or [0] * 7)[6] is True and k["agent-access-switch"][4],
               "the switch on")
        ada.shot("2_access_on")

        # 2. A token for ENG with the read scopes.
        since = open_settings(ada, "Agent tokens", "tokens", "access", "agent-token-create")
        press(ada, "access", "agent-token-create", since)
        control(ada, "token", "agent-token-name", since)
        placed_as_traced(ada, since)
        ada.click(*centre(in_view(ada, "agent-token-name", since)))
        ada.type("Claude Code (laptop)")
        for scope in ("projects:read", "pages:read", "chat:read"):
            tick(ada, "agent-scope-" + scope, since)
        switch = in_view(ada, "agent-limit-projects", since)
        ada.click(*centre(switch))
        tick(ada, "agent-limit-project-" + ENG, since)
        ada.shot("3_form")
        submit = control(ada, "token", "agent-token-submit", since, enabled=True)
        listed_since = chat.now_ms()
        ada.click(*centre(submit))
        token, copied_at = copy_token(ada, since)
        press(ada, "token", "agent-token-done")
        mine = traced(ada, "access", listed_since, lambda k: any(n.startswith("agent-token-limits-") for n in k), "the token in the list")
        limits = [v for n, v in mine.items() if n.startswith("agent-token-limits-")]
        assert len(limits) == 1 and plain(limits[0][5]) == "Limited to 1 project", limits
        token_id = [n for n in mine if n.startswith("agent-token-limits-")][0][len("agent-token-limits-"):]
        ada.shot("4_token_listed")

        # 3. An agent reads ENG; creating an item is refused; the page's log shows both.
        status, answer = agent_call(backend, token, "list_items")
        assert status == 200 and answer.get("ok"), (status, answer)
        status, answer = agent_call(backend, token, "create_item")
        assert status == 403 and answer["error"]["code"] == "scope_missing", (status, answer)

        def log_says(*results):
            def check(keys):
                shown = sorted(plain(v[5]) for n, v in keys.items() if n.startswith("agent-call-result-"))
                return shown == sorted(results)
            return check
        since = reopen_tokens(ada)
        traced(ada, "access", since, log_says("Succeeded", "Failed: scope_missing"), "the two calls in the log")
        ada.shot("5_calls")

        # 4. Revoked: the stand-in refuses the token, the log keeps what it did.
        revoking = chat.now_ms()
        press(ada, "access", "revoke-token-" + token_id, since)
        press(ada, "revoke", "confirm-revoke-token", revoking)
        traced(ada, "access", revoking, lambda k: "token-status-revoked" in k and "revoke-token-" + token_id not in k,
               "the token revoked")
        status, answer = agent_call(backend, token, "list_items")
        assert status == 401 and answer["error"]["code"] == "token_revoked", (status, answer)
        since = reopen_tokens(ada)
        traced(ada, "access", since, log_says("Succeeded", "Failed: scope_missing", "Failed: Token revoked"),
               "the refused call beside the earlier ones")
        ada.shot("6_revoked")

        # 5. The clipboard is cleared two minutes after the copy.
        wait_for(lambda: time.monotonic() - copied_at > 125, 200, "two minutes after the copy")
        assert token not in clipboard(ada, "clipboard"), "the token is still on the clipboard"
        print("agent access on; token %s… for ENG copied concealed, used, refused for a missing scope, revoked and "
              "refused; the clipboard cleared after 120 s" % token[:6])
        return 0
    except Exception:
        for app in apps:
            print("%s's app: %s" % (app.name, "running" if app.proc.poll() is None else "ended with %s" % app.proc.poll()))
        shoot_failed(apps)
        raise
    finally:
        projects.keep_traces(apps, out, "agent_access", AGENTS_TRACE)
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
