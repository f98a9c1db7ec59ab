#!/usr/bin/env python3
"""Rotated logs (make bench).

1. What debug logging costs a check: one log[] check reads 120 new lines of
   50 bytes at DebugLevel 3 and at DebugLevel 4, timed by the clocks of the
   first and last value (goal: under 20 ms at either level).
2. Rotation torture under load: 8 agents side by side, each
following a folder where 400 numbered lines a second are written and the
file is rotated every 0.3 s (renamed and copied-and-truncated in turn, 8
rotated files kept, the oldest deleted), at DebugLevel 4, for 40 s. Each
agent must deliver every line exactly once and in the order written, once it
has caught up (lines written between a copy and its truncation are in no
file and not counted). ROTATION_RUNS rounds (default 3; the closing figure
is 20), ROTATION_AGENTS side by side (default 8).

Usage: rotation_bench.py BUILD_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BLACKBOX = ROOT / "tests" / "blackbox"


def one(folder):
    """One torture in this process; prints its result as JSON."""
    sys.path.insert(0, str(BLACKBOX))
    from agentlib import START_LIMIT, active_agent, serving
    from loglib import Torture, judge, logrt_key

    folder = Path(folder)
    torture = Torture(folder, "mixed", rate=400, period=0.3, keep=8)
    key = logrt_key(folder, r"app\.log.*", "", "", "1000")
    with serving([{"key": key, "delay": 1}]) as server, \
            active_agent(folder, server, DebugLevel=4) as agent:
        if not server.wait_for(lambda s: len(s.requests) >= 1, START_LIMIT):
            print(json.dumps({"error": "no request", "log": agent.log()[-2000:]}))
            return
        time.sleep(2)
        torture.run(40)
        result = judge(torture, server, key, 120)
    result["lost_count"] = len(result.pop("lost"))
    result["repeated_count"] = len(result.pop("repeated"))
    print(json.dumps(result))


def check_time(level):
    """Milliseconds from the first to the last value of a 120-line check."""
    sys.path.insert(0, str(BLACKBOX))
    from agentlib import active_agent, serving, windows_path
    from loglib import append, wait_values

    with tempfile.TemporaryDirectory(prefix="qrn-debugcost-") as top:
        folder = Path(top)
        log = folder / "app.log"
        append(log, "", "w")
        key = f"log[{windows_path(log)},,,1000]"
        with serving([{"key": key, "delay": 1}]) as server, \
                active_agent(folder, server, DebugLevel=level):
            time.sleep(3)
            append(log, "".join(f"line {n:07d} {'x' * 37}\n" for n in range(1, 121)))
            ok, values = wait_values(server, key, 120, 30)
    if not ok:
        return None
    clocks = [v["clock"] + v["ns"] / 1e9 for v in values[:120]]
    return (clocks[-1] - clocks[0]) * 1000


def debug_cost(env):
    os.environ.update(env)
    print("One log[] check of 120 lines of 50 bytes, first to last value")
    times = {}
    for level in (3, 4):
        times[level] = check_time(level)
        shown = "failed" if times[level] is None else f"{times[level]:.1f} ms"
        print(f"  DebugLevel {level}: {shown}")
    if None not in times.values():
        per_line = (times[4] - times[3]) / 119 * 1000
        word = "PASS" if max(times.values()) < 20 else "MISS"
        print(f"  debug logging adds {per_line:.0f} us a line (goal: the check under 20 ms"
              f" at either level) {word}")


def main(build):
    runs = int(os.environ.get("ROTATION_RUNS", "3"))
    agents = int(os.environ.get("ROTATION_AGENTS", "8"))
    env = dict(os.environ, QRN_AGENT_EXE=str(Path(build) / "windows/bin/quorin_agentd.exe"),
               QRN_BUILD_DIR=str(Path(build) / "windows"), QRN_ROOT=str(ROOT))
    debug_cost(env)
    print()
    print(f"Rotation torture: {agents} agents side by side, 400 lines/s, a rotation every "
          f"0.3 s (rename and copy-and-truncate in turn, 8 kept), DebugLevel 4, 40 s; "
          f"{runs} rounds")
    print(f"{'round':>5} {'lines':>7} {'lost':>5} {'twice':>5} {'order':>5} "
          f"{'behind':>6} {'catch-up s':>10}")
    clean_rounds = 0
    for round_no in range(1, runs + 1):
        with tempfile.TemporaryDirectory(prefix="qrn-rotation-") as top:
            procs = []
            for a in range(agents):
                folder = Path(top) / f"agent{a}"
                folder.mkdir()
                procs.append(subprocess.Popen([sys.executable, __file__, "--one", str(folder)],
                                              env=env, stdout=subprocess.PIPE, text=True))
            results = []
            for p in procs:
                out, _ = p.communicate()
                try:
                    results.append(json.loads(out.strip().splitlines()[-1]))
                except (ValueError, IndexError):
                    results.append({"error": out[-500:]})
        clean = True
        for r in results:
            if "error" in r:
                print(f"{round_no:>5} error: {r['error']}")
                clean = False
                continue
            faults = r["lost_count"] + r["repeated_count"] + r["out_of_order"] + len(r["strange"])
            clean = clean and faults == 0 and r["caught_up"]
            print(f"{round_no:>5} {r['written']:>7} {r['lost_count']:>5} "
                  f"{r['repeated_count']:>5} {r['out_of_order']:>5} {r['behind_at_stop']:>6} "
                  f"{r['catch_up_s']:>10}")
        clean_rounds += clean
    goal = "every round clean: 0 lost, 0 repeated, 0 out of order"
    word = "PASS" if clean_rounds == runs else "MISS"
    print(f"clean rounds {clean_rounds} of {runs} (goal: {goal}) {word}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--one":
        one(sys.argv[2])
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build"))
