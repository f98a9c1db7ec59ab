#!/usr/bin/env python3
"""Event log benchmark (make bench): how fast one eventlog[] check with a
large maxlines reads, formats and uploads 100,000 events of the stand-in
channel interface, and the agent's resident memory before and after.

The baseline, measured in the same run, is a minimal reader built with the
same toolchain under the same Wine: it takes the same events through the
same calls (EvtQuery, EvtNext, EvtRender, EvtFormatMessage) and does
nothing else, so the ratio shows what the agent adds (filters, value
buffer, JSON, uploads).

Both times cover the same ground: the reader times itself from before it
loads the channel library to after its last event (its process start is
not counted, as the agent's is not); the agent's time runs from the
moment the server hands out the item list to the moment the upload that
holds the 100,000th value is in. Each includes the stand-in's load and
parse of the events file and the same calls to measure the channel (open,
count, the first event each way) and to read it. The agent's time also
holds what the agent adds: the list reply, filters, value buffer, JSON and
every upload. With BufferSend=3600 an upload comes each time the persistent
half of the buffer fills, the last one as soon as the check ends, so no
BufferSend tick is counted. The server answers each upload as soon as it
has the frame and parses it afterwards, as a server that queues its input,
so its Python parsing is not counted as the agent's time.

Usage: eventlog_bench.py BUILD_DIR   (the build's top folder, e.g. build)
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from benchlib import verdict

ROOT = Path(__file__).resolve().parents[1]
# A multiple of half the agent's BufferSize (10000): with BufferSend=3600 an
# upload goes only when the persistent half is full, so the last values of
# a check go at once only if they fill it.
EVENTS = 100_000


def realistic_message(n):
    users = ("alice", "bob", "carol", "svc_backup", "HOST$")
    user = users[n % len(users)]
    if n % 3 == 0:
        return (f"An account failed to log on.\\n\\nSubject:\\n\\tSecurity ID:\\tS-1-5-18\\n"
                f"\\tAccount Name:\\t{user}\\n\\tLogon ID:\\t0x{n * 7919:x}\\n\\n"
                f"Failure Information:\\n\\tFailure Reason:\\tUnknown user name or bad password."
                f"\\n\\tStatus:\\t0xC000006D\\n\\nNetwork Information:\\n\\tWorkstation Name:\\t"
                f"WS{n % 97:03d}\\n\\tSource Network Address:\\t10.0.{n % 250}.{n % 200}")
    if n % 3 == 1:
        return (f"The {('Print Spooler', 'Windows Update', 'DHCP Client')[n % 3]} service"
                f" entered the running state after {n % 60} seconds; previous state was"
                f" stopped (request {n}).")
    return (f"Disk C: is {80 + n % 20} percent full; {n % 1000} MB free of 476 GB."
            f" Volume \\\\?\\Volume{{{n:08x}-0000-0000-0000-000000000000}}")


def write_events(path):
    with open(path, "w") as f:
        for n in range(1, EVENTS + 1):
            level = (4, 4, 3, 2, 4)[n % 5]
            f.write(f"event Bench {n} {4600 + n % 50} {level} 0x0 {1700000000 + n} "
                    f"Microsoft-Windows-Bench  | {realistic_message(n)}\n")


# Two rounds of each side, alternating; the best of each is compared, as
# the machine's other work can only make a run slower.
ROUNDS = 2


def run_baseline(agentlib, baseline):
    """One run of the minimal reader: (events read, its own seconds, peak
    resident KiB). Its memory is what the stand-in holds of the events file,
    which lives in the reading process."""
    t0 = time.monotonic()
    with tempfile.TemporaryFile() as out:
        reader = subprocess.Popen(["wine", str(baseline), "Bench"], stdout=out,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                  env=agentlib.wine_env())
        rss = 0
        while reader.poll() is None:
            rss = max(rss, rss_kib(reader.pid))
            time.sleep(0.1)
        seconds = time.monotonic() - t0
        out.seek(0)
        words = out.read().split()
    count = int(words[0]) if words else 0
    if len(words) > 1:
        seconds = float(words[1])
    return count, seconds, rss


def run_agent(agentlib, ActiveServer, work, with_memory):
    """One agent: the timed item's (events, seconds, each once in order) and,
    with_memory, its resident memory figures.

    The timed item has an active-check thread (and a server) of its own.
    For the memory figures two more items over the same events follow on a
    second thread, whose list reply waits until the first item's values are
    all in, so that their start is not counted in the first item's time; the
    third item, on a thread that has already read as much, shows whether
    memory grows with the number of events read. Every list reply waits, so
    the memory of the started, idle agent is taken before any item runs.
    """
    servers = []
    for names in (("first",), ("second", "third"))[:2 if with_memory else 1]:
        release = threading.Event()

        class WaitingServer(ActiveServer):
            def _answer_list(self, conn, release=release):
                release.wait(60)
                super()._answer_list(conn)

        server = WaitingServer(checks=[{"key": "eventlog[Bench,,,,,1000]",
                                        "key_orig": name, "delay": 600} for name in names])
        server.prompt_data = True
        server.release = release
        server.start()
        servers.append(server)
    first = servers[0]
    conf = work / "agent.conf"
    server_active = ",".join(f"127.0.0.1:{server.port}" for server in servers)
    conf.write_text(f"Hostname=bench\nServerActive={server_active}\n"
                    f"StartAgents=0\nBufferSize=10000\nBufferSend=3600\nTimeout=30\nDebugLevel=3\n"
                    f"LogFile={agentlib.windows_path(work / 'agent.log')}\n")
    proc = agentlib.start_agent("-c", agentlib.windows_path(conf))
    result = {}
    try:
        for server in servers:
            if not server.wait_for(lambda s: s.requests_of("active checks"), 60):
                raise SystemExit("bench: the agent asked for no list")
        if with_memory:
            time.sleep(2)
        result["rss_before"] = peak = rss_kib(proc.pid)

        def wait_values(server, count, limit=600):
            """Waits until the server holds `count` values; the memory then."""
            nonlocal peak
            started = time.monotonic()
            while time.monotonic() - started < limit:
                if server.wait_for(lambda s: len(s.values) >= count, 0.05):
                    break
                if with_memory:
                    peak = max(peak, rss_kib(proc.pid))
            rss = rss_kib(proc.pid)
            peak = max(peak, rss)
            return rss

        start = time.monotonic()
        first.release.set()
        result["rss_first"] = wait_values(first, EVENTS)
        result["got"] = len(first.values_of("first"))
        result["seconds"] = (arrival_of_value(first, "first", EVENTS) or time.monotonic()) - start
        if with_memory:
            second = servers[1]
            second.release.set()
            result["rss_second"] = wait_values(second, EVENTS)
            wait_values(second, 2 * EVENTS)
            time.sleep(2)
            result["rss_after"] = rss_kib(proc.pid)
        result["peak"] = peak
    finally:
        agentlib.stop_agent(proc)
        for server in servers:
            server.stop()
    items = [(servers[0], "first")] + ([(servers[1], "second"), (servers[1], "third")]
                                      if with_memory else [])
    result["in_order"] = all([v.get("lastlogsize") for v in server.values_of(name)] ==
                             list(range(1, EVENTS + 1)) for server, name in items)
    return result


def main(build):
    sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
    sys.path.insert(0, str(ROOT / "tools"))
    win = build / "windows"
    prefix = win / "wineprefix-eventlog"
    os.environ["QRN_WINEPREFIX"] = str(prefix)
    os.environ["QRN_BUILD_DIR"] = str(win)
    import agentlib
    from active_server import ActiveServer

    standin = win / "standins" / "wevtapi" / "wevtapi.dll"
    baseline = win / "bin" / "eventlog_reader_baseline.exe"
    subprocess.run(["bash", "-c", f'. "{ROOT}/scripts/wine-env.sh" && qrn_wine_ready'],
                   check=True, stdin=subprocess.DEVNULL)
    shutil.copy(standin, prefix / "drive_c" / "windows" / "system32" / "wevtapi.dll")
    subprocess.run(["bash", "-c", f'. "{ROOT}/scripts/wine-env.sh" && qrn_wine_console_fast'],
                   check=True, stdin=subprocess.DEVNULL)

    work = Path(tempfile.mkdtemp())
    try:
        events = work / "events.txt"
        write_events(events)
        os.environ["QRN_WEVTAPI_EVENTS"] = str(events)
        print(f"Event log: one eventlog[] check over {EVENTS:,} events of the stand-in"
              f" ({events.stat().st_size / 1e6:.1f} MB of events file); best of {ROUNDS} rounds")

        agentlib.ensure_wine()
        readers, agents = [], []
        for round_number in range(ROUNDS):
            readers.append(run_baseline(agentlib, baseline))
            agents.append(run_agent(agentlib, ActiveServer, work, with_memory=round_number == 0))
        # A reader that stopped short is not the best round, however quick.
        base_count, base_seconds, _ = min([r for r in readers if r[0] == EVENTS] or readers,
                                          key=lambda r: r[1])
        base_rss = max(r[2] for r in readers)
        best = min(agents, key=lambda a: a["seconds"])
        memory = agents[0]

        got, seconds = best["got"], best["seconds"]
        rate = got / seconds
        base_rate = base_count / base_seconds
        in_order = all(a["in_order"] for a in agents)
        rounds = lambda values: ", ".join(f"{v:.2f}" for v in values)
        print(f"  agent:    {got:,} events in {seconds:.2f} s: {rate:,.0f} events/s"
              f" ({'each once, in order' if in_order else 'NOT each once in order'};"
              f" rounds {rounds(a['seconds'] for a in agents)} s)")
        print(f"  baseline: {base_count:,} events in {base_seconds:.2f} s: {base_rate:,.0f} events/s"
              f" (the stand-in's calls alone, timed by the reader itself;"
              f" rounds {rounds(r[1] for r in readers)} s)")
        # Shown rounded down, so that a figure just short of the goal does not
        # read as the goal itself.
        ratio = rate / base_rate
        verdict(f"  agent/baseline: {math.floor(ratio * 100) / 100:.2f} (goal: at least 0.90)",
                ratio >= 0.9)
        print(f"  resident memory of the agent: started {memory['rss_before']:,} KiB;"
              f" after {EVENTS:,} events {memory['rss_first']:,} KiB; after {2 * EVENTS:,}"
              f" (another {EVENTS:,} on a second thread) {memory['rss_second']:,} KiB; after"
              f" {3 * EVENTS:,} {memory['rss_after']:,} KiB"
              f" ({memory['rss_after'] - memory['rss_second']:+,} KiB for the third {EVENTS:,},"
              f" on the second thread again); peak {memory['peak']:,} KiB")
        print(f"  the stand-in's copy of the events file lives in the reading process:"
              f" the baseline reader peaks at {base_rss:,} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def arrival_of_value(server, key, n):
    """When the upload holding the n-th value of `key` was in, or None."""
    seen = 0
    for request in server.requests_of("agent data"):
        seen += sum(1 for v in request["json"].get("data") or [] if v.get("key") == key)
        if seen >= n:
            return request["received"]
    return None


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve())
