#!/usr/bin/env python3
"""End-to-end checks of the Mirvane program: OSC in over UDP, keystrokes out through XTest.

Every scenario gets its own virtual X server, its own configuration folder, its own UDP port
and, where asked for, a window manager (openbox) or a tray manager. Mirvane starts with a
prepared table and settings file; a key recorder window then takes the keyboard focus, OSC
messages go to 127.0.0.1 (single messages with `oscsend`, bundles and broken datagrams from
here), and the recorder's lines must be exactly the expected key events.

usage: mirvane_e2e.py --mirvane BIN --recorder BIN [--tray BIN] [--version V] [--scenario NAME ...]
"""

import argparse
import ctypes
import os
import queue
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from table_fixture import (ALT, CTRL, EQ, FLOAT, GE, GT, HOLD, INT, KEY_DELETE, KEY_ENTER,  # noqa: E402
                           KEY_LEFT, KEY_RIGHT, NO_DATA, REPEAT, SHIFT, STRING, TAP, row, settings_for,
                           table_text)

LONG_WAIT = 15.0  # for things that must happen; generous, the suite never waits this long when healthy
QUIET_WAIT = 1.5  # how long "nothing arrives" is watched for
SKIPPED = 77  # CTest's SKIP_RETURN_CODE
MIRVANE_TITLE = "Mirvane - FREEWARE"

KEY_UNLISTED = 0x10015  # a virtual key the key list does not offer (an input method key)

# X modifier state bits as the recorder prints them.
S_SHIFT, S_CTRL, S_ALT = 0x1, 0x4, 0x8


class Failure(Exception):
    pass


# --------------------------------------------------------------------------------------------
# What the recorder prints


def tap(keysym, text=None, state=0):
    """A key pressed and released while the modifier state stays as it is."""
    press = f"press {keysym} {state:#x}" + (f" text={text}" if text is not None else "")
    return [press, f"release {keysym} {state:#x}"]


def chord(modifiers, keysym, text=None):
    """Modifiers down in order, the key, then the modifiers up in the same order."""
    lines, state = [], 0
    for name, bit in modifiers:
        lines.append(f"press {name} {state:#x}")
        state |= bit
    lines += tap(keysym, text, state)
    for name, bit in modifiers:
        lines.append(f"release {name} {state:#x}")
        state &= ~bit
    return lines


CONTROL, SHIFT_KEY, ALT_KEY = ("Control_L", S_CTRL), ("Shift_L", S_SHIFT), ("Alt_L", S_ALT)


# --------------------------------------------------------------------------------------------
# OSC datagrams


def osc_string(text):
    data = text.encode("utf-8") + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_message(address, *arguments):
    tags, payload = ",", b""
    for argument in arguments:
        if isinstance(argument, int):
            tags, payload = tags + "i", payload + struct.pack(">i", argument)
        elif isinstance(argument, float):
            tags, payload = tags + "f", payload + struct.pack(">f", argument)
        elif isinstance(argument, bytes):
            blob = struct.pack(">i", len(argument)) + argument
            tags, payload = tags + "b", payload + blob + b"\0" * (-len(blob) % 4)
        else:
            tags, payload = tags + "s", payload + osc_string(argument)
    return osc_string(address) + osc_string(tags) + payload


TIMETAG_NOW = 1
TIMETAG_IN_AN_HOUR = (int(time.time()) + 2208988800 + 3600) << 32


def osc_bundle(*elements, timetag=TIMETAG_NOW):
    data = b"#bundle\0" + struct.pack(">Q", timetag)
    for element in elements:
        data += struct.pack(">i", len(element)) + element
    return data


def noise(seed, length=64):
    generator = random.Random(seed)
    return bytes(generator.randrange(256) for _ in range(length))


# --------------------------------------------------------------------------------------------
# Processes


def _die_with_parent():
    os.setsid()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG: no strays when the driver is killed


