"""The agent as a Windows service, through Wine's real service manager:
install, start, a passive check answered by the running service, stop,
uninstall, with every message, exit code and registry value; the names of
--multiple-agents; and the console fallback outside the service manager.

These tests change the service database, so they run in a Wine prefix of
their own. Wine ends its service manager, and every service it started, once
no ordinary Wine process has been left in the prefix for a while, and starts
every automatic service again with the manager; a holder process keeps the
manager running through the tests, so that a service runs only when a test
starts it.
"""
import re
import signal
import socket
import time

import pytest

import agentlib
from agentlib import (AGENT_EXE, BUILD, encode_frame, free_port, reg_values,
                      run_agent, start_agent, windows_path)

PREFIX = BUILD / "wineprefix-service"

HOST = "svc-host"
DEFAULT_NAME = "Quorin Agent"
MULTIPLE_NAME = f"Quorin Agent [{HOST}]"
SERVICES_KEY = "HKLM\\System\\CurrentControlSet\\Services"
EVENT_SOURCE_KEY = SERVICES_KEY + "\\EventLog\\System"
STOP_LINE = "Quorin Agent stopped. Quorin 2.2.9rc1 (revision {QUORIN_REVISION})."
ATTENTION = ("\n\n\t!!!ATTENTION!!! Quorin Agent started as a console application. "
             "!!!ATTENTION!!!\n")
MESSAGE = re.compile(r"^\S+ \[\d+\]: ", re.M)
WAIT = 30  # seconds for the service or the agent to reach a state


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The private prefix, kept alive by a holder; every service of ours is
    removed before and after the tests."""
    conf = tmp_path_factory.mktemp("cleanup") / "agent.conf"
    conf.write_text(f"Server=127.0.0.1\nHostname={HOST}\n")
    # Only for this module: other modules of the same session share the
    # checkout's prefix.
    with agentlib.private_prefix(PREFIX, lambda: remove_services(conf), WAIT):
        yield


def remove_services(conf):
    """Stops and removes what a failed run may have left."""
    for flags in ([], ["-m"]):
        for mode in ("-x", "-d"):
            run_agent("-c", windows_path(conf), *flags, mode)


def lines(run):
    """The console messages of a run, without their program and thread prefix."""
    return [m.rstrip("\n") for m in MESSAGE.split(run.err.replace("\r\n", "\n"))[1:]]


# Under Wine every file grants its owner, the Linux user's account, write
# access (Wine keeps no access list of its own), so -i always warns.
WRITERS = re.compile(r"warning: (\S+\\\S+) may write the (configuration file|program folder) "
                     r"\[(.+)\]: only administrators and SYSTEM should")


def without_writer_warnings(messages, conf_shown, folder):
    """The messages after -i's warnings, which must name the configuration
    file and the program's folder, once each, for one account."""
    warned = [WRITERS.fullmatch(m) for m in messages[:2]]
    assert all(warned), messages
    assert len({w.group(1) for w in warned}) == 1
    assert [(w.group(2), w.group(3)) for w in warned] == [
        ("configuration file", conf_shown), ("program folder", folder)]
    return messages[2:]


def write_config(directory, port):
    conf = directory / "agent.conf"
    conf.write_text("\n".join([
        f"LogFile={windows_path(directory / 'agent.log')}",
        "Server=127.0.0.1",
        "ListenIP=127.0.0.1",
        f"ListenPort={port}",
        # Several listeners: after a served check, the ones that lost the race
        # for the connection sit in accept(), and the stop must end them too.
        "StartAgents=3",
        f"Hostname={HOST}",
        "DebugLevel=3",
    ]) + "\n")
    return conf


def passive_ping(port, deadline):
    """agent.ping over a fresh connection, retried until the agent listens."""
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"agent.ping\n")
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
                return reply
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def wait_until_closed(port, deadline):
    """True once nothing accepts on the port (the service process is gone)."""
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        except OSError:
            return True
        time.sleep(0.1)
    return False


def wait_for_log(path, wanted, deadline):
    while True:
        text = path.read_text(errors="replace") if path.exists() else ""
        if all(w in text for w in wanted) or time.monotonic() > deadline:
            return text
        time.sleep(0.1)


# (id, --multiple-agents, how the program is named, how the configuration is named)
LIFECYCLES = [
    ("default name, relative configuration path", False, "full", "relative"),
    ("multiple agents, program path without .exe", True, "no-exe", "full"),
]


@pytest.mark.parametrize("multiple,program,config", [c[1:] for c in LIFECYCLES],
                         ids=[c[0] for c in LIFECYCLES])
