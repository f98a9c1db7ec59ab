"""Peers that try to stall, exhaust or steer the agent: a page server that
announces a 128 MiB frame, a host outside Server that floods the listeners.
The agent must stay alive, small and quick for the servers it serves.
"""
import concurrent.futures
import socket
import statistics
import struct
import threading
import time
from pathlib import Path

import netpeers
from agentlib import listening_agent, passive_check

MiB = 1 << 20


def memory_kb(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


def framed_page_server():
    """Answers every request with a frame header announcing 128 MiB and then
    sends data until the client goes."""
    def serve(conn):
        conn.recv(4096)
        conn.sendall(b"QRND\x01" + struct.pack("<Q", 128 * MiB))
        block = b"z" * MiB
        for _ in range(128):
            conn.sendall(block)
    return netpeers.ScriptedServer(serve)


def test_twelve_hostile_page_checks_leave_the_agent_alive_and_small(tmp_path):
    checks = 12
    server = framed_page_server()
    try:
        with listening_agent(tmp_path, StartAgents=checks, Timeout=30) as (proc, port):
            assert passive_check("127.0.0.1", port, "agent.ping") == "1"
            idle = memory_kb(proc.pid, "VmRSS")

            def page(_):
                return passive_check("127.0.0.1", port, f"web.page.get[127.0.0.1,,{server.port}]",
                                     timeout=60)

            with concurrent.futures.ThreadPoolExecutor(checks) as pool:
                pages = list(pool.map(page, range(checks)))
            assert proc.poll() is None, proc.stderr_path.read_text()
            # Each check keeps the 65535 bytes web.page.get returns, no more.
            assert all(p == "z" * 65535 for p in pages), [len(p or "") for p in pages]
            peak = memory_kb(proc.pid, "VmHWM")
            after = memory_kb(proc.pid, "VmRSS")
            assert passive_check("127.0.0.1", port, "agent.ping") == "1"
    finally:
        server.stop()
    # Twelve 128 MiB buffers would be 1.5 GB; twelve 64 KiB ones are nothing.
    assert peak - idle < 64 * 1024, (idle, peak)
    assert after - idle < 16 * 1024, (idle, after)


def test_a_large_request_leaves_no_large_buffer_with_its_listener(tmp_path):
    with listening_agent(tmp_path, StartAgents=1, Timeout=30) as (proc, port):
        assert passive_check("127.0.0.1", port, "agent.ping") == "1"
        idle = memory_kb(proc.pid, "VmRSS")
        key = "agent.ping" + " " * (64 * MiB)  # a 64 MiB request, trailing blanks
        assert passive_check("127.0.0.1", port, key, timeout=60) == "QRN_NOTSUPPORTED"
        time.sleep(0.5)
        after = memory_kb(proc.pid, "VmRSS")
    # The one listener has nothing to do after the request: its buffer is gone.
    assert after - idle < 32 * 1024, (idle, after)


class RefusedFlood:
    """Connects to the agent from a source outside Server, `rate` times a
    second, each connection in its own thread until the agent closes it."""

    def __init__(self, port, source, rate):
        self.port, self.source, self.rate = port, source, rate
        self.connections = 0
        self.closed_within = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _one(self):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as conn:
                conn.bind((self.source, 0))
                conn.settimeout(10)
                conn.connect(("127.0.0.1", self.port))
                started = time.monotonic()
                conn.sendall(b"agent.ping\n")
                conn.recv(16)
                self.closed_within.append(time.monotonic() - started)
        except OSError:
            pass

    def _run(self):
        while self.running:
            self.connections += 1
            threading.Thread(target=self._one, daemon=True).start()
            time.sleep(1.0 / self.rate)

    def stop(self):
        self.running = False
        self.thread.join()


def test_a_refused_flood_neither_delays_allowed_servers_nor_fills_the_log(tmp_path):
    with listening_agent(tmp_path, StartAgents=3, DebugLevel=4) as (proc, port):
        floods = [RefusedFlood(port, source, rate=20) for source in ("127.0.0.2", "127.0.0.3")]
        try:
            time.sleep(1.0)
            latencies = []
            deadline = time.monotonic() + 6
            while time.monotonic() < deadline:
                started = time.monotonic()
                assert passive_check("127.0.0.1", port, "agent.ping", timeout=30) == "1"
                latencies.append(time.monotonic() - started)
                time.sleep(0.2)
        finally:
            for flood in floods:
                flood.stop()
        log = proc.log_path.read_text(errors="replace")
    # With a one-second pause per refusal three listeners take three
    # refusals a second: forty a second queue up and every ping waits
    # seconds behind them.
    assert statistics.median(latencies) < 0.3, latencies
    assert max(latencies) < 0.9, latencies
    for flood in floods:
        assert flood.connections > 100
        lines = [line for line in log.splitlines()
                 if f'connection from "{flood.source}" rejected' in line]
        # One line per source a minute; the repeats are only counted.
        assert len(lines) == 1, lines[:5]
        assert max(flood.closed_within) < 1.0
