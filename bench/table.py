#!/usr/bin/env python3
"""Prints the goal table of one scripts/bench run from the results it left in
a folder (Google Benchmark JSON per program, desktop.json of bench/desktop/run).

  bench/table.py RESULTS_FOLDER

Every figure is set against a baseline measured in the same run. Exits 0;
the last column says whether each goal is met.
"""
import json
import os
import sys

SCALE_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(folder, name):
    try:
        with open(os.path.join(folder, name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run(doc, name):
    """The benchmark called name (any /real_time etc. suffix), median of repetitions if there are any."""
    if not doc:
        return None
    runs = [r for r in doc.get("benchmarks", [])
            if r.get("run_name", r["name"]).split("/")[0] == name and not r.get("error_occurred")]
    med = [r for r in runs if r.get("aggregate_name") == "median"]
    it = [r for r in runs if r.get("run_type") == "iteration"]
    return (med or it or [None])[0]


def real_us(r):
    return r["real_time"] * SCALE_US[r["time_unit"]]


def cpu_us(r):
    return r["cpu_time"] * SCALE_US[r["time_unit"]]


rows = []


def row(figure, value, unit, base_name, base, goal, met, info=False):
    """info: a variant that explains a figure; shown against the goal, not counted."""
    rows.append((figure, value, unit, base_name, base, goal, met, info))


def missing(figure, goal, why):
    rows.append((figure, None, why, "", None, goal, False, False))


def fmt(v, unit):
    if v is None:
        return "-"
    if unit in ("reports",):
        return f"{v:.0f} {unit}"
    if abs(v) >= 100:
        return f"{v:.0f} {unit}"
    return f"{v:.2f} {unit}" if abs(v) < 10 else f"{v:.1f} {unit}"


def main():
    folder = sys.argv[1]
    hid = load(folder, "hid.json")
    dev = load(folder, "bench_device.json")
    kit = load(folder, "bench_devkit.json")
    worker = load(folder, "worker.json")
    bus = load(folder, "bench_bus.json")
    cdb = load(folder, "bench_actions_commanddb.json")
    desk = load(folder, "desktop.json")

    # 1. Feature exchanges through the emulator against a raw round trip on
    # the same kind of socket (seqpacket, as the emulator's), the two taking
    # turns and each sample timed alone; medians, so that the other users of
    # a shared machine weigh on both alike.
    goal1 = "<= 1.5x"
    r = run(hid, "SimSetGetAgainstRaw")
    if r:
        row("feature set+get, emulator, p50", r["sim_p50_us"], "us", "raw seqpacket round trip p50",
            r["raw_p50_us"], goal1, r["sim_p50_us"] <= 1.5 * r["raw_p50_us"])
    else:
        missing("feature set+get, emulator, p50", goal1, "not run (bench/hid)")
    for name, what in (("TableRead_65", "table read 65B"), ("TableWrite_65", "table write 65B"),
                       ("TableRead_265", "table read 265B"), ("TableWrite_265", "table write 265B")):
        r = run(dev, name)
        if not (r and r.get("raw_p50_us")):
            missing(f"{what}, exchange p50", goal1, "not run (bench_device)")
            continue
        row(f"{what}, exchange p50", r["exchange_p50_us"], "us", "raw seqpacket round trip p50", r["raw_p50_us"],
            goal1, r["exchange_p50_us"] <= 1.5 * r["raw_p50_us"])

    # 2. Feature reports per full action table against the protocol's minimum.
    for name, what in (("TableRead_65", "table read 65B"), ("TableWrite_65", "table write 65B"),
                       ("TableRead_265", "table read 265B"), ("TableWrite_265", "table write 265B")):
        r = run(dev, name)
        if not (r and r.get("minimum")):
            missing(f"{what}, feature reports", "= minimum", "not run (bench_device)")
            continue
        row(f"{what}, feature reports", r["reports"], "reports", "protocol minimum", r["minimum"], "= minimum",
            r["reports"] == r["minimum"])

    # 3. Input report to the kit's sink, to the recognizer call and to a
    # session-bus client, p99.
    r, b = run(kit, "PressToSinkInvoke"), run(kit, "Baseline_PressToHidHandler")
    if r and b:
        row("press to kit sink, p99", r["p99_us"], "us", "press to HID handler p99", b["p99_us"], "< 1000 us",
            r["p99_us"] < 1000)
    else:
        missing("press to kit sink, p99", "< 1000 us", "not run (bench_devkit)")
    r, b = run(worker, "BM_PressToRecognitionMimic"), run(worker, "Baseline_PressRoundTrip")
    if r and b:
        row("press to recognizer call, p99", r["p99_us"], "us", "emulator press round trip p99",
            b.get("p99_us", real_us(b)), "< 5000 us", r["p99_us"] < 5000)
    else:
        missing("press to recognizer call, p99", "< 5000 us", "not run (bench/worker)")

    r, b = run(bus, "PressToBusSignal"), run(bus, "Baseline_PressRoundTrip")
    if r and b:
        row("press to bus signal, p99", r["p99_us"], "us", "emulator press round trip p99", b["p99_us"],
            "< 1000 us", r["p99_us"] < 1000)
        d = run(bus, "Baseline_DaemonSignal")
        if d:
            row("  a bare signal through dbus-daemon, p99", d["p99_us"], "us", "emulator press round trip p99",
                b["p99_us"], "< 1000 us", d["p99_us"] < 1000, info=True)
    else:
        missing("press to bus signal, p99", "< 1000 us", "not run (bench_bus)")

    # 4. Parsing a 10,000-command file (CPU time: the machine is shared).
    r, b = run(cdb, "ParseCommandDB10k"), run(cdb, "Baseline_ScanText10k")
    if r and b:
        row("parse 10,000 commands (cpu)", cpu_us(r) / 1e3, "ms", "one pass over the text", cpu_us(b) / 1e3,
            "< 30 ms", cpu_us(r) < 30e3)
    else:
        missing("parse 10,000 commands (cpu)", "< 30 ms", "not run (bench_actions_commanddb)")

    # 5 and 6. Tarnvox against the minimal tray program.
    if desk:
        where = "tray" if desk["tray"] else "no tray"
        m = desk["rss_kb"]
        base = m["minimal"] / 1024
        row(f"Tarnvox RSS idle ({where})", m["tarnvox_tray"] / 1024, "MiB", "minimal tray program", base,
            "<= 1.5x", m["tarnvox_tray"] <= 1.5 * m["minimal"])
        row("Tarnvox RSS, settings open", m["tarnvox_settings"] / 1024, "MiB", "minimal tray program", base,
            "<= 2x", m["tarnvox_settings"] <= 2 * m["minimal"])
        if "tarnvox_tray_nocheck" in m:
            row("  idle, no update check at start", m["tarnvox_tray_nocheck"] / 1024, "MiB", "minimal tray program",
                base, "<= 1.5x", m["tarnvox_tray_nocheck"] <= 1.5 * m["minimal"], info=True)
            row("  settings, no update check", m["tarnvox_settings_nocheck"] / 1024, "MiB", "minimal tray program",
                base, "<= 2x", m["tarnvox_settings_nocheck"] <= 2 * m["minimal"], info=True)
        s = desk["start_ms"]
        row(f"Tarnvox start to ready ({where})", s["tarnvox"], "ms", "minimal tray program", s["minimal"],
            "<= 2x", s["tarnvox"] <= 2 * s["minimal"])
        c = desk.get("start_cpu_ms")
        if c:
            row("  its processor time to ready", c["tarnvox"], "ms", "minimal tray program", c["minimal"], "<= 2x",
                c["tarnvox"] <= 2 * c["minimal"], info=True)
    else:
        for what, goal in (("Tarnvox RSS idle", "<= 1.5x"), ("Tarnvox RSS, settings open", "<= 2x"),
                           ("Tarnvox start to ready", "<= 2x")):
            missing(what, goal, "not run (bench/desktop)")

    head = ("figure", "value", "baseline (same run)", "ratio", "goal", "")
    lines = []
    for figure, value, unit, base_name, base, goal, met, info in rows:
        if value is None:
            lines.append((figure, unit, "", "", goal, "missed"))
            continue
        ratio = f"{value / base:.2f}x" if base else "-"
        lines.append((figure, fmt(value, unit), f"{base_name}: {fmt(base, unit)}" if base is not None else "",
                      ratio, goal, ("(met)" if met else "(missed)") if info else "met" if met else "MISSED"))
    widths = [max(len(str(x[i])) for x in [head] + lines) for i in range(len(head))]
    print()
    print("  ".join(str(h).ljust(w) for h, w in zip(head, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)).rstrip())
    print("\nExchange p50: single samples, each exchange against a raw round trip made just before it, all on one\n"
          "processor (scripts/bench). RSS: VmRSS after settling. Start: median time to the ready file, and the\n"
          "processor time the program used up to then, which the machine's other users do not inflate.")
    goals = [r for r in rows if not r[7]]
    met = sum(1 for r in goals if r[6])
    print(f"\n{met} of {len(goals)} goals met (rows in brackets explain a figure and are not counted)")


if __name__ == "__main__":
    main()
