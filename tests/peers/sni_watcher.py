#!/usr/bin/python3
"""A StatusNotifierWatcher on the session bus, as a desktop's system tray runs one: it takes the
name org.kde.StatusNotifierWatcher, accepts items, forgets an item whose owner leaves the bus,
and announces both as the protocol says. It plays the tray for the tests; the test itself acts
as the host that reads an item and clicks it.

Usage: sni_watcher.py RECORD
Prints "ready" once the name is taken. Each registered item is appended to RECORD as a line
"registered SERVICE", each gone one as "gone SERVICE"."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.kde.StatusNotifierWatcher'


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.bus = bus
        self.record = record
        self.items = []
        bus.add_signal_receiver(self.owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus')

    def note(self, line):
        with open(self.record, 'a') as f:
            f.write(line + '\n')

    @dbus.service.method(NAME, in_signature='s', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item may name itself by its bus name or by an object path of its connection.
        if service.startswith('/'):
            service = sender + service
        if service not in self.items:
            self.items.append(service)
            self.note('registered ' + service)
            self.StatusNotifierItemRegistered(service)

    @dbus.service.method(NAME, in_signature='s')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NAME, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(NAME, signature='s')
    def StatusNotifierItemUnregistered(self, service):
        pass

    def owner_changed(self, name, old, new):
        if new:
            return
        for service in list(self.items):
            if service.split('/')[0] in (name, old):
                self.items.remove(service)
                self.note('gone ' + service)
                self.StatusNotifierItemUnregistered(service)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {
            'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
            'IsStatusNotifierHostRegistered': dbus.Boolean(True),
            'ProtocolVersion': dbus.Int32(0),
        }


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print('ready', flush=True)
    loop = GLib.MainLoop()
    # The test ends the peer by closing its standard input, or the bus goes away under it.
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *a: loop.quit())
    bus.call_on_disconnection(lambda *a: loop.quit())
    loop.run()
    del name, watcher


main()
