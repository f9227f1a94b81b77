"""File dialogs an application shows, read and answered through the
accessibility tree. Runs in a process of its own, like a11y_dialogs.py.

  a11y_files.py list APP TITLE      JSON: the names the file dialog with that
                                    title shows in its folder
  a11y_files.py press APP TITLE BUTTON [NAME]
                                    selects NAME (when given) in that folder
                                    and presses BUTTON ("Open", "Save");
                                    exits 1 when there is no such dialog,
                                    name or button
"""

import json
import sys

from a11y_tree import Atspi, applications, children


def find_all(node, test, found):
    if test(node):
        found.append(node)
    for child in children(node):
        find_all(child, test, found)
    return found


def find(node, test):
    found = find_all(node, test, [])
    return found[0] if found else None


def file_dialog(app_name, title):
    for app in applications(app_name):
        for window in children(app):
            if window.get_role_name() == "file chooser" and window.get_name() == title:
                return window
    return None


def files_table(dialog):
    return find(dialog, lambda n: n.get_role_name() == "table" and n.get_name() == "Files")


def name_cells(table):
    """The cells with the names: a row's first cell holds the icon's cell and the name's."""
    out = []
    for i in range(table.get_child_count()):
        first = table.get_child_at_index(i)
        if first is None or first.get_role_name() != "table cell" or Atspi.Table.get_column_at_index(table, i) != 0:
            continue
        out += [c for c in children(first) if c.get_name()]
    return out


def select(table, name):
    cell = next((c for c in name_cells(table) if c.get_name() == name), None)
    if cell is None:
        return False
    row = Atspi.Table.get_row_at_index(table, cell.get_parent().get_index_in_parent())
    return Atspi.Table.add_row_selection(table, row)


def main(args):
    command, app_name, title = args[:3]
    dialog = file_dialog(app_name, title)
    if dialog is None:
        return 1
    table = files_table(dialog)
    if command == "list":
        json.dump([] if table is None else [c.get_name() for c in name_cells(table)], sys.stdout)
        return 0
    button, name = args[3], args[4] if len(args) > 4 else None
    if name is not None and (table is None or not select(table, name)):
        return 1
    accept = find(dialog, lambda n: n.get_role_name() == "push button" and n.get_name().replace("_", "") == button)
    if accept is None:
        return 1
    Atspi.Action.do_action(accept, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
