"""DNS items of a listening agent under Wine, answered by a dnsmasq of the
test with a small zone.

Wine's DnsQuery_W asks the servers of /etc/resolv.conf, so the agent runs in
a private mount namespace whose resolv.conf names only the test's dnsmasq,
on an address of 127.0.0.0/8 of its own: nothing reaches the machine's
resolver. The resolver is told to use EDNS0 ("options edns0"): Wine
mis-parses MX, NS, PTR, SRV and CNAME answers when such a record is the last
in the packet (status 9502), and the OPT record EDNS0 adds to the additional
section puts it last instead. The cases marked NEEDS_ADDITIONAL depend on
that.
"""
import functools
import random
import socket
import threading
import time

import pytest

import netpeers
from agentlib import ask as ask_agent, listening_agent, run_agent

NOTSUPPORTED = "QRN_NOTSUPPORTED"
TIMEOUT = 3
ZONE = "quorin.test"
MANY = 60  # A records of one name: more text than the 2047-character answer


def name_hex(name):
    return "".join(f"{len(p):02x}" + p.encode().hex() for p in name.split(".")) + "00"


def zone_lines(address):
    z = ZONE
    return [
        f"auth-zone={z}",
        f"auth-server=ns.{z},{address}",
        f"auth-soa=2024010101,hostmaster.{z},1200,300,86400,600",
        f"host-record=ns.{z},127.1.0.53",
        f"host-record=www.{z},127.1.2.3",
        f"host-record=two.{z},127.1.2.4",
        f"host-record=two.{z},127.1.2.5",
        f"host-record=mail.{z},127.1.2.25",
        f"host-record=ldap.{z},127.1.2.89",
        f"cname=alias.{z},www.{z}",
        f'txt-record=txt.{z},"first","second"',
        f'txt-record=one.{z},"only string"',
        f"mx-host={z},mail.{z},10",
        f"srv-host=_ldap._tcp.{z},ldap.{z},389,5,7",
        f"ptr-record=3.2.1.127.in-addr.arpa,www.{z}",
        f"dns-rr=hinfo.{z},13,03783836054c696e7578",
        f"dns-rr=null.{z},10,0102030405",
        f"dns-rr=mb.{z},7,{name_hex('mail.' + z)}",
    ] + [f"host-record=many.{z},127.2.0.{i}" for i in range(1, MANY + 1)]


def random_loopback():
    return f"127.{random.randint(60, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}"


@pytest.fixture(scope="module")
def dns_address(tmp_path_factory):
    address = random_loopback()
    server = netpeers.start_dnsmasq(tmp_path_factory.mktemp("dnsmasq"), address, zone_lines(address))
    yield address
    server.stop()


@pytest.fixture(scope="module")
def agent(tmp_path_factory, dns_address):
    tmp = tmp_path_factory.mktemp("dns-agent")
    prefix = netpeers.resolver_prefix(tmp, dns_address, "timeout:1 attempts:1 edns0")
    with listening_agent(tmp, prefix=prefix, Timeout=TIMEOUT) as (proc, port):
        yield port


ask = functools.partial(ask_agent, timeout=TIMEOUT + 10)


def row(name, kind, data):
    return f"{name:<20} {kind:<8} {data}"


Z = ZONE
RECORDS = [
    # (zone, type, expected text)
    (f"www.{Z}", "A", row(f"www.{Z}", "A", "127.1.2.3")),
    (f"www.{Z}", "a", row(f"www.{Z}", "A", "127.1.2.3")),
    (Z, "SOA", row(Z, "SOA", f"ns.{Z} hostmaster.{Z} 2024010101 1200 300 86400 600")),
    (Z, "", row(Z, "SOA", f"ns.{Z} hostmaster.{Z} 2024010101 1200 300 86400 600")),
    (f"txt.{Z}", "TXT", row(f"txt.{Z}", "TXT", '"first second"')),
    (f"one.{Z}", "TXT", row(f"one.{Z}", "TXT", '"only string"')),
    (f"hinfo.{Z}", "HINFO", row(f"hinfo.{Z}", "HINFO", '"x86" "Linux"')),
    (f"null.{Z}", "NULL", row(f"null.{Z}", "NULL", "len:5")),
    # NEEDS_ADDITIONAL
    (Z, "NS", row(Z, "NS", f"ns.{Z}")),
    (Z, "mx", row(Z, "MX", f"10 mail.{Z}")),
    (f"_ldap._tcp.{Z}", "SRV", row(f"_ldap._tcp.{Z}", "SRV", f"5 7 389 ldap.{Z}")),
    (f"alias.{Z}", "CNAME", row(f"alias.{Z}", "CNAME", f"www.{Z}")),
    ("3.2.1.127.in-addr.arpa", "PTR", row("3.2.1.127.in-addr.arpa", "PTR", f"www.{Z}")),
    (f"mb.{Z}", "MB", row(f"mb.{Z}", "MB", f"mail.{Z}")),
]


