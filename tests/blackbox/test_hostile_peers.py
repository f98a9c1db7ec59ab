"""Peers that try to stall, exhaust or steer the agent: a page server that
announces a 128 MiB frame, a host outside Server that floods the listeners,
an active server that drips its replies or hands out 300,000 checks, a
command that carries a line feed into the log. The agent must stay alive,
small and quick for the servers it serves, and its log its own.
"""
import concurrent.futures
import contextlib
import socket
import statistics
import struct
import sys
import threading
import time
from pathlib import Path

import pytest

import netpeers
from agentlib import ROOT, listening_agent, passive_check, start_agent, stop_agent, windows_path

sys.path.insert(0, str(ROOT / "tools"))
from active_server import ActiveServer  # noqa: E402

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


def test_a_line_feed_in_a_remote_command_forges_no_log_line(tmp_path):
    forged = "  1234:20270101:000000.000 forged line"
    with listening_agent(tmp_path, StartAgents=1, DebugLevel=4, EnableRemoteCommands=1,
                         LogRemoteCommands=1) as (proc, port):
        passive_check("127.0.0.1", port, f'system.run["echo hi\n{forged}\r\x1b[2J"]', timeout=30)
        log = proc.log_path.read_text(errors="replace")
    lines = log.splitlines()
    assert not [line for line in lines if line.startswith(forged)], lines[-5:]
    # Each place the command is logged shows it on its own line, escaped.
    escaped = f"echo hi\\n{forged}\\r\\x1B[2J"
    assert [line for line in lines if f"Executing command '{escaped}'" in line]
    assert [line for line in lines if f'Requested [system.run["{escaped}"]]' in line]
    assert "\x1b" not in log


@contextlib.contextmanager
def active_agent(tmp_path, server, **params):
    values = {"Hostname": "hostile", "ServerActive": f"127.0.0.1:{server.port}", "StartAgents": 0,
              "LogFile": windows_path(tmp_path / "agent.log"), "DebugLevel": 3,
              "BufferSend": 1, "Timeout": 3}
    values.update(params)
    conf = tmp_path / "agent.conf"
    conf.write_text("".join(f"{k}={v}\n" for k, v in values.items()))
    proc = start_agent("-c", windows_path(conf))
    try:
        yield proc
    finally:
        stop_agent(proc)


@pytest.mark.parametrize("dripped", ["list", "upload"])
def test_a_dripped_active_reply_holds_the_thread_no_longer_than_its_limit(tmp_path, dripped):
    """A byte every 2 s keeps every read inside the 3 s Timeout; only a limit
    on the whole reply ends the wait. The upload of one value has
    1 x Timeout."""
    timeout = 3
    with ActiveServer(checks=[{"key": "agent.ping", "delay": 1}], drip_seconds=2.0) as server:
        if dripped == "list":
            server.list_mode = "drip"
        else:
            server.data_mode = "drip"
        with active_agent(tmp_path, server, Timeout=timeout):
            assert server.wait_for(lambda s: s.drip_waits, 40), "no dripped reply ended"
        waited = server.drip_waits[0]
    assert waited < timeout + 2.5, waited


def test_a_list_of_300000_checks_is_taken_within_seconds(tmp_path):
    """Each check added used to scan the whole list: 300,000 checks took
    minutes. The first check is evaluated once the list is in place; it is
    not supported, so its warning marks the moment."""
    count = 300000
    checks = [{"key": "qrn.hostile.first", "delay": 3600}]
    checks += [{"key": "agent.ping", "key_orig": f"ping.{i}", "delay": 3600} for i in range(count - 1)]
    log = tmp_path / "agent.log"
    with ActiveServer(checks=checks) as server:
        with active_agent(tmp_path, server, Timeout=10, BufferSize=65535):
            assert server.wait_for(lambda s: s.requests_of("active checks"), 40)
            asked = time.monotonic()
            marker = 'active check "qrn.hostile.first" is not supported'
            deadline = asked + 60
            while time.monotonic() < deadline and marker not in log.read_text(errors="replace"):
                time.sleep(0.1)
            taken = time.monotonic() - asked
    assert taken < 10, f"the list took {taken:.1f} s"
