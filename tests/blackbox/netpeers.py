"""Real network servers from Debian packages, started on loopback ports for
the tests and stopped by their process ids.

Every server runs in a private mount namespace whose /etc/resolv.conf names
a loopback address where nothing answers, so no server ever asks the
machine's resolver; files a server insists on reading from /etc are
bind-mounted there from the test's own folder. Each server gets its own
process group, which stop() ends as a whole (workers and spawned children
included).
"""
import os
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

from agentlib import free_port, private_mounts_prefix, wait_for_port

# Nothing listens here: a stray lookup fails at once and stays on the host.
DEAD_RESOLVER = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"


def ipv6_loopback():
    """True when ::1 can be bound here."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def private_namespace_command(folder, command, binds=(), resolv_text=DEAD_RESOLVER):
    """command run in a private mount namespace, with /etc/resolv.conf and
    the given (source, target) files bind-mounted first."""
    resolv = Path(folder) / "resolv.conf"
    resolv.write_text(resolv_text)
    return [*private_mounts_prefix([(resolv, "/etc/resolv.conf"), *binds]), *map(str, command)]


def resolver_prefix(folder, nameserver, options="timeout:1 attempts:1"):
    """A command prefix (for agentlib's `prefix`) that runs a command in a
    private mount namespace whose resolver is `nameserver` only."""
    text = f"nameserver {nameserver}\noptions {options}\n"
    return private_namespace_command(folder, [], resolv_text=text)


class Peer:
    """One running server: its ports and its process."""

    def __init__(self, name, folder, command, ports, binds=(), v6=False, ready=None,
                 resolv_text=DEAD_RESOLVER):
        self.name = name
        self.folder = Path(folder)
        self.port = ports[0]
        self.ports = ports
        self.v6 = v6
        self.log = open(self.folder / f"{name}.out", "wb")
        self.proc = subprocess.Popen(
            private_namespace_command(self.folder, command, binds, resolv_text),
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        waiting = ready or (lambda: all(wait_for_port(p, 20, self.proc) for p in ports))
        if not waiting():
            self.stop()
            raise RuntimeError(f"{name} did not start: {self.output()}")

    def output(self):
        # The server writes to the file itself; after stop() it is closed here.
        if not self.log.closed:
            self.log.flush()
        return (self.folder / f"{self.name}.out").read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(5)
                    break
                except subprocess.TimeoutExpired:
                    continue
        # Children that outlived the leader (a spawned telnetd) share its group.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.log.close()


def _folder(base, name):
    folder = Path(base) / name
    folder.mkdir(parents=True, exist_ok=True)
    os.chmod(folder, 0o755)
    return folder


# ---- SSH ----

def start_dropbear(base):
    folder = _folder(base, "dropbear")
    key = folder / "host_key"
    subprocess.run(["dropbearkey", "-t", "ed25519", "-f", str(key)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = free_port()
    v6 = ipv6_loopback()
    listen = ["-p", f"127.0.0.1:{port}"] + (["-p", f"[::1]:{port}"] if v6 else [])
    return Peer("dropbear", folder, ["dropbear", "-F", "-E", "-s", "-r", key, *listen], [port], v6=v6)


def start_openssh(base):
    folder = _folder(base, "openssh")
    key = folder / "host_key"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
    port = free_port()
    v6 = ipv6_loopback()
    conf = folder / "sshd_config"
    conf.write_text(
        f"Port {port}\nListenAddress 127.0.0.1\n" + ("ListenAddress ::1\n" if v6 else "") +
        f"HostKey {key}\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        f"PidFile {folder}/sshd.pid\nUseDNS no\nLogLevel ERROR\n")
    Path("/run/sshd").mkdir(exist_ok=True)
    return Peer("openssh", folder, ["/usr/sbin/sshd", "-D", "-e", "-f", conf], [port], v6=v6)


# ---- Mail ----

def start_opensmtpd(base):
    folder = _folder(base, "opensmtpd")
    port = free_port()
    v6 = ipv6_loopback()
    conf = folder / "smtpd.conf"
    conf.write_text(
        f"listen on 127.0.0.1 port {port}\n" + (f"listen on ::1 port {port}\n" if v6 else "") +
        'action "local" mbox\nmatch from local for local action "local"\n')
    os.chmod(conf, 0o644)
    # The control socket (/run/smtpd.sock) and the queue have built-in paths
    # that a second instance on the machine refuses to share: each instance
    # gets folders of its own in their place.
    run, spool = folder / "run", folder / "spool"
    for sub in (run, spool):
        sub.mkdir(exist_ok=True)
    os.chmod(spool, 0o711)
    return Peer("opensmtpd", folder, ["/usr/sbin/smtpd", "-d", "-f", conf], [port], v6=v6,
                binds=[(run, "/run"), (spool, "/var/spool/smtpd")])


def start_dovecot(base):
    """POP3 and IMAP from one instance: ports[0] is POP3, ports[1] IMAP."""
    folder = _folder(base, "dovecot")
    pop, imap = free_port(), free_port()
    while imap == pop:
        imap = free_port()
    v6 = ipv6_loopback()
    for sub in ("run", "state"):
        (folder / sub).mkdir(exist_ok=True)
    conf = folder / "dovecot.conf"
    conf.write_text(f"""protocols = pop3 imap
listen = 127.0.0.1{", ::1" if v6 else ""}
base_dir = {folder}/run
state_dir = {folder}/state
log_path = {folder}/dovecot.log
ssl = no
mail_location = mbox:{folder}/mail:INBOX={folder}/mail/inbox
passdb {{
  driver = static
  args = password=unused
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={folder}/home
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {pop}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
""")
    return Peer("dovecot", folder, ["/usr/sbin/dovecot", "-F", "-c", conf], [pop, imap], v6=v6)


# ---- FTP ----

def start_vsftpd(base):
    """IPv4 only: one vsftpd listens on one address family."""
    folder = _folder(base, "vsftpd")
    (folder / "empty").mkdir(exist_ok=True)
    port = free_port()
    conf = folder / "vsftpd.conf"
    conf.write_text(f"""listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={port}
background=NO
seccomp_sandbox=NO
local_enable=NO
anonymous_enable=YES
anon_root={folder}/empty
no_anon_password=YES
secure_chroot_dir={folder}/empty
xferlog_enable=NO
""")
    os.chmod(conf, 0o600)
    return Peer("vsftpd", folder, ["/usr/sbin/vsftpd", conf], [port])


# ---- xinetd: NNTP (leafnode) and telnet ----

def start_xinetd(base):
    """leafnode and telnetd under one xinetd; ports[0] NNTP, ports[1] telnet.
    Both services listen on 127.0.0.1 and, where it exists, on ::1."""
    folder = _folder(base, "xinetd")
    nntp, telnet = free_port(), free_port()
    while telnet == nntp:
        telnet = free_port()
    v6 = ipv6_loopback()
    # leafnode reads only its built-in configuration path and wants a
    # fully qualified name it believes unique.
    leafnode_conf = folder / "leafnode.config"
    leafnode_conf.write_text("server = news.quorin-agent-tests.org\nexpire = 20\n"
                             "hostname = nntp.quorin-agent-tests.org\n")
    services = []
    for name, port, server, args in (
            ("nntp", nntp, "/usr/sbin/leafnode", ""),
            ("telnet", telnet, "/usr/sbin/telnetd", "")):
        for address, flags in (("127.0.0.1", "IPv4"), ("::1", "IPv6")):
            if address == "::1" and not v6:
                continue
            services.append(f"""service qrn-{name}-{flags}
{{
  type = UNLISTED
  id = qrn-{name}-{flags}
  port = {port}
  bind = {address}
  flags = {flags}
  socket_type = stream
  protocol = tcp
  wait = no
  user = root
  server = {server}
{f"  server_args = {args}" if args else ""}
  log_on_success =
  log_on_failure =
}}
""")
    conf = folder / "xinetd.conf"
    conf.write_text("defaults\n{\n  instances = 50\n}\n" + "".join(services))
    return Peer("xinetd", folder,
                ["/usr/sbin/xinetd", "-dontfork", "-f", conf, "-pidfile", folder / "xinetd.pid"],
                [nntp, telnet], binds=[(leafnode_conf, "/etc/news/leafnode/config")], v6=v6)


# ---- HTTP ----

def start_nginx(base, root):
    """Serves `root`; keeps connections open unless asked to close."""
    folder = _folder(base, "nginx")
    port = free_port()
    v6 = ipv6_loopback()
    for sub in ("logs", "tmp"):
        (folder / sub).mkdir(exist_ok=True)
    conf = folder / "nginx.conf"
    # The worker reads the test folders, which only root may enter.
    conf.write_text(f"""user root;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {folder}/tmp;
  proxy_temp_path {folder}/tmp;
  fastcgi_temp_path {folder}/tmp;
  uwsgi_temp_path {folder}/tmp;
  scgi_temp_path {folder}/tmp;
  server {{
    listen 127.0.0.1:{port};
    {f"listen [::1]:{port};" if v6 else ""}
    server_name localhost;
    root {root};
    location / {{ }}
  }}
}}
""")
    return Peer("nginx", folder, ["/usr/sbin/nginx", "-p", folder, "-c", conf, "-g", "daemon off;"],
                [port], v6=v6)


def start_busybox_httpd(base, root):
    """Closes the connection after every response. IPv4."""
    folder = _folder(base, "busybox")
    port = free_port()
    return Peer("busybox", folder, ["busybox", "httpd", "-f", "-p", f"127.0.0.1:{port}", "-h", root],
                [port])


# ---- LDAP ----

def start_slapd(base):
    folder = _folder(base, "slapd")
    (folder / "db").mkdir(exist_ok=True)
    port = free_port()
    v6 = ipv6_loopback()
    conf = folder / "slapd.conf"
    conf.write_text(f"""include /etc/ldap/schema/core.schema
pidfile {folder}/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
suffix "dc=quorin,dc=test"
rootdn "cn=admin,dc=quorin,dc=test"
directory {folder}/db
""")
    urls = f"ldap://127.0.0.1:{port}/" + (f" ldap://[::1]:{port}/" if v6 else "")
    return Peer("slapd", folder, ["/usr/sbin/slapd", "-d", "0", "-h", urls, "-f", conf], [port], v6=v6)


# ---- DNS ----

def start_dnsmasq(base, address, zone_lines):
    """dnsmasq answering on address:53 only, from the given configuration
    lines (records of a test zone); no upstream, no hosts file."""
    folder = _folder(base, "dnsmasq")
    conf = folder / "dnsmasq.conf"
    conf.write_text("no-resolv\nno-hosts\nno-poll\nbind-interfaces\nexcept-interface=*\n"
                    f"listen-address={address}\nport=53\nuser=root\n"
                    f"pid-file={folder}/dnsmasq.pid\nlog-facility={folder}/dnsmasq.log\n"
                    + "".join(line + "\n" for line in zone_lines))

    peer = Peer.__new__(Peer)
    peer.name, peer.folder, peer.ports, peer.port, peer.v6 = "dnsmasq", folder, [53], 53, False
    peer.log = open(folder / "dnsmasq.out", "wb")
    peer.proc = subprocess.Popen(
        private_namespace_command(folder, ["/usr/sbin/dnsmasq", "-k", "-C", conf]),
        stdin=subprocess.DEVNULL, stdout=peer.log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if peer.proc.poll() is not None:
            break
        if _dns_answers(address):
            return peer
        time.sleep(0.05)
    peer.stop()
    raise RuntimeError(f"dnsmasq did not start: {peer.output()}")


def _dns_answers(address):
    """A SOA query for the root gets any reply (dnsmasq answers REFUSED)."""
    query = bytes.fromhex("abcd01000001000000000000") + b"\x00" + bytes.fromhex("00060001")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        try:
            s.sendto(query, (address, 53))
            return s.recv(512)[:2] == b"\xab\xcd"
        except OSError:
            return False


# ---- Scripted peers of our own ----

class ScriptedServer:
    """A TCP server on loopback that runs `serve(conn)` for every connection
    in its own thread; for the peers no Debian server plays (NTP over TCP)
    and for the misbehaving ones."""

    def __init__(self, serve, family=socket.AF_INET, address="127.0.0.1"):
        self.serve = serve
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._run, args=(conn,), daemon=True).start()

    def _run(self, conn):
        try:
            with conn:
                self.serve(conn)
        except OSError:
            pass

    def stop(self):
        self.running = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    close = stop
