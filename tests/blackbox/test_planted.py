"""A cmd.exe and DLLs planted beside the agent (and in its current folder)
are never run or loaded: the agent starts the command interpreter by its full
path and loads every DLL that is not one of Windows' KnownDLLs from the
system folder only. Each planted file announces itself with a file beside it
("<name>.loaded" for a DLL, "cmd.exe.ran" for the interpreter) and answers
every call with a failure."""
import shutil

import pytest

import agentlib
from agentlib import BUILD, PdhScript, offline_prefix, run_agent, windows_path

PLANTED = BUILD / "standins" / "planted"
DLLS = ("pdh", "dnsapi", "iphlpapi", "wevtapi")

# Each key makes the agent use one of the planted names; the answer shows
# what served it instead.
CASES = [
    ("system.run[echo hi]", "[t|hi]"),                          # the system's cmd.exe
    (r"perf_counter[\System\System Up Time]", "[d|12345."),     # the prefix's pdh stand-in
    ("net.if.list", "[t|"),                                     # Wine's iphlpapi
    ("net.dns[127.0.0.1,quorin.test,A,1,1]", "[u|0]"),         # Wine's dnsapi, offline
]


@pytest.fixture
def program(tmp_path, monkeypatch):
    """A copy of the agent with the planted files beside it."""
    folder = tmp_path / "program"
    exe = agentlib.agent_beside(folder)
    shutil.copy2(PLANTED / "planted_cmd.exe", folder / "cmd.exe")
    for name in DLLS:
        shutil.copy2(PLANTED / "planted.dll", folder / f"{name}.dll")
    # Wine prefers its builtin dnsapi and iphlpapi even to a file beside the
    # program; Windows would load the file.
    monkeypatch.setenv("QRN_DLLOVERRIDES", "dnsapi,iphlpapi=n,b")
    return exe


def announcements(folder):
    return sorted(p.name for p in folder.iterdir() if p.suffix in (".loaded", ".ran"))


@pytest.mark.parametrize("key,answer", CASES, ids=[key for key, _ in CASES])
def test_planted_files_are_never_loaded_or_run(program, tmp_path, key, answer):
    script = PdhScript(tmp_path / "pdh-script.txt")
    script.write([(r"\System\System Up Time", "instant", "12345")])
    conf = tmp_path / "agent.conf"
    conf.write_text("Hostname=h\nEnableRemoteCommands=1\n")

    run = run_agent("-c", windows_path(conf), "-t", key, exe=program, cwd=program.parent,
                    env=script.env, prefix=offline_prefix())

    assert announcements(program.parent) == []
    assert run.status == 0, run.err
    assert answer in run.out, run.out
