#!/usr/bin/python3
"""A RemoteDesktop portal for the tests, on the session bus at --address: it answers as a
desktop would and hands out connections to the input-emulation receiver at --eis-socket.

Each call is appended to the --log file as one JSON object a line, before it is answered.
With --answer-start-when, the answer to Start (the user's, in a desktop's dialog) waits until
that file exists; a closed request is never answered. Prints "ready" once it owns its name."""

import argparse
import json
import os
import socket
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.RemoteDesktop"

parser = argparse.ArgumentParser()
parser.add_argument("--address", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--eis-socket", default="")
parser.add_argument("--version", type=int, default=2)
parser.add_argument("--device-types", type=int, default=7)
parser.add_argument("--select-response", type=int, default=0)
parser.add_argument("--start-response", type=int, default=0)
parser.add_argument("--restore-token", default="")
parser.add_argument("--answer-start-when", default="")
args = parser.parse_args()


def plain(value):
    """A D-Bus value as JSON takes it."""
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64)):
        return int(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    return repr(value)


def log(method, options):
    with open(args.log, "a") as out:
        out.write(json.dumps({"method": method, **{str(k): plain(v) for k, v in options.items()}}) + "\n")


class Request(dbus.service.Object):
    closed = False

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        log("Request.Close", {})
        self.closed = True


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus

    def answer(self, sender, options, response, results, when=""):
        """The request object's path, whose Response follows once the call is answered (and the
        file `when` names exists)."""
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["handle_token"])
        request = Request(self.bus, path)

        def respond():
            if request.closed:
                return False
            if when and not os.path.exists(when):
                return True
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            return False

        if when:
            GLib.timeout_add(50, respond)
        else:
            GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != INTERFACE:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        if name == "version":
            return dbus.UInt32(args.version, variant_level=1)
        if name == "AvailableDeviceTypes":
            return dbus.UInt32(args.device_types, variant_level=1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(INTERFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        log("CreateSession", options)
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        return self.answer(sender, options, 0, {"session_handle": dbus.String(session)})

    @dbus.service.method(INTERFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender):
        log("SelectDevices", options)
        return self.answer(sender, options, args.select_response, {})

    @dbus.service.method(INTERFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender):
        log("Start", options)
        results = {"devices": dbus.UInt32(1)}
        if args.restore_token:
            results["restore_token"] = dbus.String(args.restore_token)
        return self.answer(sender, options, args.start_response, results, args.answer_start_when)

    @dbus.service.method(INTERFACE, in_signature="oa{sv}", out_signature="h")
    def ConnectToEIS(self, session, options):
        log("ConnectToEIS", options)
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(args.eis_socket)
        fd = dbus.types.UnixFd(connection.fileno())
        connection.close()
        return fd


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(args.address)
portal = Portal(bus)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
print("ready", flush=True)
GLib.MainLoop().run()
