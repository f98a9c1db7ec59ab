"""Runs the real quorin_agentd.exe under the checkout's Wine prefix.

Wine's service processes inherit the stderr of a launch and outlive it, so
stderr always goes through a temporary file, never a pipe we wait on.
"""
import atexit
import filecmp
import os
import re
import shlex
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(os.environ.get("QRN_ROOT", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("QRN_BUILD_DIR", ROOT / "build" / "windows"))
AGENT_EXE = Path(os.environ.get("QRN_AGENT_EXE", BUILD / "bin" / "quorin_agentd.exe"))


def wine_prefix():
    """The prefix of this test process: a test's own (QRN_WINEPREFIX) or the
    black-box tests' one, which holds the default stand-ins."""
    return Path(os.environ.get("QRN_WINEPREFIX", BLACKBOX_PREFIX))


def _overrides_text(overrides):
    return ";".join(f"{name}={value}" for name, value in overrides.items())


def wine_env():
    """The environment of every Wine command of this checkout."""
    env = dict(os.environ)
    env["WINEPREFIX"] = str(wine_prefix())
    env["WINEARCH"] = "win32"
    env["WINEDEBUG"] = "-all"
    # Native first for the stand-ins: Wine would otherwise prefer its builtin
    # to the file in the system folder. Where a prefix has no stand-in, the
    # file there is Wine's own placeholder, which loads the builtin.
    overrides = {"mscoree": "", "mshtml": "", "winedbg.exe": "d"}
    overrides.update({name: "n,b" for name in STANDIN_NAMES})
    # A test may add its own, e.g. "wevtapi=d" to run without a system DLL.
    for entry in filter(None, os.environ.get("QRN_DLLOVERRIDES", "").split(";")):
        names, _, value = entry.partition("=")
        overrides.update({name: value for name in names.split(",")})
    env["WINEDLLOVERRIDES"] = _overrides_text(overrides)
    env.pop("DISPLAY", None)
    return env


_ready = False


def _prefix_ready(prefix, steps="qrn_wine_ready"):
    subprocess.run(["bash", "-c", f'. "{ROOT}/scripts/wine-env.sh" && {steps}'], check=True,
                   stdin=subprocess.DEVNULL, env={**os.environ, "QRN_WINEPREFIX": str(prefix)})


def ensure_wine():
    """Creates the prefix once, with the default stand-ins in its system
    folder, and keeps its wineserver warm."""
    global _ready
    if not _ready:
        _prefix_ready(wine_prefix())
        install_standins(wine_prefix())
        # The black-box prefix runs no service of ours: console starts need
        # not wait for the service dispatcher (see wine-env.sh).
        if "QRN_WINEPREFIX" not in os.environ:
            _prefix_ready(wine_prefix(), "qrn_wine_console_fast")
        _ready = True


# ---- Stand-in DLLs ----
#
# Wine lacks some Windows interfaces (PDH, the event channel API); our own
# stand-ins of those DLLs are built into build/windows/standins/<name>/. The
# agent loads every DLL that is not one of Windows' KnownDLLs from the system
# folder only, so a stand-in goes into the system folder of a Wine prefix of
# the tests' own: never into the checkout's shared prefix (the unit tests'),
# never beside the program.

STANDINS = BUILD / "standins"
# Every stand-in there is (wine_env names them all native-first).
STANDIN_NAMES = ("pdh", "wevtapi")
# What every prefix gets unless it asks otherwise: Wine's own pdh.dll aborts
# the process in PdhParseCounterPathW, which every counter path check calls.
DEFAULT_STANDINS = ("pdh",)
BLACKBOX_PREFIX = BUILD / "wineprefix-blackbox"


def standin_dll(name):
    return STANDINS / name / f"{name}.dll"


def system_folder(prefix):
    return Path(prefix) / "drive_c" / "windows" / "system32"


def install_standins(prefix, standins=DEFAULT_STANDINS):
    """Puts the named stand-ins into the prefix's system folder. A file that
    differs is replaced by a rename, never rewritten: a program of another
    test may have the old one mapped."""
    for name in standins:
        source, target = standin_dll(name), system_folder(prefix) / f"{name}.dll"
        if target.exists() and filecmp.cmp(source, target, shallow=False):
            continue
        staged = target.with_name(f".{name}.{os.getpid()}.dll")
        shutil.copy2(source, staged)
        os.replace(staged, target)


def agent_beside(folder, exe=None):
    """Copies the agent (or exe) into folder; returns the path of the copy."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    source = Path(exe or AGENT_EXE)
    shutil.copy2(source, folder / source.name)
    return folder / source.name


class PdhScript:
    """The scripted source of the pdh stand-in: a file of counters, names and
    failures that the stand-in reads again whenever its text changes (see
    tests/fakes/pdh/counter_sources.h). Pass .env to the agent's start."""

    # The names the CPU collector and system.uptime look up by index.
    STANDARD_NAMES = {2: "System", 6: "% Processor Time", 44: "Processor Queue Length",
                      238: "Processor", 674: "System Up Time"}

    def __init__(self, path):
        self.path = Path(path)
        self.env = {"QRN_PDH_SCRIPT": windows_path(self.path)}

    def write(self, counters=(), names=None, absent=(), fail=None):
        """counters: (path, kind, steps) with steps a text or a list;
        names: index -> name (default STANDARD_NAMES); absent: paths whose
        instance does not exist; fail: function -> status."""
        lines = []
        for index, name in (self.STANDARD_NAMES if names is None else names).items():
            lines.append(f"name\t{index}\t{name}")
        for path, kind, steps in counters:
            if not isinstance(steps, str):
                steps = " ".join(map(str, steps))
            lines.append(f"counter\t{path}\t{kind}\t{steps}")
        lines += [f"absent\t{path}" for path in absent]
        lines += [f"fail\t{function}\t{status:X}" for function, status in (fail or {}).items()]
        # Replaced in one step, so that the stand-in never reads half a file.
        temporary = self.path.with_suffix(".new")
        temporary.write_text("\n".join(lines) + "\n", encoding="utf-8")
        os.replace(temporary, self.path)



@dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")


def _bind_step(source, target):
    """One mount of a private namespace. A folder the package does not ship
    (opensmtpd's queue, say) is made on a tmpfs over its parent, inside the
    namespace, so the host's file system is never changed."""
    s, t = shlex.quote(str(source)), shlex.quote(str(target))
    bind = f"mount --bind {s} {t}"
    if Path(target).exists() or not Path(source).is_dir():
        return bind
    parent = shlex.quote(str(Path(target).parent))
    return f"mount -t tmpfs qrn-tmp {parent} && mkdir {t} && {bind}"


def private_mounts_prefix(binds):
    """A command prefix that runs a command in a private mount namespace
    with the (source, target) files bind-mounted first. Root gets a plain
    mount namespace; another user a user namespace that keeps its uid (and
    so the Wine prefix's server) and may mount."""
    if os.geteuid() == 0:
        namespace = ["unshare", "-m"]
    else:
        namespace = ["unshare", "--map-current-user", "-m", "--keep-caps"]
    script = " && ".join(_bind_step(s, t) for s, t in binds)
    return [*namespace, "sh", "-c", script + ' && exec "$@"', "qrn-namespace"]


_offline = None


def offline_prefix():
    """A command prefix under which a program's /etc/resolv.conf names only
    a loopback address where nothing answers: its DNS queries fail at once
    and never leave the host."""
    global _offline
    if _offline is None:
        folder = Path(tempfile.mkdtemp(prefix="qrn-offline-"))
        atexit.register(shutil.rmtree, folder, True)
        resolv = folder / "resolv.conf"
        resolv.write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        _offline = private_mounts_prefix([(resolv, "/etc/resolv.conf")])
    return _offline


def run_agent(*args, timeout=60, cwd=None, exe=None, env=None, prefix=None):
    """Runs the agent (or another exe) to its end; returns status and output.
    env adds variables to the Wine environment.

    A Windows exit code of -1 arrives as 255. `prefix` is a command that
    runs the Wine command (a private mount namespace, say). The print mode
    asks the resolver (the net.dns rows), so by default it runs offline.
    """
    if prefix is None:
        prefix = offline_prefix() if {"-p", "--print"} & set(map(str, args)) else ()
    ensure_wine()
    with tempfile.TemporaryFile() as err:
        proc = subprocess.run([*prefix, "wine", str(exe or AGENT_EXE), *map(str, args)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=err, env={**wine_env(), **(env or {})}, timeout=timeout,
                              cwd=cwd)
        err.seek(0)
        return Run(proc.returncode, proc.stdout, err.read())


def start_agent(*args, cwd=None, exe=None, stdout=None, env=None, prefix=()):
    """Starts the agent in the background; the caller stops it.

    stdout and stderr go to files (pass a path for stdout, default a temp
    file); returns the Popen with .stdout_path and .stderr_path set.
    """
    ensure_wine()
    out_path = Path(stdout) if stdout else Path(tempfile.mkstemp(suffix=".out")[1])
    err_path = Path(tempfile.mkstemp(suffix=".err")[1])
    proc = subprocess.Popen([*prefix, "wine", str(exe or AGENT_EXE), *map(str, args)],
                            stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                            stderr=open(err_path, "wb"), env={**wine_env(), **(env or {})},
                            cwd=cwd)
    proc.stdout_path = out_path
    proc.stderr_path = err_path
    return proc


def windows_path(path):
    """A Linux path as the Wine program sees it (drive Z: maps /)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


# ---- Running agents that listen: ports, start, stop, passive checks ----

import contextlib
import random
import signal
import socket
import sys
import time

sys.path.insert(0, str(ROOT / "tools"))
from qrn_get import decode_frame, encode_frame, exchange, passive_check  # noqa: E402,F401

# ListenPort accepts 1024 to 32767, below the kernel's ephemeral range, so a
# free port is found by trying random ones.
_PORT_RANGE = (20000, 32767)


def _port_is_free(port):
    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            try:
                probe.bind((address, port))
            except OSError as error:
                if family == socket.AF_INET6 and error.errno == 99:  # no IPv6 here
                    continue
                return False
    return True


def free_port():
    """A TCP port that nothing on the loopback addresses holds right now."""
    for _ in range(200):
        port = random.randint(*_PORT_RANGE)
        if _port_is_free(port):
            return port
    raise RuntimeError("no free port found")


def _listening_ports():
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == "0A":  # LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def wait_for_port(port, timeout=40.0, proc=None):
    """Waits until something listens on the port, without connecting (a
    connection would cost an agent's listener its pause when refused).
    False when the time runs out or proc ends first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if port in _listening_ports():
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def stop_agent(proc, timeout=15.0):
    """Stops the agent as Ctrl+C does (SIGINT reaches it as CTRL_C), kills it
    when it does not end in time; returns its exit status (None if killed)."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGINT)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return None
    return proc.returncode


def agent_config_text(port, **params):
    """Configuration lines for a listening agent; params override or add
    parameters (a list value gives repeated lines, None drops the line)."""
    values = {"Server": "127.0.0.1", "ListenIP": "127.0.0.1", "ListenPort": port,
              "StartAgents": 3, "Hostname": "blackbox", "Timeout": 3, "DebugLevel": 3}
    values.update(params)
    lines = []
    for name, value in values.items():
        for item in value if isinstance(value, list) else [value]:
            if item is not None:
                lines.append(f"{name}={item}")
    return "\n".join(lines) + "\n"


@contextlib.contextmanager
def listening_agent(tmp_path, exe=None, env=None, prefix=(), **params):
    """Starts an agent on a free port with the given parameters, waits until
    it listens and yields (proc, port); always stops it. The log goes to
    tmp_path/agent.log (proc.log_path) unless LogFile is given. exe, env and
    prefix are start_agent's."""
    params.setdefault("LogFile", windows_path(tmp_path / "agent.log"))
    for _ in range(5):
        port = params.get("ListenPort") or free_port()
        conf = tmp_path / "agent.conf"
        conf.write_text(agent_config_text(port, **{**params, "ListenPort": port}))
        proc = start_agent("-c", windows_path(conf), exe=exe, env=env, prefix=prefix)
        proc.log_path = tmp_path / "agent.log"
        try:
            if wait_for_port(port, proc=proc):
                yield proc, port
                return
        finally:
            stop_agent(proc)
        if "ListenPort" in params:
            break
        # Another test took the port between the check and the bind.
    raise RuntimeError(f"agent did not start listening: {proc.stderr_path.read_text()}")


def ask(port, key, timeout=30):
    """One passive check of the agent on 127.0.0.1:port: its answer."""
    return passive_check("127.0.0.1", port, key, timeout=timeout)


def log_text(proc):
    """The agent's log so far (proc.log_path)."""
    return proc.log_path.read_text(errors="replace")


def wait_for_log(proc, text, timeout=30.0):
    """Waits until the agent's log holds text; False when the time runs out,
    or when the agent ended without having logged it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ended = proc.poll() is not None
        if proc.log_path.exists() and text in log_text(proc):
            return True
        if ended:
            return False
        time.sleep(0.1)
    return False


# ---- Agents with active checks, against tools/active_server ----

from active_server import ActiveServer  # noqa: E402

ACTIVE_HOST = "acttest"
# The first start in a fresh prefix can spend seconds in the service
# dispatcher before the agent runs in the console.
START_LIMIT = 30


class ActiveAgent:
    def __init__(self, proc):
        self.proc = proc
        self.log_path = proc.log_path

    def log(self):
        try:
            return log_text(self.proc)
        except OSError:
            return ""

    def wait_log(self, fragment, timeout):
        return wait_for_log(self.proc, fragment, timeout)


@contextlib.contextmanager
def active_agent(tmp_path, server, **params):
    """An agent whose only active server is `server`, without listeners;
    yields an ActiveAgent and always stops it."""
    values = {"Hostname": ACTIVE_HOST, "ServerActive": f"127.0.0.1:{server.port}",
              "StartAgents": 0, "LogFile": windows_path(tmp_path / "agent.log"), "DebugLevel": 3,
              "BufferSend": 1, "Timeout": 2}
    values.update(params)
    conf = tmp_path / "agent.conf"
    conf.write_text("".join(f"{k}={v}\n" for k, v in values.items() if v is not None))
    proc = start_agent("-c", windows_path(conf))
    proc.log_path = tmp_path / "agent.log"
    try:
        yield ActiveAgent(proc)
    finally:
        stop_agent(proc)


@contextlib.contextmanager
def serving(checks, **settings):
    """An active-check server with these checks and attributes, running."""
    server = ActiveServer(checks=checks)
    for name, value in settings.items():
        setattr(server, name, value)
    server.start()
    try:
        yield server
    finally:
        server.stop()


@contextlib.contextmanager
def private_prefix(path, cleanup, wait=30):
    """Runs the block with the Wine prefix at path instead of the black-box one:
    made ready, kept alive by a holder process (so its services survive
    between runs), with the default stand-ins, and cleanup() called before
    and after. The black-box prefix is readied again on the next run
    afterwards."""
    global _ready
    saved = os.environ.get("QRN_WINEPREFIX")
    os.environ["QRN_WINEPREFIX"] = str(path)
    _ready = False
    holder = None
    try:
        _prefix_ready(path)
        install_standins(path)
        holder = subprocess.Popen(["wine", "cmd.exe"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=wine_env())
        cleanup()
        yield path
    finally:
        if holder is not None:
            cleanup()
            holder.stdin.close()
            try:
                holder.wait(wait)
            except subprocess.TimeoutExpired:
                holder.kill()
                holder.wait()
        _ready = False
        if saved is None:
            os.environ.pop("QRN_WINEPREFIX", None)
        else:
            os.environ["QRN_WINEPREFIX"] = saved


def reg_values(key):
    """A registry key's values as {name: (type, data)}, or None if missing."""
    r = run_agent("query", key, exe="reg")
    if r.status != 0:
        return None
    values = {}
    for line in r.out.splitlines():
        m = re.match(r"^\s+(\S+)\s{4}(REG_\w+)\s{4}(.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values
