#!/usr/bin/env python3
"""Ada links another git host account and ENG-12 follows its pull request, while Ben watches:
two real `vantery` processes against the standalone stand-in with the demo world (Harbour has
git on and the account "acme" linked).

1. Ben opens ENG-12 and stays there.
2. Ada: Settings (Ctrl+,) -> search "GitHub" -> the GitHub page. "Connect GitHub" hands the
   git host's address to the desktop's opener (a recording stand-in for xdg-open): https on the
   git host, with the connect state. The page waits for the browser.
3. The test completes the installation on the stand-in's git host side as the browser would:
   the app's poll finds one pending link; Ada confirms it ("GitHub is connected."), and switches
   on its repository harbour-labs/login-service.
4. In ENG's settings tab she sets "When a pull request merges" to "Move the item to Done" for
   that repository and saves.
5. A pull request "ENG-12 fix login" is opened on the git host: Ben's open ENG-12 shows it open;
   it is merged: his ENG-12 shows it merged and the item Done, without any reload.
6. Ada pastes the pull request's address in #general: its link card reads "Pull request".
7. A connect address on another host is refused and nothing is opened.

Where the controls are comes from the apps' projects trace (VANTERY_PROJECTS_TRACE).

    git_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import stat
import sys
import tempfile
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import click_word_in  # noqa: E402
from project_settings_e2e import press, reach, settings  # noqa: E402
from projects_e2e import Keys, centre, open_channel  # noqa: E402
from settings_e2e import SETTINGS_SEARCH  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402
from work_item_detail_e2e import key  # noqa: E402
from work_item_e2e import ADA, BEN, CHANNELS_RAIL, PATIENCE  # noqa: E402
from work_item_sections_e2e import open_item  # noqa: E402

ENG = "f0000000-0000-4000-8000-000000000001"
REPO = "harbour-labs/login-service"
PR_TITLE = "ENG-12 fix login"


def host(backend, body):
    """The git host's side of the stand-in (service key only)."""
    request = urllib.request.Request(backend.url + "/functions/v1/stand-in-git-host", data=json.dumps(body).encode(),
                                     method="POST",
                                     headers={"apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read() or b"null")


def git_keys(app, since=0):
    return app.keys.latest("git-settings", since) or {}


def git_key(app, name, since=0):
    found = {}

    def shown():
        entry = git_keys(app, since).get(name)
        if entry and entry[3] > 0:
            found["rect"] = entry
            return True
        return False

    wait_for(shown, PATIENCE, "%s on the GitHub page of %s" % (name, app.name))
    return found["rect"]


def with_prefix(app, prefix, since=0):
    return [(k, v) for k, v in git_keys(app, since).items() if k.startswith(prefix)]


def recording_opener(home):
    """The desktop's opener, for the apps started from now: records what the app hands it in the
    file it returns instead of starting a browser."""
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(home, "opened.txt")
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % record)
    os.chmod(opener, os.stat(opener).st_mode | stat.S_IEXEC)
    os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
    return record


def opened(record):
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-git-")
    record = recording_opener(home)
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "git"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.extend([ada, ben])
        for app in apps:
            app.keys = Keys(app)
            app.display.dark = False  # for the OCR of the settings search
            app.sign_in()

        # 1. Ben watches ENG-12.
        open_item(ben, ENG, "ENG-12")
        ben.shot("1_eng12")

        # 2. Ada's GitHub page: Connect GitHub hands the git host's address to the opener.
        wait_for(readable(ada.display.settled), PATIENCE, "the shell to settle")
        ada.xdo("key", "ctrl+comma")
        wait_for(readable(ada.display.settled), PATIENCE, "the settings to settle")
        ada.click(*SETTINGS_SEARCH)
        ada.type("GitHub")
        wait_for(readable(ada.display.settled), PATIENCE, "the search results")
        click_word_in(ada, "2_search", "GitHub", (72, 100, 300, SIZE[1] - 148))
        connect = git_key(ada, "git-connect")
        assert connect[4], "Connect GitHub is enabled online: %r" % connect
        assert with_prefix(ada, "git-installation-"), "the demo's linked account shows"
        ada.shot("2_github")
        since = chat.now_ms()
        retrying(lambda: ada.click(*centre(git_key(ada, "git-connect"))), lambda: opened(record), "the opener to be called",
                 PATIENCE, every=15)
        address = urllib.parse.urlparse(opened(record)[0])
        assert address.scheme == "https" and address.hostname == "github.com" and address.port in (None, 443), address
        state = urllib.parse.parse_qs(address.query)["state"][0]
        git_key(ada, "git-settings-waiting", since)
        ada.shot("3_waiting")

        # 3. The browser part, done on the stand-in; the app's poll finds the pending link.
        host(backend, {"action": "complete", "state": state, "account_login": "harbour-labs", "github_login": "ada-park",
                       "eligibility": "org_admin", "repos": [REPO]})
        wait_for(lambda: with_prefix(ada, "git-pending-connect"), PATIENCE, "the pending link on Ada's page")
        assert "git-settings-waiting" not in git_keys(ada), "the wait ends at the pending link"
        assert "harbour-labs" in git_key(ada, "git-pending-account")[5]
        ada.shot("4_pending")
        confirmed = chat.now_ms()
        ada.click(*centre(git_key(ada, "git-pending-connect")))
        repo_id = {}

        def listed():
            repos = backend.call("/rest/v1/git_repos?select=id,full_name,enabled&full_name=eq." + urllib.parse.quote(REPO))
            if repos:
                repo_id["id"] = repos[0]["id"]
            return repos and ("git-repo-switch-" + repos[0]["id"]) in git_keys(ada, confirmed)
        wait_for(listed, PATIENCE, "the new account's repository on Ada's page")
        switch = "git-repo-switch-" + repo_id["id"]
        git_key(ada, switch, confirmed)

        enabled = lambda: backend.call("/rest/v1/git_repos?select=enabled&id=eq." + repo_id["id"])[0]["enabled"]  # noqa: E731

        def click_switch():
            # Again only while the switch takes clicks and the stand-in has it off: a click that
            # went through holds the switch until the service answers, and another would undo it.
            entry = git_keys(ada, confirmed).get(switch)
            if entry and entry[4] and not enabled():
                ada.click(*centre(entry))
        retrying(click_switch, enabled, "the repository switched on at the stand-in", PATIENCE, every=15)
        ada.shot("5_linked")

        # 4. ENG's settings: merges in that repository move the item to Done.
        open_channel(ada, "general", rail=CHANNELS_RAIL)
        since = chat.now_ms()
        projects.select_tab(ada, "settings")
        wait_for(lambda: "settings-general" in settings(ada, since), PATIENCE, "ENG's settings tab")
        repo_box = "settings-git-on-merge-repo-" + repo_id["id"]
        # On a loaded machine the keys can reach the menu before it takes them: choose again
        # until the rule shows its repositories.
        for attempt in range(3):
            menu = reach(ada, "settings-git-on-merge-menu")
            menus = ada.open_popup(*centre(menu), "the on-merge menu")
            wait_for(readable(ada.display.settled), PATIENCE, "the on-merge menu drawn")
            ada.xdo("key", "Down")
            ada.xdo("key", "Down")
            ada.xdo("key", "Return")
            try:
                wait_for(lambda: repo_box in settings(ada), 20, "the rule's repositories")
                break
            except AssertionError:
                if attempt == 2:
                    raise
                if ada.windows() & menus:
                    ada.escape()
        box = reach(ada, repo_box)
        ada.click(box[0] + 8, box[1] + box[3] // 2)
        wait_for(lambda: (settings(ada).get("settings-git-on-merge-save") or [0] * 6)[4], PATIENCE, "Save enabled")
        press(ada, "settings-git-on-merge-save")

        def rule():
            rows = backend.call("/rest/v1/project_git_settings?select=on_merge,on_merge_repo_ids&project_id=eq." + ENG)
            return rows and rows[0]["on_merge"] == "done" and rows[0]["on_merge_repo_ids"] == [repo_id["id"]]
        wait_for(rule, PATIENCE, "ENG's on-merge rule at the stand-in")
        ada.shot("6_on_merge")

        # 5. The pull request reaches Ben's open ENG-12: open, then merged and Done.
        since = chat.now_ms()
        pull = {"action": "push", "repo": REPO, "kind": "pull_request", "number": 7, "title": PR_TITLE,
                "branch": "eng-12-fix-login", "state": "open"}
        assert host(backend, pull)["linked"] == 1

        def ben_sees(state):
            keys = ben.keys.latest("work-item", since) or {}
            rows = [k for k, v in keys.items() if k.startswith("git-ref-") and v[5] == PR_TITLE]
            return rows and ("git-pr-state-" + state) in keys
        wait_for(lambda: ben_sees("open"), PATIENCE, "the open pull request in Ben's ENG-12")
        ben.shot("7_open")
        pull["state"] = "merged"
        host(backend, pull)
        wait_for(lambda: ben_sees("merged"), PATIENCE, "the merged pull request in Ben's ENG-12")
        wait_for(lambda: "Done" in (key(ben, "work-item-status") or [""] * 6)[5], PATIENCE, "ENG-12 Done in Ben's window")
        ben.shot("8_merged")

        # 6. The pull request's address in chat gets the git host's link card.
        since = chat.now_ms()
        projects.select_tab(ada, "chat")
        wait_for(lambda: ada.trace.field("main"), PATIENCE, "the composer of #general")
        link = "https://github.com/%s/pull/7" % REPO
        ada.write([link], expect=link)
        ada.xdo("key", "Return")
        wait_for(lambda: ada.word_at("request", (400, 100, SIZE[0] - 400, SIZE[1] - 160)), PATIENCE,
                 "the pull request's card in #general")
        ada.shot("9_card")

        # 7. A connect address off the git host is refused and nothing is opened.
        host(backend, {"action": "start_on", "base": "https://github.com.example.test"})
        before = len(opened(record))
        since = chat.now_ms()
        ada.xdo("key", "ctrl+comma")
        ada.click(*SETTINGS_SEARCH)
        ada.xdo("key", "ctrl+a")
        ada.type("GitHub")
        wait_for(readable(ada.display.settled), PATIENCE, "the search results")
        click_word_in(ada, "10_search", "GitHub", (72, 100, 300, SIZE[1] - 148))
        ada.click(*centre(git_key(ada, "git-connect", since)))
        wait_for(lambda: git_key(ada, "git-connect", since)[4] and "git-settings-waiting" not in git_keys(ada, since),
                 PATIENCE, "the refused connect to settle")
        ada.shot("10_refused")
        assert len(opened(record)) == before, "an address off the git host was opened: %r" % opened(record)
        print("git e2e: linked harbour-labs through the browser, ENG-12 followed its pull request to Done")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "git")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
