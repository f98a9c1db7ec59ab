#!/usr/bin/env python3
"""A small active-check server for watching and testing the agent.

It hands the item list from a JSON file (or from the test that drives it) to
every agent that asks with "active checks", accepts "agent data" uploads and
prints or stores each value. It can be told to refuse connections, drop them
after the request, answer garbage, stall, or answer "failed", so that outages
and bad replies can be tried out.

Command line:
    python3 tools/active_server.py --listen 127.0.0.1:10051 --checks checks.json

The checks file holds either a list of items, e.g.
    [{"key": "agent.ping", "delay": 5}, {"key": "agent.version", "delay": 30}]
(missing "key_orig", "lastlogsize" and "mtime" are filled in), or a whole
reply object with "response", which is sent as it is. The file is read again
for every request, so edits take effect at the agent's next list refresh.

As a library (the black-box tests use it):
    server = ActiveServer(checks=[...]); server.start()
    ... server.values, server.requests, server.wait_for(...) ...
    server.stop()

Over TLS: --tls cert with --ca, --cert and --key serves TLS with Python's
ssl, asking the agent for a certificate of that CA. --tls psk with
--psk-identity and --psk-file puts stunnel4 in front of the server (Python's
ssl has no pre-shared keys); stunnel takes a key as text, so the key file's
hex digits must spell printable bytes.

Only the standard library is used (and stunnel4 for PSK).
"""
import argparse
import json
import os
import queue
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from qrn_get import MAGIC as HEADER_MAGIC, encode_frame as frame  # noqa: E402

MODES = ("ok", "drop", "garbage", "stall", "drip", "fail")
# A server that queues an upload answers before it has looked at the values,
# so its reply cannot count them.
QUEUED_REPLY = json.dumps({"response": "success", "info": "queued"}).encode("utf-8")


def _recv_exact(conn, size):
    # Into one block, handed back as it is: adding chunk to chunk, or
    # copying the block at the end, costs a large upload time the agent
    # would wait for.
    data = bytearray(size)
    got = 0
    with memoryview(data) as view:
        while got < size:
            n = conn.recv_into(view[got:])
            if n == 0:
                break
            got += n
    del data[got:]
    return data


def read_message(conn):
    """Reads one framed message (or unframed text up to the peer's close).

    Returns (data, framed).
    """
    head = _recv_exact(conn, 5)
    if head == HEADER_MAGIC:
        length = struct.unpack("<Q", _recv_exact(conn, 8))[0]
        return _recv_exact(conn, length), True
    rest = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + rest, False


def complete_check(item):
    """A list entry with the members the agent requires filled in."""
    entry = dict(item)
    entry.setdefault("key_orig", entry.get("key", ""))
    entry.setdefault("delay", 30)
    entry.setdefault("lastlogsize", 0)
    entry.setdefault("mtime", 0)
    return entry


