"""Passive checks against the real agent under Wine over loopback: framed and
unframed requests, line ends, long and empty requests, bad input, refused
peers, IPv6, and many clients at once. Replies are compared byte for byte.
"""
import random
import socket
import struct
import threading
import time

import pytest

from agentlib import encode_frame, exchange, listening_agent, passive_check

NOTSUPPORTED = b"QRN_NOTSUPPORTED"
TIMEOUT = 2  # the agent's Timeout in this file, seconds


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("passive")
    with listening_agent(tmp, Timeout=TIMEOUT, Hostname="passive-host") as (proc, port):
        yield proc, port


def ask(port, payload, close_write=False, host="127.0.0.1", timeout=15):
    return exchange(host, port, payload, timeout=timeout, close_write=close_write)


def framed(data):
    return encode_frame(data)


def long_ping(size):
    """agent.ping padded with line ends to `size` bytes: long enough for the
    heap buffer, and still a ping once the line ends are stripped."""
    return b"agent.ping" + b"\r\n" * ((size - 10) // 2)


REQUESTS = [
    # (name, bytes sent, close our side after sending, reply data)
    ("framed ping", framed(b"agent.ping"), False, b"1"),
    ("unframed ping CRLF", b"agent.ping\r\n", False, b"1"),
    ("unframed ping LF", b"agent.ping\n", False, b"1"),
    ("unframed ping, peer closes", b"agent.ping", True, b"1"),
    ("framed ping with CRLF", framed(b"agent.ping\r\n"), False, b"1"),
    ("framed version", framed(b"agent.version"), False, b"2.2.9rc1"),
    ("framed hostname", framed(b"agent.hostname"), False, b"passive-host"),
    ("unknown key", framed(b"no.such.key"), False, NOTSUPPORTED),
    ("short unframed text", b"abc", False, NOTSUPPORTED),
    ("empty frame", framed(b""), False, NOTSUPPORTED),
    ("parameters on a key without them", framed(b"agent.ping[x]"), False, NOTSUPPORTED),
    ("3000-byte framed request", framed(long_ping(3000)), False, b"1"),
    ("3000-byte unframed request", long_ping(3000), True, b"1"),
    ("2047-byte framed request", framed(long_ping(2047)), False, b"1"),
    ("3000-byte unknown key", framed(b"k" * 3000), False, NOTSUPPORTED),
    ("unframed <req> envelope", b"<req>agent.ping</req>", True, NOTSUPPORTED),
    # A frame cut short by a half-close is what the peer sent.
    ("frame cut short, half-closed", b"QRND\x01" + struct.pack("<Q", 20) + b"agent.ping", True,
     b"1"),
    ("frame cut short to an unknown key", b"QRND\x01" + struct.pack("<Q", 10) + b"agent.pi", True,
     NOTSUPPORTED),
    ("long frame cut short", b"QRND\x01" + struct.pack("<Q", 5000) + long_ping(3000), True, b"1"),
]


@pytest.mark.parametrize("payload,close_write,expected",
                         [r[1:] for r in REQUESTS], ids=[r[0] for r in REQUESTS])
def test_request_gets_exact_framed_reply(agent, payload, close_write, expected):
    _, port = agent
    assert ask(port, payload, close_write) == framed(expected)


def test_client_library_framed_and_unframed(agent):
    _, port = agent
    assert passive_check("127.0.0.1", port, "agent.ping") == "1"
    assert passive_check("127.0.0.1", port, "agent.ping", framed=False) == "1"


BAD_INPUT = [
    ("header over 128 MiB", b"QRND\x01" + struct.pack("<Q", 134217729)),
    ("header cut short", b"QRND\x01\x05\x00\x00"),
    ("magic only", b"QRND\x01"),
]


@pytest.mark.parametrize("payload", [b[1] for b in BAD_INPUT], ids=[b[0] for b in BAD_INPUT])
def test_bad_frame_is_dropped_without_reply(agent, payload):
    _, port = agent
    assert ask(port, payload, close_write=True) == b""
    assert ask(port, framed(b"agent.ping")) == framed(b"1")


def send_in_pieces(port, pieces, pause):
    """Sends each piece after a pause; returns what the agent sent until it
    closed and the seconds that took from the last piece."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT * 6) as conn:
        for piece in pieces:
            time.sleep(pause)
            conn.sendall(piece)
        sent = time.monotonic()
        chunks = []
        while chunk := conn.recv(4096):
            chunks.append(chunk)
        return b"".join(chunks), time.monotonic() - sent


def test_header_split_inside_the_length_field_is_answered(agent):
    _, port = agent
    ping = framed(b"agent.ping")
    pieces = [ping[:7], ping[7:10], ping[10:12], ping[12:]]
    assert send_in_pieces(port, pieces, TIMEOUT / 10)[0] == framed(b"1")


def test_cut_length_field_holds_the_listener_no_longer_than_timeout(agent):
    """3 of the 8 length bytes, then silence: the agent waits for the rest
    within Timeout, then closes without a reply."""
    _, port = agent
    reply, waited = send_in_pieces(port, [b"QRND\x01\x05\x00\x00"], 0)
    assert reply == b""
    assert TIMEOUT - 0.5 < waited < TIMEOUT + 3


def test_oversized_header_is_logged(agent):
    proc, port = agent
    ask(port, b"QRND\x01" + struct.pack("<Q", 134217729), close_write=True)
    deadline = time.monotonic() + 10
    expected = ("Message size 134217729 from 127.0.0.1 exceeds the maximum size "
                "134217728 bytes. Message ignored.")
    while expected not in proc.log_path.read_text(errors="replace"):
        assert time.monotonic() < deadline, "warning not logged"
        time.sleep(0.1)


def test_garbage_is_answered_not_supported(agent):
    _, port = agent
    rng = random.Random(5)
    for size in (7, 100, 2500):
        garbage = bytes(rng.randrange(1, 256) for _ in range(size)).replace(b"\n", b"x")
        assert not garbage.startswith(b"QRND")
        assert ask(port, garbage, close_write=True) == framed(NOTSUPPORTED)


def test_silent_peers_are_dropped_and_others_still_served(agent):
    """Three silent peers hold all three listeners; each is dropped after
    Timeout, and a ping sent meanwhile is answered."""
    _, port = agent
    silent = [socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT * 6)
              for _ in range(3)]
    try:
        assert ask(port, framed(b"agent.ping"), timeout=TIMEOUT * 6) == framed(b"1")
        for conn in silent:
            assert conn.recv(100) == b""  # closed by the agent, nothing sent
    finally:
        for conn in silent:
            conn.close()


def test_trickling_peer_is_dropped_after_timeout(agent):
    """Every byte of the request comes well inside Timeout, the whole request
    not: the agent drops the peer without a reply instead of waiting for it,
    and a ping sent meanwhile is answered."""
    _, port = agent
    conn = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT * 6)
    try:
        conn.sendall(b"QRND\x01" + struct.pack("<Q", 10))
        for i, byte in enumerate(b"agent.ping"):  # 10 bytes over 2.5 x Timeout
            time.sleep(TIMEOUT / 4)
            if i == 1:
                assert ask(port, framed(b"agent.ping")) == framed(b"1")
            try:
                conn.sendall(bytes([byte]))
            except OSError:
                break  # dropped already
        try:
            reply = conn.recv(100)
        except ConnectionResetError:
            reply = b""
    finally:
        conn.close()
    assert reply == b""


def test_peer_resetting_mid_request(agent):
    _, port = agent
    for payload in (b"QRND\x01" + struct.pack("<Q", 5000) + b"x" * 1000, b"QRND\x01\x10", b"agent"):
        conn = socket.create_connection(("127.0.0.1", port), timeout=10)
        conn.sendall(payload)
        # Linger 0: close with a reset instead of a orderly end.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
    assert ask(port, framed(b"agent.ping")) == framed(b"1")


def test_sixty_clients_at_once_all_answered(agent):
    _, port = agent
    results = [None] * 60
    start = threading.Barrier(60)

    def client(i):
        start.wait()
        payload = framed(b"agent.ping") if i % 2 else b"agent.ping\r\n"
        try:
            results[i] = ask(port, payload, timeout=30)
        except OSError as error:
            results[i] = error

    threads = [threading.Thread(target=client, args=(i,)) for i in range(60)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [framed(b"1")] * 60


def test_refused_peer_gets_no_byte(tmp_path):
    with listening_agent(tmp_path, Server="127.0.0.2", StartAgents=1,
                         DebugLevel=4) as (proc, port):
        assert ask(port, framed(b"agent.ping")) == b""
        assert ask(port, b"agent.ping\r\n") == b""
        log = proc.log_path.read_text(errors="replace")
        assert ('Listener error: connection from "127.0.0.1" rejected, allowed hosts: '
                '"127.0.0.2"') in log
        assert "Requested [" not in log


def test_ipv6_and_ipv4_mapped_peers(tmp_path):
    if not socket.has_ipv6:
        pytest.skip("no IPv6")
    with listening_agent(tmp_path, ListenIP="::", Server="::1,127.0.0.1") as (proc, port):
        assert ask(port, framed(b"agent.ping"), host="::1") == framed(b"1")
        # Windows sockets are IPv6-only by default; only where Wine's is
        # dual-stack does an IPv4 peer arrive as ::ffff:127.0.0.1.
        try:
            reply = ask(port, framed(b"agent.ping"), host="127.0.0.1")
        except ConnectionRefusedError:
            pytest.skip("the IPv6 socket takes no IPv4 peers here")
        assert reply == framed(b"1")
