"""Remote commands and user parameters through the real agent under Wine:
passive checks over TCP and the test mode."""
import random
import signal
import socket
import struct
import time

import pytest

from agentlib import run_agent, start_agent, windows_path

NOTSUPPORTED = b"QRN_NOTSUPPORTED"


def free_port():
    """A port the agent accepts (ListenPort stops at 32767) and nobody holds."""
    for port in random.sample(range(20000, 32768), 50):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def ask(port, key, timeout=30):
    """One passive check: the reply's payload, unframed."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            conn = socket.create_connection(("127.0.0.1", port), timeout=timeout)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    with conn:
        conn.sendall(key.encode() + b"\n")
        data = b""
        while chunk := conn.recv(65536):
            data += chunk
    assert data[:5] == b"QRND\x01", data
    (length,) = struct.unpack("<Q", data[5:13])
    assert len(data) == 13 + length
    return data[13:]


@pytest.fixture
def agent(tmp_path):
    """Starts a passive-only agent with the given extra settings; yields its
    port and log path and stops it afterwards."""
    started = []

    def start(settings):
        port = free_port()
        log = tmp_path / "agent.log"
        conf = tmp_path / "agent.conf"
        conf.write_text(f"Hostname=h\nServer=127.0.0.1\nListenIP=127.0.0.1\nListenPort={port}\n"
                        f"StartAgents=1\nLogFile={windows_path(log)}\n{settings}")
        started.append(start_agent("-c", windows_path(conf)))
        return port, log

    yield start
    for proc in started:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=30)
        except Exception:
            proc.kill()
            proc.wait()


def test_remote_commands_are_refused_by_default(agent, tmp_path):
    marker = tmp_path / "ran.txt"
    port, _ = agent("")
    assert ask(port, f"system.run[echo ran> {windows_path(marker)}]") == NOTSUPPORTED
    assert ask(port, "log[logfile]") == NOTSUPPORTED
    assert not marker.exists()


def test_remote_commands_run_and_are_logged_when_enabled(agent):
    port, log = agent("EnableRemoteCommands=1\nLogRemoteCommands=1\n"
                      "UserParameter=qrn.args[*],echo $1-$2\nUserParameter=qrn.silent,rem\n")
    assert ask(port, "system.run[echo hello   ]") == b"hello"
    assert ask(port, "system.run[echo x,nowait]") == b"1"
    assert ask(port, "system.run[echo x,NOWAIT]") == NOTSUPPORTED
    assert ask(port, "system.run[exit 0]") == NOTSUPPORTED
    assert ask(port, "qrn.args[a,b]") == b"a-b"
    assert ask(port, "qrn.args[a;b]") == NOTSUPPORTED
    assert ask(port, "qrn.silent") == b""
    assert "Executing command 'echo hello   '" in log.read_text(errors="replace")


def test_time_limit_answers_not_supported(agent):
    port, _ = agent("EnableRemoteCommands=1\nTimeout=1\n")
    assert ask(port, "system.run[ping -n 10 127.0.0.1]") == NOTSUPPORTED
    # The listener is free again for the next check.
    assert ask(port, "system.run[echo after]") == b"after"


def test_test_mode_runs_commands_only_when_enabled(tmp_path):
    conf = tmp_path / "agent.conf"
    for setting, expected in [("", "[m|QRN_NOTSUPPORTED]"), ("EnableRemoteCommands=1\n", "[t|hi]")]:
        conf.write_text("Hostname=h\n" + setting)
        run = run_agent("-c", windows_path(conf), "-t", "system.run[echo hi]")
        assert run.out.split() == ["system.run[echo", "hi]", expected]
        assert run.status == 0
