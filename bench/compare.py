"""Runs two document_bench builds side by side and prints two tables.

Time: each build's ratio to hand-written libbson (median of 5 interleaved
repetitions), the builds taking turns, one column entry per round.
Instructions: what one ToDocument or FromDocument call executes, counted by
callgrind; unlike time, the count does not move with the machine's load.

  compare.py ROUNDS NAME_A BENCH_A NAME_B BENCH_B
"""
import json
import os
import re
import subprocess
import sys
import tempfile

RECORDS = ["Subject", "Check", "Alert", "CheckResult", "CheckState", "Period"]


def label(direction, record):
    return ("ToDocument " if direction == "Write" else "FromDocument ") + record


def ratios(bench):
    out = subprocess.run(
        [bench, "--benchmark_min_time=0.2", "--benchmark_repetitions=5",
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    median = {b["run_name"]: b["real_time"] for b in json.loads(out)["benchmarks"]
              if b.get("aggregate_name") == "median"}
    # BM_Write/Subject/ours against BM_Write/Subject/libbson.
    found = {}
    for name, t in median.items():
        if name.endswith("/ours"):
            base = name[:-len("/ours")]
            direction, record = base.removeprefix("BM_").split("/")
            found[label(direction, record)] = t / median[base + "/libbson"]
    return found


def instructions(bench):
    """Instructions per call of each ToDocument/FromDocument overload."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, bench,
             "--benchmark_filter=/ours", "--benchmark_min_time=0.02"],
            check=True, capture_output=True)
        # Each call site gives "cfn=(id) [name]", "calls=N ...", then a line
        # whose second field is the cost of those calls, callees included.
        names, calls, cost = {}, {}, {}
        callee, pending = None, None
        with open(out) as f:
            for line in f:
                m = re.match(r"(c?)fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
                if m:
                    if m.group(3):
                        names[m.group(2)] = m.group(3)
                    if m.group(1):
                        callee = m.group(2)
                    continue
                if line.startswith("calls="):
                    pending = int(line[6:].split()[0])
                    continue
                if pending is not None:
                    fields = line.split()
                    calls[callee] = calls.get(callee, 0) + pending
                    cost[callee] = cost.get(callee, 0) + (int(fields[1]) if len(fields) > 1 else 0)
                    pending = None
    found = {}
    for key, n in calls.items():
        m = re.search(r"mongo::(To|From)Document\(.*model::(\w+)", names.get(key, ""))
        if m and n:
            found[label("Write" if m.group(1) == "To" else "Read", m.group(2))] = cost[key] / n
    return found


def order(figure):
    kind, record = figure.split(" ")
    return (kind != "ToDocument", RECORDS.index(record) if record in RECORDS else len(RECORDS))


def main():
    rounds = int(sys.argv[1])
    builds = [(sys.argv[2], sys.argv[3]), (sys.argv[4], sys.argv[5])]
    names = [name for name, _ in builds]
    seen = {name: [] for name in names}
    for _ in range(rounds):
        for name, bench in builds:
            seen[name].append(ratios(bench))
    print("Time against hand-written libbson, one figure per round:\n")
    print("| figure | " + " | ".join(names) + " |")
    print("| --- | --- | --- |")
    for figure in sorted(seen[names[0]][0], key=order):
        cells = [" ".join("%.3f" % r[figure] for r in seen[name]) for name in names]
        print("| " + figure + " | " + " | ".join(cells) + " |")

    counted = {name: instructions(bench) for name, bench in builds}
    print("\nInstructions per call (callgrind):\n")
    print("| figure | " + " | ".join(names) + " | change |")
    print("| --- | --- | --- | --- |")
    for figure in sorted(counted[names[0]], key=order):
        a, b = counted[names[0]][figure], counted[names[1]].get(figure)
        if b is None:
            continue
        print("| %s | %.0f | %.0f | %+.1f %% |" % (figure, a, b, 100 * (b / a - 1)))


main()
