#!/usr/bin/python3
"""Prints what a screen reader finds of one application, one line per accessible object:
depth, role name, name, description, "focused" or nothing, and the name of the object that
labels it, tab separated (a line break in a field written as \\n, a backslash as \\\\).
Usage: atspi-controls.py APP-NAME."""
import sys

import pyatspi


def field(text):
    """One field of a line: a line break written as \\n, a backslash as \\\\, a tab as a space."""
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", " ")


def walk(node, depth, out):
    try:
        role = node.getRoleName()
        name = node.name or ""
        description = node.description or ""
        states = node.getState()
        focused = "focused" if states.contains(pyatspi.STATE_FOCUSED) else ""
        label = ""
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                label = relation.getTarget(0).name or ""
    except Exception:  # an object that went away while being read
        return
    out.append("\t".join([str(depth), role, field(name), field(description[:200]), focused, field(label)]))
    for index in range(min(node.childCount, 500)):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == wanted:
            out = []
            walk(app, 0, out)
            print("\n".join(out))
            return 0
    print("no application named " + wanted, file=sys.stderr)
    return 1


sys.exit(main())
