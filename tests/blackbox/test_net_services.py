"""TCP port and service checks of a listening agent under Wine against real
Debian servers on loopback (IPv4, and IPv6 where the server listens there),
against ports where nothing listens, and against an NTP-over-TCP responder
of our own (no Debian NTP server answers over TCP).
"""
import functools
import concurrent.futures
import socket
import struct
import time

import pytest

import netpeers
from agentlib import ask as ask_agent, free_port, listening_agent

NOTSUPPORTED = "QRN_NOTSUPPORTED"
TIMEOUT = 3
NTP_EPOCH = 2208988800
SERVER_TIME = 1700000123


@pytest.fixture(scope="module")
def peers(tmp_path_factory):
    base = tmp_path_factory.mktemp("peers")
    www = tmp_path_factory.mktemp("www")
    www.chmod(0o755)
    (www / "index.html").write_text("<html>OK</html>\n")
    (www / "index.html").chmod(0o644)
    starters = {
        "dropbear": lambda: netpeers.start_dropbear(base),
        "openssh": lambda: netpeers.start_openssh(base),
        "opensmtpd": lambda: netpeers.start_opensmtpd(base),
        "dovecot": lambda: netpeers.start_dovecot(base),
        "vsftpd": lambda: netpeers.start_vsftpd(base),
        "xinetd": lambda: netpeers.start_xinetd(base),
        "nginx": lambda: netpeers.start_nginx(base, www),
        "slapd": lambda: netpeers.start_slapd(base),
    }
    started, errors = {}, []
    with concurrent.futures.ThreadPoolExecutor(len(starters)) as pool:
        futures = {name: pool.submit(start) for name, start in starters.items()}
    for name, future in futures.items():
        try:
            started[name] = future.result()
        except Exception as error:  # the others still need stopping
            errors.append(error)
    try:
        if errors:
            raise errors[0]
        started["ntp"] = netpeers.ScriptedServer(ntp_responder(SERVER_TIME))
        if netpeers.ipv6_loopback():
            started["ntp6"] = netpeers.ScriptedServer(ntp_responder(SERVER_TIME + 1),
                                                      socket.AF_INET6, "::1")
        yield started
    finally:
        for peer in started.values():
            peer.stop()


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("net-agent")
    with listening_agent(tmp, Timeout=TIMEOUT, StartAgents=6) as (proc, port):
        yield port


ask = functools.partial(ask_agent, timeout=TIMEOUT + 10)


def ntp_timestamp(seconds):
    whole = int(seconds)
    return struct.pack(">II", whole, int((seconds - whole) * 2 ** 32))


def ntp_responder(unix_time, receive_stamp=True):
    """Answers the 48-byte request with a server packet whose receive time
    stamp is unix_time (or all zeros)."""
    def serve(conn):
        request = b""
        while len(request) < 48:
            chunk = conn.recv(48 - len(request))
            if not chunk:
                return
            request += chunk
        stamp = ntp_timestamp(unix_time + NTP_EPOCH) if receive_stamp else bytes(8)
        reply = bytes([0x1c, 2, 8, 0xe9]) + bytes(12) + ntp_timestamp(unix_time + NTP_EPOCH - 10)
        reply += request[40:48] + stamp + stamp
        conn.sendall(reply)
        conn.recv(1)
    return serve


# (service, peer, index of the peer's port)
SERVICES = [
    ("ssh", "dropbear", 0),
    ("ssh", "openssh", 0),
    ("smtp", "opensmtpd", 0),
    ("ftp", "vsftpd", 0),
    ("pop", "dovecot", 0),
    ("imap", "dovecot", 1),
    ("nntp", "xinetd", 0),
    ("telnet", "xinetd", 1),
    ("http", "nginx", 0),
    ("tcp", "slapd", 0),
]


def addresses(peer):
    return ["127.0.0.1"] + (["::1"] if peer.v6 else [])


@pytest.mark.parametrize("service,name,index", SERVICES, ids=[f"{s}-{n}" for s, n, _ in SERVICES])
def test_service_is_up_on_every_address_it_listens_on(agent, peers, service, name, index):
    peer = peers[name]
    port = peer.ports[index]
    for host in addresses(peer):
        assert ask(agent, f"net.tcp.service[{service},{host},{port}]") == "1", (host, peer.output())
        elapsed = float(ask(agent, f"net.tcp.service.perf[{service},{host},{port}]"))
        assert 0.0001 <= elapsed < TIMEOUT, host
        assert ask(agent, f"net.tcp.port[{host},{port}]") == "1"


@pytest.mark.parametrize("service", ["ssh", "smtp", "ftp", "pop", "imap", "nntp", "telnet", "http",
                                     "tcp", "ntp"])
def test_service_on_a_port_nobody_listens_on_is_down(agent, service):
    port = free_port()
    for host in ["127.0.0.1"] + (["::1"] if netpeers.ipv6_loopback() else []):
        assert ask(agent, f"net.tcp.service[{service},{host},{port}]") == "0"
        assert float(ask(agent, f"net.tcp.service.perf[{service},{host},{port}]")) == 0.0
        assert ask(agent, f"net.tcp.port[{host},{port}]") == "0"


