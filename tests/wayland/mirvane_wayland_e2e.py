#!/usr/bin/env python3
"""End-to-end checks of Mirvane on a wlroots Wayland desktop: OSC in over UDP, keys out through
the compositor's virtual keyboard, the title filter read through the foreign-toplevel protocol.

Every scenario starts a headless sway of its own (as an unprivileged user when run as root,
since sway refuses root, with a runtime folder of its own), a Wayland key recorder window in
it, a virtual X server for Mirvane's own window, and Mirvane with WAYLAND_DISPLAY set to sway's
socket. OSC messages go to 127.0.0.1 with `oscsend`; the recorder's lines must be exactly the
expected key events. Exits with 77 (skipped) where sway cannot start.

usage: mirvane_wayland_e2e.py --mirvane BIN --recorder BIN [--keyboard BIN] [--scenario NAME ...]
"""

import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import mirvane_e2e as e2e  # noqa: E402  (the X11 end-to-end test's files, processes and senders)

from mirvane_e2e import CTRL, HOLD, SHIFT, Failure, LineReader, Sender, row  # noqa: E402

SKIPPED = e2e.SKIPPED
KEY_ENTER, KEY_LEFT = e2e.KEY_ENTER, e2e.KEY_LEFT

# Evdev codes of the modifier keys, and the modifier bits the recorder prints.
SHIFT_KEY, CONTROL_KEY = (42, "Shift_L", 0x1), (29, "Control_L", 0x4)
ALTGR_MASK = 0x80

SWAY_CONFIG = """\
xwayland disable
output HEADLESS-1 resolution 1024x768
"""


class SwayUnavailable(Exception):
    pass


# --------------------------------------------------------------------------------------------
# What the recorder prints


def tap(code, keysym, text=None, state=0):
    """A key pressed and released while the modifier state stays as it is."""
    press = f"press {code} {keysym} {state:#x}" + (f" text={text}" if text is not None else "")
    return [press, f"release {code} {keysym} {state:#x}"]


def chord(modifiers, code, keysym, text=None):
    """Modifiers down in order, the key, then the modifiers up in the same order."""
    lines, state = [], 0
    for modifier_code, name, bit in modifiers:
        lines.append(f"press {modifier_code} {name} {state:#x}")
        state |= bit
    lines += tap(code, keysym, text, state)
    for modifier_code, name, bit in modifiers:
        lines.append(f"release {modifier_code} {name} {state:#x}")
        state &= ~bit
    return lines


# --------------------------------------------------------------------------------------------
# The Wayland side