def test_service_lifecycle(prefix, tmp_path, multiple, program, config):
    port = free_port()
    conf = write_config(tmp_path, port)
    log = tmp_path / "agent.log"
    name = MULTIPLE_NAME if multiple else DEFAULT_NAME
    flags = ["-m"] if multiple else []
    conf_arg = "agent.conf" if config == "relative" else windows_path(conf)

    def manage(mode):
        if program == "no-exe":
            # cmd hands the program its name as typed, without ".exe".
            return run_agent("/c", AGENT_EXE.stem, "-c", conf_arg, *flags, mode,
                             exe="cmd", cwd=AGENT_EXE.parent)
        return run_agent("-c", conf_arg, *flags, mode, cwd=tmp_path)

    r = manage("-i")
    assert without_writer_warnings(lines(r), conf_arg, windows_path(AGENT_EXE.parent)) == [
        f"service [{name}] installed successfully",
        f"event source [{name}] installed successfully"]
    assert r.status == 0

    exe = windows_path(AGENT_EXE)
    service = reg_values(f"{SERVICES_KEY}\\{name}")
    assert service["ImagePath"] == (
        "REG_SZ", f'"{exe}" {"--multiple-agents " if multiple else ""}'
                  f'--config "{windows_path(conf)}"')
    assert service["DisplayName"] == ("REG_SZ", name)
    assert service["Description"] == ("REG_SZ", "Provides system monitoring")
    assert service["Type"] == ("REG_DWORD", "0x10")      # own process
    assert service["Start"] == ("REG_DWORD", "0x2")      # automatic
    assert service["ErrorControl"] == ("REG_DWORD", "0x1")
    source = reg_values(f"{EVENT_SOURCE_KEY}\\{name}")
    assert source == {"TypesSupported": ("REG_DWORD", "0x7"),
                      "EventMessageFile": ("REG_EXPAND_SZ", exe)}

    r = manage("-i")
    assert r.status == 255
    assert without_writer_warnings(lines(r), conf_arg, windows_path(AGENT_EXE.parent)) == [
        f"ERROR: service [{name}] already exists"]

    try:
        r = manage("-s")
        assert (r.status, lines(r)) == (0, [f"service [{name}] started successfully"])
        deadline = time.monotonic() + WAIT
        assert passive_ping(port, deadline) == encode_frame(b"1")

        # The service reports itself running, so a second start is refused.
        r = manage("-s")
        assert r.status == 255
        assert re.fullmatch(rf"ERROR: cannot start service \[{re.escape(name)}\]: "
                            r"\[0x00000420\] .+", "\n".join(lines(r)))
    finally:
        r = manage("-x")
    assert (r.status, lines(r)) == (0, [f"service [{name}] stopped successfully"])

    deadline = time.monotonic() + WAIT
    text = wait_for_log(log, ["Quorin Agent shutdown requested", STOP_LINE], deadline)
    assert "Quorin Agent shutdown requested" in text
    assert STOP_LINE in text
    assert text.index("Quorin Agent shutdown requested") < text.index(STOP_LINE)
    assert f"using configuration file: {windows_path(conf)}" in text
    assert wait_until_closed(port, deadline)

    r = manage("-x")
    assert r.status == 255
    assert re.fullmatch(rf"ERROR: cannot stop service \[{re.escape(name)}\]: "
                        r"\[0x00000426\] .+", "\n".join(lines(r)))

    r = manage("-d")
    assert lines(r) == [f"service [{name}] uninstalled successfully",
                        f"event source [{name}] uninstalled successfully"]
    assert r.status == 0
    assert reg_values(f"{SERVICES_KEY}\\{name}") is None
    assert reg_values(f"{EVENT_SOURCE_KEY}\\{name}") is None

    r = manage("-d")
    assert r.status == 255
    assert re.fullmatch(rf"ERROR: cannot open service \[{re.escape(name)}\]: "
                        r"\[0x00000424\] .+", "\n".join(lines(r)))


@pytest.mark.parametrize("mode", ["-d", "-s", "-x"])
def test_missing_service_cannot_be_opened(prefix, tmp_path, mode):
    conf = write_config(tmp_path, free_port())
    r = run_agent("-c", windows_path(conf), mode)
    assert r.status == 255
    assert re.fullmatch(r"ERROR: cannot open service \[Quorin Agent\]: \[0x00000424\] .+",
                        "\n".join(lines(r)))


def test_uninstall_without_event_source_still_succeeds(prefix, tmp_path):
    conf = write_config(tmp_path, free_port())
    assert run_agent("-c", windows_path(conf), "-i").status == 0
    assert run_agent("delete", f"{EVENT_SOURCE_KEY}\\{DEFAULT_NAME}", "/f", exe="reg").status == 0

    r = run_agent("-c", windows_path(conf), "-d")
    assert r.status == 0
    got = lines(r)
    assert got[0] == f"service [{DEFAULT_NAME}] uninstalled successfully"
    assert re.fullmatch(rf"unable to uninstall event source \[{DEFAULT_NAME}\]: "
                        r"\[0x00000002\] .+", "\n".join(got[1:]))


def test_console_start_runs_agent_in_foreground(prefix, tmp_path):
    port = free_port()
    conf = write_config(tmp_path, port)
    proc = start_agent("-c", windows_path(conf))
    try:
        deadline = time.monotonic() + WAIT
        assert passive_ping(port, deadline) == encode_frame(b"1")
        proc.send_signal(signal.SIGINT)
        status = proc.wait(WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    err = proc.stderr_path.read_text(errors="replace").replace("\r\n", "\n")
    assert MESSAGE.split(err)[1:2] == [ATTENTION + "\n"]
    assert status == 0
    text = (tmp_path / "agent.log").read_text(errors="replace")
    assert "Got signal. Exiting ..." in text
    assert STOP_LINE in text
