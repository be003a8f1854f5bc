#!/usr/bin/env python3
"""Runs the end-to-end benchmark for every receiver and the matching benchmark, and prints
the results as one markdown table. scripts/bench calls this inside a private network
namespace with its own virtual X server (DISPLAY set); see scripts/bench for the options."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

TABLE_SIZES = [10, 100, 1000]

FULL = {
    "fast": {"messages": 10000, "interval_us": 1000, "rate_start": 1000, "rate_max": 256000,
             "rate_seconds": 1.0, "refine": 2},
    "shell": {"messages": 2000, "interval_us": 60000, "rate_start": 8, "rate_max": 1024,
              "rate_seconds": 3.0, "refine": 2},
    "memory_messages": 100000,
    "cpu_messages": 10000,
    "burst_messages": 10000,
    "translate_min_time": "0.5",
    "rows": {"pairs": 1000, "presses": 500, "held": 1000},
    "timeout": 900,
}

QUICK = {
    "fast": {"messages": 200, "interval_us": 1000, "rate_start": 1000, "rate_max": 2000,
             "rate_seconds": 0.25, "refine": 0},
    "shell": {"messages": 20, "interval_us": 60000, "rate_start": 8, "rate_max": 8,
              "rate_seconds": 3.0, "refine": 0},
    "memory_messages": 2000,
    "cpu_messages": 500,
    "burst_messages": 500,
    "translate_min_time": "0.01",
    "rows": {"pairs": 50, "presses": 20, "held": 1000},
    "timeout": 90,
}


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def run_driver(build_dir, work, receivers, params, settings, memory_messages=0, cpu_messages=0,
               burst_messages=0):
    """Receivers measured side by side by the driver; returns {label: {name: value}}."""
    command = [os.path.join(build_dir, "bench", "mirvane_bench_driver"), "--work", work,
               "--messages", str(params["messages"]), "--interval-us", str(params["interval_us"]),
               "--rate-start", str(params["rate_start"]), "--rate-max", str(params["rate_max"]),
               "--rate-seconds", str(params["rate_seconds"]), "--refine", str(params["refine"]),
               "--memory-messages", str(memory_messages), "--cpu-messages", str(cpu_messages),
               "--burst-messages", str(burst_messages)]

    for receiver in receivers:
        command += ["--receiver", receiver]

    log("measuring " + ", ".join(r.split(":")[0] + (":" + r.split(":")[2] if r.count(":") == 2 else "")
                                 for r in receivers))
    completed = subprocess.run(command, stdout=subprocess.PIPE, text=True, timeout=settings["timeout"])
    results = {}

    for line in completed.stdout.splitlines():
        label, name, value = line.split(" ")
        results.setdefault(label, {})[name] = float(value)

    if completed.returncode != 0:
        raise RuntimeError("the driver failed (exit %d)" % completed.returncode)

    for label, r in results.items():
        if r.get("latency_messages", 0) == 0 or r.get("latency_lost", 0) >= r["latency_messages"]:
            raise RuntimeError("%s typed none of the latency run's keys" % label)

    return results


def run_translate(build_dir, settings):
    """Microseconds per message of matching alone (AppliedTable::Rows::match), by table size."""
    binary = os.path.join(build_dir, "bench", "mirvane_bench_translate")

    if not os.path.exists(binary):
        log("mirvane_bench_translate is not built (Google Benchmark missing)")
        return {}

    log("measuring matching alone")
    completed = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=translateMessage",
                                "--benchmark_min_time=" + settings["translate_min_time"]],
                               stdout=subprocess.PIPE, text=True, timeout=settings["timeout"], check=True)
    times = {}

    for entry in json.loads(completed.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            raise RuntimeError("the matching benchmark failed: " + entry.get("error_message", ""))

        scale = {"ns": 0.001, "us": 1.0, "ms": 1000.0}[entry["time_unit"]]
        times[int(entry["name"].split("/")[1])] = entry["real_time"] * scale

    return times


def run_close(build_dir, settings):
    """Milliseconds that closing the port takes while its thread waits: {"mean": .., "max": ..}."""
    binary = os.path.join(build_dir, "bench", "mirvane_bench_translate")

    if not os.path.exists(binary):
        return {}

    log("measuring how long closing the port takes")
    completed = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=closeWhileWaiting"],
                               stdout=subprocess.PIPE, text=True, timeout=settings["timeout"], check=True)
    times = {}

    for entry in json.loads(completed.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            raise RuntimeError("the closing benchmark failed: " + entry.get("error_message", ""))

        if entry.get("aggregate_name") in ("mean", "max"):
            scale = {"ns": 1.0e-6, "us": 0.001, "ms": 1.0}[entry["time_unit"]]
            times[entry["aggregate_name"]] = entry["real_time"] * scale

    return times


def run_rows(build_dir, work, mirvane_binary, settings):
    """The rows' actions (bench/RowActions.cpp); returns {name: value}."""
    params = settings["rows"]
    log("measuring the rows' actions")
    completed = subprocess.run(
        [os.path.join(build_dir, "bench", "mirvane_bench_rows"), "--mirvane", mirvane_binary, "--work", work,
         "--pairs", str(params["pairs"]), "--presses", str(params["presses"]), "--held", str(params["held"])],
        stdout=subprocess.PIPE, text=True, timeout=settings["timeout"])
    results = {}

    for line in completed.stdout.splitlines():
        _, name, value = line.split(" ")
        results[name] = float(value)

    if completed.returncode != 0:
        raise RuntimeError("the rows' benchmark failed (exit %d)" % completed.returncode)

    return results


