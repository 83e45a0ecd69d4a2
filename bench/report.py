#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh into one line per figure on standard
output and into the figures block of docs/performance.md (between its
"bench:figures" markers; the text around them is left as it is), and draws
the thread curve beside it as a PNG.

    python3 bench/report.py --results DIR --doc FILE --seconds N [--quick 0|1]
"""
import argparse
import datetime
import json
import os
import re
import statistics

from report_tools import count_axis, load_average, machine, pyplot, replace_block, save

KINDS = ["Subject", "Check", "Alert", "CheckResult", "CheckState", "Period"]
START = "<!-- bench:figures:start -->"
END = "<!-- bench:figures:end -->"
# 10 MB read as 10 MiB: /usr/bin/time reports KiB.
RSS_LIMIT_KIB = 10 * 1024


def load(path):
    with open(path) as f:
        return json.load(f)


def stored_form(doc):
    """[(verb, kind, ours ns, baseline ns)] of a document_bench JSON result:
    the medians of its interleaved repetitions, writes first, in KINDS
    order."""
    median = {b["run_name"]: b["real_time"] for b in doc["benchmarks"]
              if b.get("aggregate_name") == "median"}
    return [(verb, kind, median[f"BM_{op}/{kind}/ours"], median[f"BM_{op}/{kind}/libbson"])
            for op, verb in (("Write", "ToDocument"), ("Read", "FromDocument"))
            for kind in KINDS]


def verdict(ratio, target):
    return "met" if ratio <= target else "missed"


THREAD_COUNTS = [1, 2, 4, 8]
THREAD_OPS = [("Create", "CheckRepo::Create", "replace_one upsert"),
              ("Lookup", "CheckStateRepo::Find", "find by _id, read by hand")]
CURVE_PNG = "performance-threads.png"


def thread_curve(path):
    """{(op, side, threads): median calls per second} of threads_bench, and
    the same keys to the repetitions' coefficient of variation."""
    data = load(path)
    curve, cv = {}, {}
    for b in data["benchmarks"]:
        m = re.match(r"BM_(\w+)/(ours|driver)/real_time/threads:(\d+)", b["run_name"])
        if not m:
            continue
        key = (m.group(1), m.group(2), int(m.group(3)))
        if b.get("aggregate_name") == "median":
            curve[key] = b["items_per_second"]
        elif b.get("aggregate_name") == "cv":
            cv[key] = b["items_per_second"]
    return curve, cv