class WaylandSession(e2e.Session):
    """A scenario's processes with a headless sway; Mirvane's environment points at both."""

    def __init__(self, name):
        super().__init__(name)
        self.runtime = None
        self.wayland_env = None
        self.user = None
        self.sway = None
        # Mirvane must take the virtual keyboard, not a desktop portal of the machine's session.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("XKB_DEFAULT_LAYOUT", None)

    def start_as_user(self, name, arguments, stdin=subprocess.DEVNULL, stdout=None):
        """Starts a process as sway's user, in sway's environment."""
        log = open(self.log_path(name), "wb")
        if self.user is not None:
            arguments = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups",
                         *arguments]
        process = subprocess.Popen(arguments, env=self.wayland_env, stdin=stdin, stdout=stdout or log, stderr=log,
                                   cwd=self.runtime, preexec_fn=e2e._die_with_parent)
        log.close()
        self.processes.append((name, process))
        self.log_names.append(name)
        return process

    def start_sway(self):
        if shutil.which("sway") is None:
            raise SwayUnavailable("sway is not installed")

        if os.geteuid() == 0:
            user_name = os.environ.get("MIRVANE_WAYLAND_TEST_USER", "nobody")
            try:
                self.user = pwd.getpwnam(user_name)
            except KeyError:
                raise SwayUnavailable(f"there is no user {user_name!r} to run sway as (sway refuses root)")

        self.runtime = tempfile.mkdtemp(prefix=f"mirvane-wayland-{self.name}-")
        os.chmod(self.runtime, 0o700)
        if self.user is not None:
            os.chown(self.runtime, self.user.pw_uid, self.user.pw_gid)
        config = os.path.join(self.runtime, "config")
        with open(config, "w", encoding="utf-8") as file:
            file.write(SWAY_CONFIG)

        self.wayland_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        socket_name = self.launch_sway()
        self.wayland_env["WAYLAND_DISPLAY"] = socket_name
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.runtime, socket_name)

    def launch_sway(self):
        """Starts sway in the runtime folder; the name of the socket it listens on."""
        self.sway = self.start_as_user("sway", ["sway", "-c", os.path.join(self.runtime, "config")])

        socket_name = None
        deadline = time.monotonic() + e2e.LONG_WAIT
        while socket_name is None and time.monotonic() < deadline and self.sway.poll() is None:
            names = [name for name in os.listdir(self.runtime) if name.startswith("wayland-")]
            sockets = [name for name in names if not name.endswith(".lock")]
            socket_name = sockets[0] if sockets else None
            time.sleep(0.05)

        if socket_name is None:
            with open(self.log_path("sway"), encoding="utf-8", errors="replace") as file:
                log = file.read().strip().splitlines()
            raise SwayUnavailable("sway did not start: " + (log[-1] if log else "no output"))
        return socket_name

    def restart_sway(self):
        """Kills sway, which breaks every client's connection (the recorder's too), and starts
        it again on the same socket."""
        socket_name = self.wayland_env["WAYLAND_DISPLAY"]
        self.sway.kill()
        self.sway.wait(timeout=e2e.LONG_WAIT)
        if self.recorder:
            self.recorder.process.wait(timeout=e2e.LONG_WAIT)
        os.unlink(os.path.join(self.runtime, socket_name))  # as the next sway would
        if self.launch_sway() != socket_name:
            raise Failure(f"sway did not take its socket {socket_name} again")

    def user_copy(self, binary, name):
        """A copy of a tool that sway's user can run wherever the build tree is."""
        copy = os.path.join(self.runtime, name)
        shutil.copy(binary, copy)
        if self.user is not None:
            os.chown(copy, self.user.pw_uid, self.user.pw_gid)
        return copy

    def start_wayland_recorder(self, binary, title):
        copy = self.user_copy(binary, "recorder")
        self.recorder_title = title
        process = self.start_as_user("recorder", [copy, "--title", title, "--timeout", "120"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.recorder = LineReader(process)
        self.recorder.expect(["ready"], "the Wayland key recorder did not come on screen")

    def start_second_recorder(self, title):
        """Another recorder window; sway gives it the keyboard focus when it comes on screen."""
        process = self.start_as_user("second recorder", [os.path.join(self.runtime, "recorder"), "--title", title,
                                                         "--timeout", "120"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        second = LineReader(process)
        # The focus may come while the window is still being put on screen, before "ready".
        lines = sorted(filter(None, (second.next_line(e2e.LONG_WAIT) for _ in range(2))))
        if lines != ["focus", "ready"]:
            raise Failure(f"the second recorder did not take the keyboard focus: {lines}")
        self.recorder.expect(["unfocus"], "the first recorder kept the keyboard focus")
        return second

    def start_mirvane_on_wayland(self, binary, port, window_title, rows, keyboard_layout=None):
        if keyboard_layout:
            self.env["XKB_DEFAULT_LAYOUT"] = keyboard_layout
        self.start_mirvane(binary, port, window_title, rows)
        # The seat has no keyboard until Mirvane's virtual keyboard joins it; then the focused
        # recorder gets the keyboard focus.
        self.recorder.expect(["focus"], "Mirvane put no virtual keyboard on the seat")

    def close(self):
        super().close()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


def start(args, session, rows, title, window_title="", keyboard_layout=None):
    port = e2e.free_udp_port()
    session.start_sway()
    session.start_display()
    session.start_wayland_recorder(args.recorder, title)
    session.start_mirvane_on_wayland(args.mirvane, port, window_title, rows, keyboard_layout)
    return Sender(port)


# --------------------------------------------------------------------------------------------
# Scenarios

KEY_ROWS = [
    row("/go", ord("x")),
    row("/two", ord("a")),
    row("/two", ord("b")),
    row("/capital", ord("X")),
    row("/bang", ord("!")),
    row("/enter", KEY_ENTER),
    row("/left", KEY_LEFT),
    row("/copy", ord("c"), mod=CTRL),
    row("/select", KEY_LEFT, mod=CTRL | SHIFT),
    row("/f5", 0x10074),
    row("/home", 0x10024),
    row("/tab", 9),
    row("/keypad-enter", 0x1010D),
    row("/play", 0x100B3),
    row("/umlaut", 0xFC),
]

X = tap(45, "x", "x")

KEY_STEPS = [
    ("/go types x", lambda s: s.oscsend("/go"), X),
    ("two rows type in row order", lambda s: s.oscsend("/two", ("i", 1)), tap(30, "a", "a") + tap(48, "b", "b")),
    ("the key code of a capital letter presses the letter key without Shift", lambda s: s.oscsend("/capital"), X),
    ("'!' is typed with the Shift the layout needs for it",
     lambda s: s.oscsend("/bang"), chord([SHIFT_KEY], 2, "exclam", "!")),
    ("the Enter key", lambda s: s.oscsend("/enter"), tap(28, "Return", "\\x0d")),
    ("the left arrow", lambda s: s.oscsend("/left"), tap(105, "Left")),
    ("Ctrl+C holds Control around the letter", lambda s: s.oscsend("/copy", ("f", 1.0)),
     chord([CONTROL_KEY], 46, "c", "\\x03")),
    ("Ctrl+Shift+Arrow Left holds both modifiers around the arrow",
     lambda s: s.oscsend("/select"), chord([CONTROL_KEY, SHIFT_KEY], 105, "Left")),
    ("F5", lambda s: s.oscsend("/f5"), tap(63, "F5")),
    ("Home", lambda s: s.oscsend("/home"), tap(102, "Home")),
    ("Tab", lambda s: s.oscsend("/tab"), tap(15, "Tab", "\\x09")),
    ("keypad Enter is a key of its own", lambda s: s.oscsend("/keypad-enter"), tap(96, "KP_Enter", "\\x0d")),
    ("the play/pause media key", lambda s: s.oscsend("/play"), tap(164, "XF86AudioPlay")),
]

UMLAUT_PRESS = re.compile(r"press (\d+) udiaeresis 0x0 text=\\xc3\\xbc$")


def expect_umlaut_on_spare_key(session):
    """ü, which the US keymap lacks, arrives on a spare key of a keymap that has it."""
    press = session.recorder.next_line(e2e.LONG_WAIT)
    match = UMLAUT_PRESS.match(press or "")
    if not match:
        raise Failure(f"u umlaut on a US keymap\n  received: {press!r}")
    session.recorder.expect([f"release {match.group(1)} udiaeresis 0x0"], "u umlaut's key goes up")


def scenario_keys(args, session):
    sender = start(args, session, KEY_ROWS, "Mirvane Wayland Recorder")
    for description, send, expected in KEY_STEPS:
        send(sender)
        session.recorder.expect(expected, description)
        print(f"ok: {description}")
    sender.oscsend("/umlaut")
    expect_umlaut_on_spare_key(session)
    print("ok: a character the keymap lacks is typed on a spare key")
    sender.oscsend("/go")
    session.recorder.expect(X, "x after the u umlaut")
    session.recorder.expect_quiet("nothing more is typed")


def scenario_keymap(args, session):
    """Where the seat has no keyboard, Mirvane gives the compositor the keymap XKB_DEFAULT_LAYOUT
    names: a German one types German characters."""
    rows = [row("/z", ord("z")), row("/at", ord("@")), row("/brace", ord("{"))]
    sender = start(args, session, rows, "Mirvane Wayland Recorder", keyboard_layout="de")
    # libxkbcommon's German keymap: AltGr is ISO_Level3_Shift on the right-hand Alt key (evdev 100).
    altgr = (100, "ISO_Level3_Shift", ALTGR_MASK)
    steps = [
        ("z is on the key that is Y on US keyboards", "/z", tap(21, "z", "z")),
        ("@ is AltGr+Q", "/at", chord([altgr], 16, "at", "@")),
        ("{ is AltGr+7", "/brace", chord([altgr], 8, "braceleft", "{")),
    ]
    for description, address, expected in steps:
        sender.oscsend(address)
        session.recorder.expect(expected, description)
        print(f"ok: {description}")
    session.recorder.expect_quiet("nothing more is typed")


def scenario_seat_keymap(args, session):
    """Mirvane types on the keymap of the keyboard the seat has: here a German one."""
    if not args.keyboard:
        raise Failure("--keyboard is needed for this scenario")
    port = e2e.free_udp_port()
    session.start_sway()
    session.start_display()
    session.start_wayland_recorder(args.recorder, "Mirvane Wayland Recorder")
    start_german_keyboard(args, session)

    session.start_mirvane(args.mirvane, port, "", [row("/z", ord("z")), row("/ae", ord("ä"))])
    # sway gives the focus anew to pass on a keyboard that joins the seat.
    session.recorder.expect(["unfocus", "focus"], "Mirvane put no virtual keyboard on the seat")
    sender = Sender(port)
    steps = [
        ("z is on the key that is Y on US keyboards", "/z", tap(21, "z", "z")),
        ("ä has a key of its own", "/ae", tap(40, "adiaeresis", "\\xc3\\xa4")),
    ]
    for description, address, expected in steps:
        sender.oscsend(address)
        session.recorder.expect(expected, description)
        print(f"ok: {description}")
    session.recorder.expect_quiet("nothing more is typed")


def start_german_keyboard(args, session):
    """Puts a keyboard with a German layout on the seat, as the user's own keyboard would be."""
    keyboard = LineReader(session.start_as_user("keyboard", [session.user_copy(args.keyboard, "keyboard"),
                                                             "--layout", "de", "--timeout", "120"],
                                                stdout=subprocess.PIPE))
    keyboard.expect(["ready"], "the German keyboard did not join the seat")
    session.recorder.expect(["focus"], "the keyboard on the seat did not give the recorder the focus")


def scenario_reconnect(args, session):
    """sway ends and starts again on the same socket: the next key press puts a new virtual
    keyboard on its seat, with the keymap of the keyboard the seat has then (German), and the
    key arrives without a restart of Mirvane."""
    if not args.keyboard:
        raise Failure("--keyboard is needed for this scenario")
    sender = start(args, session, [row("/z", ord("z"))], "Mirvane Wayland Recorder")
    sender.oscsend("/z")
    session.recorder.expect(tap(44, "z", "z"), "z on the US keymap the seat had at the start")
    print("ok: z is typed before sway ends")

    session.restart_sway()
    session.start_wayland_recorder(args.recorder, "Mirvane Wayland Recorder")
    start_german_keyboard(args, session)

    sender.oscsend("/z")
    # sway gives the focus anew to pass on the keyboard that joins the seat.
    session.recorder.expect(["unfocus", "focus"] + tap(21, "z", "z"),
                            "after sway started again, z went out on the German keymap of its seat")
    session.recorder.expect_quiet("nothing more is typed")
    print("ok: after sway started again, a key press connects anew and z is typed on the new seat's keymap")


def scenario_title_filter(args, session):
    sender = start(args, session, [row("/go", ord("x"))], "Präsentation – Folie 3", window_title="Präsentation")

    e2e.expect_filter_follows_title(session, sender, "toplevel", X)


def scenario_title_filter_focus(args, session):
    """The filter follows the keyboard focus from one toplevel to another and back."""
    sender = start(args, session, [row("/go", ord("x"))], "Präsentation – Folie 3", window_title="Präsentation")
    sender.oscsend("/go")
    session.recorder.expect(X, "the focused toplevel's title holds the filter text: the key is sent")

    second = session.start_second_recorder("Notizen")
    sender.oscsend("/go")
    second.expect_quiet("the newly focused toplevel's title lacks the filter text: nothing is sent")
    session.recorder.expect_quiet("the toplevel that lost the focus receives nothing")
    print("ok: a focused toplevel without the filter text in its title gets no key")

    second.process.terminate()
    second.process.wait(timeout=e2e.LONG_WAIT)
    session.recorder.expect(["focus"], "the first recorder did not get the focus back")
    sender.oscsend("/go")
    session.recorder.expect(X, "the focus is back on the matching toplevel: the key is sent")
    session.recorder.expect_quiet("the held-back key never arrives later")
    print("ok: the filter follows the keyboard focus back")


def scenario_held_keys(args, session):
    """Hold rows through the virtual keyboard: the key stays down between the row's 1 and 0, its
    modifier with it; the program ended with SIGTERM releases what it holds."""
    rows = [row("/talk", ord("t"), action=HOLD), row("/copy", ord("c"), mod=CTRL, action=HOLD), row("/go", ord("x"))]
    sender = start(args, session, rows, "Mirvane Wayland Recorder")

    sender.oscsend("/talk", ("i", 1))
    session.recorder.expect(["press 20 t 0x0 text=t"], "a Hold row's 1 presses its key")
    session.recorder.expect_quiet("the key stays down")
    sender.oscsend("/go")
    session.recorder.expect(X, "another row types while the key is down")
    sender.oscsend("/talk", ("i", 0))
    session.recorder.expect(["release 20 t 0x0"], "the Hold row's 0 releases its key")
    print("ok: a Hold row presses on 1 and releases on 0")

    sender.oscsend("/copy", ("T", None))
    session.recorder.expect(["press 29 Control_L 0x0", "press 46 c 0x4 text=\\x03"], "true presses Ctrl+C")
    session.recorder.expect_quiet("Ctrl+C stays down")
    sender.oscsend("/copy", ("F", None))
    session.recorder.expect(["release 46 c 0x4", "release 29 Control_L 0x4"], "false releases C, then Ctrl")
    print("ok: a held key's modifier goes down first and up last")

    sender.oscsend("/talk", ("f", 1.0))
    session.recorder.expect(["press 20 t 0x0 text=t"], "the Hold row presses its key again")
    session.mirvane.send_signal(e2e.signal.SIGTERM)
    session.recorder.expect(["release 20 t 0x0"], "ended by SIGTERM, Mirvane releases the key it holds")
    print("ok: SIGTERM ends Mirvane, which releases the key it held")


SCENARIOS = {
    "held_keys": scenario_held_keys,
    "keys": scenario_keys,
    "keymap": scenario_keymap,
    "seat_keymap": scenario_seat_keymap,
    "reconnect": scenario_reconnect,
    "title_filter": scenario_title_filter,
    "title_filter_focus": scenario_title_filter_focus,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mirvane", required=True)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--keyboard", help="the tool that puts a keyboard with a given layout on the seat")
    parser.add_argument("--scenario", action="append", choices=sorted(SCENARIOS))
    args = parser.parse_args()

    # A scenario whose sway cannot start is skipped.
    return e2e.run_scenarios(args, ("Xvfb", "xdotool", "oscsend"), SCENARIOS, WaylandSession, SwayUnavailable)


if __name__ == "__main__":
    sys.exit(main())
