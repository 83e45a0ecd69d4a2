#!/usr/bin/env python3
"""Turns the output of bench/growth_bench into the bench:growth block of
docs/performance.md and the curves of docs/performance-growth.png.
Run by scripts/bench-growth.sh."""

import argparse
import datetime
import json
import math
import os

from report_tools import machine, pyplot, replace_block, save

START = "<!-- bench:growth:start -->"
END = "<!-- bench:growth:end -->"
PNG = "performance-growth.png"
SERVERS = ["ferretdb-postgresql", "mongo-java-server"]
COLLECTIONS = ["CheckResults", "CheckStates", "Subjects", "Checks", "Alerts", "Periods"]


def load(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                rows.append(json.loads(line))
    return rows


def growth(points):
    """The slope of log(time) over log(size) between the smallest and the
    largest size, and a word for it."""
    pts = sorted(p for p in points if p[1] > 0)
    if len(pts) < 2:
        return None, "—"
    (n0, t0), (n1, t1) = pts[0], pts[-1]
    slope = math.log(t1 / t0) / math.log(n1 / n0)
    if slope < 0.15:
        word = "constant"
    elif slope < 0.6:
        word = "sublinear"
    else:
        word = "linear"
    return slope, word


def fmt_ms(v):
    if v is None:
        return "—"
    if v >= 100:
        return f"{v:,.0f}"
    if v >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def plan_of(explain):
    """FerretDB's answer: whether the filter went down to PostgreSQL, and the
    top nodes of PostgreSQL's plan."""
    if "refused" in explain:
        return "no explain"
    qp = explain.get("queryPlanner", {})
    nodes = []

    def walk(plan, depth):
        if not isinstance(plan, dict) or depth > 3:
            return
        node = plan.get("Node Type")
        if node:
            name = plan.get("Index Name")
            nodes.append(node + (f" on {name}" if name else ""))
        for sub in plan.get("Plans", []) or []:
            walk(sub, depth + 1)

    plans = qp.get("Plan") if isinstance(qp, dict) else None
    if plans is None and isinstance(qp, list) and qp:
        plans = qp[0].get("Plan")
    walk(plans or {}, 0)
    push = explain.get("filterPushdown", explain.get("pushdown"))
    text = " > ".join(nodes) if nodes else json.dumps(qp)[:80]
    if push is not None:
        text += f"; filter pushed down: {'yes' if push else 'no'}"
    return text


def draw(data, sizes, png):
    plt = pyplot()
    colours = dict(zip(COLLECTIONS, ["tab:red", "tab:blue", "tab:green", "tab:orange",
                                     "tab:purple", "tab:brown"]))
    fig, axes = plt.subplots(2, 2, figsize=(12, 9), sharex=True, sharey=True)
    for r, server in enumerate(SERVERS):
        for c, indexed in enumerate([False, True]):
            ax = axes[r][c]
            for (srv, idx, coll, op), pts in sorted(data.items()):
                if srv != server or idx != indexed:
                    continue
                xs = [n for n in sizes if n in pts and pts[n] > 0]
                ys = [pts[n] for n in xs]
                if len(xs) < 2:
                    continue
                ax.plot(xs, ys, marker="o", markersize=2, linewidth=1, color=colours[coll],
                        alpha=0.8, linestyle="--" if op.startswith("Delete") else "-")
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.grid(True, which="both", linewidth=0.3)
            ax.set_title(f"{server}, {'with' if indexed else 'without'} the indexes",
                         fontsize=10)
            if r == 1:
                ax.set_xlabel("records in the collection")
            if c == 0:
                ax.set_ylabel("median time per call (ms)")
    handles = [plt.Line2D([], [], color=colours[c], label=c) for c in COLLECTIONS]
    handles.append(plt.Line2D([], [], color="black", linestyle="--", label="removals"))
    fig.legend(handles=handles, loc="lower center", ncol=7, fontsize=9)
    fig.suptitle("Cost of each read and removal as its collection grows "
                 "(shapes matter, not absolute values)", fontsize=11)
    save(fig, png, dpi=110, rect=(0, 0.04, 1, 0.97))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--doc", required=True)
    args = ap.parse_args()

    rows = []
    for server in SERVERS:
        rows += load(os.path.join(args.results, f"{server}.jsonl"))
    ops = [r for r in rows if r["kind"] == "op"]
    sizes = sorted({r["size"] for r in ops})
    data = {}
    errors = {}
    over = set()
    order = []
    for r in ops:
        key = (r["server"], r["indexes"], r["collection"], r["op"])
        if (r["collection"], r["op"]) not in order:
            order.append((r["collection"], r["op"]))
        if r.get("over_budget"):
            over.add((key, r["size"]))
            continue
        if r["error"]:
            errors[key] = r["error"]
            continue
        data.setdefault(key, {})[r["size"]] = r["median_ms"]

    out = [START]
    today = datetime.date.today().isoformat()
    budget = open(os.path.join(args.results, "budget.txt")).read().strip() \
        if os.path.exists(os.path.join(args.results, "budget.txt")) else "2000"
    runs = []
    for server in SERVERS:
        path = os.path.join(args.results, f"{server}.run.json")
        if os.path.exists(path):
            run = json.load(open(path))
            quick = ", quick mode (VENDREL_BENCH_QUICK=1)" if run["quick"] else ""
            runs.append(f"{server} on commit {run['commit']}{quick}, in {run['seconds']:,} s, "
                        f"load averages {run['load_before']} before and {run['load_after']} "
                        "after")
    out += [f"Measured with `bash scripts/bench-growth.sh` on {machine()}, last on {today}: "
            + "; ".join(runs) + ". The machine was shared: the shapes of the curves matter, "
            "not the absolute values. \"over budget\": not timed at that size, since at its "
            "last median, growing linearly, one call would have taken over "
            f"{int(float(budget)):,} ms; a size where every operation on check results and "
            "check states is over budget is not seeded.",
            ""]
    head = "| operation | " + " | ".join(f"{n:,}" for n in sizes) + " | growth |"
    rule = "| --- |" + " --- |" * (len(sizes) + 1)
    for server in SERVERS:
        for indexed in (False, True):
            out += [f"**{server}, {'with' if indexed else 'without'} the indexes** "
                    "(median ms per call):", "", head, rule]
            for coll, op in order:
                key = (server, indexed, coll, op)
                if key in errors:
                    out.append(f"| {coll}.{op} | " + " | ".join("refused" for _ in sizes) +
                               " | — |")
                    continue
                pts = data.get(key, {})
                slope, word = growth(list(pts.items()))
                cells = ["over budget" if (key, n) in over else fmt_ms(pts.get(n))
                         for n in sizes]
                g = f"{word} ({slope:.2f})" if slope is not None else word
                out.append(f"| {coll}.{op} | " + " | ".join(cells) + f" | {g} |")
            out.append("")

    refusals = sorted({(k[0], k[2], k[3], v) for k, v in errors.items()})
    if refusals:
        out += ["Refused by the server:", ""]
        for server, coll, op, text in refusals:
            out.append(f"- {server}, {coll}.{op}: {text[:160]}")
        out.append("")

    # The side-by-side timings at the largest size each was taken at.
    largest_bare = {}
    for r in rows:
        if r["kind"] == "bare":
            largest_bare[(r["server"], r["indexes"], r["op"])] = r
    bare = list(largest_bare.values())
    if bare:
        out += ["The same command through the bare driver, at the largest size it was "
                "timed at (median ms per call, in turns with ours):", "",
                "| server | indexes | operation | records | ours | bare driver |",
                "| --- | --- | --- | --- | --- | --- |"]
        for r in bare:
            if r.get("error"):
                out.append(f"| {r['server']} | {'with' if r['indexes'] else 'without'} | "
                           f"{r['op']} | {r['size']:,} | refused | — |")
            else:
                out.append(f"| {r['server']} | {'with' if r['indexes'] else 'without'} | "
                           f"{r['op']} | {r['size']:,} | {fmt_ms(r['ours_ms'])} | "
                           f"{fmt_ms(r['bare_ms'])} |")
        out.append("")

    explains = [r for r in rows if r["kind"] == "explain"]
    if explains:
        # Each server's plans at the largest size it explained.
        largest = {}
        for r in explains:
            largest[r["server"]] = max(largest.get(r["server"], 0), r["size"])
        out += ["What the servers' explain says of the main filters, at the largest size "
                "each server was explained at:", "",
                "| server | records | filter of | without the indexes | with the indexes |",
                "| --- | --- | --- | --- | --- |"]
        plans = {}
        for r in explains:
            if r["size"] == largest[r["server"]]:
                plans[(r["server"], r["op"], r["indexes"])] = plan_of(r["explain"])
        for server, op in sorted({(k[0], k[1]) for k in plans}):
            out.append(f"| {server} | {largest[server]:,} | {op} | "
                       f"{plans.get((server, op, False), '—')} | "
                       f"{plans.get((server, op, True), '—')} |")
        out.append("")

    png = os.path.join(os.path.dirname(os.path.abspath(args.doc)), PNG)
    draw(data, sizes, png)
    out += [f"![time per call against records stored]({PNG})", END]

    block = "\n".join(out)
    replace_block(args.doc, START, END, block)
    print(block)


if __name__ == "__main__":
    main()