def print_rows(r, params, quick):
    print()
    print("Row actions, one Mirvane with one table: %d presses of a Tap row and of a Hold row in turn "
          "(the Hold row released after each), %d taps with Press ms %d, then %s Hold rows on one "
          "address (%d keys with modifiers, shared between rows) held by one message and released by the "
          "next.%s" % (params["pairs"], params["presses"], 50, "{:,}".format(params["held"]), 33,
                       " QUICK RUN: figures are not comparable." if quick else ""))
    print()
    print("| measure | p50 | p99 | max |")
    print("|---|---:|---:|---:|")
    print("| Tap: send to key-down, µs | %s | %s | %s |" % (
        number(r["tap_latency_us_p50"]), number(r["tap_latency_us_p99"]), number(r["tap_latency_us_max"])))
    print("| Hold: send to key-down, µs | %s | %s | %s |" % (
        number(r["hold_latency_us_p50"]), number(r["hold_latency_us_p99"]), number(r["hold_latency_us_max"])))
    print("| Hold ÷ Tap | %s | %s | |" % (ratio(r["hold_latency_us_p50"], r["tap_latency_us_p50"]),
                                         ratio(r["hold_latency_us_p99"], r["tap_latency_us_p99"])))
    print("| Press ms 50: key-up off 50 ms by, µs | %s | %s | %s |" % (
        number(r["press_error_us_p50"]), number(r["press_error_us_p99"]), number(r["press_error_us_max"])))
    print()
    print("Press ms 50, mean signed error %s µs. %s rows held: %s keys down on the X server while held, "
          "%s key presses and %s releases seen, the last release %s ms after the release message; "
          "keys down afterwards: %s." % (
              number(r["press_error_mean_us"], 1), "{:,}".format(int(r["held_rows"])),
              number(r["held_keys_down_while_held"]), number(r["held_key_presses"]),
              number(r["held_key_releases"]), number(r["held_release_ms"], 1), number(r["held_keys_down_after"])))


def number(value, digits=0):
    if value is None:
        return "–"

    return ("{:,.%df}" % digits).format(value)


