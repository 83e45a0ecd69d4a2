"""What the benchmark reports (report.py, fleet_report.py, growth_report.py)
share: the machine line, load averages, the marked block they rewrite in a
document, and matplotlib set up to draw their PNGs the same way.
"""
import os
import re
import sys


def machine():
    """"<CPU model>, <n> cores, <n> GiB" of this machine."""
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        kib = int(f.readline().split()[1])
    return f"{cpu}, {os.cpu_count()} cores, {kib / 1024 / 1024:.0f} GiB"


def load_average(path):
    """The 1-minute load average in the output of uptime saved at path."""
    with open(path) as f:
        m = re.search(r"load average: ([\d.]+), ([\d.]+), ([\d.]+)", f.read())
    return m.group(1) if m else "?"


def replace_block(doc, start, end, block):
    """Writes block (markers included) over the one from start to end in the
    file doc, leaving the text around it as it is."""
    with open(doc) as f:
        text = f.read()
    if start not in text or end not in text:
        sys.exit(f"{doc} has no {start} ... {end} block")
    text = text[:text.index(start)] + block + text[text.index(end) + len(end):]
    with open(doc, "w") as f:
        f.write(text)


def pyplot():
    """matplotlib.pyplot, drawing to files only (no display needed)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def count_axis(ax, counts, xlabel, ylabel):
    """ax with counts (of threads, of processes) on a log-2 x axis, each
    tick labelled with its number, the two labels, and a light grid."""
    ax.set_xscale("log", base=2)
    ax.set_xticks(counts)
    ax.set_xticklabels([str(n) for n in counts])
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.grid(True, alpha=0.3)


def save(fig, path, dpi="figure", rect=None):
    """Lays fig out tightly (within rect, when given), writes it to path as a
    PNG and lets it go."""
    fig.tight_layout(rect=rect)
    fig.savefig(path, dpi=dpi)
    pyplot().close(fig)
