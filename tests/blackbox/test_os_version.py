"""The version system.uname reports from the registry of later Windows
versions, shown to the real agent in a Wine prefix of its own whose registry
the tests rewrite with Wine's reg tool; the application manifest that tells
Windows which versions the program knows; and the libraries (user32, COM)
that the agent loads only when an item first needs them."""
import re
import socket
from pathlib import Path

import pytest

import agentlib
from agentlib import BUILD, listening_agent, passive_check, run_agent

PREFIX = BUILD / "wineprefix-osversion"
VERSION_KEY = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion"
OPTIONS_KEY = "HKLM\\System\\CurrentControlSet\\Control\\ProductOptions"
NETBIOS = socket.gethostname().split(".")[0].upper()[:15]


@pytest.fixture(scope="module")
def prefix():
    with agentlib.private_prefix(PREFIX, lambda: None):
        yield


def reg(*args):
    r = run_agent(*args, "/f", exe="reg")
    assert r.status == 0, r.err


def set_version(build, product_type, numbers):
    """The registry of a host reporting "CurrentVersion" 6.3; numbers is the
    (major, minor) pair of CurrentMajor/MinorVersionNumber or None."""
    reg("add", VERSION_KEY, "/v", "CurrentVersion", "/t", "REG_SZ", "/d", "6.3")
    reg("add", VERSION_KEY, "/v", "CurrentBuildNumber", "/t", "REG_SZ", "/d", str(build))
    reg("add", VERSION_KEY, "/v", "CSDVersion", "/t", "REG_SZ", "/d", "")
    for name, value in zip(("CurrentMajorVersionNumber", "CurrentMinorVersionNumber"),
                           numbers or (None, None)):
        if value is None:
            run_agent("delete", VERSION_KEY, "/v", name, "/f", exe="reg")
        else:
            reg("add", VERSION_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value))
    reg("add", OPTIONS_KEY, "/v", "ProductType", "/t", "REG_SZ", "/d", product_type)


def uname():
    r = run_agent("-t", "system.uname")
    m = re.fullmatch(r"system\.uname +\[s\|(.*)\]\r?\n", r.out)
    assert m, r.out
    return m.group(1)


@pytest.mark.parametrize("build, product_type, numbers, described", [
    (22631, "WinNT", (10, 0), "10.0.22631 Microsoft Windows 11"),
    (22000, "WinNT", (10, 0), "10.0.22000 Microsoft Windows 11"),
    (19045, "WinNT", (10, 0), "10.0.19045 Microsoft Windows 10"),
    (14393, "ServerNT", (10, 0), "10.0.14393 Microsoft Windows Server 2016"),
    (17763, "ServerNT", (10, 0), "10.0.17763 Microsoft Windows Server 2019"),
    (20348, "LenmanNT", (10, 0), "10.0.20348 Microsoft Windows Server 2022"),
    (26100, "ServerNT", (10, 0), "10.0.26100 Microsoft Windows Server 2025"),
    # Windows 8.1 has no version numbers of its own: "CurrentVersion" holds.
    (9600, "WinNT", None, "6.3.9600 Microsoft Windows 8.1"),
    (9600, "ServerNT", None, "6.3.9600 Microsoft Windows Server 2012 R2"),
])
def test_uname_of_later_windows(prefix, build, product_type, numbers, described):
    set_version(build, product_type, numbers)
    text = uname()
    # An edition may follow, as Wine's GetProductInfo names it.
    assert re.fullmatch(rf"Windows {re.escape(NETBIOS)} {re.escape(described)}( [A-Za-z ()]+)? x86",
                        text), text


def test_manifest_declares_windows_7_to_11():
    data = agentlib.AGENT_EXE.read_bytes()
    start, end = data.find(b"<assembly"), data.find(b"</assembly>")
    assert 0 <= start < end, "no application manifest"
    manifest = data[start:end].decode()
    ids = re.findall(r'<supportedOS Id="\{([0-9a-f-]+)\}"', manifest)
    assert ids == ["35138b9a-5d96-4fbd-8e2d-a2440225f93a",   # 7
                   "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",   # 8
                   "1f676c76-80e1-4239-95bb-83d0f6d0da78",   # 8.1
                   "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]   # 10 and 11


def loaded_dlls(pid):
    names = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        if line.lower().endswith(".dll"):
            names.add(line.rsplit("/", 1)[-1].lower())
    return names


def test_user32_and_com_are_loaded_by_the_items_that_need_them(tmp_path):
    with listening_agent(tmp_path) as (proc, port):
        ask = lambda key: passive_check("127.0.0.1", port, key, timeout=30)
        assert ask("agent.ping") == "1"
        idle = loaded_dlls(proc.pid)
        assert "kernel32.dll" in idle
        assert not {"user32.dll", "ole32.dll", "oleaut32.dll"} & idle, idle
        # Windows 7 needs no system metric for its name.
        assert ask("system.uname").startswith("Windows ")
        assert "user32.dll" not in loaded_dlls(proc.pid)
        assert float(ask("proc_info[quorin_agentd.exe,gdiobj]")) >= 0
        assert "user32.dll" in loaded_dlls(proc.pid)
        assert ask("wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem]") \
            .startswith("Microsoft Windows")
        assert {"ole32.dll", "oleaut32.dll"} <= loaded_dlls(proc.pid)