def ratio(value, floor):
    if value is None or not floor:
        return "–"

    return "%.2f×" % (value / floor)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--quick", action="store_true")
    arguments = parser.parse_args()

    settings = QUICK if arguments.quick else FULL
    build_dir = os.path.abspath(arguments.build_dir)
    work = tempfile.mkdtemp(prefix="mirvane-bench-")

    bench = os.path.join(build_dir, "bench")
    mirvane_binary = os.path.join(build_dir, "Mirvane_artefacts", "Release", "Mirvane")

    try:
        # The floor and Mirvane with each table size, side by side: the same load for all.
        side_by_side = run_driver(
            build_dir, work,
            ["floor:" + os.path.join(bench, "mirvane_bench_floor")] +
            ["mirvane:%s:%d" % (mirvane_binary, rows) for rows in TABLE_SIZES],
            settings["fast"], settings, settings["memory_messages"], settings["cpu_messages"],
            settings["burst_messages"])
        # Mirvane with its monitor window open against one with it closed, in turn, in a run of
        # their own (the monitor's Mirvane is found by its process).
        monitor_rows = TABLE_SIZES[0]
        monitor_run = run_driver(build_dir, work, ["mirvane:%s:%d" % (mirvane_binary, monitor_rows),
                                                   "mirvane-monitor:%s:%d" % (mirvane_binary, monitor_rows)],
                             settings["fast"], settings,
                             burst_messages=settings["burst_messages"])
        monitor = monitor_run["mirvane-monitor-%d" % monitor_rows]
        monitor_closed = monitor_run["mirvane-%d" % monitor_rows]
        shell = run_driver(build_dir, work, ["shell"], settings["shell"], settings)["shell"]
        translate = run_translate(build_dir, settings)
        closing = run_close(build_dir, settings)
        row_actions = run_rows(build_dir, work, mirvane_binary, settings)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    floor = side_by_side["floor"]
    mirvane = {rows: side_by_side["mirvane-%d" % rows] for rows in TABLE_SIZES}

    fast, slow = settings["fast"], settings["shell"]
    memory = int(settings["memory_messages"])
    burst = int(settings["burst_messages"])
    cpu = int(settings["cpu_messages"])
    print()
    print("Latency: %d messages to each receiver, the floor and the three Mirvanes in turn, one message "
          "every %g ms (oscdump + xdotool alone: %d, one every %g ms). Sustained: the highest rate with no "
          "lost key press that the receiver keeps up with, measured alone. Burst: %s messages sent back to "
          "back, as fast as the sender can, to each receiver alone, and the key presses that arrived (the "
          "floor keeps the system's default receive buffer, Mirvane asks for 4 MB). CPU: the receiver's "
          "own CPU time per message at 5,000/s, beyond what it uses idle over the same time; idle: its CPU "
          "time a second with nothing arriving, measured just before; both the median of five rounds of "
          "%s messages, the receivers in turn. Memory: after %s more "
          "messages. \"Mirvane, monitor open\": its monitor window opened with Ctrl+M, measured in turn "
          "with a Mirvane whose monitor stays closed, in a run of their own (below the table). "
          "The closing ratio is Mirvane over the floor, the worst of the table sizes.%s"
          % (fast["messages"], fast["interval_us"] / 1000.0, slow["messages"], slow["interval_us"] / 1000.0,
             "{:,}".format(burst), "{:,}".format(cpu // 5), "{:,}".format(memory),
             " QUICK RUN: figures are not comparable." if arguments.quick else ""))
    print()
    print("| receiver | rows | p50 µs | p95 µs | p99 µs | max µs | lost | sustained /s | burst keys of %s "
          "| start-up ms | RSS idle MB | RSS after MB | CPU µs/msg | idle CPU ms/s | matching µs/msg |"
          % "{:,}".format(burst))
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def row(name, rows, r, matching=None):
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, rows, number(r["latency_p50_us"]), number(r["latency_p95_us"]), number(r["latency_p99_us"]),
            number(r["latency_max_us"]), number(r["latency_lost"]), number(r.get("rate_sustained_per_s")),
            number(r.get("burst_keys")), number(r["startup_ms"], 1),
            number(r["rss_idle_kb"] / 1024.0, 1) if "rss_idle_kb" in r else "–",
            number(r["rss_after_kb"] / 1024.0, 1) if "rss_after_kb" in r else "–",
            number(r.get("cpu_us_per_message"), 1), number(r.get("cpu_idle_ms_per_s"), 1),
            number(matching, 2) if matching is not None else "–"))

    row("floor (UDP + XTest)", "–", floor)

    for rows in TABLE_SIZES:
        row("Mirvane", "{:,}".format(rows), mirvane[rows], translate.get(rows))

    row("Mirvane, monitor open", "{:,}".format(monitor_rows), monitor)
    row("oscdump + xdotool", "–", shell)

    worst_p50 = worst_p99 = 0.0

    for rows in TABLE_SIZES:
        r = mirvane[rows]
        print("| Mirvane ÷ floor | %s | %s | %s | %s | %s | | %s | %s | %s | | | %s | | |" % (
            "{:,}".format(rows), ratio(r["latency_p50_us"], floor["latency_p50_us"]),
            ratio(r["latency_p95_us"], floor["latency_p95_us"]), ratio(r["latency_p99_us"], floor["latency_p99_us"]),
            ratio(r["latency_max_us"], floor["latency_max_us"]),
            ratio(r.get("rate_sustained_per_s"), floor.get("rate_sustained_per_s")),
            ratio(r.get("burst_keys"), floor.get("burst_keys")),
            ratio(r["startup_ms"], floor["startup_ms"]),
            ratio(r.get("cpu_us_per_message"), floor.get("cpu_us_per_message"))))
        worst_p50 = max(worst_p50, r["latency_p50_us"] / floor["latency_p50_us"])
        worst_p99 = max(worst_p99, r["latency_p99_us"] / floor["latency_p99_us"])

    if closing:
        print()
        print("Closing the port while its thread waits for datagrams: %.2f ms on average, %.2f ms at most "
              "(20 closes; the aim is under 100 ms)." % (closing["mean"], closing["max"]))

    print()
    print("Monitor open against closed (%s rows, measured in turn in a run of their own): p50 %s against "
          "%s µs (%s), p99 %s against %s µs." % (
              "{:,}".format(monitor_rows), number(monitor["latency_p50_us"]),
              number(monitor_closed["latency_p50_us"]),
              ratio(monitor["latency_p50_us"], monitor_closed["latency_p50_us"]),
              number(monitor["latency_p99_us"]), number(monitor_closed["latency_p99_us"])))

    print_rows(row_actions, settings["rows"], arguments.quick)

    print()
    print("ratio p50 %.2f p99 %.2f" % (worst_p50, worst_p99))


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.SubprocessError) as error:
        log("FAILED: %s" % error)
        sys.exit(1)
