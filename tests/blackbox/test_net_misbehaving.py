"""Service checks and web pages against peers that misbehave: silent, garbage,
a greeting larger than any receive buffer, a reset, a page past the 16 MiB
receive limit, a telnet server that negotiates. Each must give its written
result within Timeout and leave every listener free.
"""
import functools
import concurrent.futures
import os
import socket
import struct
import time

import pytest

import netpeers
from agentlib import ask as ask_agent, listening_agent, passive_check

NOTSUPPORTED = "QRN_NOTSUPPORTED"
TIMEOUT = 2
MARGIN = 2.5   # Wine start-up of a connection, a loaded machine
IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("misbehaving-agent")
    with listening_agent(tmp, Timeout=TIMEOUT, StartAgents=10) as (proc, port):
        yield port


ask = functools.partial(ask_agent, timeout=TIMEOUT + 15)


def silent(conn):
    conn.recv(1)
    time.sleep(TIMEOUT + 3)


def garbage(conn):
    conn.sendall(os.urandom(3000) + b"\xff\xfd\x01garbage\r\n")
    time.sleep(TIMEOUT + 3)


def flood(conn):
    """Talks without end and never a line feed."""
    chunk = b"x" * 65536
    deadline = time.monotonic() + TIMEOUT + 3
    while time.monotonic() < deadline:
        conn.sendall(chunk)


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def closes(conn):
    pass


PEERS = {"silent": silent, "garbage": garbage, "flood": flood, "reset": reset, "closes": closes}
SERVICES = ["ssh", "smtp", "ftp", "pop", "imap", "nntp", "telnet", "ntp"]


@pytest.fixture(scope="module")
def bad_peers():
    servers = {name: netpeers.ScriptedServer(serve) for name, serve in PEERS.items()}
    yield servers
    for server in servers.values():
        server.stop()


def test_every_service_is_down_within_timeout_against_every_bad_peer(agent, bad_peers):
    cases = [(service, name) for service in SERVICES for name in PEERS]

    def check(case):
        service, name = case
        started = time.monotonic()
        value = ask(agent, f"net.tcp.service[{service},127.0.0.1,{bad_peers[name].port}]")
        return case, value, time.monotonic() - started

    # Ten listeners: the cases run side by side, as many servers' checks would.
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(check, cases))
    for (service, name), value, elapsed in results:
        if (service, name) == ("ntp", "garbage"):
            # No field of an NTP reply is checked: random bytes read as a time.
            assert value.isdigit(), value
        else:
            assert value == "0", (service, name, value)
        assert elapsed < TIMEOUT + MARGIN, (service, name, elapsed)
    assert ask(agent, "agent.ping") == "1"


def test_port_and_http_checks_see_a_silent_or_resetting_peer_as_up(agent, bad_peers):
    """They only connect."""
    for name in ("silent", "reset"):
        port = bad_peers[name].port
        assert ask(agent, f"net.tcp.port[127.0.0.1,{port}]") == "1"
        assert ask(agent, f"net.tcp.service[http,127.0.0.1,{port}]") == "1"


def recording_server(script):
    """Runs `script(conn, sent)` and keeps what the agent sent, once the
    script is done with the connection."""
    log = []

    def serve(conn):
        sent = bytearray()
        script(conn, sent)
        log.append(bytes(sent))

    return netpeers.ScriptedServer(serve), log


def first_record(log, timeout=10):
    """What the agent sent on the first connection; the server's thread may
    still be reading when the agent's answer arrives."""
    deadline = time.monotonic() + timeout
    while not log and time.monotonic() < deadline:
        time.sleep(0.01)
    assert log, "the server saw no connection end"
    return log[0]


def read_all(conn, sent, quiet=10):
    """Keeps what the agent sends until it closes (every check closes its
    connection when done)."""
    conn.settimeout(quiet)
    try:
        while True:
            chunk = conn.recv(1024)
            if not chunk:
                return
            sent.extend(chunk)
    except OSError:
        return


@pytest.mark.parametrize("greeting,expected,answer", [
    (b"SSH-2.0-test\r\n", "1", b"SSH-2.0-quorin_agent\r\n"),
    (b"SSH-1.99-old server\n", "1", b"SSH-1.99-quorin_agent\r\n"),
    (b"banner line\r\nSSH-2.0-second line\r\n", "1", b"SSH-2.0-quorin_agent\r\n"),
    (b"SSH-2.0-no line feed", "0", b"0\n"),
    (b"SSH-x.0-bad\n", "0", b"0\n"),
])
def test_ssh_answer_to_the_servers_identification(agent, greeting, expected, answer):
    def script(conn, sent):
        conn.sendall(greeting)
        read_all(conn, sent)

    server, log = recording_server(script)
    try:
        assert ask(agent, f"net.tcp.service[ssh,127.0.0.1,{server.port}]") == expected
    finally:
        server.stop()
    assert first_record(log) == answer


