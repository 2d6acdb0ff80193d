#!/usr/bin/env python3
"""Reads the running app as a screen reader does, over AT-SPI on the app's session bus.

    atspi_probe.py enable
        turns assistive technology support on (org.a11y.Status IsEnabled), as a screen reader
        does when it starts; toolkits that listen start to export their widgets.
    atspi_probe.py find TEXT
        prints, as one JSON line, the first list item whose text (the Text interface) contains
        TEXT: {"name", "role", "text", "actions"}, or {} when none is showing.

    atspi_probe.py showing
        prints, as one JSON line, every showing node of the app that has a name or takes a press:
        [{"name", "role", "rect": [x, y, w, h], "states": [...], "actions": [...]}, ...].
    atspi_probe.py focused
        prints the node that has the keyboard focus, as one entry of "showing", or {}.
    atspi_probe.py press NAME [ROLE [WITHIN]]
        runs the first action of the first showing node named NAME (of ROLE, when given and not
        empty; below the first showing node whose name contains WITHIN, when given), as a screen
        reader's "activate" does; prints {"pressed": true|false}.
    atspi_probe.py tree TEXT
        prints, as one JSON line, the first showing node whose name contains TEXT (isolation
        marks aside) with its
        showing descendants: {"name", "role", "actions", "nodes": [entry, ...]}, or {}.

    atspi_probe.py act NAME ACTION [ROLE]
        runs the action named ACTION ("Toggle", "Press"...) of the first showing node named NAME;
        prints {"done": true|false}.
    atspi_probe.py node NAME [ROLE]
        prints the first showing node named NAME as one entry of "showing", with its "text"
        (the Text interface), or {}.
    atspi_probe.py write NAME TEXT [ROLE]
        replaces the text of the first showing editable node named NAME (of ROLE, when given)
        (EditableText), as a reader's typing does; prints {"written": true|false}.
    atspi_probe.py sweep
        prints {"unnamed": [...], "inert": [...], "focused": [...]}: the showing nodes of any role
        that take the focus or an action but have no name; the Tab stops that offer nothing but
        the focus (a frame or filler a click acts on reads as a button with its press); and every
        node that claims the focus (one at most is right).
    atspi_probe.py ghosts
        prints, as one JSON line, the nodes that report "showing" (or "visible") while a node they
        lie in does not: a reader reading a node's own state would take them for being on screen.
        [entry with "under": the name and role of the hidden node above, ...].
    atspi_probe.py lists
        prints every showing list with its showing children, as one JSON line:
        [{"name", "rect", "items": [entry, ...]}, ...].
    atspi_probe.py menus
        prints every showing menu with its showing entries, as one JSON line:
        [{"name", "role", "rect", "items": [entry, ...]}, ...].
    atspi_probe.py timed NAME ACTION [ROLE]
        as "act", and prints how long the call took to answer: {"done", "ms"}.
    atspi_probe.py pieces NAME [ROLE]
        asks the text of the first showing node named NAME for what a reader moving through it asks:
        the character, word, sentence and line at, before and after its start, its second
        character, its middle, its end and -1, the string of each granularity there, the character
        there and the runs of text in a box; prints {"calls", "slowest_ms", "unanswered": [...]},
        an error answer being an answer, or {} when there is no such node.

    atspi_probe.py hidden VERB NAME ROLE [TEXT]
        as a probe that also walks the nodes that are not showing: finds the first node named NAME
        of ROLE, one not showing before one showing, and does VERB to it over AT-SPI: "press" runs
        its first action, "focus" asks for the focus (Component.GrabFocus), "write" replaces its
        text with TEXT (EditableText.SetTextContents). Prints {"found", "showing", "done"}, "done"
        being the app's answer.

DBUS_SESSION_BUS_ADDRESS names the app's session bus. Run with an interpreter that has pyatspi
(Debian's python3-pyatspi).
"""

import json
import sys


