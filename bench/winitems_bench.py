"""Windows item benchmark (make bench): proc.num[] and proc_info[NAME] with
200 extra processes in the prefix, and services over every service, each
beside bench/winitems_baseline.cpp doing the same enumeration with the same
system calls in the same run; then wmi.get's latency on the first, second
and later requests to one running agent.

The agent is asked over passive checks, so its figure is the item's median
latency less the median latency of agent.ping (the transport's share).

Usage: winitems_bench.py BUILD_DIR
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))

import agentlib  # noqa: E402
from agentlib import listening_agent, passive_check  # noqa: E402

PROCESSES = 200
ROUNDS = 10
BLOCKS = 3
GOAL = 1.2
WMI_KEY = "wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem]"


def timed(port, key):
    started = time.perf_counter()
    value = passive_check("127.0.0.1", port, key, timeout=60)
    return (time.perf_counter() - started) * 1e6, value


def median_us(port, key, rounds=ROUNDS):
    samples = [timed(port, key) for _ in range(rounds)]
    return statistics.median(t for t, _ in samples), samples[-1][1]


def baseline(exe, *args):
    out = subprocess.run(["wine", str(exe), *args, str(ROUNDS)], capture_output=True, text=True,
                         env=agentlib.wine_env(), stdin=subprocess.DEVNULL, timeout=600).stdout
    fields = dict(part.split("=") for part in out.split())
    return float(fields["median_us"]), int(fields["count"])


def start_idle(folder, exe):
    """PROCESSES idle programs of their own name in the prefix."""
    idle = folder / "qrnidle.exe"
    shutil.copy2(exe, idle)
    procs = [subprocess.Popen(["wine", str(idle), "idle"], env=agentlib.wine_env(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for _ in range(PROCESSES)]
    return procs


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    exe = build / "windows" / "bin" / "winitems_baseline.exe"
    agentlib.ensure_wine()
    folder = Path(tempfile.mkdtemp(prefix="qrn-winitems-bench-"))
    idle = []
    try:
        with listening_agent(folder) as (_, port):
            first, caption = timed(port, WMI_KEY)
            second, _ = timed(port, WMI_KEY)
            later, _ = median_us(port, WMI_KEY)
            ping, _ = median_us(port, "agent.ping")

            idle = start_idle(folder, exe)
            deadline = time.monotonic() + 300
            while int(passive_check("127.0.0.1", port, "proc.num[qrnidle.exe]")) < PROCESSES:
                if time.monotonic() > deadline:
                    raise RuntimeError("the idle processes did not all start")
                time.sleep(1)
            ping, _ = median_us(port, "agent.ping")
            rows = [("proc.num[]", "proc.num[]", ("procnum",)),
                    ("proc_info[qrnidle.exe]", "proc_info[qrnidle.exe]",
                     ("procinfo", "qrnidle.exe")),
                    ("services", "services", ("services",))]
            print(f"Windows items, best of {BLOCKS} medians of {ROUNDS}; agent = passive check less agent.ping "
                  f"({ping / 1000:.2f} ms)")
            print(f"{'item':<24} {'agent ms':>9} {'minimal ms':>11} {'ratio':>7}  count")
            for label, key, args in rows:
                # Blocks of agent and minimal program take turns, and the best
                # block of each counts: the machine's load varies.
                agent_us = base_us = float("inf")
                for _ in range(BLOCKS):
                    total, value = median_us(port, key)
                    agent_us = min(agent_us, max(total - ping, 1.0))
                    base, count = baseline(exe, *args)
                    base_us = min(base_us, base)
                shown = len(value.splitlines()) if key == "services" else value
                print(f"{label:<24} {agent_us / 1000:9.2f} {base_us / 1000:11.2f} "
                      f"{agent_us / base_us:7.2f}  {shown} (minimal: {count})")
            print(f"  (goal: ratio <= {GOAL}; {PROCESSES} idle processes in the prefix)")
            print()
            print(f"wmi.get ({caption}): first request {first / 1000:.1f} ms, second "
                  f"{second / 1000:.1f} ms, later median {later / 1000:.1f} ms "
                  f"(agent.ping {ping / 1000:.2f} ms)")
    finally:
        for proc in idle:
            proc.kill()
        for proc in idle:
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