def draw_curve(curve, png):
    plt = pyplot()
    fig, ax = plt.subplots(figsize=(7, 4.2), dpi=110)
    styles = {"ours": "-", "driver": "--"}
    colors = {"Create": "tab:blue", "Lookup": "tab:orange"}
    for op, ours_name, base_name in THREAD_OPS:
        for side, label in (("ours", ours_name), ("driver", "bare driver: " + base_name)):
            ys = [curve[(op, side, n)] for n in THREAD_COUNTS]
            ax.plot(THREAD_COUNTS, ys, styles[side], marker="o", color=colors[op], label=label)
    count_axis(ax, THREAD_COUNTS, "threads, each with its own context or pool client",
               "calls per second, all threads (median)")
    ax.set_ylim(bottom=0)
    ax.set_title("Contexts on threads vs bare pool clients (mongo-java-server, 2 cores)")
    ax.legend(fontsize=8)
    save(fig, png)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--doc", required=True)
    ap.add_argument("--seconds", type=int, required=True)
    ap.add_argument("--quick", default="0")
    args = ap.parse_args()
    r = args.results

    rows = []  # (figure, ours, baseline, ratio text, target text, verdict)
    lines = []

    def add(figure, ours, base, ratio, target, note=""):
        v = verdict(ratio, target)
        rows.append((figure, ours, base, f"{ratio:.3f}", f"≤ {target:g}", v + note))
        lines.append(f"{figure}: {ours} vs {base}, ratio {ratio:.3f} (target <= {target:g}) {v}")

    # 1. Stored form: medians of the interleaved repetitions.
    for verb, kind, ours, base in stored_form(load(os.path.join(r, "document.json"))):
        add(f"{verb} {kind} vs hand-written libbson", f"{ours:.0f} ns",
            f"{base:.0f} ns", ours / base, 1.2)

    # 2. Repository overhead. Creates: the median, over the pairs of
    # neighbouring blocks (one per side), of their time ratio, which JVM
    # pauses and drift on the server side leave alone; the ratio of the
    # round totals is shown beside it.
    creates = load(os.path.join(r, "creates.json"))
    pairs = [o / d for o, d in zip(creates["ours_block_s"], creates["driver_block_s"])]
    per_call = 1e6 / creates["block"]
    totals = sum(creates["ours_s"]) / sum(creates["driver_s"])
    add(f"{creates['n']:,} CheckRepo::Create vs bare-driver upserts per round (mongo-java-server, "
        f"{len(creates['ours_s'])} rounds; median of {len(pairs)} block pairs of "
        f"{creates['block']} calls; ratio of round totals {totals:.3f})",
        f"{statistics.median(creates['ours_block_s']) * per_call:.1f} µs/call",
        f"{statistics.median(creates['driver_block_s']) * per_call:.1f} µs/call",
        statistics.median(pairs), 1.05)
    count = load(os.path.join(r, "count.json"))
    ours_m = statistics.median(count["ours_s"])
    base_m = statistics.median(count["driver_s"])
    add(f"CountInRolesByStatus over {count['states']:,} check states vs the same pipeline "
        f"by hand (mongo-java-server, median of {len(count['ours_s'])})",
        f"{ours_m * 1000:.1f} ms", f"{base_m * 1000:.1f} ms", ours_m / base_m, 1.05)

    # 3. The whole program: means of the hyperfine runs.
    hf = {x["command"]: x for x in load(os.path.join(r, "hyperfine.json"))["results"]}
    loader, minimal, node = hf["sample-loader"], hf["minimal-c"], hf["node-driver"]

    def ms(x):
        return f"{x['mean'] * 1000:.1f} ± {x['stddev'] * 1000:.1f} ms"

    runs = len(loader["times"])
    add(f"sample-loader vs minimal C program (FerretDB, mean of {runs})", ms(loader),
        ms(minimal), loader["mean"] / minimal["mean"], 1.15)
    add(f"sample-loader vs Node.js driver script (FerretDB, mean of {runs})", ms(loader),
        ms(node), loader["mean"] / node["mean"], 0.25)

    rss = {"sample-loader": [], "minimal-c": []}
    with open(os.path.join(r, "rss.txt")) as f:
        for line in f:
            name, kib = line.split()
            rss[name].append(int(kib))
    lm, lx = statistics.median(rss["sample-loader"]), max(rss["sample-loader"])
    mm = statistics.median(rss["minimal-c"])
    v = "met" if lx <= RSS_LIMIT_KIB else "missed"
    rows.append((f"peak RSS of sample-loader (median and max of {len(rss['sample-loader'])} runs; "
                 "baseline: the minimal C program's median)",
                 f"{lm:,.0f} KiB (max {lx:,} KiB)", f"{mm:,.0f} KiB",
                 f"{lx / RSS_LIMIT_KIB:.3f} of the limit", "≤ 10 MiB (10,240 KiB)", v))
    lines.append(f"peak RSS of sample-loader: median {lm:,.0f} KiB, max {lx:,} KiB "
                 f"(minimal C program {mm:,.0f} KiB; target <= 10,240 KiB) {v}")

    # 4. Contexts on threads: the curve, one row per thread count, and its
    # picture beside the document.
    curve_out = []
    threads_json = os.path.join(r, "threads.json")
    if os.path.exists(threads_json):
        curve, cv = thread_curve(threads_json)
        curve_out = ["",
                     "Contexts on threads, each thread with its own context, against bare "
                     "driver clients from the same pool, one per thread (mongo-java-server; "
                     "median calls per second of all threads, ± the repetitions' coefficient "
                     "of variation; ratio = driver ÷ ours, so above 1 is slower; target "
                     "≤ 1.05 at every count):",
                     "",
                     "| threads | CheckRepo::Create | driver upsert | ratio | "
                     "CheckStateRepo::Find | driver find | ratio |",
                     "| --- | --- | --- | --- | --- | --- | --- |"]
        for n in THREAD_COUNTS:
            cells = [str(n)]
            for op, ours_name, _ in THREAD_OPS:
                ours, base = curve[(op, "ours", n)], curve[(op, "driver", n)]
                ratio = base / ours
                v = verdict(ratio, 1.05)
                spread = [cv.get((op, side, n)) for side in ("ours", "driver")]
                text = [f" ± {x * 100:.0f} %" if x is not None else "" for x in spread]
                cells += [f"{ours:,.0f}/s{text[0]}", f"{base:,.0f}/s{text[1]}",
                          f"{ratio:.3f} {v}"]
                lines.append(f"{ours_name} on {n} threads: {ours:,.0f}/s vs driver "
                             f"{base:,.0f}/s, ratio {ratio:.3f} (target <= 1.05) {v}")
            curve_out.append("| " + " | ".join(cells) + " |")
        png = os.path.join(os.path.dirname(os.path.abspath(args.doc)), CURVE_PNG)
        draw_curve(curve, png)
        curve_out += ["", f"![calls per second against threads]({CURVE_PNG})"]

    for line in lines:
        print(line)

    today = datetime.date.today().isoformat()
    busy_before = load_average(os.path.join(r, "load-before.txt"))
    busy_after = load_average(os.path.join(r, "load-after.txt"))
    quick = " (quick mode: VENDREL_BENCH_QUICK=1, fewer repetitions)" if args.quick == "1" else ""
    out = [START,
           f"Measured {today} with `bash scripts/bench.sh`{quick} on {machine()}; "
           f"1-minute load average {busy_before} before and {busy_after} after the "
           f"{args.seconds} s run, which itself keeps about one core busy.",
           "",
           "| figure | ours | baseline | ratio | target | |",
           "| --- | --- | --- | --- | --- | --- |"]
    for row in rows:
        out.append("| " + " | ".join(row) + " |")
    out += curve_out
    out.append(END)
    replace_block(args.doc, START, END, "\n".join(out))


if __name__ == "__main__":
    main()
