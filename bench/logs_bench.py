#!/usr/bin/env python3
"""Log file benchmark (make bench).

1. Scanning speed of one log[] check over about 100 MB of realistic lines,
   about 1 % of them matching the pattern, with a refresh and maxlines that
   let the check analyse the whole file, in MB/s of analysed input; beside it
   `grep -E -c` with the same pattern over the same bytes, in the same run.
1b. vfs.file.regmatch over the same file with a pattern no line matches, so
   that every line is read and tested, in MB/s; beside it `grep -E -c` with
   that pattern.
2. CPU per analysed line when the check starts at the end of a 1 MB and of a
   1 GB file (the server hands the position back): the start is a seek, so
   the two must cost the same per line.
3. The agent's resident memory while one check follows a file that grew by
   1 GB, and the scanning speed over that gigabyte.
2 and 3 need 2 GB of scratch files and minutes: only with BENCH_LONG=1.

Usage: logs_bench.py BUILD_DIR   (the build's top folder, e.g. build)
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import LONG, verdict

ROOT = Path(__file__).resolve().parents[1]
PATTERN = "ERROR [a-z]+ failed"
NO_LINE = "ERROR [a-z]+ refused"
MB = 1_000_000


def realistic_lines(count, seed, match_every=100):
    rnd = random.Random(seed)
    services = ("http", "db", "cache", "auth", "queue", "mailer")
    users = ("alice", "bob", "carol", "svc_backup", "dave")
    out = []
    for n in range(count):
        stamp = f"2026-12-22 10:{(n // 600) % 60:02d}:{(n // 10) % 60:02d}.{n % 1000:03d}"
        service = services[n % len(services)]
        if n % match_every == match_every // 2:
            out.append(f"{stamp} [{service}] ERROR request failed for user"
                       f" {users[n % 5]} after {rnd.randrange(1, 900)} ms (id {n})\n")
        else:
            level = ("INFO", "INFO", "INFO", "DEBUG", "WARN")[n % 5]
            out.append(f"{stamp} [{service}] {level} handled GET /api/v1/items/{n % 9973}"
                       f" for {users[n % 5]} in {rnd.randrange(1, 900)} ms status 200\n")
    return "".join(out)


def write_file(path, megabytes, seed):
    """About `megabytes` MB: a block of realistic lines, repeated."""
    block = realistic_lines(20_000, seed).encode()
    with open(path, "wb") as f:
        written = 0
        while written < megabytes * MB:
            f.write(block)
            written += len(block)
    return path.stat().st_size


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class AgentRun:
    """One agent with one log[] item, against the active-check test server."""

    def __init__(self, agentlib, server_class, work, key, lastlogsize=0, delay=3600):
        self.server = server_class(checks=[{"key": key, "delay": delay,
                                            "lastlogsize": lastlogsize}]).start()
        conf = work / "agent.conf"
        conf.write_text(f"Hostname=bench\nServerActive=127.0.0.1:{self.server.port}\n"
                        f"StartAgents=0\nBufferSize=65535\nBufferSend=1\nTimeout=30\n"
                        f"DebugLevel=3\nLogFile={agentlib.windows_path(work / 'agent.log')}\n")
        self.agentlib = agentlib
        self.started = time.monotonic()
        self.proc = agentlib.start_agent("-c", agentlib.windows_path(conf))

    def wait_values(self, count, timeout, watch=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.server.wait_for(lambda s: len(s.values) >= count, 0.2):
                return True
            if watch:
                watch()
        return False

    def stop(self):
        self.agentlib.stop_agent(self.proc)
        self.server.stop()


def best_grep(pattern, path, rounds=2):
    """grep -E -c's best time over the file and its count."""
    best = None
    for _ in range(rounds):
        t0 = time.monotonic()
        out = subprocess.run(["grep", "-E", "-c", pattern, str(path)], capture_output=True,
                             text=True).stdout
        best = min(best or 1e9, time.monotonic() - t0)
    return best, int(out)


def line_scan(agentlib, work, path, size):
    """1b: vfs.file.regmatch reads and tests every line of the file."""
    grep_s, _ = best_grep(NO_LINE, path)
    key = f'vfs.file.regmatch[{agentlib.windows_path(path)},"{NO_LINE}"]'
    best, answer = None, None
    with agentlib.listening_agent(work, Timeout=30) as (_, port):
        for _ in range(2):
            t0 = time.monotonic()
            answer = agentlib.ask(port, key, timeout=60)
            best = min(best or 1e9, time.monotonic() - t0)
    agent_rate = size / best / MB
    grep_rate = size / grep_s / MB
    print(f"vfs.file.regmatch over the same file, a pattern no line matches (\"{NO_LINE}\")")
    print(f"  agent under Wine: {agent_rate:,.0f} MB/s (answer {answer!r}, 0 expected)")
    print(f"  grep -E -c:       {grep_rate:,.0f} MB/s")
    verdict(f"  agent/grep:       {agent_rate / grep_rate:.2f} (goal: at least 0.30)",
            answer == "0" and agent_rate / grep_rate >= 0.3)


