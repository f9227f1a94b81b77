"""The menus an application shows (context menus, menu bars and their
submenus), read and used through the accessibility tree. Runs in a process of
its own, like a11y_dump.py.

  a11y_menus.py list APP           JSON: every menu entry as {"path": names of
                                   the submenus around it, "name", "role",
                                   "enabled", "checked", "showing", "bar",
                                   "box": [x, y, width, height] on the screen}
  a11y_menus.py press APP NAME...  does the action of the entry the names lead
                                   to (submenus first); exits 1 when there is none
"""

import json
import sys

from a11y_tree import Atspi, applications, children

ENTRY_ROLES = {"menu", "menu item", "check menu item", "radio menu item", "separator"}


def walk(node, path, in_bar, found):
    role = node.get_role_name()
    in_bar = in_bar or role == "menu bar"
    if role in ENTRY_ROLES and node.get_parent() is not None and node.get_parent().get_role_name() in (
            "menu", "menu bar", "popup menu"):
        found.append((node, list(path), in_bar))
    inner = path + [node.get_name()] if role == "menu" and node.get_name() else path
    for child in children(node):
        walk(child, inner, in_bar, found)


def entries(app_name):
    found = []
    for app in applications(app_name):
        walk(app, [], False, found)
    return found


def described(node, path, in_bar):
    states = node.get_state_set()
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return {"path": path, "name": node.get_name(), "role": node.get_role_name(),
            "enabled": states.contains(Atspi.StateType.ENABLED),
            "checked": states.contains(Atspi.StateType.CHECKED),
            "showing": states.contains(Atspi.StateType.SHOWING), "bar": in_bar,
            "box": [box.x, box.y, box.width, box.height]}


def main(args):
    if args[0] == "list":
        json.dump([described(*e) for e in entries(args[1])], sys.stdout)
        return 0
    app_name, names = args[1], args[2:]
    for node, path, _ in entries(app_name):
        if path + [node.get_name()] == names:
            node.get_action_iface().do_action(0)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
