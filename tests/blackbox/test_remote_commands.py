"""Remote commands and user parameters through the real agent under Wine:
passive checks over TCP and the test mode."""
import contextlib

import pytest

from agentlib import decode_frame, exchange, listening_agent, run_agent, windows_path

NOTSUPPORTED = b"QRN_NOTSUPPORTED"


def ask(port, key, timeout=30):
    """One passive check, the key unframed: the reply's payload."""
    return decode_frame(exchange("127.0.0.1", port, key.encode() + b"\n", timeout))


@pytest.fixture
def agent(tmp_path):
    """Starts a passive-only agent with the given extra parameters; gives its
    port and log path and stops it afterwards."""
    with contextlib.ExitStack() as running:
        def start(**params):
            proc, port = running.enter_context(
                listening_agent(tmp_path, Hostname="h", StartAgents=1, **params))
            return port, proc.log_path

        yield start


def test_remote_commands_are_refused_by_default(agent, tmp_path):
    marker = tmp_path / "ran.txt"
    port, _ = agent()
    assert ask(port, f"system.run[echo ran> {windows_path(marker)}]") == NOTSUPPORTED
    assert ask(port, "log[logfile]") == NOTSUPPORTED
    assert not marker.exists()


def test_remote_commands_run_and_are_logged_when_enabled(agent):
    port, log = agent(EnableRemoteCommands=1, LogRemoteCommands=1,
                      UserParameter=["qrn.args[*],echo $1-$2", "qrn.silent,rem"])
    assert ask(port, "system.run[echo hello   ]") == b"hello"
    assert ask(port, "system.run[echo x,nowait]") == b"1"
    assert ask(port, "system.run[echo x,NOWAIT]") == NOTSUPPORTED
    assert ask(port, "system.run[exit 0]") == NOTSUPPORTED
    assert ask(port, "qrn.args[a,b]") == b"a-b"
    assert ask(port, "qrn.args[a;b]") == NOTSUPPORTED
    assert ask(port, "qrn.silent") == b""
    assert "Executing command 'echo hello   '" in log.read_text(errors="replace")


def test_time_limit_answers_not_supported(agent):
    port, _ = agent(EnableRemoteCommands=1, Timeout=1)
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
