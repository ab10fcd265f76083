#!/usr/bin/python3
"""A separate X client that offers files for dragging, as a file manager does.

Usage: drag-source.py X Y FILE...
Shows a small window at X,Y (screen pixels) whose whole area is a drag source offering FILE...
as text/uri-list. Prints "source-ready" once the window is on screen, "data-sent" when a drop target took
the data, and exits when the drag ends (or after two minutes).
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
uris = [GLib.filename_to_uri(f, None) for f in files]

win = Gtk.Window(title="drag source")
win.set_default_size(120, 120)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)
    print("data-sent", flush=True)


box.connect("drag-data-get", on_get)
box.connect("drag-end", lambda *_: GLib.timeout_add(500, Gtk.main_quit))
win.connect("map-event", lambda *_: print("source-ready", flush=True))
win.connect("destroy", Gtk.main_quit)
GLib.timeout_add_seconds(120, Gtk.main_quit)
win.show_all()
Gtk.main()
