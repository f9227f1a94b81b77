"""The message dialogs an application shows, read and answered through the
accessibility tree. Runs in a process of its own, like a11y_dump.py.

  a11y_dialogs.py list APP            JSON: [{"title", "texts", "buttons"}]
  a11y_dialogs.py press APP TITLE BUTTON
                                      presses the button of the dialog with
                                      that title; exits 1 when there is none
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = {"alert", "dialog"}


def walk(node, found):
    if node.get_role_name() in DIALOG_ROLES:
        found.append(node)
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, found)


def parts(node, texts, buttons):
    role = node.get_role_name()
    if role == "push button":
        buttons.append(node)
    elif role == "label" and node.get_name():
        texts.append(node.get_name())
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            parts(child, texts, buttons)


def dialogs(app_name):
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == app_name:
            walk(app, found)
    out = []
    for d in found:
        texts, buttons = [], []
        parts(d, texts, buttons)
        out.append((d, texts, buttons))
    return out


def main(args):
    if args[0] == "list":
        json.dump([{"title": d.get_name(), "texts": t, "buttons": [b.get_name() for b in bs]}
                   for d, t, bs in dialogs(args[1])], sys.stdout)
        return 0
    _, app_name, title, label = args
    for d, _, buttons in dialogs(app_name):
        if d.get_name() != title:
            continue
        for b in buttons:
            if b.get_name().replace("_", "") == label:
                b.get_action_iface().do_action(0)
                return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