@pytest.mark.parametrize("service,greeting,closing", [
    ("smtp", b"220 ready\r\n", b"QUIT\r\n"),
    ("ftp", b"220 ready\r\n", b"QUIT\n"),
    ("pop", b"+OK ready\r\n", b"QUIT\n"),
    ("nntp", b"200 ready\r\n", b"QUIT\n"),
    ("imap", b"* OK ready\r\n", b"a1 LOGOUT\n"),
])
def test_polite_closing_commands(agent, service, greeting, closing):
    def script(conn, sent):
        conn.sendall(greeting)
        read_all(conn, sent)

    server, log = recording_server(script)
    try:
        assert ask(agent, f"net.tcp.service[{service},127.0.0.1,{server.port}]") == "1"
    finally:
        server.stop()
    assert first_record(log) == closing


def test_telnet_option_exchange_and_prompt(agent):
    """Every option is refused but suppress-go-ahead; an escaped 255 is data
    and other commands are dropped; a prompt ends in ':' and blanks."""
    def script(conn, sent):
        conn.sendall(bytes([IAC, DO, 1, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, WONT, 5,
                            IAC, DONT, 6, IAC, 241]) + b"Welcome\r\n")
        time.sleep(0.3)  # a pause: the agent looks for a prompt here
        conn.sendall(b"\xff\xff" + b"login:  ")
        read_all(conn, sent)

    server, log = recording_server(script)
    try:
        assert ask(agent, f"net.tcp.service[telnet,127.0.0.1,{server.port}]") == "1"
    finally:
        server.stop()
    assert first_record(log) == bytes([IAC, WONT, 1, IAC, DO, 3, IAC, WILL, 3, IAC, DONT, 1,
                                   IAC, DONT, 5, IAC, WONT, 6])


def assert_telnet_down_within_timeout(agent, script):
    server, _ = recording_server(script)
    try:
        started = time.monotonic()
        assert ask(agent, f"net.tcp.service[telnet,127.0.0.1,{server.port}]") == "0"
        assert time.monotonic() - started < TIMEOUT + MARGIN
    finally:
        server.stop()


@pytest.mark.parametrize("output,closes", [
    (b"Password required\r\n", True),   # ends in a line feed
    (b"Welcome:\r\n", False),
    (b"", False),
])
def test_telnet_without_a_prompt_is_down_within_timeout(agent, output, closes):
    def script(conn, sent):
        conn.sendall(output)
        if not closes:
            time.sleep(TIMEOUT + 3)

    assert_telnet_down_within_timeout(agent, script)


def test_telnet_server_that_holds_an_option_half_sent(agent):
    """IAC DO and then nothing more: bounded by Timeout as well."""
    def script(conn, sent):
        conn.sendall(bytes([IAC, DO]))
        time.sleep(TIMEOUT + 3)

    assert_telnet_down_within_timeout(agent, script)


# ---- Web pages from peers that misbehave ----

def http_peer(body_size, chunk=1 << 20):
    def serve(conn):
        conn.recv(4096)
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        left = body_size
        block = b"y" * chunk
        while left > 0:
            conn.sendall(block[:min(left, chunk)])
            left -= chunk
    return serve


def test_web_page_past_the_16_mib_receive_limit_is_cut(tmp_path):
    """16 MiB arrive in about 1.5 s under Wine on an idle machine and took
    over 15 s on two loaded cores: this agent has the longest Timeout there
    is. The cut is checked here, not the time."""
    limit = 30
    server = netpeers.ScriptedServer(http_peer(20 << 20))
    try:
        with listening_agent(tmp_path, Timeout=limit) as (_, port):
            started = time.monotonic()
            page = passive_check("127.0.0.1", port, f"web.page.get[127.0.0.1,,{server.port}]",
                                 timeout=limit + 15)
            assert page.startswith("HTTP/1.1 200 OK\r\n") and len(page) == 65535
            assert time.monotonic() - started < limit + MARGIN
    finally:
        server.stop()


def test_web_page_from_a_peer_that_never_answers_is_empty_within_timeout(agent, bad_peers):
    port = bad_peers["silent"].port
    started = time.monotonic()
    assert ask(agent, f"web.page.get[127.0.0.1,,{port}]") == ""
    assert float(ask(agent, f"web.page.perf[127.0.0.1,,{port}]")) == 0.0
    assert time.monotonic() - started < 2 * (TIMEOUT + MARGIN)


def test_web_page_from_a_resetting_peer_is_empty(agent, bad_peers):
    assert ask(agent, f"web.page.get[127.0.0.1,,{bad_peers['reset'].port}]") == ""
