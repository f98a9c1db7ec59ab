"""Runs the real quorin_agentd.exe under the checkout's Wine prefix.

Wine's service processes inherit the stderr of a launch and outlive it, so
stderr always goes through a temporary file, never a pipe we wait on.
"""
import os
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(os.environ.get("QRN_ROOT", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("QRN_BUILD_DIR", ROOT / "build" / "windows"))
AGENT_EXE = Path(os.environ.get("QRN_AGENT_EXE", BUILD / "bin" / "quorin_agentd.exe"))


def wine_env():
    """The environment of every Wine command of this checkout."""
    env = dict(os.environ)
    env["WINEPREFIX"] = os.environ.get("QRN_WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    env["WINEARCH"] = "win32"
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winedbg.exe=d"
    env.pop("DISPLAY", None)
    return env


_ready = False


def ensure_wine():
    """Creates the prefix once and keeps its wineserver warm."""
    global _ready
    if not _ready:
        subprocess.run(["bash", "-c", f'. "{ROOT}/scripts/wine-env.sh" && qrn_wine_ready'],
                       check=True, stdin=subprocess.DEVNULL)
        _ready = True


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


def run_agent(*args, timeout=60, cwd=None, exe=None):
    """Runs the agent (or another exe) to its end; returns status and output.

    A Windows exit code of -1 arrives as 255.
    """
    ensure_wine()
    with tempfile.TemporaryFile() as err:
        proc = subprocess.run(["wine", str(exe or AGENT_EXE), *map(str, args)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=err, env=wine_env(), timeout=timeout, cwd=cwd)
        err.seek(0)
        return Run(proc.returncode, proc.stdout, err.read())


def start_agent(*args, cwd=None, exe=None, stdout=None):
    """Starts the agent in the background; the caller stops it.

    stdout and stderr go to files (pass a path for stdout, default a temp
    file); returns the Popen with .stdout_path and .stderr_path set.
    """
    ensure_wine()
    out_path = Path(stdout) if stdout else Path(tempfile.mkstemp(suffix=".out")[1])
    err_path = Path(tempfile.mkstemp(suffix=".err")[1])
    proc = subprocess.Popen(["wine", str(exe or AGENT_EXE), *map(str, args)],
                            stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                            stderr=open(err_path, "wb"), env=wine_env(), cwd=cwd)
    proc.stdout_path = out_path
    proc.stderr_path = err_path
    return proc


def windows_path(path):
    """A Linux path as the Wine program sees it (drive Z: maps /)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")
