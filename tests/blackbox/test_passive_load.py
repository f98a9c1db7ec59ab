"""Passive checks under load against the real agent under Wine: connections
that end before the agent can serve them (reset at once, half-closed cut
frames) and peers that are refused cost a listener nothing, and every valid
request in bursts of 60 is answered.

The agents here log at debug level, where every failed accept or refusal
shows as a "Listener error:" line, into one file that is never rotated.
"""
import random
import socket
import struct
import threading
import time

from agentlib import encode_frame, exchange, listening_agent

PING = encode_frame(b"agent.ping")
ONE = encode_frame(b"1")
NOTSUPPORTED = encode_frame(b"QRN_NOTSUPPORTED")
PAUSE_LINE = "Listener error:"
GONE_LINE = "Connection closed by its peer before the check:"
BURST = 60


def cut_frame(announced, sent):
    """A frame header announcing more than the data that follows it."""
    return b"QRND\x01" + struct.pack("<Q", announced) + sent


def reset_at_once(port, source="127.0.0.1"):
    """Connects and resets the connection before sending anything."""
    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        conn.bind((source, 0))
        conn.connect(("127.0.0.1", port))
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    finally:
        conn.close()


def reset_mid_request(port):
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        conn.sendall(cut_frame(20, b"agent"))
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    finally:
        conn.close()


def read_to_close(conn):
    chunks = []
    while True:
        try:
            chunk = conn.recv(4096)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def debug_agent(tmp_path, **params):
    return listening_agent(tmp_path, DebugLevel=4, LogFileSize=0, **params)


def log_lines(proc, marker):
    return [line for line in proc.log_path.read_text(errors="replace").splitlines()
            if marker in line]


def test_peers_gone_before_the_check_cost_no_pause(tmp_path):
    """Ten connections reset at once, half of them from a host outside
    Server, queue up while the only listener serves another peer: each is
    dropped without a pause (ten pauses would hold the next ping ten
    seconds)."""
    with debug_agent(tmp_path, StartAgents=1) as (proc, port):
        busy = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            for i in range(10):
                reset_at_once(port, "127.0.0.3" if i % 2 else "127.0.0.1")
            busy.sendall(PING)
            assert read_to_close(busy) == ONE
        finally:
            busy.close()
        start = time.monotonic()
        assert exchange("127.0.0.1", port, PING, timeout=30) == ONE
        waited = time.monotonic() - start
        assert log_lines(proc, PAUSE_LINE) == []
        assert len(log_lines(proc, GONE_LINE)) == 10
        assert waited < 5, f"the ping waited {waited:.1f} s"


def test_refused_peer_costs_its_listener_no_pause(tmp_path):
    """A live peer outside Server is refused and closed, and its listener
    takes the next connection at once: a pause per refusal would let any
    host stall the listeners."""
    with debug_agent(tmp_path, StartAgents=1) as (proc, port):
        stranger = socket.create_connection(("127.0.0.1", port), timeout=30,
                                            source_address=("127.0.0.3", 0))
        try:
            stranger.sendall(PING)
            assert read_to_close(stranger) == b""
        finally:
            stranger.close()
        refused_at = time.monotonic()
        assert exchange("127.0.0.1", port, PING, timeout=30) == ONE
        assert time.monotonic() - refused_at < 0.8
        assert [line for line in log_lines(proc, PAUSE_LINE)
                if 'connection from "127.0.0.3" rejected' in line]


def run_clients(port, seconds, kinds, seed):
    """BURST clients start together and each opens connection after
    connection for `seconds`, of kinds drawn at random; returns (kind, reply)
    of every connection that expects a reply."""
    deadline = time.monotonic() + seconds
    start = threading.Barrier(BURST)
    answers = [[] for _ in range(BURST)]

    def client(i):
        rng = random.Random(seed * 1000 + i)
        try:
            start.wait(30)
        except threading.BrokenBarrierError:
            pass
        while time.monotonic() < deadline:
            kind = rng.choice(kinds)
            try:
                reply = KINDS[kind](port)
            except OSError as error:
                reply = error
            if kind in EXPECTED:
                answers[i].append((kind, reply))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(BURST)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return [answer for client_answers in answers for answer in client_answers]


def ask(port, payload, close_write=False):
    return exchange("127.0.0.1", port, payload, timeout=30, close_write=close_write)


KINDS = {
    "ping": lambda port: ask(port, PING),
    "unframed ping": lambda port: ask(port, b"agent.ping\r\n"),
    # A frame cut short and half-closed is what the peer sent.
    "cut ping": lambda port: ask(port, cut_frame(20, b"agent.ping"), close_write=True),
    "cut key": lambda port: ask(port, cut_frame(10, b"agent.pi"), close_write=True),
    "reset at once": reset_at_once,
    "reset mid-request": reset_mid_request,
}
EXPECTED = {"ping": ONE, "unframed ping": ONE, "cut ping": ONE, "cut key": NOTSUPPORTED}


def test_bursts_with_half_closed_cut_frames_lose_no_accept(tmp_path):
    """Half-closed cut frames between pings from 60 clients at once. Under
    Wine a thread whose accept was woken for a connection that another
    thread took fails with "would block"; with many listeners that happens
    every few hundred connections. A lost race must cost nothing: no failed
    accept, no pause, every request answered."""
    with debug_agent(tmp_path, StartAgents=100) as (proc, port):
        answers = run_clients(port, 10, ["ping", "cut ping", "ping", "cut key"], seed=3)
        assert log_lines(proc, PAUSE_LINE) == []
        assert [reply for _, reply in answers] == [EXPECTED[kind] for kind, _ in answers]


def test_stress_mixed_bursts_answer_every_valid_request(tmp_path):
    """Half a minute of 60 clients at once: valid pings mixed with half-closed
    cut frames and resets. No listener pauses, every valid request gets its
    exact answer."""
    with debug_agent(tmp_path) as (proc, port):
        answers = run_clients(port, 30, list(KINDS) + ["ping", "ping"], seed=13)
        wrong = [(kind, reply) for kind, reply in answers if reply != EXPECTED[kind]]
        assert len(answers) > 1000
        assert wrong == []
        assert log_lines(proc, PAUSE_LINE) == []
