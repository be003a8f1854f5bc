#!/usr/bin/env python3
"""The Python and shell tests' writer (table_fixture.py) and the C++ tests' writer
(TableFixture, through mirvane_fixture_writer) write the same bytes for the same rows and values,
and the Python writer's codes are the program's.

usage: test_table_fixture.py FIXTURE_WRITER
"""

import os
import subprocess
import sys

import table_fixture

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_WRITER = os.path.join(HERE, "table_fixture.py")

CASES = [
    ["table", "-"],
    ["table", "-", "--row"],
    ["table", "-", "--row", "address=/go", "key=120"],
    ["table", "-",
     "--row", "address=/fader", "key=102", "datatype=1", "compare=3", "data=5", "mod=3", "description=up",
     "--row", "address=/a", "key=98", "enable=0", "description=disabled b",
     "--row", "address=/level", "key=65573", "datatype=2", "compare=5", "data=0.5",
     "--row", "address=/cue", "key=", "datatype=3", "compare=1", "data=Play & \"go\"", "mod=8",
     "--row", "address=/pr\u00e4s/{a,b}", "key=233", "description=<\u00e9t\u00e9>\t'\u266a'\nnext line"],
    ["table", "-",
     "--row", "address=/talk", "key=116", "datatype=1", "action=2", "window=Mumble & \"Team\"",
     "--row", "address=/obs", "key=115", "mod=2", "action=1", "press_ms=80",
     "--row", "address=/vol", "key=65574", "action=3", "repeat_ms=120", "description=volume up",
     "--row", "address=/plain", "key=120", "action=0", "press_ms=0", "repeat_ms=0", "window="],
    ["settings", "-"],
    ["settings", "-", "osc_in_port=9123", "window_title="],
    ["settings", "-", "osc_in_port=8001", "window_title=Pr\u00e4sentation \"1\" & <2>",
     "monitor_bounds=40 625 1180 330", "allowed_senders=127.0.0.1 127.0.0.2"],
]


def run(command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    failures = 0
    for case in CASES:
        from_cpp = run([sys.argv[1], *case])
        from_python = run([sys.executable, PYTHON_WRITER, *case])
        if from_cpp != from_python:
            failures += 1
            print(f"FAILED: {case}\n--- C++:\n{from_cpp.decode()}\n--- Python:\n{from_python.decode()}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases written alike")

    codes = run([sys.argv[1], "codes"]).decode().split("\n")
    for name, code in (line.split() for line in codes if line):
        if getattr(table_fixture, name, None) != int(code):
            failures += 1
            print(f"FAILED: {name} is {code} in the table, {getattr(table_fixture, name, None)} in table_fixture.py")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