@pytest.mark.parametrize("service,name,index", [
    ("smtp", "dovecot", 0),     # "+OK" is not "220"
    ("pop", "opensmtpd", 0),
    ("imap", "dovecot", 0),     # a POP3 greeting is not "* OK"
    ("nntp", "opensmtpd", 0),
    ("ssh", "opensmtpd", 0),
    ("telnet", "opensmtpd", 0),  # no prompt, never closes: ends with Timeout
    ("telnet", "dovecot", 1),
])
def test_a_server_of_another_kind_is_down(agent, peers, service, name, index):
    port = peers[name].ports[index]
    started = time.monotonic()
    assert ask(agent, f"net.tcp.service[{service},127.0.0.1,{port}]") == "0"
    assert time.monotonic() - started < TIMEOUT + 2


def test_ftp_check_accepts_any_220_greeting(agent, peers):
    """An SMTP server greets with 220 as well."""
    assert ask(agent, f"net.tcp.service[ftp,127.0.0.1,{peers['opensmtpd'].port}]") == "1"


def test_ntp_gives_the_servers_time(agent, peers):
    assert ask(agent, f"net.tcp.service[ntp,127.0.0.1,{peers['ntp'].port}]") == str(SERVER_TIME)
    assert ask(agent, f"net.tcp.service[service.ntp,127.0.0.1,{peers['ntp'].port}]") == str(SERVER_TIME)
    assert float(ask(agent, f"net.tcp.service.perf[ntp,127.0.0.1,{peers['ntp'].port}]")) > 0
    if "ntp6" in peers:
        assert ask(agent, f"net.tcp.service[ntp,::1,{peers['ntp6'].port}]") == str(SERVER_TIME + 1)


def test_ntp_reply_without_receive_time_is_down(agent):
    server = netpeers.ScriptedServer(ntp_responder(SERVER_TIME, receive_stamp=False))
    try:
        assert ask(agent, f"net.tcp.service[ntp,127.0.0.1,{server.port}]") == "0"
    finally:
        server.close()


def test_ntp_request_packet(agent):
    """Mode 1 (0x19), stratum 15, poll 8 and a transmit time of now."""
    seen = []

    def serve(conn):
        data = b""
        while len(data) < 48:
            chunk = conn.recv(48)
            if not chunk:
                break
            data += chunk
        seen.append((data, time.time()))

    server = netpeers.ScriptedServer(serve)
    try:
        assert ask(agent, f"net.tcp.service[ntp,127.0.0.1,{server.port}]") == "0"
    finally:
        server.close()
    data, when = seen[0]
    assert len(data) == 48 and data[:4] == bytes([0x19, 15, 8, 0]) and data[4:40] == bytes(36)
    seconds, fraction = struct.unpack(">II", data[40:48])
    assert abs(seconds + fraction / 2 ** 32 - NTP_EPOCH - when) < 2


@pytest.mark.parametrize("key", [
    "net.tcp.service[SSH,127.0.0.1,22]",
    "net.tcp.service[ldap,127.0.0.1,389]",   # not a service of the table
    "net.tcp.service[]",
    "net.tcp.service[tcp]",
    "net.tcp.service[tcp,127.0.0.1]",
    "net.tcp.service[ssh,127.0.0.1,65536]",
    "net.tcp.service[ssh,127.0.0.1,22x]",
    "net.tcp.service[ssh,127.0.0.1,22,x]",
    "net.tcp.service.perf[tcp]",
    "net.tcp.port[]",
    "net.tcp.port[127.0.0.1]",
    "net.tcp.port[127.0.0.1,-1]",
    "net.tcp.port[127.0.0.1,80,x]",
])
def test_bad_parameters_are_not_supported(agent, key):
    assert ask(agent, key) == NOTSUPPORTED


def test_default_host_is_ipv4_loopback(agent, peers):
    port = peers["opensmtpd"].port
    assert ask(agent, f"net.tcp.port[,{port}]") == "1"
    assert ask(agent, f"net.tcp.service[smtp,,{port}]") == "1"


def test_source_ip_is_the_connections_source(tmp_path):
    """With SourceIP every check leaves from that address."""
    peers_seen = []

    def serve(conn):
        peers_seen.append(conn.getpeername()[0])
        conn.sendall(b"220 hello\r\n")
        conn.recv(100)

    server = netpeers.ScriptedServer(serve)
    try:
        with listening_agent(tmp_path, Timeout=TIMEOUT, SourceIP="127.0.0.2") as (_, port):
            assert ask(port, f"net.tcp.service[smtp,127.0.0.1,{server.port}]") == "1"
            assert ask(port, f"net.tcp.port[127.0.0.1,{server.port}]") == "1"
    finally:
        server.close()
    assert peers_seen == ["127.0.0.2", "127.0.0.2"]
