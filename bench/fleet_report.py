#!/usr/bin/env python3
"""Turns the results of scripts/bench-fleet.sh into the figures block of
docs/fleet.md (between its "bench:fleet" markers; the text around them is
left as it is) and draws throughput and p99 against the fleet size as
docs/fleet.png. Prints the tables too.

    python3 bench/fleet_report.py --results DIR --doc FILE --seconds N [--quick 0|1]
"""
import argparse
import datetime
import glob
import json
import os
import sys

from report_tools import count_axis, load_average, machine, pyplot, save

START = "<!-- bench:fleet:start -->"
END = "<!-- bench:fleet:end -->"
PNG = "fleet.png"
SERVERS = [("ferretdb-pg", "FerretDB on PostgreSQL, one front end"),
           ("ferretdb-pg-x3", "FerretDB on PostgreSQL, three front ends"),
           ("mongo-java-server", "mongo-java-server (in memory)")]
OPS = [("result", "result create"), ("state", "state upsert"),
       ("shared", "shared state upsert"), ("summary", "status summary"),
       ("workload", "workload")]
WRITES = ("result", "state", "shared")


def load_json(path):
    with open(path) as f:
        return json.load(f)


def merged(coordinators, op):
    """The coordinators' histograms of op merged: {bucket: count}, n."""
    buckets, n = {}, 0
    for c in coordinators:
        h = c["ops"][op]
        n += h["n"]
        for b, count in h["buckets"].items():
            buckets[int(b)] = buckets.get(int(b), 0) + count
    return buckets, n


def percentile(buckets, n, q):
    """Milliseconds at quantile q: the middle of the bucket it falls in."""
    if n == 0:
        return None
    want = q * n
    seen = 0
    for b in sorted(buckets):
        seen += buckets[b]
        if seen >= want:
            return 1.01 ** (b + 0.5) / 1e6
    return None


def load_run(path):
    run = load_json(os.path.join(path, "run.json"))
    run["coordinators"] = [load_json(p) for p in sorted(glob.glob(os.path.join(path, "c*.json")))]
    run["stored"] = load_json(os.path.join(path, "stored.json"))
    cs = run["coordinators"]
    run["ops"] = sum(c["ops"][op]["n"] for c in cs for op in c["ops"])
    run["writes"] = sum(c["ops"][op]["n"] for c in cs for op in WRITES)
    run["errors"] = sum(c["errors"] for c in cs)
    run["first_errors"] = sorted({c["first_error"] for c in cs if c["first_error"]})
    run["duplicate_keys"] = sum(c["duplicate_keys"] for c in cs)
    acked = sum(c["results_acked"] for c in cs)
    stored = run["stored"]["results"]
    run["results_lost"] = max(0, acked - stored)
    run["results_doubled"] = max(0, stored - acked)
    # Pairs a cycle cut short by the end of the run never reached are not
    # expected; every acknowledged pair is, once, and the shared state.
    expected_states = sum(c["states_acked"] for c in cs) + any(c["shared_acked"] for c in cs)
    run["states_lost"] = sum(c["states_lost"] for c in cs) + max(
        0, expected_states - run["stored"]["states"])
    run["states_doubled"] = sum(c["states_doubled"] for c in cs) + max(
        0, run["stored"]["states"] - expected_states)
    run["cpu_us_per_op"] = sum(c["cpu_seconds"] for c in cs) / max(1, run["ops"]) * 1e6
    run["summary"] = all(c["summary"] for c in cs)
    run["late_ms"] = max(c["late_ms"] for c in cs)
    run["latency"] = {}
    for op, _ in OPS:
        buckets, n = merged(cs, op)
        run["latency"][op] = [percentile(buckets, n, q) for q in (0.5, 0.99, 0.999)]
    return run


def ms(v):
    if v is None:
        return "—"
    return f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def revision(results):
    with open(os.path.join(results, "revision.txt")) as f:
        return f.read().strip()