class ActiveServer:
    """Serves one port on loopback in background threads.

    list_mode and data_mode choose how "active checks" and "agent data"
    requests are answered: "ok", "drop" (close without a reply), "garbage"
    (a reply that is not JSON), "stall" (say nothing for stall_seconds, then
    close), "drip" (the right reply's frame header, then its data one byte
    every drip_seconds until the agent closes; drip_waits keeps how long
    each agent held on) or, for data only, "fail" (a JSON reply whose
    response is "failed"). refuse(True) closes the listening socket, so
    connections are refused until refuse(False).

    With prompt_data set, an "agent data" upload in "ok" mode is answered as
    soon as its frame is in (info "queued"), and parsed and stored
    afterwards, in arrival order, as a server that queues what it receives:
    a benchmark then does not count this server's parsing as the agent's
    time.
    """

    def __init__(self, checks=None, checks_file=None, host="127.0.0.1", port=0,
                 list_reply=None, on_value=None, stall_seconds=30.0, drip_seconds=2.0,
                 tls_context=None):
        self.checks = list(checks or [])
        self.tls_context = tls_context  # an ssl.SSLContext: serve TLS with it
        self.handshake_failures = 0
        self.checks_file = Path(checks_file) if checks_file else None
        self.list_reply = list_reply      # raw text sent instead of the list
        self.list_mode = "ok"
        self.data_mode = "ok"
        self.stall_seconds = stall_seconds
        self.drip_seconds = drip_seconds
        self.drip_waits = []  # seconds from each dripped reply's start to the agent's close
        self.on_value = on_value
        self.host = host
        self.port = port
        self.prompt_data = False
        # every request: {"text", "framed", "json", "time", "received"}, the
        # last the time.monotonic() at which its whole frame was in
        self.requests = []
        self.values = []     # every value accepted, in arrival order
        self.uploads = []    # every accepted "agent data" document
        self.lock = threading.Condition()
        self._listener = None
        self._refusing = False
        self._stopping = threading.Event()
        self._thread = None
        self._backlog = queue.Queue()  # uploads answered, not yet stored
        self._storer = None

    # --- control ---

    def start(self):
        self._open()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        self._storer = threading.Thread(target=self._store_backlog, daemon=True)
        self._storer.start()
        return self

    def stop(self):
        self._stopping.set()
        self._backlog.put(None)
        if self._storer:
            self._storer.join(5)
        if self._thread:
            self._thread.join(5)
        if not (self._thread and self._thread.is_alive()):
            self._close()

    def refuse(self, on):
        """Closes (True) or reopens (False) the listening socket; returns once
        the change is in place."""
        self._refusing = bool(on)
        while (self._listener is None) != self._refusing and self._thread.is_alive():
            time.sleep(0.01)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait_for(self, predicate, timeout):
        """Waits until predicate(self) is true; returns its last result."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                result = predicate(self)
                left = deadline - time.monotonic()
                if result or left <= 0:
                    return result
                self.lock.wait(min(left, 0.2))

    def values_of(self, key):
        with self.lock:
            return [v for v in self.values if v.get("key") == key]

    def requests_of(self, kind):
        with self.lock:
            return [r for r in self.requests if r["json"] and r["json"].get("request") == kind]

    # --- serving ---

    def _open(self):
        if self._listener is not None:
            return
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.host, self.port))
        sock.listen(16)
        sock.settimeout(0.1)
        self.port = sock.getsockname()[1]
        self._listener = sock

    def _close(self):
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def _serve(self):
        # Only this thread opens and closes the listening socket, so an
        # accept never races a close.
        while not self._stopping.is_set():
            if self._refusing:
                self._close()
                time.sleep(0.02)
                continue
            if self._listener is None:
                self._open()
            try:
                conn, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        try:
            conn.settimeout(10)
            if self.tls_context is not None:
                try:
                    conn = self.tls_context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    with self.lock:
                        self.handshake_failures += 1
                        self.lock.notify_all()
                    return
            data, framed = read_message(conn)
            received = time.monotonic()
            if self._answers_at_once(data, framed):
                # Queued before the reply, so uploads are stored in the order
                # the agent sent them.
                self._backlog.put((data, framed, received))
                conn.sendall(frame(QUEUED_REPLY))
                return
            document = self._record(data, framed, received)
            kind = document.get("request") if isinstance(document, dict) else None
            if kind == "active checks":
                self._answer_list(conn)
            elif kind == "agent data":
                self._answer_data(conn, document)
        except OSError:
            pass
        finally:
            conn.close()

    def _record(self, data, framed, received):
        """Keeps the request; returns its JSON document, or None."""
        text = data.decode("utf-8", "replace")
        try:
            document = json.loads(text)
        except ValueError:
            document = None
        with self.lock:
            self.requests.append({"text": text, "framed": framed, "json": document,
                                  "time": time.time(), "received": received})
            self.lock.notify_all()
        return document

    def _answers_at_once(self, data, framed):
        return (self.prompt_data and self.data_mode == "ok" and framed and
                b'"request":"agent data"' in data[:64])

    def _store_backlog(self):
        while True:
            item = self._backlog.get()
            if item is None:
                return
            document = self._record(*item)
            if isinstance(document, dict):
                self._store_values(document)

    def _stall(self):
        self._stopping.wait(self.stall_seconds)

    def _drip(self, conn, payload):
        # The header in one piece, as a receive reads it; then the data.
        started = time.monotonic()
        conn.sendall(HEADER_MAGIC + struct.pack("<Q", len(payload)))
        conn.settimeout(self.drip_seconds)
        for byte in payload:
            if self._stopping.is_set():
                break
            try:
                conn.sendall(bytes([byte]))
                if conn.recv(1) == b"":
                    break  # the agent closed
            except socket.timeout:
                continue
            except OSError:
                break
        with self.lock:
            self.drip_waits.append(time.monotonic() - started)
            self.lock.notify_all()

    def _list_text(self):
        if self.list_reply is not None:
            return self.list_reply
        checks = self.checks
        if self.checks_file:
            loaded = json.loads(self.checks_file.read_text())
            if isinstance(loaded, dict):
                return json.dumps(loaded)
            checks = loaded
        return json.dumps({"response": "success", "data": [complete_check(c) for c in checks]})

    def _answer_list(self, conn):
        mode = self.list_mode
        if mode == "drop":
            return
        if mode == "stall":
            self._stall()
            return
        reply = "this is not JSON {" if mode == "garbage" else self._list_text()
        if mode == "drip":
            self._drip(conn, reply.encode("utf-8"))
            return
        conn.sendall(frame(reply.encode("utf-8")))

    def _answer_data(self, conn, document):
        mode = self.data_mode
        if mode == "drop":
            return
        if mode == "stall":
            self._stall()
            return
        if mode == "garbage":
            conn.sendall(frame(b"garbage, not JSON"))
            return
        if mode == "ok":
            self._store_values(document)
        reply = self._data_reply("failed" if mode == "fail" else "success",
                                 len(document.get("data") or []))
        if mode == "drip":
            self._drip(conn, reply)
            return
        conn.sendall(frame(reply))

    def _store_values(self, document):
        with self.lock:
            self.uploads.append(document)
            for value in document.get("data") or []:
                self.values.append(value)
                if self.on_value:
                    self.on_value(value)
            self.lock.notify_all()

    @staticmethod
    def _data_reply(response, count):
        info = f"processed: {count}; failed: 0; total: {count}"
        return json.dumps({"response": response, "info": info}).encode("utf-8")


def cert_server_context(ca, cert, key):
    """A TLS 1.2+ server context that wants a client certificate of `ca`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.load_verify_locations(ca)
    context.verify_mode = ssl.CERT_REQUIRED
    return context


