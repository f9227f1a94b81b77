"""The message dialogs an application shows, read and answered through the
accessibility tree. Runs in a process of its own, like a11y_dump.py.

  a11y_dialogs.py list APP            JSON: [{"title", "texts", "buttons"}]
  a11y_dialogs.py press APP TITLE BUTTON
                                      presses the button of the dialog with
                                      that title; exits 1 when there is none
"""

import json
import sys

from a11y_tree import Atspi, applications, children

DIALOG_ROLES = {"alert", "dialog"}


def walk(node, found):
    if node.get_role_name() in DIALOG_ROLES:
        found.append(node)
        return
    for child in children(node):
        walk(child, found)


def parts(node, texts, buttons):
    role = node.get_role_name()
    if role == "push button":
        buttons.append(node)
    elif role == "label" and node.get_name():
        texts.append(node.get_name())
    for child in children(node):
        parts(child, texts, buttons)


def dialogs(app_name):
    found = []
    for app in applications(app_name):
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
