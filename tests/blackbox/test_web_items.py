"""Web page items of a listening agent under Wine against nginx (which keeps
connections alive unless told to close) and busybox httpd (which closes),
over IPv4 and IPv6, and against a peer that records the request text.
"""
import functools
import time

import pytest

import netpeers
from agentlib import ask as ask_agent, free_port, listening_agent

NOTSUPPORTED = "QRN_NOTSUPPORTED"
TIMEOUT = 3
PAGE = "<html>\r\n<title>Quorin OK</title>\r\nline two: value=42\r\n</html>\r\n\r\n"


@pytest.fixture(scope="module")
def www(tmp_path_factory):
    root = tmp_path_factory.mktemp("www")
    root.chmod(0o755)
    (root / "index.html").write_bytes(PAGE.encode())
    (root / "big.html").write_bytes(b"z" * 100000)
    for path in root.iterdir():
        path.chmod(0o644)
    return root


@pytest.fixture(scope="module")
def servers(tmp_path_factory, www):
    base = tmp_path_factory.mktemp("web-peers")
    nginx = netpeers.start_nginx(base, www)
    try:
        busybox = netpeers.start_busybox_httpd(base, www)
    except Exception:
        nginx.stop()
        raise
    yield {"nginx": nginx, "busybox": busybox}
    nginx.stop()
    busybox.stop()


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("web-agent")
    with listening_agent(tmp, Timeout=TIMEOUT) as (proc, port):
        yield port


ask = functools.partial(ask_agent, timeout=TIMEOUT + 10)


def hosts(peer):
    return ["127.0.0.1"] + (["::1"] if peer.v6 else [])


@pytest.mark.parametrize("name", ["nginx", "busybox"])
def test_get_returns_the_whole_response_without_trailing_line_ends(agent, servers, name):
    peer = servers[name]
    for host in hosts(peer):
        for path in ("index.html", "/index.html"):
            page = ask(agent, f"web.page.get[{host},{path},{peer.port}]")
            assert page.startswith("HTTP/1.1 200 OK\r\n"), (host, path, page[:200])
            assert page.endswith(PAGE.rstrip("\r\n")), (host, path)
            assert float(ask(agent, f"web.page.perf[{host},{path},{peer.port}]")) > 0


def test_get_of_a_missing_page_is_the_servers_answer(agent, servers):
    page = ask(agent, f"web.page.get[127.0.0.1,no/such/page,{servers['nginx'].port}]")
    assert page.startswith("HTTP/1.1 404 Not Found\r\n")


def test_get_cuts_a_long_response_to_65535_characters(agent, servers):
    page = ask(agent, f"web.page.get[127.0.0.1,big.html,{servers['nginx'].port}]")
    assert len(page) == 65535 and page.startswith("HTTP/1.1 200 OK\r\n") and page.endswith("zzz")


def test_refused_connection_gives_empty_page_and_zero_time(agent):
    port = free_port()
    assert ask(agent, f"web.page.get[127.0.0.1,,{port}]") == ""
    assert float(ask(agent, f"web.page.perf[127.0.0.1,,{port}]")) == 0.0


def request_recorder():
    seen = []

    def serve(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        seen.append(data)
        conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")

    return seen, serve


@pytest.mark.parametrize("host,path,request_line,host_header", [
    ("127.0.0.1", "", b"GET / HTTP/1.1", b"127.0.0.1"),
    ("127.0.0.1", "a/b?c=d", b"GET /a/b?c=d HTTP/1.1", b"127.0.0.1"),
    ("127.0.0.1", "/lead", b"GET //lead HTTP/1.1", b"127.0.0.1"),
    ("localhost", "x", b"GET /x HTTP/1.1", b"localhost"),
    ("::1", "v6", b"GET /v6 HTTP/1.1", b"[::1]"),
])
def test_request_text(agent, host, path, request_line, host_header):
    if host == "::1" and not netpeers.ipv6_loopback():
        pytest.skip("no IPv6 loopback")
    seen, serve = request_recorder()
    family, address = (netpeers.socket.AF_INET6, "::1") if host == "::1" else \
        (netpeers.socket.AF_INET, "127.0.0.1")
    server = netpeers.ScriptedServer(serve, family, address)
    try:
        assert ask(agent, f"web.page.get[{host},{path},{server.port}]") == "HTTP/1.1 204 No Content"
    finally:
        server.stop()
    assert seen == [request_line + b"\r\nHost: " + host_header + b"\r\nConnection: close\r\n\r\n"]


@pytest.mark.parametrize("key", [
    "web.page.get[]",
    "web.page.get[,index.html]",
    "web.page.get[127.0.0.1,,65536]",
    "web.page.get[127.0.0.1,,8x]",
    "web.page.get[127.0.0.1,,80,x]",
    "web.page.perf[]",
    "web.page.perf[127.0.0.1,,-1]",
    "web.page.perf[127.0.0.1,,80,x]",
])
def test_bad_parameters_are_not_supported(agent, key):
    assert ask(agent, key) == NOTSUPPORTED


@pytest.mark.parametrize("params,expected", [
    ("OK", "OK"),                             # the status line's OK
    ("Quorin (OK)", "Quorin OK"),
    ("Quorin (OK),,\\1", "OK"),
    ("value=([0-9]+),10,\\1", "42"),
    ("value=([0-9]+),,line \\1!", "line 42!"),
    ("^</html>$", "</html>"),                 # the CR before the LF is not part of the line
    ("nothing here", ""),
    ("(unbalanced", ""),
])
def test_regexp_on_a_page(agent, servers, params, expected):
    for name in ("nginx", "busybox"):
        port = servers[name].port
        assert ask(agent, f"web.page.regexp[127.0.0.1,index.html,{port},{params}]") == expected, name


def test_regexp_of_an_unreachable_page_is_empty(agent):
    assert ask(agent, f"web.page.regexp[127.0.0.1,,{free_port()},OK]") == ""


@pytest.mark.parametrize("key", [
    "web.page.regexp[127.0.0.1,,80]",
    "web.page.regexp[,,80,OK]",
    "web.page.regexp[127.0.0.1,,80,OK,abc]",
    "web.page.regexp[127.0.0.1,,80,OK,2147483647]",
    "web.page.regexp[127.0.0.1,,80,OK,,,x]",
])
def test_regexp_bad_parameters(agent, key):
    assert ask(agent, key) == NOTSUPPORTED


def test_regexp_sees_only_the_first_mebibyte(agent):
    """web.page.regexp keeps 1048575 characters of the response."""
    head = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"

    def serve(conn):
        conn.recv(4096)
        body = b"a" * (1048575 - len(head) - 12) + b"\nearly mark\n" + b"b" * 4096 + b"\nlate mark\n"
        conn.sendall(head + body)

    server = netpeers.ScriptedServer(serve)
    try:
        assert ask(agent, f"web.page.regexp[127.0.0.1,,{server.port},early mark]") == "early mark"
        assert ask(agent, f"web.page.regexp[127.0.0.1,,{server.port},late mark]") == ""
    finally:
        server.stop()
