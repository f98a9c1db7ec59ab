"""TLS for passive and active checks, against TLS peers we did not write:
`openssl s_client` (pre-shared keys), Python's ssl (certificates) and
stunnel4 in front of the test active server (pre-shared keys).

The keys and certificates are made with `openssl` for each run: a test CA
with certificates for the agent, for a server, for an intruder, an expired
and a revoked one, and another CA with a certificate of its own.
"""
import socket
import ssl
import subprocess
import sys
import time
from pathlib import Path

import pytest

from agentlib import ROOT, listening_agent, run_agent, start_agent, stop_agent, windows_path
from test_config import messages

sys.path.insert(0, str(ROOT / "tools"))
from active_server import ActiveServer, PskFront, cert_server_context  # noqa: E402
from qrn_get import TlsClient, passive_check  # noqa: E402

# stunnel takes its key as text: these hex digits spell printable bytes.
PSK_HEX = "71726e2d746573742d6b65792d30313233343536373839616263646566"  # "qrn-test-key-0123456789abcdef"
WRONG_HEX = "6f746865722d6b65792d303132333435363738396162636465666768"
IDENTITY = "agent one"
CA_NAME = "CN=Test CA,O=Quorin Test"
SERVER_NAME = "CN=server,O=Quorin Test"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


CA_CONF = """[ca]
default_ca = test
[test]
dir = .
database = index.txt
new_certs_dir = .
certificate = ca.crt
private_key = ca.key
serial = serial
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
unique_subject = no
policy = any
[any]
organizationName = optional
commonName = supplied
"""


class Pki:
    """The files of one run, by name: <name>.crt and <name>.key."""

    def __init__(self, folder):
        self.folder = folder
        folder.mkdir(exist_ok=True)
        (folder / "ca.cnf").write_text(CA_CONF)
        (folder / "index.txt").write_text("")
        (folder / "serial").write_text("1000\n")
        (folder / "crlnumber").write_text("1000\n")
        for ca, subject in (("ca", "/O=Quorin Test/CN=Test CA"), ("other", "/O=Other/CN=Other CA")):
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", f"{ca}.key", "-out", f"{ca}.crt", "-days", "30", "-subj", subject,
                    cwd=folder)
        self.issue("agent", "/O=Quorin Test/CN=agent")
        self.issue("server", "/O=Quorin Test/CN=server")
        self.issue("intruder", "/O=Quorin Test/CN=intruder")
        self.issue("expired", "/O=Quorin Test/CN=server", "-startdate", "20200101000000Z",
                   "-enddate", "20210101000000Z")
        self.issue("revoked", "/O=Quorin Test/CN=server")
        openssl("ca", "-batch", "-config", "ca.cnf", "-revoke", "revoked.crt", cwd=folder)
        openssl("ca", "-batch", "-config", "ca.cnf", "-gencrl", "-out", "crl.pem", cwd=folder)
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "foreign.key", "-out", "foreign.csr", "-subj", "/O=Quorin Test/CN=server",
                cwd=folder)
        openssl("x509", "-req", "-in", "foreign.csr", "-CA", "other.crt", "-CAkey", "other.key",
                "-CAcreateserial", "-days", "30", "-out", "foreign.crt", cwd=folder)
        (folder / "psk.key").write_text(PSK_HEX + "\n")

    def issue(self, name, subject, *dates):
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", subject, cwd=self.folder)
        openssl("ca", "-batch", "-config", "ca.cnf", "-in", f"{name}.csr", "-out", f"{name}.crt",
                *(dates or ("-days", "30")), cwd=self.folder)

    def path(self, name):
        return str(self.folder / name)

    def win(self, name):
        return windows_path(self.folder / name)

    def client(self, name, ca="ca"):
        return TlsClient("cert", ca=self.path(f"{ca}.crt"), cert=self.path(f"{name}.crt"),
                         key=self.path(f"{name}.key"))

    def agent_cert_settings(self, **extra):
        return {"TLSCAFile": self.win("ca.crt"), "TLSCertFile": self.win("agent.crt"),
                "TLSKeyFile": self.win("agent.key"), **extra}

    def agent_psk_settings(self):
        return {"TLSPSKIdentity": IDENTITY, "TLSPSKFile": self.win("psk.key")}


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(tmp_path_factory.mktemp("pki"))