def main(build):
    sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
    sys.path.insert(0, str(ROOT / "tools"))
    os.environ["QRN_BUILD_DIR"] = str(build / "windows")
    import agentlib
    from active_server import ActiveServer
    agentlib.ensure_wine()

    work = Path(tempfile.mkdtemp(dir=os.environ.get("QRN_BENCH_TMP")))
    try:
        # 1. Scanning speed against grep.
        big = work / "app.log"
        size = write_file(big, 100, 1)
        grep_best, matches = best_grep(PATTERN, big)
        key = f'log[{agentlib.windows_path(big)},"{PATTERN}",,1000]'
        run = AgentRun(agentlib, ActiveServer, work, key)
        try:
            ok = run.wait_values(matches, 600)
            values = list(run.server.values)
        finally:
            run.stop()
        first, last = values[0], values[-1]
        span = (last["clock"] + last["ns"] / 1e9) - (first["clock"] + first["ns"] / 1e9)
        scanned = last["lastlogsize"] - first["lastlogsize"]
        agent_rate = scanned / span / MB
        grep_rate = size / grep_best / MB
        print(f"Log file scan: one log[] check over {size / MB:.0f} MB, {matches:,} matching"
              f" lines ({matches / (size / 110) * 100:.1f} %), pattern \"{PATTERN}\"")
        print(f"  agent under Wine: {agent_rate:,.0f} MB/s analysed"
              f" ({len(values):,} values{'' if ok else ', NOT all arrived'})")
        print(f"  grep -E -c:       {grep_rate:,.0f} MB/s")
        verdict(f"  agent/grep:       {agent_rate / grep_rate:.2f} (goal: at least 0.30)",
                agent_rate / grep_rate >= 0.3)
        print()
        line_scan(agentlib, work, big, size)
        if not LONG:
            return

        # 2. CPU per line from the end of a small and of a huge file.
        lines_added = 200_000
        tail = realistic_lines(lines_added - 1, 2, match_every=10**9) + "FINAL line\n"
        small = work / "small.log"
        huge = work / "huge.log"
        sizes = {"1 MB": write_file(small, 1, 3), "1 GB": write_file(huge, 1000, 4)}
        per_line = {}
        for label, path in (("1 MB", small), ("1 GB", huge)):
            start_size = sizes[label]
            with open(path, "ab") as f:
                f.write(tail.encode())
            key = f"log[{agentlib.windows_path(path)},FINAL,,1000]"
            run = AgentRun(agentlib, ActiveServer, work, key, lastlogsize=start_size)
            try:
                run.server.wait_for(lambda s: s.requests_of("active checks"), 60)
                ok = run.wait_values(1, 300)
                cpu = cpu_seconds(run.proc.pid)
            finally:
                run.stop()
            per_line[label] = cpu / lines_added * 1e6
            print(f"  from the end of {label}: {lines_added:,} new lines, agent CPU"
                  f" {cpu:.2f} s in all, {per_line[label]:.2f} us per line"
                  f"{'' if ok else ' (NOT finished)'}")
        print(f"  CPU per line, 1 GB / 1 MB: {per_line['1 GB'] / per_line['1 MB']:.2f}"
              f" (start-up included in both; flat means ~1.0)")

        # 3. Memory while a check follows a gigabyte.
        key = f"log[{agentlib.windows_path(huge)},FINAL,,1000]"
        run = AgentRun(agentlib, ActiveServer, work, key)
        try:
            run.server.wait_for(lambda s: s.requests_of("active checks"), 60)
            rss_start = rss_kib(run.proc.pid)
            peak = [rss_start]
            ok = run.wait_values(1, 900, watch=lambda: peak.append(rss_kib(run.proc.pid)))
            seconds = time.monotonic() - run.started
            rss_end = rss_kib(run.proc.pid)
        finally:
            run.stop()
        gigabyte = huge.stat().st_size
        print(f"  following {gigabyte / MB:,.0f} MB in one check: {gigabyte / seconds / MB:,.0f}"
              f" MB/s including start-up{'' if ok else ' (NOT finished)'}; resident memory"
              f" {rss_start:,} KiB at the first check, peak {max(peak):,} KiB,"
              f" {rss_end:,} KiB at the end")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve())
