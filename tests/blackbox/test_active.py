"""Active checks end to end: the agent under Wine against our test server.

Each test starts one agent whose only active server is a tools/active_server
instance on a free loopback port, so the first list request comes at start
and the items run on short intervals. The agent is always stopped (SIGINT,
then kill).
"""
import time

from agentlib import (ACTIVE_HOST, START_LIMIT, active_agent, free_port, passive_check, serving,
                      start_agent, stop_agent, windows_path)

HOST = ACTIVE_HOST


def stamps(values):
    return [(v["clock"], v["ns"]) for v in values]


def assert_strictly_increasing(values):
    s = stamps(values)
    assert all(a < b for a, b in zip(s, s[1:])), s


def test_request_and_values_on_their_intervals(tmp_path):
    checks = [
        {"key": "agent.ping", "key_orig": "ping[{$ORIG}]", "delay": 1},
        {"key": "agent.version", "delay": 3},
        {"key": "no.such.item", "delay": 1},
    ]
    with serving(checks) as server, active_agent(tmp_path, server) as agent:
        got = server.wait_for(lambda s: len(s.values_of("ping[{$ORIG}]")) >= 6, START_LIMIT + 10)
        assert got, agent.log()
        assert agent.proc.poll() is None

    first = server.requests[0]
    assert first["framed"]
    assert first["text"] == '{\n\t"request":"active checks",\n\t"host":"acttest"}'

    values = list(server.values)
    assert {v["key"] for v in values} == {"ping[{$ORIG}]", "agent.version", "no.such.item"}
    assert all(v["host"] == HOST for v in values)
    assert all(set(v) == {"host", "key", "value", "clock", "ns"} for v in values), values
    assert_strictly_increasing(values)

    pings = server.values_of("ping[{$ORIG}]")
    versions = server.values_of("agent.version")
    assert {v["value"] for v in pings} == {"1"}
    # Each item keeps at least its own interval between two values.
    assert all(b["clock"] - a["clock"] >= 1 for a, b in zip(pings, pings[1:])), stamps(pings)
    assert all(b["clock"] - a["clock"] >= 3 for a, b in zip(versions, versions[1:]))
    assert 1 <= len(versions) < len(pings)

    # Sent once, then disabled until a list brings it back.
    unsupported = server.values_of("no.such.item")
    assert [v["value"] for v in unsupported] == ["QRN_NOTSUPPORTED"]
    assert agent.log().count('active check "no.such.item" is not supported') == 1


def test_values_from_an_outage_arrive_afterwards(tmp_path):
    checks = [{"key": "agent.ping", "delay": 1}]
    with serving(checks) as server, active_agent(tmp_path, server) as agent:
        assert server.wait_for(lambda s: len(s.values) >= 1, START_LIMIT), agent.log()
        server.refuse(True)
        down_from = time.time()
        time.sleep(5)
        down_until = time.time()
        server.refuse(False)
        assert server.wait_for(lambda s: any(v["clock"] > down_until + 1 for v in s.values), 15)
        log = agent.log()

    at = f"[127.0.0.1:{server.port}]"
    assert log.count(f"active check data upload to {at} started to fail ([connect] ") == 1, log
    assert log.count(f"active check data upload to {at} is working again") == 1, log

    values = list(server.values)
    assert_strictly_increasing(values)
    # The server took nothing while it refused, so these were kept and sent
    # later (the agent makes about one a second).
    during = [v for v in values if down_from <= v["clock"] <= down_until - 1]
    assert len(during) >= 2, stamps(values)
    # Nothing taken twice: every stamp is unique.
    assert len(set(stamps(values))) == len(values)


def test_dropping_and_stalling_data_server_loses_nothing(tmp_path):
    checks = [{"key": "agent.ping", "delay": 1}]
    with serving(checks, stall_seconds=8) as server, \
            active_agent(tmp_path, server, Timeout=1) as agent:
        assert server.wait_for(lambda s: len(s.values) >= 1, START_LIMIT), agent.log()
        server.data_mode = "drop"
        drop_from = time.time()
        time.sleep(4)
        server.data_mode = "stall"
        stall_from = time.time()
        # An upload waits up to Timeout per value for the reply; the thread
        # makes no values meanwhile.
        time.sleep(3)
        server.data_mode = "ok"
        recovered = time.time()
        assert server.wait_for(lambda s: any(v["clock"] > recovered + 1 for v in s.values), 20)
        assert agent.proc.poll() is None
        log = agent.log()

    at = f"[127.0.0.1:{server.port}]"
    assert log.count(f"active check data upload to {at} started to fail ([recv] ") == 1, log
    assert log.count(f"active check data upload to {at} is working again") == 1, log
    values = list(server.values)
    assert_strictly_increasing(values)
    # The server took nothing while it dropped the uploads, so every value
    # made in that time was kept and sent later (about one a second).
    during = [v for v in values if drop_from <= v["clock"] <= stall_from - 1]
    assert len(during) >= 2, (drop_from, stall_from, stamps(values))


def test_garbage_list_is_logged_and_the_agent_goes_on(tmp_path):
    port = free_port()
    with serving([], list_mode="garbage") as server, \
            active_agent(tmp_path, server, StartAgents=1, Server="127.0.0.1",
                         ListenIP="127.0.0.1", ListenPort=port) as agent:
        assert agent.wait_log("cannot parse list of active checks: ", START_LIMIT), agent.log()
        assert agent.wait_log("agent #1 started [listener #1]", 5)
        assert passive_check("127.0.0.1", port, "agent.ping") == "1"
        assert agent.proc.poll() is None
        log = agent.log()
    assert " started to fail" not in log
    assert server.values == []


def test_list_server_that_closes_or_stalls(tmp_path):
    for mode in ("drop", "stall"):
        run = tmp_path / mode
        run.mkdir()
        with serving([{"key": "agent.ping", "delay": 1}], list_mode=mode,
                         stall_seconds=8) as server, \
                active_agent(run, server, Timeout=1) as agent:
            at = f"[127.0.0.1:{server.port}]"
            assert agent.wait_log(f"active check configuration update from {at} started to fail (",
                                  START_LIMIT), agent.log()
            assert agent.proc.poll() is None
            # Without a list nothing is evaluated.
            time.sleep(1)
            assert server.values == []
        assert agent.proc.returncode is not None