PSK = TlsClient("psk", psk_identity=IDENTITY, psk_hex=PSK_HEX)


def log_text(proc):
    try:
        return Path(proc.log_path).read_text(errors="replace")
    except OSError:
        return ""


def wait_for_log(proc, text, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in log_text(proc):
            return True
        time.sleep(0.1)
    return False


def refused(port, tls, log_line, proc):
    """The agent closes the connection without a value and logs why."""
    assert passive_check("127.0.0.1", port, "agent.ping", tls=tls, timeout=10) is None
    assert wait_for_log(proc, log_line), log_text(proc)
    # Refusals are logged at most once a second.
    time.sleep(1.1)


def test_passive_psk_serves_the_key_and_refuses_the_rest(tmp_path, pki):
    with listening_agent(tmp_path, TLSIncoming="psk", **pki.agent_psk_settings()) as (proc, port):
        assert passive_check("127.0.0.1", port, "agent.ping", tls=PSK) == "1"
        assert passive_check("127.0.0.1", port, "agent.hostname", tls=PSK) == "blackbox"
        refused(port, TlsClient("psk", psk_identity=IDENTITY, psk_hex=WRONG_HEX),
                'TLS handshake with "127.0.0.1" failed', proc)
        refused(port, TlsClient("psk", psk_identity="someone else", psk_hex=PSK_HEX),
                "Unknown identity received", proc)
        refused(port, None, 'connection from "127.0.0.1" rejected: clear text, but "TLSIncoming" '
                'accepts only TLS', proc)
        refused(port, pki.client("server"), "TLS handshake with", proc)
        log = log_text(proc)
        assert "71726e2d" not in log and "qrn-test-key" not in log


def test_passive_certificates_check_chain_validity_revocation_and_names(tmp_path, pki):
    settings = pki.agent_cert_settings(TLSCRLFile=pki.win("crl.pem"), TLSPeerIssuer=CA_NAME,
                                       TLSPeerSubject=SERVER_NAME)
    with listening_agent(tmp_path, TLSIncoming="cert", **settings) as (proc, port):
        assert passive_check("127.0.0.1", port, "agent.ping", tls=pki.client("server")) == "1"
        refused(port, pki.client("foreign", ca="ca"), "The certificate is not correctly signed by "
                "the trusted CA", proc)
        refused(port, pki.client("expired"), "The certificate validity has expired", proc)
        refused(port, pki.client("revoked"), "The certificate has been revoked", proc)
        refused(port, pki.client("intruder"), 'certificate subject "CN=intruder,O=Quorin Test" '
                'does not match "CN=server,O=Quorin Test"', proc)
        refused(port, PSK, "TLS handshake with", proc)


def test_passive_issuer_must_match_when_set(tmp_path, pki):
    settings = pki.agent_cert_settings(TLSPeerIssuer="CN=Other CA,O=Other")
    with listening_agent(tmp_path, TLSIncoming="cert", **settings) as (proc, port):
        refused(port, pki.client("server"), 'certificate issuer "CN=Test CA,O=Quorin Test" does not '
                'match "CN=Other CA,O=Other"', proc)


def test_none_and_psk_serve_both_and_a_clear_listener_refuses_tls(tmp_path, pki):
    with listening_agent(tmp_path, TLSIncoming="none,psk", **pki.agent_psk_settings()) as (proc, port):
        assert passive_check("127.0.0.1", port, "agent.ping", tls=PSK) == "1"
        assert passive_check("127.0.0.1", port, "agent.ping") == "1"
    clear = tmp_path / "clear"
    clear.mkdir()
    with listening_agent(clear, TLSIncoming="none") as (proc, port):
        assert passive_check("127.0.0.1", port, "agent.ping") == "1"
        refused(port, PSK, 'connection from "127.0.0.1" rejected: TLS, but "TLSIncoming" accepts '
                'only clear text', proc)


def test_a_handshake_dripped_byte_by_byte_ends_at_timeout(tmp_path, pki):
    # The start of a ClientHello record, one byte every 0.4 s.
    hello = bytes.fromhex("16030100c8010000c40303") + bytes(32)
    with listening_agent(tmp_path, TLSIncoming="psk", Timeout=3, **pki.agent_psk_settings()) as (
            proc, port):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
            start = time.monotonic()
            closed_after = None
            for byte in hello:
                try:
                    conn.sendall(bytes([byte]))
                    conn.settimeout(0.4)
                    if conn.recv(1) == b"":
                        closed_after = time.monotonic() - start
                        break
                except socket.timeout:
                    continue
                except OSError:
                    closed_after = time.monotonic() - start
                    break
        assert closed_after is not None, "the agent kept the dripping connection"
        assert 2.5 <= closed_after <= 5.0, closed_after
        assert wait_for_log(proc, 'TLS handshake with "127.0.0.1" failed'), log_text(proc)


def closed_after(conn, start):
    """Seconds from start until the peer ended the connection, and what it sent."""
    received = b""
    try:
        while chunk := conn.recv(4096):
            received += chunk
    except OSError:
        pass
    return time.monotonic() - start, received


def test_a_client_silent_after_the_agents_first_flight_is_closed_at_timeout(tmp_path, pki):
    # The hello goes out whole; then the wait for the client's key exchange
    # is the one the agent's socket bounds by itself.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(pki.path("ca.crt"))
    context.load_cert_chain(pki.path("server.crt"), pki.path("server.key"))
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = context.wrap_bio(incoming, outgoing)
    with pytest.raises(ssl.SSLWantReadError):
        client.do_handshake()
    with listening_agent(tmp_path, TLSIncoming="cert", Timeout=3, **pki.agent_cert_settings()) as (
            proc, port):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
            conn.sendall(outgoing.read())
            seconds, received = closed_after(conn, time.monotonic())
        assert received.startswith(b"\x16\x03\x03"), received[:16]  # the agent's hello came
        assert 2.5 <= seconds <= 5.0, seconds
        assert wait_for_log(proc, 'TLS handshake with "127.0.0.1" failed'), log_text(proc)


def start_refused(tmp_path, pki, **settings):
    lines = [f"{k}={v}" for k, v in
             {"Server": "127.0.0.1", "Hostname": "tlstest", **settings}.items()]
    conf = tmp_path / "agent.conf"
    conf.write_text("\n".join(lines) + "\n")
    run = run_agent("-c", windows_path(conf))
    return run.status, messages(run)


def bad_file(pki, name, text):
    path = pki.folder / name
    path.write_text(text)
    return pki.win(name)


@pytest.mark.parametrize("case", ["no identity", "missing key file", "short key", "bad cert",
                                  "key of another cert", "unused CA"])
def test_start_refused_with_one_line_naming_parameter_and_file(tmp_path, pki, case):
    missing = windows_path(tmp_path / "nothing.key")
    settings, line = {
        "no identity": ({"TLSIncoming": "psk", "TLSPSKFile": pki.win("psk.key")},
                        '"TLSPSKIdentity" configuration parameter is not defined, but '
                        '"TLSIncoming" or "TLSOutgoing" names psk'),
        "missing key file": ({"TLSOutgoing": "psk", "TLSPSKIdentity": "a", "TLSPSKFile": missing,
                              "ServerActive": "127.0.0.1"},
                             f'cannot open "TLSPSKFile" file "{missing}": No such file or directory'),
        "short key": ({"TLSIncoming": "psk", "TLSPSKIdentity": "a",
                       "TLSPSKFile": bad_file(pki, "short.key", "0123abcd\n")},
                      f'invalid "TLSPSKFile" file "{pki.win("short.key")}": the key must be 32 to '
                      '512 hexadecimal digits'),
        "bad cert": (pki.agent_cert_settings(TLSIncoming="cert",
                                             TLSCertFile=bad_file(pki, "bad.crt", "not a cert\n")),
                     f'invalid "TLSCertFile" file "{pki.win("bad.crt")}": '),
        "key of another cert": (pki.agent_cert_settings(TLSIncoming="cert",
                                                        TLSKeyFile=pki.win("server.key")),
                                f'invalid "TLSKeyFile" file "{pki.win("server.key")}": the key does '
                                f'not belong to the certificate of "TLSCertFile" '
                                f'"{pki.win("agent.crt")}"'),
        "unused CA": ({"TLSIncoming": "psk", "TLSCAFile": pki.win("ca.crt"),
                       **pki.agent_psk_settings()},
                      '"TLSCAFile" configuration parameter is set, but neither "TLSIncoming" nor '
                      '"TLSOutgoing" names cert'),
    }[case]
    status, lines = start_refused(tmp_path, pki, **settings)
    assert status == 1
    assert len(lines) == 1 and lines[0].startswith("ERROR: " + line), lines


def test_test_mode_neither_reads_nor_shows_the_key(tmp_path, pki):
    conf = tmp_path / "agent.conf"
    conf.write_text(f"Hostname=h\nTLSIncoming=psk\nTLSPSKIdentity={IDENTITY}\n"
                    f"TLSPSKFile={pki.win('psk.key')}\n")
    run = run_agent("-c", windows_path(conf), "-t", "agent.ping")
    assert run.status == 0
    assert "[s|1]" in run.out or "[u|1]" in run.out, run.out
    assert PSK_HEX not in run.out + run.err


# ---- Active checks ----

def active_agent(tmp_path, port, **settings):
    conf = tmp_path / "active.conf"
    values = {"ServerActive": f"127.0.0.1:{port}", "Hostname": "tlsactive", "StartAgents": 0,
              "RefreshActiveChecks": 60, "BufferSend": 1, "DebugLevel": 3,
              "LogFile": windows_path(tmp_path / "active.log"), **settings}
    conf.write_text("".join(f"{k}={v}\n" for k, v in values.items()))
    proc = start_agent("-c", windows_path(conf))
    proc.log_path = tmp_path / "active.log"
    return proc


CHECKS = [{"key": "agent.ping", "delay": 1}]


def test_active_checks_and_uploads_over_psk_through_stunnel(tmp_path, pki):
    with ActiveServer(checks=CHECKS) as server, PskFront(IDENTITY, PSK_HEX, server.port) as front:
        proc = active_agent(tmp_path, front.port, TLSOutgoing="psk", **pki.agent_psk_settings())
        try:
            assert server.wait_for(lambda s: len(s.values_of("agent.ping")) >= 2, 30), log_text(proc)
            assert server.requests_of("active checks")
        finally:
            stop_agent(proc)


def test_active_checks_over_certificates_and_no_value_lost_after_failed_handshakes(tmp_path, pki):
    context = cert_server_context(pki.path("ca.crt"), pki.path("server.crt"), pki.path("server.key"))
    with ActiveServer(checks=CHECKS, tls_context=context) as server:
        settings = pki.agent_cert_settings(TLSOutgoing="cert", TLSPeerSubject=SERVER_NAME,
                                           TLSPeerIssuer=CA_NAME)
        proc = active_agent(tmp_path, server.port, **settings)
        try:
            assert server.wait_for(lambda s: len(s.values_of("agent.ping")) >= 2, 30), log_text(proc)
            # A server whose certificate the agent refuses: uploads fail as
            # to an unreachable server, and the values wait in the buffer.
            server.tls_context = cert_server_context(pki.path("ca.crt"), pki.path("foreign.crt"),
                                                     pki.path("foreign.key"))
            failures = server.handshake_failures
            assert server.wait_for(lambda s: s.handshake_failures >= failures + 3, 30)
            assert wait_for_log(proc, "TLS handshake with [127.0.0.1] failed"), log_text(proc)
            with server.lock:
                before = [v["clock"] for v in server.values_of("agent.ping")]
            time.sleep(2)
            server.tls_context = context
            assert server.wait_for(lambda s: len(s.values_of("agent.ping")) >= len(before) + 4, 30)
            clocks = [v["clock"] for v in server.values_of("agent.ping")]
            # Every second of the outage has its value once the server is back.
            gap = max(b - a for a, b in zip(clocks, clocks[1:]))
            assert gap <= 2, clocks
        finally:
            stop_agent(proc)
