"""Common item benchmark (make bench): vfs.file.md5sum and vfs.file.cksum of
a 1 GB file in MB/s beside md5sum and cksum on the same file in the same run,
and net.tcp.service[ssh] against a local dropbear beside a native
connect-and-read of its greeting.

Usage: items_bench.py  (QRN_AGENT_EXE etc. as for the black-box tests)
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))

import netpeers  # noqa: E402
from agentlib import listening_agent, passive_check, windows_path  # noqa: E402

SIZE = 1 << 30
ROUNDS = 3
SSH_ROUNDS = 50


def best_seconds(run, rounds=ROUNDS):
    best = None
    for _ in range(rounds):
        started = time.perf_counter()
        run()
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


def tool(name, path):
    return subprocess.run([name, str(path)], capture_output=True, check=True).stdout.split()[0].decode()


def make_file(path):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(SIZE >> 20):
            f.write(block)


def checksums(port, path):
    mb = SIZE / 1e6
    win = windows_path(path)
    print(f"Checksums of a {SIZE >> 20} MiB file from the page cache, best of {ROUNDS}")
    print(f"{'checksum':<10} {'agent MB/s':>11} {'tool MB/s':>10} {'ratio':>7}")
    for key, name in (("md5sum", "md5sum"), ("cksum", "cksum")):
        expected = tool(name, path)  # also warms the page cache
        got = {}

        def agent():
            got["value"] = passive_check("127.0.0.1", port, f"vfs.file.{key}[{win}]", timeout=120)

        agent_s = best_seconds(agent)
        tool_s = best_seconds(lambda: tool(name, path))
        ok = "" if got["value"] == expected else f"  MISMATCH: {got['value']} != {expected}"
        print(f"{key:<10} {mb / agent_s:>11.0f} {mb / tool_s:>10.0f} {tool_s / agent_s:>7.2f}"
              f"   (goal >= 0.80){ok}")


def native_greeting(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        data = b""
        while b"\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    return data


def ssh_check(port, peer):
    print()
    print(f"net.tcp.service[ssh] against dropbear on loopback, median of {SSH_ROUNDS}")
    key = f"net.tcp.service[ssh,127.0.0.1,{peer.port}]"
    perf_key = f"net.tcp.service.perf[ssh,127.0.0.1,{peer.port}]"
    passive, perf, native = [], [], []
    for _ in range(SSH_ROUNDS):
        started = time.perf_counter()
        assert passive_check("127.0.0.1", port, key) == "1"
        passive.append(time.perf_counter() - started)
        perf.append(float(passive_check("127.0.0.1", port, perf_key)))
        started = time.perf_counter()
        assert native_greeting(peer.port).startswith(b"SSH-")
        native.append(time.perf_counter() - started)
    p, a, n = (statistics.median(x) * 1000 for x in (passive, perf, native))
    print(f"  passive check round trip:        {p:8.2f} ms")
    print(f"  the check inside the agent:      {a:8.2f} ms (net.tcp.service.perf)")
    print(f"  native connect and read:         {n:8.2f} ms")
    print(f"  agent's overhead over native:    {a - n:8.2f} ms ({a / n:.2f}x)")


def main():
    work = Path(tempfile.mkdtemp(prefix="qrn-items-bench-"))
    try:
        path = work / "big"
        make_file(path)
        dropbear = netpeers.start_dropbear(work)
        try:
            with listening_agent(work, Timeout=30) as (_, port):
                checksums(port, path)
                ssh_check(port, dropbear)
        finally:
            dropbear.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
