#!/usr/bin/env python3
"""Pairs each benchmark case with its limit baseline and judges the goals.

Reads the JSON of one vokutil_bench run (medians when it ran repetitions)
and prints, per case: items per second, the ratio to its limit baseline
(limit items per second over the case's; 1.0 means the case does no more
than the least any implementation must do), and the goal it is held to.
Thread-scaling cases are judged by their speed-up over one thread.
Usage: report.py BENCH.json [--markdown-out FILE]
"""
import json
import os
import re
import sys

# (pattern of the case name, most the ratio to the limit may be)
RATIO_GOALS = [
    (r"^Merge/(shared|value)_", 1.3),
    (r"^MergeHighFreqSecK/", 1.2),
    (r"^MinTickToSecK/", 1.2),
    (r"^FilterFakedBar/", 1.5),
    (r"^MergeDayK/", 1.5),
    (r"^History/BuildBars/", 1.5),
    # Beside the read limit: from 10^6 ticks up, where the call's fixed cost
    # should no longer show.
    (r"^ReadOnce/BuildBars/1m_20days/10{6,8}$", 1.3),
]
# (pattern of a case, the case of the same run that it must outrun)
FASTER_THAN = [
    (r"^History/BuildBars/(.+)$", r"History/PerDayPath/\1"),
]
# (pattern, most nanoseconds a call may take)
TIME_GOALS = [
    (r"^Ladder/FindLowerPrice/million_tick", 1000.0),
    (r"^Ladder/", 30.0),
]
SCALING_GOAL = 0.7  # speed-up of at least 0.7 x threads, up to the core count


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            continue
        runs[b["run_name"]] = b
    return data.get("context", {}), runs


def ns_per_item(b):
    return 1e9 / b["items_per_second"]


def goal_for(name, table):
    for pattern, goal in table:
        if re.search(pattern, name):
            return goal
    return None


def rows(runs, cores):
    out = []
    for name, b in runs.items():
        if name.startswith("Limit/") or "/threads:" in name:
            continue
        limit = runs.get("Limit/" + name)
        ratio = limit["items_per_second"] / b["items_per_second"] if limit else None
        ns = ns_per_item(b)
        verdict = ""
        goal = goal_for(name, TIME_GOALS)
        if goal is not None:
            verdict = f"<= {goal:g} ns: " + ("met" if ns <= goal else "MISSED")
        else:
            goal = goal_for(name, RATIO_GOALS)
            if goal is not None and ratio is not None:
                verdict = f"<= {goal:g}x: " + ("met" if ratio <= goal else "MISSED")
        for pattern, peer_name in FASTER_THAN:
            if re.search(pattern, name):
                peer = runs.get(re.sub(pattern, peer_name, name))
                if peer:
                    times = b["items_per_second"] / peer["items_per_second"]
                    verdict += (f"; {times:.2f}x {peer['run_name'].split('/')[1]}: "
                                + ("met" if times > 1.0 else "MISSED"))
        out.append((name, b["items_per_second"], ns,
                    limit["items_per_second"] if limit else None, ratio, verdict))
    # Thread scaling: each threaded case against its own one-thread run.
    for name, b in runs.items():
        m = re.match(r"^(?!Limit/)(.*)/threads:(\d+)$", name.replace("/real_time", ""))
        if not m:
            continue
        base, threads = m.group(1), int(m.group(2))
        one = runs.get(f"{base}/real_time/threads:1")
        limit = runs.get("Limit/" + name)
        ratio = limit["items_per_second"] / b["items_per_second"] if limit else None
        speedup = b["items_per_second"] / one["items_per_second"] if one else None
        # The limit baseline's own speed-up in the same run shows what the
        # machine allows (memory bandwidth, allocator, other load).
        limit_one = runs.get(f"Limit/{base}/real_time/threads:1")
        limit_speedup = (limit["items_per_second"] / limit_one["items_per_second"]
                         if limit and limit_one else None)
        verdict = ""
        if speedup is not None and threads > 1:
            need = SCALING_GOAL * min(threads, cores)
            verdict = f"speed-up {speedup:.2f} (>= {need:.1f}): " + (
                "met" if speedup >= need else "MISSED")
            if limit_speedup is not None:
                verdict += f"; limit's speed-up {limit_speedup:.2f}"
        out.append((name, b["items_per_second"], ns_per_item(b),
                    limit["items_per_second"] if limit else None, ratio, verdict))
    return out


def sort_key(name):
    """Cases by name, thread counts in numeric order."""
    m = re.search(r"threads:(\d+)$", name)
    return (name[: m.start()] if m else name, int(m.group(1)) if m else 0)


def human(x):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if x >= scale:
            return f"{x / scale:.3g}{unit}"
    return f"{x:.3g}"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    context, runs = load(sys.argv[1])
    cores = context.get("num_cpus") or os.cpu_count()
    table = sorted(rows(runs, cores), key=lambda row: sort_key(row[0]))
    out_md = sys.argv[sys.argv.index("--markdown-out") + 1] if "--markdown-out" in sys.argv else None
    header = ("case", "items/s", "ns/item", "limit items/s", "x limit", "goal")
    print(f"\n{'case':66} {'items/s':>9} {'ns/item':>9} {'limit/s':>9} {'x limit':>7}  goal")
    md = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    missed = 0
    for name, ips, ns, lips, ratio, verdict in table:
        missed += "MISSED" in verdict
        cells = (name, human(ips), f"{ns:.3g}", human(lips) if lips else "",
                 f"{ratio:.2f}" if ratio else "", verdict)
        md.append("| " + " | ".join(cells) + " |")
        print(f"{cells[0]:66} {cells[1]:>9} {cells[2]:>9} {cells[3]:>9} {cells[4]:>7}  {cells[5]}")
    if out_md:
        with open(out_md, "w") as f:
            f.write("\n".join(md) + "\n")
    print(f"\ncores: {cores}; goals missed: {missed}")


if __name__ == "__main__":
    main()
