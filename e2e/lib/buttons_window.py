#!/usr/bin/env python3
"""A small GTK window for the screen tests: buttons "确定" and "取消" and a text field.

Arguments: the title, and optionally where its top-left corner goes (x y).

Prints one JSON line when it is shown (its title and place) and one for every click and every
change of the text field, so a test sees what the agent did to it. stdin "raise" puts it on top
of the other windows, "quit" ends it.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

TITLE = sys.argv[1] if len(sys.argv) > 1 else "按钮测试窗口"
AT = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (200, 150)


def say(**record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


window = Gtk.Window(title=TITLE)
window.set_default_size(420, 200)
window.move(*AT)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=16, margin=24)
entry = Gtk.Entry()
entry.get_accessible().set_name("备注")
entry.connect("changed", lambda e: say(event="text", text=e.get_text()))
row = Gtk.Box(spacing=24, homogeneous=True)
for label in ("确定", "取消"):
    button = Gtk.Button(label=label)
    # Large type, so text recognition reads the labels as reliably as a person would.
    button.get_child().set_markup(f'<span font="28">{label}</span>')
    button.connect("clicked", lambda b, label=label: say(event="click", label=label))
    row.pack_start(button, True, True, 0)
box.pack_start(entry, False, False, 0)
box.pack_start(row, True, True, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)


def shown(*_):
    x, y = window.get_position()
    w, h = window.get_size()
    say(event="shown", title=TITLE, x=x, y=y, w=w, h=h)
    return False


window.connect("map-event", lambda *_: GLib.timeout_add(300, shown))


def on_stdin(channel, _condition):
    line = channel.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    if line.strip() == "raise":
        # On top of every other window, as the foreground window is; answered once the server has it.
        window.get_window().raise_()
        window.get_display().sync()
        say(event="raised")
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
window.show_all()
Gtk.main()