def enable():
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, args, shape):
        return bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method,
                             GLib.Variant(shape, args), None, Gio.DBusCallFlags.NONE, 10000, None)

    call("Set", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True)), "(ssv)")
    enabled = call("Get", ("org.a11y.Status", "IsEnabled"), "(ss)").unpack()[0]
    print(json.dumps({"enabled": bool(enabled)}))


def find(text):
    import pyatspi

    for node in walk():
        try:
            if node.getRole() != pyatspi.ROLE_LIST_ITEM:
                continue
            try:
                t = node.queryText()
                body = t.getText(0, t.characterCount)
            except NotImplementedError:
                body = ""
            if text in body:
                e = entry(node)
                print(json.dumps({"name": e["name"], "role": e["role"], "text": body, "actions": e["actions"]}))
                return
        except Exception:  # a node that went away while walking
            continue
    print("{}")


def walk(root=None):
    """Each showing node of the app (or below `root`), breadth first (hidden pages of the shell
    hold many widgets)."""
    import pyatspi

    if root is None:
        desktop = pyatspi.Registry.getDesktop(0)
        queue = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    else:
        queue = [root.getChildAtIndex(i) for i in range(root.childCount)]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        try:
            role = node.getRole()
            states = node.getState()
            if role != pyatspi.ROLE_APPLICATION and not states.contains(pyatspi.STATE_SHOWING):
                continue
            yield node
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away while walking
            continue


def went_away():
    """What the bus answers for a node that went away after it was found (a toast closing, a
    list refilled): the commands answer as if it had not been found, and the caller looks again."""
    from gi.repository import GLib

    return GLib.GError


def entry(node):
    import pyatspi

    try:
        a = node.queryAction()
        actions = [a.getName(i) for i in range(a.nActions)]
    except NotImplementedError:
        actions = []
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        rect = [e.x, e.y, e.width, e.height]
    except NotImplementedError:
        rect = None
    states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
    return {"name": node.name, "role": node.getRoleName(), "rect": rect, "states": states, "actions": actions,
            "description": node.description}


def showing():
    out = []
    for node in walk():
        try:
            e = entry(node)
        except Exception:
            continue
        if e["name"] or e["actions"]:
            out.append(e)
    print(json.dumps(out))


def focused():
    import pyatspi

    for node in walk():
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                print(json.dumps(entry(node)))
                return
        except Exception:
            continue
    print("{}")


def container(text, role=None):
    """The first showing node (of `role`, if given) whose name, without the isolation marks
    around others' text, contains `text`."""
    for node in walk():
        try:
            if role and node.getRoleName() != role:
                continue
            if text in (node.name or "").replace("\u2068", "").replace("\u2069", ""):
                return node
        except Exception:
            continue
    return None


def tree(text, role=None):
    node = container(text, role)
    try:
        e = entry(node) if node is not None else None
    except went_away():
        e = None
    if e is None:
        print("{}")
        return
    nodes = []
    for inner in walk(node):
        try:
            nodes.append(entry(inner))
        except Exception:
            continue
    print(json.dumps({"name": e["name"], "role": e["role"], "actions": e["actions"], "nodes": nodes}))


def press(name, role=None, within=None):
    root = None
    if within:
        root = container(within)
        if root is None:
            print(json.dumps({"pressed": False}))
            return
    for node in walk(root):
        try:
            if node.name != name or (role and node.getRoleName() != role):
                continue
            a = node.queryAction()
            if a.nActions:
                a.doAction(0)
                print(json.dumps({"pressed": True}))
                return
        except Exception:
            continue
    print(json.dumps({"pressed": False}))


def first(name, role=None):
    for node in walk():
        try:
            if node.name == name and (not role or node.getRoleName() == role):
                return node
        except Exception:
            continue
    return None


def act(name, action, role=None):
    node = first(name, role)
    done = False
    try:
        a = node.queryAction() if node is not None else None
        for i in range(a.nActions if a else 0):
            if a.getName(i) == action:
                # The toolkit answers some actions without a result: found and run is done.
                a.doAction(i)
                done = True
                break
    except (went_away(), NotImplementedError):  # gone, or offering no action (disabled behind a sheet)
        done = False
    print(json.dumps({"done": done}))


