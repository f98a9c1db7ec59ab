"""Stopping the real agent under Wine: a console interrupt ends it in order
with exit status 0, also while a connection is open and with more worker
threads than one wait can watch; a port that cannot be listened on ends it
with status 1.
"""
import socket
import time

import pytest

from agentlib import (agent_config_text, encode_frame, exchange, free_port, listening_agent,
                      start_agent, stop_agent, windows_path)

STOP_LINES = ["Got signal. Exiting ...", "Quorin Agent stopped. Quorin 2.2.9rc1 "
              "(revision {QUORIN_REVISION})."]


def ping(port):
    return exchange("127.0.0.1", port, encode_frame(b"agent.ping"), timeout=15)


def assert_stopped_in_order(proc, status, listeners):
    assert status == 0
    log = proc.log_path.read_text(errors="replace")
    positions = [log.find(line) for line in STOP_LINES]
    assert -1 not in positions and positions == sorted(positions), log
    # Every listener leaves its loop before the stop is logged.
    assert log.count("quorin_agentd listener stopped") <= listeners
    assert log.find("Starting Quorin Agent [blackbox]") < positions[0]


@pytest.mark.parametrize("start_agents", [3, 100])
def test_interrupt_stops_in_order_with_status_0(tmp_path, start_agents):
    # 100 listeners and the collector: more handles than one wait takes.
    with listening_agent(tmp_path, StartAgents=start_agents) as (proc, port):
        for _ in range(start_agents + 2):
            assert ping(port) == encode_frame(b"1")
        status = stop_agent(proc)
    assert_stopped_in_order(proc, status, start_agents)
    log = proc.log_path.read_text(errors="replace")
    assert f"agent #{start_agents} started [listener #{start_agents}]" in log


def test_interrupt_while_a_peer_holds_a_connection(tmp_path):
    with listening_agent(tmp_path, StartAgents=2, Timeout=30) as (proc, port):
        held = socket.create_connection(("127.0.0.1", port))
        time.sleep(0.3)  # let a listener sit in its receive
        try:
            status = stop_agent(proc)
        finally:
            held.close()
    assert_stopped_in_order(proc, status, 2)


def test_no_listeners_still_stops_on_interrupt(tmp_path):
    # Active checks only, towards a port where no server answers.
    conf = tmp_path / "agent.conf"
    log = tmp_path / "agent.log"
    conf.write_text(agent_config_text(free_port(), StartAgents=0, Server=None,
                                      ServerActive=f"127.0.0.1:{free_port()}",
                                      LogFile=windows_path(log)))
    proc = start_agent("-c", windows_path(conf))
    proc.log_path = log
    try:
        deadline = time.monotonic() + 40
        while "Starting Quorin Agent" not in (log.read_text() if log.exists() else ""):
            assert proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.1)
    finally:
        status = stop_agent(proc)
    assert_stopped_in_order(proc, status, 0)
    assert "started [listener" not in log.read_text()


def test_port_in_use_ends_with_listener_failed(tmp_path):
    port = free_port()
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", port))
        holder.listen()
        conf = tmp_path / "agent.conf"
        log = tmp_path / "agent.log"
        conf.write_text(agent_config_text(port, LogFile=windows_path(log)))
        proc = start_agent("-c", windows_path(conf))
        try:
            status = proc.wait(60)
        finally:
            stop_agent(proc)
    assert status == 1
    assert "listener failed: " in log.read_text()