def tables(runs, args, first):
    out = []
    out.append(f"Measured {datetime.date.today().isoformat()} at commit `{revision(args.results)}` on {machine()}, "
               f"in {args.seconds} s; load average {load_average(os.path.join(args.results, 'load-before.txt'))} "
               f"before and {load_average(os.path.join(args.results, 'load-after.txt'))} after. "
               "The machine was shared: other builds and tests ran on it at the same time, so the "
               "figures are rough and the curves' shape matters more than any one value."
               + (" **Quick mode: too short to quote.**" if args.quick else ""))
    out.append("")
    out.append(f"Each coordinator: {first['threads']} threads, {first['subjects']} subjects × "
               f"{first['checks']} checks, {first['seconds']} s measured, as fast as the server "
               "answers (no pacing).")
    for server, title in SERVERS:
        rs = sorted((r for r in runs if r["server"] == server and r["side"] == "ours" and r["reads"]),
                    key=lambda r: r["n"])
        if not rs:
            continue
        out += ["", f"### {title}", ""]
        out.append("| coordinators | operations/s | errors | duplicate keys | results lost / doubled "
                   "| states lost / doubled | shared state documents | sockets at the server "
                   "| server's sockets to PostgreSQL | client CPU µs per operation |")
        out.append("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for r in rs:
            pg = str(r["backend_sockets"]) if server.startswith("ferretdb") else "—"
            out.append(f"| {r['n']} | {r['ops'] / r['seconds']:.0f} | {r['errors']} | "
                       f"{r['duplicate_keys']} | {r['results_lost']} / {r['results_doubled']} | "
                       f"{r['states_lost']} / {r['states_doubled']} | {r['stored']['shared']} | "
                       f"{r['sockets']} | {pg} | {r['cpu_us_per_op']:.0f} |")
        out += ["", "Latency in ms, p50 / p99 / p99.9:", ""]
        out.append("| coordinators | " + " | ".join(t for _, t in OPS) + " |")
        out.append("| ---: |" + " ---: |" * len(OPS))
        for r in rs:
            cells = []
            for op, _ in OPS:
                lat = r["latency"][op]
                cells.append("not computed by this server" if op == "summary" and not r["summary"]
                             else " / ".join(ms(v) for v in lat))
            out.append(f"| {r['n']} | " + " | ".join(cells) + " |")
        errs = sorted({e for r in rs for e in r["first_errors"]})
        if errs:
            out += ["", "First errors: " + "; ".join(f"`{e}`" for e in errs)]
    out += ["", "### The client's CPU: the library against the bare driver", ""]
    out.append("The same writes (result create, state upsert, shared state upsert; no reads) "
               "through the library and through the bare C driver with hand-written BSON, "
               f"{runs[0]['threads']} threads per coordinator, CPU of the whole coordinator "
               "process (its threads, the driver's monitoring) over the measured time.")
    out += ["", "| server | coordinators | side | writes/s | client CPU µs per write | library / driver |",
            "| --- | ---: | --- | ---: | ---: | ---: |"]
    for server, title in SERVERS:
        pair = {r["side"]: r for r in runs if r["server"] == server and not r["reads"]}
        if "ours" not in pair or "driver" not in pair:
            continue
        per = {side: r["cpu_us_per_op"] for side, r in pair.items()}
        for side in ("ours", "driver"):
            r = pair[side]
            ratio = f"{per['ours'] / per['driver']:.2f}" if side == "ours" else ""
            out.append(f"| {server} | {r['n']} | {'library' if side == 'ours' else 'bare driver'} | "
                       f"{r['writes'] / r['seconds']:.0f} | {per[side]:.0f} | {ratio} |")
    out += ["", f"![throughput and p99 against coordinators]({PNG})"]
    return "\n".join(out)


def draw(runs, path):
    fig, (a, b) = pyplot().subplots(1, 2, figsize=(11, 4.2))
    for server, title in SERVERS:
        rs = sorted((r for r in runs if r["server"] == server and r["side"] == "ours" and r["reads"]),
                    key=lambda r: r["n"])
        if not rs:
            continue
        ns = [r["n"] for r in rs]
        a.plot(ns, [r["ops"] / r["seconds"] for r in rs], marker="o", label=title)
        b.plot(ns, [r["latency"]["state"][1] for r in rs], marker="o", label=title)
    sizes = sorted({r["n"] for r in runs})
    for ax, label in ((a, "operations per second"), (b, "state upsert p99 (ms)")):
        count_axis(ax, sizes, "coordinators (processes, 2 threads each)", label)
        ax.set_yscale("log")
    a.legend(fontsize=8)
    fig.suptitle("A fleet of coordinators on one 2-core machine (shared, loaded)")
    save(fig, path, dpi=100)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--results", required=True)
    p.add_argument("--doc", required=True)
    p.add_argument("--seconds", type=int, required=True)
    p.add_argument("--quick", type=int, default=0)
    args = p.parse_args()
    runs = [load_run(os.path.dirname(path))
            for path in sorted(glob.glob(os.path.join(args.results, "*", "*", "run.json")))]
    if not runs:
        sys.exit("fleet_report: no runs")
    block = tables(runs, args, runs[0])
    print(block)
    with open(args.doc) as f:
        doc = f.read()
    if START not in doc or END not in doc:
        sys.exit(f"fleet_report: {args.doc} lacks its markers")
    head, rest = doc.split(START, 1)
    _, tail = rest.split(END, 1)
    with open(args.doc, "w") as f:
        f.write(head + START + "\n" + block + "\n" + END + tail)
    draw(runs, os.path.join(os.path.dirname(args.doc), PNG))
    bad = [r for r in runs if r["errors"] or r["results_lost"] or r["results_doubled"]
           or r["states_lost"] or r["states_doubled"] or r["stored"]["shared"] != 1]
    if bad:
        sys.exit("fleet_report: errors, lost or doubled writes in " +
                 ", ".join(f"{r['server']} N={r['n']} {r['side']}" for r in bad))


if __name__ == "__main__":
    main()