@pytest.mark.parametrize("zone,kind,expected", RECORDS, ids=[f"{k or 'default'}-{z}" for z, k, _ in RECORDS])
def test_record_text(agent, zone, kind, expected):
    for key in ("net.dns.record", "net.tcp.dns.query"):
        assert ask(agent, f"{key}[,{zone},{kind}]") == expected
    for key in ("net.dns", "net.tcp.dns"):
        assert ask(agent, f"{key}[,{zone},{kind}]") == "1"


def test_two_addresses_give_two_lines(agent):
    lines = ask(agent, f"net.dns.record[,two.{Z},A]").split("\n")
    assert sorted(lines) == [row(f"two.{Z}", "A", "127.1.2.4"), row(f"two.{Z}", "A", "127.1.2.5")]


def test_a_long_answer_is_cut_at_2047_characters_less_its_last(agent):
    text = ask(agent, f"net.dns.record[,many.{Z},A]")
    assert len(text) == 2046
    lines = text.split("\n")
    for line in lines[:-1]:
        assert line.startswith(row(f"many.{Z}", "A", "127.2.0."))
    assert row(f"many.{Z}", "A", "127.2.0.").startswith(lines[-1][:40])


def test_server_timeout_and_count_are_checked_but_not_used(agent):
    assert ask(agent, f"net.dns[127.9.9.9,www.{Z},A,5,9]") == "1"
    assert ask(agent, f"net.dns.record[nowhere,www.{Z},A,1,1]") == row(f"www.{Z}", "A", "127.1.2.3")


def test_a_name_that_does_not_exist(agent):
    assert ask(agent, f"net.dns[,nosuch.{Z},A]") == "0"
    assert ask(agent, f"net.tcp.dns[,nosuch.{Z},A]") == "0"
    assert ask(agent, f"net.dns.record[,nosuch.{Z},A]") == NOTSUPPORTED


@pytest.mark.parametrize("params", [
    f",www.{Z},AAAA",       # not a type of the table
    f",www.{Z},WKS",
    f",www.{Z},A,0",
    f",www.{Z},A,2147483648",
    f",www.{Z},A,1,x",
    f",www.{Z},A,1,0",
    f",www.{Z},A,-1",
    f",www.{Z},A,1,2,extra",
])
def test_bad_parameters_fail_both_keys(agent, params):
    assert ask(agent, f"net.dns[{params}]") == NOTSUPPORTED
    assert ask(agent, f"net.dns.record[{params}]") == NOTSUPPORTED


def test_a_resolver_that_never_answers(tmp_path):
    """The query times out within the resolver's own limit: net.dns is 0 and
    net.dns.record fails, both in time."""
    address = random_loopback()
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind((address, 53))
    stop = threading.Event()

    def swallow():
        silent.settimeout(0.2)
        while not stop.is_set():
            try:
                silent.recv(4096)
            except OSError:
                pass

    thread = threading.Thread(target=swallow)
    thread.start()
    try:
        prefix = netpeers.resolver_prefix(tmp_path, address, "timeout:1 attempts:1")
        for key, expected in ((f"net.dns[,www.{Z},A]", "[u|0]"),
                              (f"net.dns.record[,www.{Z},A]", "[m|QRN_NOTSUPPORTED]")):
            started = time.monotonic()
            out = run_agent("-t", key, prefix=prefix).out
            assert out.rstrip().endswith(expected), out
            assert time.monotonic() - started < TIMEOUT + 3
    finally:
        stop.set()
        thread.join()
        silent.close()