class PskFront:
    """stunnel4 accepting TLS-PSK on `port` and passing the clear text on to
    backend_port. The key is given as hex digits, as the agent reads it."""

    def __init__(self, identity, psk_hex, backend_port, port=0, host="127.0.0.1"):
        self.identity = identity
        self.secret = bytes.fromhex(psk_hex).decode("ascii")
        self.backend_port = backend_port
        self.host = host
        self.port = port or _free_port(host)
        self.proc = None
        self.folder = None

    def start(self):
        self.folder = tempfile.TemporaryDirectory(prefix="qrn_stunnel_")
        folder = Path(self.folder.name)
        secrets = folder / "psk.txt"
        secrets.write_text(f"{self.identity}:{self.secret}\n")
        os.chmod(secrets, 0o600)
        conf = folder / "stunnel.conf"
        conf.write_text(f"""foreground = yes
pid =
debug = 5
[agent]
accept = {self.host}:{self.port}
connect = 127.0.0.1:{self.backend_port}
ciphers = PSK
PSKsecrets = {secrets}
""")
        self.log = folder / "stunnel.log"
        self.proc = subprocess.Popen(["stunnel4", str(conf)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection((self.host, self.port), timeout=0.2).close()
                return self
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError("stunnel4 did not start: " + self.log.read_text())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.folder:
            self.folder.cleanup()
            self.folder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def print_value(value, out=sys.stdout):
    """One line per value: time stamp, host, key, value, then the log fields."""
    extra = " ".join(f"{k}={value[k]}" for k in
                     ("lastlogsize", "mtime", "timestamp", "source", "severity", "eventid")
                     if k in value)
    stamp = f"{value.get('clock', 0)}.{int(value.get('ns', 0)):09d}"
    line = f"{stamp} {value.get('host')} {value.get('key')} = {value.get('value')!r}"
    print(line + (" " + extra if extra else ""), file=out, flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", default="127.0.0.1:10051", metavar="HOST:PORT")
    parser.add_argument("--checks", required=True, help="JSON file with the item list")
    parser.add_argument("--list-mode", choices=("ok", "drop", "garbage", "stall", "drip"),
                        default="ok")
    parser.add_argument("--data-mode", choices=MODES, default="ok")
    parser.add_argument("--stall-seconds", type=float, default=30.0)
    parser.add_argument("--values", help="also append every value as a JSON line to this file")
    parser.add_argument("--quiet", action="store_true", help="do not print values")
    parser.add_argument("--tls", choices=("psk", "cert"), help="serve over TLS")
    parser.add_argument("--psk-identity", default="", help="identity of the pre-shared key")
    parser.add_argument("--psk-file", help="file holding the pre-shared key as hex digits")
    parser.add_argument("--ca", help="PEM file of the CA the agent's certificate must chain to")
    parser.add_argument("--cert", help="PEM file of the server's certificate")
    parser.add_argument("--key", help="PEM file of the server's private key")
    args = parser.parse_args(argv)

    host, _, port = args.listen.rpartition(":")
    store = open(args.values, "a", encoding="utf-8") if args.values else None

    def on_value(value):
        if not args.quiet:
            print_value(value)
        if store:
            store.write(json.dumps(value) + "\n")
            store.flush()

    host = host or "127.0.0.1"
    context = cert_server_context(args.ca, args.cert, args.key) if args.tls == "cert" else None
    # With PSK the server itself listens on a port of its own behind stunnel.
    server = ActiveServer(checks_file=args.checks, host=host,
                          port=0 if args.tls == "psk" else int(port), on_value=on_value,
                          stall_seconds=args.stall_seconds, tls_context=context)
    server.list_mode = args.list_mode
    server.data_mode = args.data_mode
    server.start()
    front = None
    if args.tls == "psk":
        psk_hex = Path(args.psk_file).read_text().strip()
        front = PskFront(args.psk_identity, psk_hex, server.port, int(port), host).start()
    print(f"serving active checks on {host}:{port}" + (f" over TLS ({args.tls})" if args.tls else ""),
          file=sys.stderr, flush=True)
    try:
        seen = 0
        while True:
            time.sleep(0.5)
            with server.lock:
                new = server.requests[seen:]
                seen = len(server.requests)
            for r in new:
                kind = r["json"].get("request") if isinstance(r["json"], dict) else None
                if kind != "agent data":
                    print(f"request: {r['text']!r}", file=sys.stderr, flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        if front:
            front.stop()
        server.stop()
        if store:
            store.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
