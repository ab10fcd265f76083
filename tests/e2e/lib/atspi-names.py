#!/usr/bin/env python3
# Walks the accessibility tree that the desktop exposes over AT-SPI and prints, as JSON, every
# object whose name is one of the names given, with its role. Used by the host's end-to-end test
# to check what a screen reader is told about the web view's controls.
# Usage: atspi-names.py APP NAME...   (APP: part of the application's name, lower case)   (polls up to 30 s until every name is found)
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

app_name, wanted = sys.argv[1], set(sys.argv[2:])
MAX_NODES = 20000


def walk(root):
    found, seen, stack = [], 0, [root]
    while stack and seen < MAX_NODES:
        node = stack.pop()
        seen += 1
        try:
            name = node.get_name() or ""
            if name in wanted:
                found.append({"name": name, "role": node.get_role_name()})
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        except Exception:  # an object that went away while walking
            continue
    return found


deadline = time.monotonic() + 30
found = []
while time.monotonic() < deadline:
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    found = [f for app in apps if app and app_name in (app.get_name() or "").lower() for f in walk(app)]
    if wanted <= {f["name"] for f in found}:
        break
    time.sleep(0.5)
print(json.dumps({"apps": [a.get_name() for a in apps if a], "found": found}))