def node_entry(name, role=None):
    node = first(name, role)
    if node is None:
        print("{}")
        return
    try:
        e = entry(node)
        try:
            t = node.queryText()
            e["text"] = t.getText(0, t.characterCount)
        except NotImplementedError:
            e["text"] = None
    except went_away():
        print("{}")
        return
    print(json.dumps(e))


def write(name, text, role=None):
    node = first(name, role)
    written = False
    if node is not None:
        try:
            written = bool(node.queryEditableText().setTextContents(text))
        except (NotImplementedError, went_away()):
            written = False
    print(json.dumps({"written": written}))


# Containers a Tab reaches that offer nothing but the focus: a reader and a keyboard user meet
# an empty stop there.
CONTAINER_ROLES = {"filler", "panel", "frame", "unknown", "section", "scroll pane", "viewport"}


def sweep():
    import pyatspi

    unnamed, inert, focused = [], [], []
    for node in walk():
        try:
            e = entry(node)
            states = node.getState()
            if states.contains(pyatspi.STATE_FOCUSED):
                focused.append(e)
            if not (states.contains(pyatspi.STATE_VISIBLE) and states.contains(pyatspi.STATE_ENABLED)):
                continue
            focusable = states.contains(pyatspi.STATE_FOCUSABLE)
            takes = focusable or bool([a for a in e["actions"] if a != "SetFocus"])
            # A scroll bar reads as its value and steps: the toolkit names none.
            if takes and not e["name"].strip() and e["role"] != "scroll bar":
                unnamed.append(e)
            elif focusable and e["role"] in CONTAINER_ROLES and not [a for a in e["actions"] if a != "SetFocus"] \
                    and not node.childCount:
                inert.append(e)
        except Exception:  # a node that went away while walking
            continue
    # A scroll area's viewport answers for the control it belongs to (its focus proxy): one claim.
    def inside(inner, outer):
        a, b = inner["rect"], outer["rect"]
        return a and b and a[0] >= b[0] and a[1] >= b[1] and a[0] + a[2] <= b[0] + b[2] and a[1] + a[3] <= b[1] + b[3]

    focused = [f for f in focused
               if not (f["role"] == "filler" and any(o is not f and inside(f, o) for o in focused))]
    print(json.dumps({"unnamed": unnamed, "inert": inert, "focused": focused}))


def ghosts():
    import pyatspi

    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    # Each node with the nearest node above it that does not show (None while all above show).
    queue = [(desktop.getChildAtIndex(i), None) for i in range(desktop.childCount)]
    while queue:
        node, under = queue.pop(0)
        if node is None:
            continue
        try:
            states = node.getState()
            role = node.getRole()
            shows = states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)
            if under is not None and shows:
                e = entry(node)
                e["under"] = under
                out.append(e)
            if role != pyatspi.ROLE_APPLICATION and under is None and not states.contains(pyatspi.STATE_SHOWING):
                under = [node.name, node.getRoleName()]
            queue.extend((node.getChildAtIndex(i), under) for i in range(node.childCount))
        except Exception:  # a node that went away while walking
            continue
    print(json.dumps(out))


def holders(roles):
    """Each showing node of one of `roles` (role names) with its showing children's entries."""
    import pyatspi

    for node in walk():
        try:
            if node.getRoleName() not in roles:
                continue
            items = []
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                try:
                    if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
                        items.append(entry(child))
                except Exception:
                    continue
            yield entry(node), items
        except Exception:
            continue


def lists():
    print(json.dumps([{"name": e["name"], "rect": e["rect"], "states": e["states"], "items": items}
                      for e, items in holders(("list",))]))


def menus():
    print(json.dumps([{"name": e["name"], "role": e["role"], "rect": e["rect"], "items": items}
                      for e, items in holders(("popup menu", "menu"))]))