class Session:
    """The processes and folders of one scenario; everything goes away in close()."""

    def __init__(self, name):
        self.name = name
        self.folder = tempfile.mkdtemp(prefix=f"mirvane-e2e-{name}-")
        self.home = os.path.join(self.folder, "home")
        self.data_folder = os.path.join(self.home, ".config", "Mirvane")
        os.makedirs(self.data_folder)
        self.processes = []  # (name, Popen), in the order of their start
        self.log_names = []
        self.mirvane = self.recorder = self.tray = None
        self.recorder_title = None
        self.env = dict(os.environ)
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"), LANG="C.UTF-8")
        self.env.pop("XAUTHORITY", None)

    def log_path(self, name):
        return os.path.join(self.folder, f"{name}.log")

    def start(self, name, arguments, stdin=subprocess.DEVNULL, stdout=None, pass_fds=()):
        log = open(self.log_path(name), "wb")
        process = subprocess.Popen(arguments, env=self.env, stdin=stdin, stdout=stdout or log, stderr=log,
                                   pass_fds=pass_fds, preexec_fn=_die_with_parent)
        log.close()
        self.processes.append((name, process))
        self.log_names.append(name)
        return process

    def x_tool(self, *arguments, timeout=LONG_WAIT):
        result = subprocess.run(arguments, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
        return result.stdout.decode("utf-8", "replace").strip() if result.returncode == 0 else None

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        # The server writes the number and the newline separately; closing early would kill it.
        answer, deadline = b"", time.monotonic() + LONG_WAIT
        while not answer.endswith(b"\n") and wait_readable(read_end, deadline - time.monotonic()):
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            answer += chunk
        os.close(read_end)
        number = answer.decode().strip() if answer.endswith(b"\n") else ""
        if not number:
            raise Failure("the virtual X server did not start")
        self.env["DISPLAY"] = f":{number}"

    def start_window_manager(self):
        self.start("openbox", ["openbox", "--sm-disable"])
        until(lambda: root_has_property(self.env["DISPLAY"], "_NET_SUPPORTING_WM_CHECK"),
              "openbox did not take over the screen")

    def start_tray(self, tray_binary):
        self.tray = LineReader(self.start("tray", [tray_binary], stdout=subprocess.PIPE))
        self.tray.expect(["ready"], "the fake tray did not start")

    def start_mirvane(self, binary, port, window_title, rows, arguments=(), shown=True, settings=()):
        with open(os.path.join(self.data_folder, "OscKeyTable.xml"), "w", encoding="utf-8") as file:
            file.write(table_text(rows))
        with open(os.path.join(self.data_folder, "Mirvane.stgs"), "w", encoding="utf-8") as file:
            file.write(settings_for(port, window_title, settings))

        self.mirvane = self.start("Mirvane", [binary, *arguments])
        until(lambda: self.mirvane.poll() is not None or udp_port_bound(port),
              f"Mirvane did not bind UDP port {port}")
        if self.mirvane.poll() is not None:
            raise Failure(f"Mirvane ended early with exit code {self.mirvane.returncode}")
        if not shown:
            return

        # The main window takes the focus when it appears; the recorder has to come after it.
        until(lambda: self.x_tool("xdotool", "search", "--onlyvisible", "--name", f"^{MIRVANE_TITLE}$"),
              "Mirvane's main window did not appear")
        # When it never takes the focus, so much the better.
        wait_for(lambda: self.focused_title() == MIRVANE_TITLE, timeout=5.0)

    def start_recorder(self, binary, title, times=False):
        self.recorder_title = title
        process = self.start("recorder", [binary, "--title", title, "--timeout", "120"] + (["--times"] if times else []),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.recorder = LineReader(process)
        self.recorder.expect(["ready"], "the key recorder did not start")
        self.check_recorder_focused()

    def retitle_recorder(self, title):
        self.recorder_title = title
        self.recorder.process.stdin.write(f"title {title}\n".encode("utf-8"))
        self.recorder.process.stdin.flush()
        self.recorder.expect([f"title {title}"], "the key recorder did not take its new title")

    def mirvane_windows(self, only_visible):
        """The X windows titled like Mirvane's main window (all, or those on screen)."""
        found = self.x_tool("xdotool", "search", *(["--onlyvisible"] if only_visible else []),
                            "--name", f"^{MIRVANE_TITLE}$")
        return found.split() if found else []

    def focused_title(self):
        return self.x_tool("xdotool", "getwindowfocus", "getwindowname")

    def check_recorder_focused(self):
        focused = self.focused_title()
        if focused != self.recorder_title:
            raise Failure(f"the keyboard focus is on {focused!r}, not on the key recorder")

    def close(self):
        """Ends the processes in the reverse order of their start, the X server last."""
        while self.processes:
            _, process = self.processes.pop()
            for sig in (signal.SIGTERM, signal.SIGKILL):
                if process.poll() is not None:
                    break
                try:
                    os.killpg(process.pid, sig)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    pass

    def dump_logs(self):
        for name in self.log_names:
            path = self.log_path(name)
            if os.path.exists(path) and os.path.getsize(path) > 0:
                with open(path, "r", encoding="utf-8", errors="replace") as file:
                    print(f"--- {name} output ---\n{file.read().rstrip()}", file=sys.stderr)

    def remove_folder(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class LineReader:
    """Collects a child's stdout lines on a thread so they can be awaited with a deadline."""

    def __init__(self, process):
        self.process = process
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def next_line(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return None
        if line is not None:
            self.seen.append(line)
        else:
            self.lines.put(None)
        return line

    def expect(self, expected, what):
        received = []
        deadline = time.monotonic() + LONG_WAIT
        while len(received) < len(expected):
            line = self.next_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                break
            received.append(line)
            if received != expected[:len(received)]:
                break
        if received != expected:
            raise Failure(f"{what}\n  expected: {expected}\n  received: {received}")

    def expect_quiet(self, what):
        line = self.next_line(QUIET_WAIT)
        if line is not None:
            raise Failure(f"{what}\n  unexpected: {line!r}")


def root_has_property(display_name, property_name):
    """True when the root window of the display carries the property (read through Xlib)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XListProperties.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XListProperties.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_int)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        return False
    try:
        atom = x11.XInternAtom(display, property_name.encode(), 1)
        count = ctypes.c_int(0)
        properties = x11.XListProperties(display, x11.XDefaultRootWindow(display), ctypes.byref(count))
        if not properties:
            return False
        found = atom != 0 and any(properties[i] == atom for i in range(count.value))
        x11.XFree(properties)
        return found
    finally:
        x11.XCloseDisplay(display)


def auto_repeat_off(display_name):
    """Turns the X server's key auto-repeat off (as `xset r off`): keys held down arrive once."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        return False
    x11.XAutoRepeatOff(display)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return True


def wait_readable(fd, timeout):
    readable, _, _ = select.select([fd], [], [], max(0.0, timeout))
    return bool(readable)


def wait_for(condition, timeout=LONG_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def until(condition, message, timeout=LONG_WAIT):
    if not wait_for(condition, timeout):
        raise Failure(message)


def udp_port_bound(port):
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as file:
                next(file)
                for line in file:
                    local = line.split()[1]
                    if int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            pass
    return False


def in_private_network():
    """True when loopback is the only network interface, as in `unshare -n`."""
    try:
        with open("/proc/net/dev") as file:
            interfaces = {line.split(":", 1)[0].strip() for line in list(file)[2:]}
        return interfaces <= {"lo"}
    except OSError:
        return False


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


# --------------------------------------------------------------------------------------------
# Sending


class Sender:
    def __init__(self, port):
        self.port = port

    def oscsend(self, address, *typed_values, tcp=False):
        """One message through liblo's oscsend, as an outside OSC client would send it (over TCP:
        liblo frames it with the size prefix)."""
        target = [f"osc.tcp://127.0.0.1:{self.port}"] if tcp else ["127.0.0.1", str(self.port)]
        arguments = ["oscsend", *target, address]
        if typed_values:
            arguments += ["".join(tag for tag, _ in typed_values)]
            arguments += [str(value) for _, value in typed_values if value is not None]
        result = subprocess.run(arguments, capture_output=True, timeout=LONG_WAIT)
        if result.returncode != 0:
            raise Failure(f"oscsend failed: {result.stderr.decode(errors='replace').strip()}")

    def datagram(self, data):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.sendto(data, ("127.0.0.1", self.port))


# --------------------------------------------------------------------------------------------
# Scenarios

TYPING_ROWS = [
    row("no slash", ord("z"), description="malformed address, never matches"),
    row("/go", ord("y"), enable=False, description="disabled, never types"),
    row("/go", ord("x")),
    row("/two", ord("a")),
    row("/two", ord("b")),
    row("/chord", KEY_LEFT, mod=CTRL | SHIFT),
    row("/alt", KEY_RIGHT, mod=ALT),
    row("/dot", ord(".")),
    row("/colon", ord(":")),
    row("/bang", ord("1"), mod=SHIFT),
    row("/capital", ord("X")),
    row("/enter", KEY_ENTER),
    row("/delete", KEY_DELETE),
    row("/stop", ord("s"), datatype=NO_DATA),
    row("/unsendable", "", mod=SHIFT, description="no key"),
    row("/unsendable", ord("x"), mod=16, description="modifier bits out of range"),
    row("/unsendable", KEY_UNLISTED, mod=CTRL, description="a key the table cannot send"),
    row("/fader", ord("f"), datatype=INT, compare=GT, data=5),
    row("/cue", ord("p"), datatype=STRING, compare=EQ, data="Play"),
    row("/level", ord("l"), datatype=FLOAT, compare=GE, data=0.5),
    row("/b/1", ord("q")),
    row("/b/2", ord("w")),
    row("/b/3", ord("e")),
    row("/b/4", ord("r")),
]

X = tap("x", "x")

# (what the user does, how it is sent, what the focused window receives)
TYPING_STEPS = [
    ("/go types x; the disabled row for /go does not fire",
     lambda s: s.oscsend("/go"), X),
    ("two rows for /two type in row order",
     lambda s: s.oscsend("/two", ("i", 1)), tap("a", "a") + tap("b", "b")),
    ("Ctrl+Shift+Arrow Left holds both modifiers around the arrow",
     lambda s: s.oscsend("/chord"), chord([CONTROL, SHIFT_KEY], "Left")),
    ("Alt with Arrow Right",
     lambda s: s.oscsend("/alt", ("f", 1.0)), chord([ALT_KEY], "Right")),
    ("a row with the key '.' types a full stop, not Delete",
     lambda s: s.oscsend("/dot"), tap("period", ".")),
    ("a row with the key ':' types a colon",
     lambda s: s.oscsend("/colon"), chord([SHIFT_KEY], "semicolon", ":")),
    ("Shift with the key '1' types '!'",
     lambda s: s.oscsend("/bang"), chord([SHIFT_KEY], "1", "!")),
    ("the key code of a capital letter presses the letter key without Shift",
     lambda s: s.oscsend("/capital"), X),
    ("the Enter key",
     lambda s: s.oscsend("/enter"), tap("Return", "\\x0d")),
    ("the Delete key",
     lambda s: s.oscsend("/delete"), tap("Delete", "\\x7f")),
    ("rows with keys that cannot be sent send nothing, not even their modifiers",
     lambda s: (s.oscsend("/unsendable"), s.oscsend("/go")), X),
    ("a 'No Data' row fires for a message without arguments only",
     lambda s: (s.oscsend("/stop", ("i", 1)), s.oscsend("/stop")), tap("s", "s")),
    ("integer 7 passes '> 5'",
     lambda s: s.oscsend("/fader", ("i", 7)), tap("f", "f")),
    ("integer 3 fails '> 5' (the next message still types)",
     lambda s: (s.oscsend("/fader", ("i", 3)), s.oscsend("/fader", ("i", 5)), s.oscsend("/go")), X),
    ("a float for an integer row does not match",
     lambda s: (s.oscsend("/fader", ("f", 9.0)), s.oscsend("/go")), X),
    ("string 'Play' matches '= Play', 'play' does not",
     lambda s: (s.oscsend("/cue", ("s", "play")), s.oscsend("/cue", ("s", "Play"))), tap("p", "p")),
    ("float 0.5 passes '>= 0.5', 0.25 does not",
     lambda s: (s.oscsend("/level", ("f", 0.25)), s.oscsend("/level", ("f", 0.5))), tap("l", "l")),
    ("a bundle with a message, a nested bundle of two and a last message types four keys in order",
     lambda s: s.datagram(osc_bundle(osc_message("/b/1"),
                                     osc_bundle(osc_message("/b/2", 1), osc_message("/b/3", "x")),
                                     osc_message("/b/4", 2.5))),
     tap("q", "q") + tap("w", "w") + tap("e", "e") + tap("r", "r")),
    ("a bundle stamped an hour ahead types at once",
     lambda s: s.datagram(osc_bundle(osc_message("/b/4"), osc_message("/b/1"), timetag=TIMETAG_IN_AN_HOUR)),
     tap("r", "r") + tap("q", "q")),
    ("random bytes are ignored and the next message types",
     lambda s: (s.datagram(noise(1)), s.datagram(noise(2, 7)), s.oscsend("/go")), X),
    ("broken datagrams are ignored and the next message types",
     lambda s: (s.datagram(b"#bundle\0\0\0\0\0"),  # cut off inside the time tag
                s.datagram(b"#bundle\0" + struct.pack(">Qi", TIMETAG_NOW, 64) + osc_message("/b/1")),  # size too big
                s.datagram(b"go\0\0,\0\0\0"),  # address without the leading slash
                s.datagram(b"/go\0,i\0\0\0\0"),  # integer argument cut short
                s.oscsend("/go")), X),
    ("messages whose address no row can match (wildcards, only slashes) are ignored",
     lambda s: (s.datagram(osc_message("/go*")), s.datagram(osc_message("/g?")), s.datagram(osc_message("//")),
                s.oscsend("/go")), X),
    ("a blob as first argument matches no row, not even one that ignores the type",
     lambda s: (s.datagram(osc_message("/go", b"\x01\x02\x03")), s.oscsend("/go")), X),
    ("a message for no row types nothing",
     lambda s: (s.oscsend("/nothing"), s.oscsend("/go/x"), s.oscsend("/GO"), s.oscsend("/go")), X),
]


def scenario_typing(args, session):
    port = free_udp_port()
    session.start_display()
    session.start_mirvane(args.mirvane, port, "", TYPING_ROWS)
    session.start_recorder(args.recorder, "Mirvane E2E Recorder")
    sender = Sender(port)
    for description, send, expected in TYPING_STEPS:
        send(sender)
        session.recorder.expect(expected, description)
        print(f"ok: {description}")
    session.recorder.expect_quiet("nothing more is typed")
    session.check_recorder_focused()


def title_filter(with_window_manager):
    def scenario(args, session):
        port = free_udp_port()
        session.start_display()
        if with_window_manager:
            session.start_window_manager()
        session.start_mirvane(args.mirvane, port, "Präsentation", [row("/go", ord("x"))])
        session.start_recorder(args.recorder, "Präsentation – Folie 3")
        expect_filter_follows_title(session, Sender(port), "window")
        session.check_recorder_focused()

    return scenario


def expect_filter_follows_title(session, sender, window, key=None):
    """With the filter "Präsentation" and a row /go → x, the recorder titled "Präsentation – Folie 3"
    and focused: the key is sent, held back once the title lacks the text, sent again once it
    has it (`window` names the focused window in the messages; `key` is the recorder's line for
    x, X's by default)."""
    key = key or X
    sender.oscsend("/go")
    session.recorder.expect(key, f"the filter text is part of the focused {window}'s title: the key is sent")
    print("ok: filter text within the title passes")

    session.retitle_recorder("Notizen – Folie 3")
    sender.oscsend("/go")
    session.recorder.expect_quiet(f"the focused {window}'s title lacks the filter text: nothing is sent")
    print("ok: a title without the filter text holds the key back")

    session.retitle_recorder("Folien: Präsentation")
    sender.oscsend("/go")
    session.recorder.expect(key, "the title holds the filter text again: exactly one key is sent")
    session.recorder.expect_quiet("the held-back key never arrives later")
    print(f"ok: the filter follows the title of the focused {window}")


def start_with_tray(args, session, arguments=(), shown=True):
    """Starts a tray, then Mirvane with the /go row; returns the port once its icon has docked."""
    if not args.tray:
        raise Failure("--tray is needed for this scenario")
    port = free_udp_port()
    session.start_display()
    session.start_window_manager()
    session.start_tray(args.tray)
    session.start_mirvane(args.mirvane, port, "", [row("/go", ord("x"))], arguments=list(arguments), shown=shown)
    line = session.tray.next_line(LONG_WAIT)
    if line is None or not line.startswith("dock 0x"):
        raise Failure(f"Mirvane did not dock an icon in the tray (tray said {line!r})")
    return port


def scenario_tray(args, session):
    port = start_with_tray(args, session)
    print("ok: the tray icon docks")
    session.start_recorder(args.recorder, "Mirvane E2E Recorder")
    Sender(port).oscsend("/go")
    session.recorder.expect(X, "with a tray icon the key still reaches the focused window")
    print("ok: keys reach the focused window while the icon is docked")


def scenario_hidden_in_tray(args, session):
    """--hidden with a tray: the icon docks, the window never shows, the keys still come."""
    port = start_with_tray(args, session, arguments=["--hidden"], shown=False)
    until(lambda: session.mirvane_windows(only_visible=False), "Mirvane made no main window")
    if session.mirvane_windows(only_visible=True):
        raise Failure("with --hidden the main window is on screen")
    print("ok: --hidden binds the port and docks the icon with no window on screen")

    session.start_recorder(args.recorder, "Mirvane E2E Recorder")
    Sender(port).oscsend("/go")
    session.recorder.expect(X, "a hidden Mirvane types into the focused window")
    if session.mirvane_windows(only_visible=True):
        raise Failure("the main window came on screen by itself")
    print("ok: keys reach the focused window while Mirvane is hidden")


def scenario_hidden_without_tray(args, session):
    """--hidden without a tray: the window is minimised, so the window manager can bring it back."""
    port = free_udp_port()
    session.start_display()
    session.start_window_manager()
    session.start_mirvane(args.mirvane, port, "", [row("/go", ord("x"))], arguments=["--hidden"], shown=False)
    until(lambda: session.mirvane_windows(only_visible=False), "Mirvane made no main window")
    until(lambda: not session.mirvane_windows(only_visible=True),
          "with --hidden and no tray the main window stays on screen instead of being minimised")
    windows = session.mirvane_windows(only_visible=False)
    if session.x_tool("xdotool", "windowactivate", "--sync", windows[0]) is None:
        raise Failure("the minimised main window could not be brought back")
    until(lambda: session.mirvane_windows(only_visible=True), "the restored main window is not on screen")
    print("ok: --hidden without a tray minimises the window, which comes back when activated")


def run_to_end(session, arguments, with_display):
    """Runs the program to its end; returns (exit code, standard output, standard error)."""
    env = dict(session.env)
    if not with_display:
        env.pop("DISPLAY", None)
    result = subprocess.run(arguments, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=LONG_WAIT)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def scenario_command_line(args, session):
    """--version and --help print and end, with or without a display; an unknown option is
    named on standard error and the program starts as usual."""
    if not args.version:
        raise Failure("--version is needed for this scenario")
    session.start_display()
    version = args.version
    for with_display in (True, False):
        where = "with a display" if with_display else "without a display"

        code, out, err = run_to_end(session, [args.mirvane, "--version"], with_display)
        if (code, out, err) != (0, f"Mirvane {version}\n", ""):
            raise Failure(f"--version {where}: exit code {code}, output {out!r}, errors {err!r}")

        code, out, err = run_to_end(session, [args.mirvane, "--help"], with_display)
        if code != 0 or not out.startswith("Usage: ") or "--hidden" not in out or err:
            raise Failure(f"--help {where}: exit code {code}, output {out!r}, errors {err!r}")
    print("ok: --version and --help print and end")

    port = free_udp_port()
    session.start_mirvane(args.mirvane, port, "", [row("/go", ord("x"))], arguments=["--bogus"])
    expected = 'Unknown option "--bogus"'
    until(lambda: expected in open(session.log_path("Mirvane"), encoding="utf-8", errors="replace").read(),
          f"Mirvane did not say {expected!r}")
    session.start_recorder(args.recorder, "Mirvane E2E Recorder")
    Sender(port).oscsend("/go")
    session.recorder.expect(X, "after an unknown option Mirvane works as usual")
    print("ok: an unknown option is named and the program starts as usual")


def use_private_runtime_folder(session):
    """Gives the programs a private $XDG_RUNTIME_DIR, as a desktop session has one: where a
    running copy keeps its lock and socket."""
    runtime = os.path.join(session.folder, "runtime")
    os.mkdir(runtime, 0o700)
    session.env["XDG_RUNTIME_DIR"] = runtime
    return runtime


def later_start(args, session, *arguments):
    """Starts the program while one runs with the same configuration: it must end by itself at
    once, with exit status 0 and nothing on its outputs."""
    code, out, err = run_to_end(session, [args.mirvane, *arguments], with_display=True)
    if (code, out, err) != (0, "", ""):
        raise Failure(f"a later start {list(arguments)} ended with exit code {code}, output {out!r}, errors {err!r}")
    if session.mirvane.poll() is not None:
        raise Failure(f"the running copy ended (exit code {session.mirvane.returncode})")


def focus_window_titled(session, title):
    found = session.x_tool("xdotool", "search", "--name", f"^{title}$")
    if not found or session.x_tool("xdotool", "windowactivate", "--sync", found.split()[0]) is None:
        raise Failure(f"the window {title!r} could not be focused")
    until(lambda: session.focused_title() == title, f"the window {title!r} did not take the focus")


def expect_one_main_window(session, what):
    until(lambda: len(session.mirvane_windows(only_visible=True)) == 1, what)
    if len(session.mirvane_windows(only_visible=False)) != 1:
        raise Failure(f"{what}: {len(session.mirvane_windows(only_visible=False))} main windows")


def scenario_single_instance(args, session):
    """A start while Mirvane runs brings the running copy's window to the front and ends; with
    --hidden it changes nothing; --new-instance runs a second copy."""
    use_private_runtime_folder(session)
    port = start_with_tray(args, session)
    session.start_recorder(args.recorder, "Mirvane E2E Recorder")

    later_start(args, session)
    until(lambda: session.focused_title() == MIRVANE_TITLE,
          "a later start did not bring the running copy's window to the front")
    expect_one_main_window(session, "a later start made a window of its own")
    print("ok: a later start brings the running window to the front and ends with status 0")

    focus_window_titled(session, session.recorder_title)
    later_start(args, session, "--hidden")
    if wait_for(lambda: session.focused_title() == MIRVANE_TITLE, timeout=QUIET_WAIT):
        raise Failure("a later start with --hidden brought the running copy's window to the front")
    expect_one_main_window(session, "a later start with --hidden made a window of its own")
    Sender(port).oscsend("/go")
    session.recorder.expect(X, "after the later starts the running copy still types")
    print("ok: a later start with --hidden changes nothing and ends with status 0")

    second = session.start("Mirvane (new instance)", [args.mirvane, "--new-instance"])
    until(lambda: len(session.mirvane_windows(only_visible=True)) == 2 or second.poll() is not None,
          "--new-instance did not show a window of its own")
    if second.poll() is not None:
        raise Failure(f"--new-instance ended with exit code {second.returncode}")
    print("ok: --new-instance runs a second copy beside the first")


def scenario_single_instance_hidden(args, session):
    """Mirvane hidden in the tray: a later start with --hidden leaves it there, a plain one
    shows its window."""
    use_private_runtime_folder(session)
    start_with_tray(args, session, arguments=["--hidden"], shown=False)
    until(lambda: session.mirvane_windows(only_visible=False), "Mirvane made no main window")

    later_start(args, session, "--hidden")
    if wait_for(lambda: session.mirvane_windows(only_visible=True), timeout=QUIET_WAIT):
        raise Failure("a later start with --hidden showed the window hidden in the tray")
    print("ok: a later start with --hidden leaves the window in the tray")

    later_start(args, session)
    until(lambda: session.mirvane_windows(only_visible=True), "a later start did not show the hidden window")
    until(lambda: session.focused_title() == MIRVANE_TITLE, "the window came back but not to the front")
    expect_one_main_window(session, "a later start made a window of its own")
    print("ok: a later start shows the window hidden in the tray, in front")


def scenario_single_instance_after_crash(args, session):
    """A copy killed outright leaves its socket behind; the next start takes over and answers
    later starts itself."""
    runtime = use_private_runtime_folder(session)
    port = free_udp_port()
    session.start_display()
    session.start_window_manager()
    session.start_mirvane(args.mirvane, port, "", [row("/go", ord("x"))])
    sockets = [name for name in os.listdir(runtime) if name.endswith(".socket")]
    if len(sockets) != 1:
        raise Failure(f"the running copy's runtime folder holds {sorted(os.listdir(runtime))}")

    os.killpg(session.mirvane.pid, signal.SIGKILL)
    session.mirvane.wait(timeout=LONG_WAIT)
    until(lambda: not udp_port_bound(port), "the killed copy's port stayed bound")
    if sockets != [name for name in os.listdir(runtime) if name.endswith(".socket")]:
        raise Failure("the killed copy's socket is gone: nothing stale to start over")

    session.start_mirvane(args.mirvane, port, "", [row("/go", ord("x"))])
    print("ok: a start after a killed copy runs, its socket left behind notwithstanding")

    session.x_tool("xdotool", "search", "--name", f"^{MIRVANE_TITLE}$", "windowminimize", "--sync")
    until(lambda: not session.mirvane_windows(only_visible=True), "the main window could not be minimised")
    later_start(args, session)
    until(lambda: session.mirvane_windows(only_visible=True), "a later start did not restore the minimised window")
    print("ok: the new copy answers later starts: its minimised window comes back")


def timed_lines(reader, count, what):
    """The next `count` recorder lines (started with --times), each as (line without its time,
    time in ms)."""
    lines = []
    deadline = time.monotonic() + LONG_WAIT
    while len(lines) < count:
        line = reader.next_line(max(0.0, deadline - time.monotonic()))
        if line is None:
            raise Failure(f"{what}: {len(lines)} of {count} key events arrived: {lines}")
        text, _, stamp = line.rpartition(" time=")
        lines.append((text, int(stamp)))
    return lines


def expect_timed(reader, expected, what):
    """The next lines are exactly `expected` (without their times); returns their times."""
    lines = timed_lines(reader, len(expected), what)
    if [text for text, _ in lines] != expected:
        raise Failure(f"{what}\n  expected: {expected}\n  received: {lines}")
    return [stamp for _, stamp in lines]


ACTION_ROWS = [
    row("/talk", ord("t"), action=HOLD, description="push to talk: 1 presses, 0 releases"),
    row("/obs", ord("o"), mod=CTRL, action=TAP, press_ms=80, description="a tap held 80 ms"),
    row("/volume", ord("v"), action=REPEAT, repeat_ms=100, description="repeats every 100 ms while held"),
    row("/go", ord("x")),
]


def scenario_row_actions(args, session):
    """Hold, a press length and Repeat, as the focused window sees them, with the X server's times;
    then the program ended with SIGTERM while a key is held releases it."""
    port = free_udp_port()
    session.start_display()
    # Keys the X server repeats by itself would mix with the program's own repeats.
    if not auto_repeat_off(session.env["DISPLAY"]):
        raise Failure("the X server's auto-repeat could not be turned off")
    session.start_mirvane(args.mirvane, port, "", ACTION_ROWS)
    session.start_recorder(args.recorder, "Mirvane E2E Recorder", times=True)
    sender = Sender(port)

    sender.oscsend("/talk", ("i", 1))
    expect_timed(session.recorder, ["press t 0x0 text=t"], "a Hold row's 1 presses its key")
    session.recorder.expect_quiet("the key stays down, nothing else arrives")
    sender.oscsend("/go")
    expect_timed(session.recorder, ["press x 0x0 text=x", "release x 0x0"], "another row types meanwhile")
    sender.oscsend("/talk", ("i", 0))
    expect_timed(session.recorder, ["release t 0x0"], "the Hold row's 0 releases its key")
    print("ok: a Hold row presses on 1 and releases on 0")

    sender.oscsend("/obs")
    down, key_down, key_up, up = expect_timed(
        session.recorder, ["press Control_L 0x0", "press o 0x4 text=\\x0f", "release o 0x4", "release Control_L 0x4"],
        "a tap with a press length: Ctrl+O down, then up")
    if key_up - key_down < 78:
        raise Failure(f"the key went up {key_up - key_down} ms after it went down, not after 80 ms")
    print(f"ok: a press length of 80 ms held the key {key_up - key_down} ms")

    sender.oscsend("/volume", ("f", 1.0))
    expect_timed(session.recorder, ["press v 0x0 text=v"], "a Repeat row presses its key")
    time.sleep(0.6)
    sender.oscsend("/volume", ("f", 0.0))
    repeats = []
    while (line := session.recorder.next_line(QUIET_WAIT)) is not None:
        repeats.append(line.rpartition(" time=")[0])
    count = repeats.count("press v 0x0 text=v")
    if repeats != ["release v 0x0", "press v 0x0 text=v"] * count + ["release v 0x0"] or count < 3:
        raise Failure(f"a Repeat row held 0.6 s, every 100 ms: expected 3 repeats or more, each its key up and "
                      f"down again, then up once: {repeats}")
    print(f"ok: a Repeat row pressed its key again {count} times while held, then released it")

    sender.oscsend("/talk", ("i", 1))
    expect_timed(session.recorder, ["press t 0x0 text=t"], "the Hold row presses its key again")
    session.mirvane.send_signal(signal.SIGTERM)
    expect_timed(session.recorder, ["release t 0x0"], "ended by SIGTERM, Mirvane releases the key it holds")
    try:
        code = session.mirvane.wait(timeout=LONG_WAIT)
    except subprocess.TimeoutExpired:
        raise Failure("Mirvane did not end after SIGTERM")
    if code != 0:
        raise Failure(f"after SIGTERM Mirvane ended with exit code {code}")
    session.recorder.expect_quiet("nothing more arrives")
    print("ok: SIGTERM ends Mirvane, which releases the key it held")


def tcp_port_listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def scenario_tcp(args, session):
    """OSC over TCP turned on in the settings file: oscsend's TCP stream types, and a ping over a
    connection of our own framed with SLIP is answered on it in SLIP."""
    port = free_udp_port()
    session.start_display()
    session.start_mirvane(args.mirvane, port, "", [row("/go", ord("x"))], settings=[("osc_tcp", "1")])
    until(lambda: tcp_port_listening(port), f"Mirvane did not listen on TCP port {port}")
    session.start_recorder(args.recorder, "Mirvane E2E Recorder")
    sender = Sender(port)

    sender.oscsend("/go", tcp=True)
    session.recorder.expect(X, "oscsend over TCP types x")
    print("ok: oscsend over TCP types")

    ping = osc_message("/mirvane/ping", 7)
    with socket.create_connection(("127.0.0.1", port), timeout=LONG_WAIT) as connection:
        connection.sendall(b"\xc0" + ping + b"\xc0")
        answer = b""
        while answer.count(b"\xc0") < 2:
            more = connection.recv(4096)
            if not more:
                break
            answer += more
    expected = b"\xc0" + b"/mirvane/pong" + ping[len(b"/mirvane/ping"):] + b"\xc0"
    if answer != expected:
        raise Failure(f"a SLIP ping over TCP was answered with {answer!r}, not {expected!r}")
    print("ok: a SLIP ping over TCP is answered on its connection in SLIP")
    session.recorder.expect_quiet("nothing more is typed")


SCENARIOS = {
    "single_instance": scenario_single_instance,
    "single_instance_hidden": scenario_single_instance_hidden,
    "single_instance_after_crash": scenario_single_instance_after_crash,
    "hidden_in_tray": scenario_hidden_in_tray,
    "hidden_without_tray": scenario_hidden_without_tray,
    "command_line": scenario_command_line,
    "typing": scenario_typing,
    "title_filter": title_filter(with_window_manager=False),
    "title_filter_openbox": title_filter(with_window_manager=True),
    "tray": scenario_tray,
    "row_actions": scenario_row_actions,
    "tcp": scenario_tcp,
}


def run_scenario(name, args, scenarios=None, make_session=None, unavailable=()):
    """True when passed, False when failed, None when a part it needs could not start (one of
    the `unavailable` exceptions)."""
    session = (make_session or Session)(name)
    started = time.monotonic()
    try:
        (scenarios or SCENARIOS)[name](args, session)
        print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        return True
    except unavailable as reason:
        print(f"SKIP {name}: {reason}", file=sys.stderr)
        return None
    except (Failure, subprocess.TimeoutExpired) as error:
        print(f"FAIL {name}: {error}", file=sys.stderr)
        if session.recorder:
            print("--- recorder lines ---\n" + "\n".join(session.recorder.seen), file=sys.stderr)
        session.close()
        session.dump_logs()
        return False
    finally:
        session.close()
        session.remove_folder()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mirvane", required=True)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--tray")
    parser.add_argument("--version", help="the version the program reports")
    parser.add_argument("--scenario", action="append", choices=sorted(SCENARIOS))
    args = parser.parse_args()

    tools = ("Xvfb", "xdotool", "oscsend") + (("openbox",) if args.scenario != ["typing"] else ())
    return run_scenarios(args, tools)


def run_scenarios(args, tools, scenarios=None, make_session=None, unavailable=()):
    """Runs the scenarios args.scenario names (all by default) in a private network with the tools
    installed: 0 when all passed, 1 when one failed, SKIPPED when one could not start."""
    if not in_private_network() and os.environ.get("MIRVANE_E2E_ALLOW_HOST_NETWORK") != "1":
        print("SKIP: Mirvane listens on all interfaces; run this in a private network namespace "
              "(scripts/test does), or set MIRVANE_E2E_ALLOW_HOST_NETWORK=1", file=sys.stderr)
        return SKIPPED

    for tool in tools:
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is not installed", file=sys.stderr)
            return 1

    # SIGTERM (from CTest's timeout, say) goes through the same clean-up as a failure.
    def interrupted(*_):
        print("FAIL: interrupted", file=sys.stderr)
        sys.exit(1)

    signal.signal(signal.SIGTERM, interrupted)

    scenarios = scenarios or SCENARIOS
    results = [run_scenario(name, args, scenarios, make_session, unavailable)
               for name in (args.scenario or list(scenarios))]
    if False in results:
        return 1
    return SKIPPED if None in results else 0


if __name__ == "__main__":
    sys.exit(main())
