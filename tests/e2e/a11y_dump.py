"""Prints the text of every element of the pages an application shows, as
JSON pairs of role and text in document order. Runs in a process of its own
so that each test's accessibility bus is found afresh."""

import json
import sys

from a11y_tree import Atspi, applications, children


def walk(node, in_document, texts):
    role = node.get_role_name()
    in_document = in_document or role == "document web"
    if in_document:
        try:
            iface = node.get_text_iface()
            if iface is not None:
                texts.append((role, iface.get_text(0, iface.get_character_count())))
        except Exception:
            pass
    for child in children(node):
        walk(child, in_document, texts)


def main(app_name):
    texts = []
    for app in applications(app_name):
        walk(app, False, texts)
    json.dump(texts, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "zanfer-hmis")