def timed(name, action, role=None):
    import time

    node = first(name, role)
    done, ms = False, None
    try:
        a = node.queryAction() if node is not None else None
        for i in range(a.nActions if a else 0):
            if a.getName(i) == action:
                start = time.monotonic()
                a.doAction(i)
                ms = int((time.monotonic() - start) * 1000)
                done = True
                break
    except went_away():
        done, ms = False, None
    print(json.dumps({"done": done, "ms": ms}))


def pieces(name, role=None):
    import time

    node = first(name, role)
    if node is None:
        print("{}")
        return
    try:
        text = node.queryText()
        count = text.characterCount
    except (NotImplementedError, went_away()):
        print("{}")
        return
    from gi.repository import Atspi

    calls = []
    for offset in sorted({0, 1, count // 2, count, -1}):
        for boundary in range(7):
            for ask in (text.getTextAtOffset, text.getTextBeforeOffset, text.getTextAfterOffset):
                calls.append(("%s(%d, %d)" % (ask.__name__, offset, boundary),
                              lambda ask=ask, offset=offset, boundary=boundary: ask(offset, boundary)))
        for granularity in range(5):
            calls.append(("GetStringAtOffset(%d, %d)" % (offset, granularity),
                          lambda offset=offset, granularity=granularity:
                          Atspi.Text.get_string_at_offset(node, offset, granularity)))
        calls.append(("getCharacterAtOffset(%d)" % offset, lambda offset=offset: text.getCharacterAtOffset(offset)))
    # GetBoundedRanges is asked on the bus by widgets_reader_tests: here the client library itself
    # ended the probe (SIGSEGV) reading the app's answer for a field of the Overview page.
    slowest, unanswered = 0, []
    for what, call in calls:
        start = time.monotonic()
        # Which question was being asked, should the probe itself not come back from it.
        print(what, file=sys.stderr, flush=True)
        try:
            call()
        except Exception as e:  # an error answer is an answer; none (a time-out) is not
            if "imeout" in str(e) or "NoReply" in str(e) or "timed out" in str(e):
                unanswered.append(what)
        slowest = max(slowest, int((time.monotonic() - start) * 1000))
    print(json.dumps({"calls": len(calls), "slowest_ms": slowest, "unanswered": unanswered}))


def every_node():
    """Each node of the app, showing or not, breadth first."""
    desktop = __import__("pyatspi").Registry.getDesktop(0)
    queue = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        try:
            yield node
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node that went away while walking
            continue


def hidden(verb, name, role, text=None):
    import pyatspi

    found = None
    for node in every_node():
        try:
            if node.name != name or node.getRoleName() != role:
                continue
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            continue
        if found is None or (found[1] and not showing):
            found = (node, showing)
        if not showing:
            break
    if found is None:
        print(json.dumps({"found": False, "showing": False, "done": False}))
        return
    node, showing = found
    done = False
    try:
        if verb == "press":
            a = node.queryAction()
            done = bool(a.nActions and a.doAction(0))
        elif verb == "focus":
            done = bool(node.queryComponent().grabFocus())
        elif verb == "write":
            done = bool(node.queryEditableText().setTextContents(text or ""))
    except (NotImplementedError, went_away()):
        done = False
    print(json.dumps({"found": True, "showing": showing, "done": done}))


if __name__ == "__main__":
    if sys.argv[1] == "enable":
        enable()
    elif sys.argv[1] == "showing":
        showing()
    elif sys.argv[1] == "ghosts":
        ghosts()
    elif sys.argv[1] == "focused":
        focused()
    elif sys.argv[1] == "act":
        act(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "node":
        node_entry(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "sweep":
        sweep()
    elif sys.argv[1] == "press":
        press(sys.argv[2], (sys.argv[3] if len(sys.argv) > 3 else None) or None,
              sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "lists":
        lists()
    elif sys.argv[1] == "menus":
        menus()
    elif sys.argv[1] == "timed":
        timed(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "hidden":
        hidden(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    elif sys.argv[1] == "pieces":
        pieces(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif sys.argv[1] == "tree":
        tree(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        find(sys.argv[2])

