#!/usr/bin/env python3
"""qrn_get: asks a Quorin agent for one item value (a passive check).

    tools/qrn_get.py [-s HOST] [-p PORT] [-u] [-t SECONDS] [TLS options] KEY

The key goes framed ("QRND" 0x01 <64-bit little-endian length> <key>) unless
-u is given, then as a plain line. The agent always answers framed. A JSON
value (the discovery items) is printed indented, a list (services) one entry
a line; -r prints the value exactly as it came. Exit status 0 with a value, 1 when the agent closed the
connection without one (for example a peer not listed in its Server), 2 on a
connection error.

Over TLS (an agent with TLSIncoming): --tls psk with --psk-identity and
--psk-file (a file of hex digits, as the agent's TLSPSKFile) drives
`openssl s_client`, since Python's ssl has no pre-shared keys; --tls cert
with --ca, --cert and --key uses Python's ssl.

The functions here are the tests' passive-check client as well.
"""
import argparse
import json
import socket
import ssl
import struct
import subprocess
import sys
from dataclasses import dataclass

MAGIC = b"QRND\x01"
HEADER_SIZE = 13


def encode_frame(data: bytes) -> bytes:
    """The message framed: magic, version and little-endian length first."""
    return MAGIC + struct.pack("<Q", len(data)) + data


def decode_frame(reply: bytes) -> bytes:
    """The data of one framed reply; ValueError when it is not one."""
    if len(reply) < HEADER_SIZE or not reply.startswith(MAGIC):
        raise ValueError(f"not a framed reply: {reply[:32]!r}")
    (length,) = struct.unpack("<Q", reply[5:HEADER_SIZE])
    data = reply[HEADER_SIZE:]
    if len(data) != length:
        raise ValueError(f"reply announces {length} bytes, carries {len(data)}")
    return data


def exchange(host, port, payload: bytes, timeout=10.0, close_write=False) -> bytes:
    """Sends the bytes as they are and returns everything the peer sends
    until it closes. close_write also ends our side after sending."""
    with socket.create_connection((host, port), timeout=timeout) as conn:
        if payload:
            conn.sendall(payload)
        if close_write:
            conn.shutdown(socket.SHUT_WR)
        return read_to_close(conn)


def read_to_close(conn) -> bytes:
    """Everything the peer sends until it closes."""
    chunks = []
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


@dataclass
class TlsClient:
    """How to reach an agent over TLS: mode "psk" (identity and the hex
    digits of the key) or "cert" (CA, certificate and key files, PEM)."""
    mode: str
    psk_identity: str = ""
    psk_hex: str = ""
    ca: str = ""
    cert: str = ""
    key: str = ""


def tls_exchange(host, port, payload: bytes, tls: TlsClient, timeout=10.0) -> bytes:
    """exchange() over TLS. A refused handshake returns b"" as a closed
    connection does."""
    if tls.mode == "psk":
        command = ["openssl", "s_client", "-connect", f"{host}:{port}", "-quiet",
                   "-psk_identity", tls.psk_identity, "-psk", tls.psk_hex]
        # s_client ends at our end of input before the reply arrives; it is
        # kept open until the agent closes.
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            proc.stdin.write(payload)
            proc.stdin.flush()
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        return out
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(tls.ca)
    context.load_cert_chain(tls.cert, tls.key)
    with socket.create_connection((host, port), timeout=timeout) as raw:
        try:
            with context.wrap_socket(raw) as conn:
                conn.sendall(payload)
                return read_to_close(conn)
        except (ssl.SSLError, ConnectionResetError, BrokenPipeError):
            return b""


def passive_check(host, port, key, framed=True, timeout=10.0, tls=None):
    """The agent's answer to one key as text, or None when it closed the
    connection without answering (over TLS: or refused the handshake)."""
    data = key.encode("utf-8")
    payload = encode_frame(data) if framed else data + b"\n"
    if tls is not None:
        reply = tls_exchange(host, port, payload, tls, timeout)
    else:
        reply = exchange(host, port, payload, timeout)
    if not reply:
        return None
    return decode_frame(reply).decode("utf-8", "replace")


def readable(value: str) -> str:
    """A JSON document indented by two spaces; any other value without the
    line end that closes a list."""
    if value.startswith(("{", "[")):
        try:
            return json.dumps(json.loads(value), indent=2, ensure_ascii=False)
        except ValueError:
            pass
    return value[:-1] if value.endswith("\n") else value


def main(argv=None):
    parser = argparse.ArgumentParser(description="Ask a Quorin agent for one item value.")
    parser.add_argument("-s", "--host", default="127.0.0.1", help="agent address (127.0.0.1)")
    parser.add_argument("-p", "--port", type=int, default=10050, help="agent port (10050)")
    parser.add_argument("-u", "--unframed", action="store_true",
                        help="send the key as a plain line instead of a frame")
    parser.add_argument("-t", "--timeout", type=float, default=30.0,
                        help="seconds to wait for the answer (30)")
    parser.add_argument("-r", "--raw", action="store_true",
                        help="print the value exactly as the agent sent it")
    parser.add_argument("--tls", choices=("psk", "cert"), help="connect over TLS")
    parser.add_argument("--psk-identity", default="", help="identity of the pre-shared key")
    parser.add_argument("--psk-file", help="file holding the pre-shared key as hex digits")
    parser.add_argument("--ca", default="", help="PEM file of the agent's certificate authority")
    parser.add_argument("--cert", default="", help="PEM file of our certificate")
    parser.add_argument("--key", dest="key_file", default="", help="PEM file of our private key")
    parser.add_argument("key", help="item key, for example agent.ping")
    args = parser.parse_args(argv)
    tls = None
    if args.tls:
        psk_hex = open(args.psk_file).read().strip() if args.psk_file else ""
        tls = TlsClient(args.tls, args.psk_identity, psk_hex, args.ca, args.cert, args.key_file)
    try:
        value = passive_check(args.host, args.port, args.key, not args.unframed, args.timeout, tls)
    except (OSError, ValueError) as error:
        print(f"qrn_get: {args.host}:{args.port}: {error}", file=sys.stderr)
        return 2
    if value is None:
        print(f"qrn_get: {args.host}:{args.port} closed the connection without an answer",
              file=sys.stderr)
        return 1
    print(value if args.raw else readable(value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
