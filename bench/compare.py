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

from report import stored_form


def ratios(bench):
    """{"ToDocument Subject": ratio, ...}, in the order of stored_form."""
    out = subprocess.run(
        [bench, "--benchmark_min_time=0.2", "--benchmark_repetitions=5",
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    return {f"{verb} {kind}": ours / base
            for verb, kind, ours, base in stored_form(json.loads(out))}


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
        m = re.search(r"mongo::((?:To|From)Document)\(.*model::(\w+)", names.get(key, ""))
        if m and n:
            found[f"{m.group(1)} {m.group(2)}"] = cost[key] / n
    return found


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
    for figure in seen[names[0]][0]:
        cells = [" ".join("%.3f" % r[figure] for r in seen[name]) for name in names]
        print("| " + figure + " | " + " | ".join(cells) + " |")

    counted = {name: instructions(bench) for name, bench in builds}
    print("\nInstructions per call (callgrind):\n")
    print("| figure | " + " | ".join(names) + " | change |")
    print("| --- | --- | --- | --- |")
    for figure in seen[names[0]][0]:
        a, b = counted[names[0]].get(figure), counted[names[1]].get(figure)
        if a is None or b is None:
            continue
        print("| %s | %.0f | %.0f | %+.1f %% |" % (figure, a, b, 100 * (b / a - 1)))


main()
