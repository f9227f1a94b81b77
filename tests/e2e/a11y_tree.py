"""What the accessibility scripts (a11y_*.py) share: the tree's children and
the applications on the accessibility bus by name."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401


def children(node):
    """The node's children that are still there."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def applications(name):
    """The applications of that name on the accessibility bus."""
    return [app for app in children(Atspi.get_desktop(0)) if app.get_name() == name]
