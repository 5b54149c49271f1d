#!/usr/bin/python3
"""Reads a running program through AT-SPI, as a screen reader does, for the
accessibility test (tst_accessibility_tree).

  atspi_probe.py dump APP WINDOW [--min-role ROLE=N] [--timeout S]
      Waits until APP shows a top-level window whose name starts with WINDOW
      (and, with --min-role, holds at least N objects of ROLE), then prints
      that window's objects as JSON: role, name, description, states, actions.
  atspi_probe.py press APP WINDOW ROLE NAME [--watch ROLE=TEXT] [--timeout S]
      Presses the object of ROLE and NAME in that window through its action
      interface. With --watch, waits for an object of the watched role to
      report the new name TEXT, and prints whether the event came and the
      name the object has then.

Exit codes: 0 done, 1 not found in time, 2 bad use.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib


def options(args):
    named = {}
    plain = []
    i = 0
    while i < len(args):
        if args[i].startswith("--"):
            named[args[i][2:]] = args[i + 1]
            i += 2
        else:
            plain.append(args[i])
            i += 1
    return plain, named


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def window(app_name, title):
    app = application(app_name)
    if app is None:
        return None
    for i in range(app.childCount):
        top = app.getChildAtIndex(i)
        if top is None:
            continue
        states = top.getState()
        if top.name.startswith(title) and states.contains(pyatspi.STATE_SHOWING):
            return top
    return None


def describe(acc):
    states = acc.getState()
    actions = []
    try:
        action = acc.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    return {
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "description": acc.description or "",
        "states": [pyatspi.stateToString(s) for s in states.getStates()],
        "actions": actions,
    }


def wait_for_window(app_name, title, min_role, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            top = window(app_name, title)
            if top is not None:
                nodes = [describe(a) for a in walk(top)]
                if min_role is None or sum(1 for n in nodes if n["role"] == min_role[0]) >= min_role[1]:
                    return top, nodes
        except Exception:  # the window may go while it is read
            pass
        time.sleep(0.2)
    return None, []


def find(top, role, name):
    for acc in walk(top):
        if acc.getRoleName() == role and acc.name == name:
            return acc
    return None


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "toggle"):
            return action.doAction(i)
    return False


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    plain, named = options(argv[1:])
    timeout = float(named.get("timeout", "20"))
    if plain[0] == "dump" and len(plain) == 3:
        min_role = None
        if "min-role" in named:
            role, count = named["min-role"].rsplit("=", 1)
            min_role = (role, int(count))
        top, nodes = wait_for_window(plain[1], plain[2], min_role, timeout)
        if top is None:
            return 1
        print(json.dumps(nodes))
        return 0
    if plain[0] == "press" and len(plain) == 5:
        app_name, title, role, name = plain[1:]
        top, _ = wait_for_window(app_name, title, None, timeout)
        target = find(top, role, name) if top is not None else None
        if target is None:
            return 1
        if "watch" not in named:
            press(target)
            print(json.dumps({"pressed": True}))
            return 0
        watch_role, expected = named["watch"].split("=", 1)
        result = {"event": False, "name": None}

        def on_name(event):
            try:
                if event.source.getRoleName() == watch_role and event.source.name == expected:
                    result["event"] = True
                    pyatspi.Registry.stop()
            except Exception:
                pass

        pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")

        def act():
            press(target)
            return False

        GLib.timeout_add(300, act)
        GLib.timeout_add(int(timeout * 1000), lambda: pyatspi.Registry.stop() or False)
        pyatspi.Registry.start()
        for acc in walk(top):
            if acc.getRoleName() == watch_role:
                result["name"] = acc.name
        print(json.dumps(result))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
