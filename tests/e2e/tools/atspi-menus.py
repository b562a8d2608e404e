#!/usr/bin/python3
"""Tells which menus are open, as a screen reader hears them open on the accessibility bus (a
menu's window is not always among its application's: GTK keeps a menu attached to a widget out
of them, Qt its popups). Start it before the menu opens; it prints "ready", then answers each
line "menus" it reads until its input ends: for every showing menu it heard, newest first, a
line "menu", the name of the application that drew it and its place on the screen (x, y,
width, height), then one line per visible row: "row", its role name, its name, "enabled" or
"disabled" and its place; last a line "end". Tab separated; a line break in a name written as
\\n, a backslash as \\\\. Usage: atspi-menus.py [--walk APPLICATION].

With --walk, the menus are looked for in APPLICATION's tree of showing objects each time they
are asked for, in place of being heard: GNOME Shell draws a popup menu as a plain box of menu
items (no object of a menu's role), so none is heard opening. Any showing object holding two
menu items or more counts as a menu there. Its rows are not named: a row's name there is the
text of the labels it shows, and a row whose label is hidden and that shows no text is what
the shell draws as a separator (its line in place of the label)."""
import sys

import pyatspi
from gi.repository import GLib

MENU_ROLES = (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU)
ROW_ROLES = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM,
             pyatspi.ROLE_SEPARATOR)

# The menus heard, newest last.
heard = []


def field(text):
    """One field of a line: a line break written as \\n, a backslash as \\\\, a tab as a space."""
    return (text or "").replace("\\", "\\\\").replace("\n", "\\n").replace("\t", " ")


def remember(menu):
    for known in heard:
        if known == menu:
            return
    heard.append(menu)
    del heard[:-8]


def on_event(event):
    try:
        source = event.source
        role = source.getRole()
        if role in MENU_ROLES:
            remember(source)
        elif role in ROW_ROLES:
            parent = source.parent
            if parent is not None and parent.getRole() in MENU_ROLES:
                remember(parent)
    except Exception:  # an object that went away meanwhile
        pass


def place(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [str(box.x), str(box.y), str(box.width), str(box.height)]


def shown_text(row):
    """The text of the labels `row` shows, and whether it holds a label it hides."""
    texts = []
    hidden = False
    for index in range(row.childCount):
        child = row.getChildAtIndex(index)
        if child is None or child.getRole() != pyatspi.ROLE_LABEL:
            continue
        if not child.getState().contains(pyatspi.STATE_SHOWING):
            hidden = True
        elif child.name:
            texts.append(child.name)
    return " ".join(texts), hidden


def describe(menu, walking=False):
    # What was read of the menu before is asked again: a toolkit may change a row without
    # telling (Qt does).
    menu.clear_cache()
    states = menu.getState()
    if not (states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)) or menu.childCount == 0:
        return []
    app = menu.getApplication()
    lines = ["\t".join(["menu", field(app.name if app is not None else "")] + place(menu))]
    for index in range(menu.childCount):
        row = menu.getChildAtIndex(index)
        if row is None:
            continue
        row.clear_cache()
        states = row.getState()
        if not states.contains(pyatspi.STATE_VISIBLE):
            continue
        enabled = states.contains(pyatspi.STATE_SENSITIVE) or states.contains(pyatspi.STATE_ENABLED)
        role, name = row.getRoleName(), row.name
        if walking and not name:
            name, hidden = shown_text(row)
            if hidden and not name:
                role = "separator"
        lines.append("\t".join(["row", role, field(name), "enabled" if enabled else "disabled"] + place(row)))
    return lines


def walked(name):
    """The showing objects of the application `name` that hold two menu items or more."""
    menus = []
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    stack = [app for app in apps if app is not None and app.name == name]
    seen = 0
    while stack and seen < 5000:
        node = stack.pop()
        seen += 1
        try:
            node.clear_cache()
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            children = [child for child in children if child is not None]
            if node.getRole() != pyatspi.ROLE_APPLICATION and not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if sum(1 for child in children if child.getRole() in ROW_ROLES) >= 2:
                menus.append(node)
            stack.extend(reversed(children))
        except Exception:  # an object that went away meanwhile
            continue
    return menus


def answer():
    out = []
    walking = sys.argv[1:2] == ["--walk"]
    for menu in walked(sys.argv[2]) if walking else reversed(heard):
        try:
            out.extend(describe(menu, walking))
        except Exception:  # a menu that went away meanwhile
            continue
    out.append("end")
    sys.stdout.write("\n".join(out) + "\n")
    sys.stdout.flush()


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    if line.strip() == "menus":
        answer()
    return True


def main():
    for kind in ("object:state-changed:showing", "object:state-changed:focused", "object:state-changed:selected",
                 "object:children-changed", "window:activate", "focus:"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IO_IN | GLib.IO_HUP, on_input)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    pyatspi.Registry.start()
    return 0


sys.exit(main())
