#!/usr/bin/env python3
"""A stand-in for the desktop's notification service on a private session bus:
it owns org.freedesktop.Notifications and writes each Notify call it gets as one
JSON line (app name, summary, body, hints) to the file given, then answers with
an id as a real service does."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next_id = 0

    @dbus.service.method(BUS_NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.next_id += 1
        call = {"app_name": str(app_name), "summary": str(summary), "body": str(body),
                "urgency": int(hints.get("urgency", -1)), "desktop_entry": str(hints.get("desktop-entry", ""))}
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(call, ensure_ascii=False) + "\n")
        return self.next_id

    @dbus.service.method(BUS_NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "vermanto-tests", "1", "1.2")

    @dbus.service.method(BUS_NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    service = Notifications(bus, sys.argv[1])
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
