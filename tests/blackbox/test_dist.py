"""The release packages of make dist: the archive and the installer.

The release program is checked as shipped (stripped, its imports, its version
resource); the archive's sample configuration runs an agent; the installer is
driven through Wine's msiexec: install with properties, the service answering
on the configured port, an upgrade by a newer build that keeps an edited
configuration, a failed install that leaves nothing behind, and the uninstall.

The installer changes the service database, so these tests run in a Wine
prefix of their own, kept running by a holder process (see test_service.py).
"""
import os
import re
import shutil
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

import agentlib
from agentlib import BUILD, ROOT, free_port, passive_check, reg_values, run_agent, \
    start_agent, stop_agent, wait_for_port, windows_path

PREFIX = BUILD / "wineprefix-dist"
DIST = Path(os.environ.get("QRN_DIST_DIR", ROOT / "dist"))
STAGE = BUILD / "dist-stage"
OBJDUMP = "i686-w64-mingw32-objdump"
WINDRES = "i686-w64-mingw32-windres"

SERVICE = "Quorin Agent"
SERVICE_KEY = f"HKLM\\System\\CurrentControlSet\\Services\\{SERVICE}"
EVENT_SOURCE_KEY = f"HKLM\\System\\CurrentControlSet\\Services\\EventLog\\System\\{SERVICE}"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
INSTALL_DIR = "C:\\Program Files\\Quorin Agent"
WAIT = 30


def version():
    return (BUILD / "version.txt").read_text().strip()


def package(suffix):
    path = DIST / f"quorin_agent-{version()}-win32.{suffix}"
    if not path.exists():
        pytest.fail(f"{path} is missing: make dist builds it")
    return path


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    """The archive, unpacked: its folder of files."""
    out = tmp_path_factory.mktemp("release")
    with zipfile.ZipFile(package("zip")) as archive:
        archive.extractall(out)
    return out / f"quorin_agent-{version()}-win32"


@pytest.fixture(scope="module")
def prefix():
    """The private prefix, kept alive by a holder, with no installed agent
    before and after the tests."""
    with agentlib.private_prefix(PREFIX, remove_installed, WAIT) as path:
        yield path


def drive_c(path):
    return PREFIX / "drive_c" / path[3:].replace("\\", "/")


def installed_products():
    """{product code: DisplayVersion} of every installed Quorin Agent."""
    r = run_agent("query", UNINSTALL_KEY, "/s", exe="reg")
    products = {}
    code = None
    for line in r.out.splitlines():
        if line.startswith("HKEY_"):
            code = line.rsplit("\\", 1)[-1]
            continue
        m = re.match(r"^\s+(\S+)\s{4}REG_\w+\s{4}(.*)$", line)
        if m and code:
            products.setdefault(code, {})[m.group(1)] = m.group(2)
    return {c: v.get("DisplayVersion") for c, v in products.items()
            if v.get("DisplayName") == SERVICE}


def remove_installed():
    """Whatever a failed run left: products, the service, the folder."""
    for code in installed_products():
        msiexec("/x", code)
    if reg_values(SERVICE_KEY) is not None:
        run_agent("stop", SERVICE, exe="sc")
        run_agent("delete", SERVICE, exe="sc")
    run_agent("delete", EVENT_SOURCE_KEY, "/f", exe="reg")
    shutil.rmtree(drive_c(INSTALL_DIR), ignore_errors=True)


def msiexec(*args):
    return run_agent(*args, "/qn", exe="msiexec", timeout=120)


def config_lines(text):
    return [line for line in text.replace("\r\n", "\n").split("\n")
            if line and not line.startswith("#")]


def ping(port, key="agent.ping"):
    """One passive check, retried while the service is still starting."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            return passive_check("127.0.0.1", port, key, timeout=10)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def closed(port):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if not wait_for_port(port, timeout=0.1):
            return True
        time.sleep(0.1)
    return False


# ---- The program as shipped ----

def test_release_program_is_stripped_small_and_has_its_symbols_beside_it(release):
    exe = release / "quorin_agentd.exe"
    size = exe.stat().st_size
    assert size < 1.3 * 1024 * 1024, f"stripped program is {size} bytes"
    headers = subprocess.run([OBJDUMP, "-h", exe], capture_output=True, text=True,
                             check=True).stdout
    assert ".debug_info" not in headers
    assert ".gnu_debuglink" in headers
    debug = subprocess.run([OBJDUMP, "-h", package("debug")], capture_output=True, text=True,
                           check=True).stdout
    assert ".debug_info" in debug


# Windows' KnownDLLs (HKLM\System\CurrentControlSet\Control\Session
# Manager\KnownDLLs) that the program may import: the loader takes them from
# the system folder whatever the program's folder holds.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
              "msvcrt.dll", "normaliz.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
              "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll",
              "user32.dll", "wldap32.dll", "ws2_32.dll"}


def pe_header(exe):
    return subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True,
                          check=True).stdout


def test_release_program_imports_only_known_system_dlls(release, prefix):
    imports = re.findall(r"DLL Name: (\S+)", pe_header(release / "quorin_agentd.exe"))
    assert "KERNEL32.dll" in imports
    # A system DLL is one that Windows (here a fresh Wine prefix) has in its
    # system folder; runtime DLLs of the compiler are not.
    system32 = {p.name.lower() for p in (PREFIX / "drive_c/windows/system32").iterdir()}
    assert [name for name in imports if name.lower() not in system32] == []
    # Any other DLL is loaded from the system folder at run time, never
    # imported: the loader would look for it beside the program first.
    assert [name for name in imports if name.lower() not in KNOWN_DLLS] == []


# The image flags of the hardened build (winnt.h values).
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100


def test_release_program_has_aslr_dep_and_the_large_address_space(release):
    header = pe_header(release / "quorin_agentd.exe")
    characteristics = int(re.search(r"^Characteristics 0x([0-9a-f]+)", header, re.M).group(1), 16)
    dll = int(re.search(r"^DllCharacteristics\s+([0-9a-f]+)", header, re.M).group(1), 16)
    assert dll & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    assert dll & IMAGE_DLLCHARACTERISTICS_NX_COMPAT
    assert characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE
    # ASLR moves only an image that kept its relocations.
    assert not characteristics & IMAGE_FILE_RELOCS_STRIPPED
    relocations = re.search(r"^Entry \d+ [0-9a-f]+ ([0-9a-f]+) Base Relocation Directory",
                            header, re.M)
    assert int(relocations.group(1), 16) > 0


def test_version_resource_carries_the_version_that_V_prints(release, prefix):
    exe = release / "quorin_agentd.exe"
    r = run_agent("-V", exe=exe)
    printed = re.match(r"Quorin Agent Win32 \(service\) v(\S+) ", r.out).group(1)
    assert printed == version()
    rc = subprocess.run([WINDRES, "-i", exe, "-O", "rc"], capture_output=True, text=True,
                        check=True).stdout
    numbers = ", ".join(re.match(r"(\d+)\.(\d+)\.(\d+)", printed).groups()) + ", 0"
    assert f"FILEVERSION {numbers}" in rc
    assert f"PRODUCTVERSION {numbers}" in rc
    strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    assert strings["FileVersion"] == strings["ProductVersion"] == printed
    assert strings["ProductName"] == "Quorin Agent"
    assert strings["OriginalFilename"] == "quorin_agentd.exe"
    assert strings["CompanyName"] and strings["FileDescription"]
    assert strings["LegalCopyright"].startswith("Copyright")


def test_archive_holds_the_program_and_windows_text_files(release):
    names = sorted(p.name for p in release.iterdir())
    assert names == ["LICENSE.txt", "NOTICES.txt", "README.txt", "quorin_agentd.conf",
                     "quorin_agentd.exe"]
    for name in ["LICENSE.txt", "NOTICES.txt", "README.txt", "quorin_agentd.conf"]:
        data = (release / name).read_bytes()
        assert data.count(b"\n") == data.count(b"\r\n") > 0, name
    readme = (release / "README.txt").read_text()
    assert f"quorin_agent-{version()}-win32.msi" in readme
    for mode in [" -i", " -s", " -x", " -d", "LogFile"]:
        assert mode in readme


def test_archive_sample_configuration_runs_an_agent(release, prefix, tmp_path):
    sample = (release / "quorin_agentd.conf").read_bytes()
    # The test mode reads every line of the file, strictly (an unknown
    # parameter or a wrong value ends it with status 1), without the checks
    # of a run.
    conf = tmp_path / "sample.conf"
    conf.write_bytes(sample)
    r = run_agent("-c", windows_path(conf), "-t", "agent.ping")
    assert (r.status, r.out.split()) == (0, ["agent.ping", "[u|1]"]), r.err
    assert "ERROR" not in r.err

    # Run as it is, on a port and with a host name of the test's choosing
    # (the machine's own name may not be a valid one): starts, answers, stops.
    port = free_port()
    conf.write_bytes(sample + f"ListenPort={port}\r\nHostname=sample-host\r\n".encode())
    proc = start_agent("-c", windows_path(conf))
    try:
        assert wait_for_port(port, proc=proc), proc.stderr_path.read_text()
        assert ping(port) == "1"
    finally:
        assert stop_agent(proc) == 0
    err = proc.stderr_path.read_text(errors="replace")
    assert "ERROR" not in err and "Warning" not in err, err


# ---- The installer ----

def newer_installer(tmp_path):
    """The same build packaged as a newer version."""
    out = tmp_path / "newer"
    subprocess.run([ROOT / "scripts/dist.sh", "--msi-only", "--stage", STAGE, "--out", out,
                    "--msi-version", "99.0.0"], check=True, capture_output=True)
    return out / package("msi").name


# Refused by the set mode, and by the service install's own configuration
# check (two servers named twice).
# ---- The installer's command lines ----

def custom_actions():
    """{action: command line} of the installer's custom actions."""
    r = subprocess.run(["msiinfo", "export", package("msi"), "CustomAction"], check=True,
                       capture_output=True, text=True)
    rows = [line.split("\t") for line in r.stdout.replace("\r", "").splitlines()[3:]]
    return {row[0]: row[3] for row in rows}


def formatted(command, **properties):
    """The command line as msiexec makes it: each [NAME] replaced by its value."""
    return re.sub(r"\[(\w+)\]", lambda m: properties.get(m.group(1), ""), command)


def windows_arguments(command_line):
    """The arguments a Windows program's C runtime makes of a command line:
    2n backslashes before a quote give n and the quote opens or closes,
    2n+1 give n and a quote of the text."""
    args, current, quoted, started, i = [], "", False, False, 0
    while i < len(command_line):
        c = command_line[i]
        if c == "\\":
            n = len(command_line[i:]) - len(command_line[i:].lstrip("\\"))
            i += n
            if i < len(command_line) and command_line[i] == '"':
                current += "\\" * (n // 2)
                if n % 2:
                    current += '"'
                    i += 1
            else:
                current += "\\" * n
            started = True
            continue
        if c == '"':
            quoted, started = not quoted, True
        elif c in " \t" and not quoted:
            if started:
                args.append(current)
            current, started = "", False
        else:
            current += c
            started = True
        i += 1
    if started:
        args.append(current)
    return args


SETTINGS = ("Server", "ServerActive", "Hostname", "ListenPort", "LogFile", "TLSIncoming",
            "TLSOutgoing", "TLSPSKIdentity", "TLSPSKFile", "TLSCAFile", "TLSCertFile", "TLSKeyFile")


def write_config_arguments(**values):
    command = formatted(custom_actions()["write_config"], INSTALLFOLDER=INSTALL_DIR + "\\",
                        **{name.upper(): value for name, value in values.items()})
    return windows_arguments(command)


def intended_arguments(**values):
    args = ["--config", INSTALL_DIR + "\\quorin_agentd.conf"]
    for name in SETTINGS:
        args += ["--set", f"{name}={values.get(name, '')}"]
    return args


def test_every_setting_is_one_argument_of_the_configuration_step():
    values = {"Server": "127.0.0.1,::1", "ServerActive": "[::1]:10051",
              "Hostname": "a host", "ListenPort": "10050",
              "LogFile": "C:\\Program Files\\Quorin Agent\\agent.log",
              "TLSIncoming": "none,psk", "TLSPSKIdentity": "web01 key",
              "TLSPSKFile": "C:\\Program Files\\Quorin Agent\\agent.psk"}
    assert write_config_arguments(**values) == intended_arguments(**values)
    assert windows_arguments(formatted(custom_actions()["restrict_access"],
                                       INSTALLFOLDER=INSTALL_DIR + "\\")) == [
        "--config", INSTALL_DIR + "\\quorin_agentd.conf", "--restrict-access"]


# Values that would turn the rest of the configuration step's command line
# into settings of their own, were they let through.
CRAFTED = [
    'SERVER=127.0.0.1" --set "EnableRemoteCommands=1',
    "SERVER=127.0.0.1\\",
    "HOSTNAME=host\\",
    'LOGFILE=C:\\a.log" --set "UnsafeUserParameters=1',
]


@pytest.mark.parametrize("crafted", CRAFTED)
def test_a_crafted_value_would_add_settings_to_the_configuration_step(crafted):
    name, _, value = crafted.partition("=")
    setting = next(s for s in SETTINGS if s.upper() == name)
    assert write_config_arguments(**{setting: value}) != intended_arguments(**{setting: value})


# ---- The installer ----

@pytest.mark.parametrize("bad", ["LISTENPORT=99", "SERVERACTIVE=127.0.0.1,127.0.0.1:10051",
                                 "SERVERACTIVE=127.0.0.1:99999", "SERVER=bad host!",
                                 "SERVER=127.0.0.1,,::1", *CRAFTED])
def test_installer_refuses_a_bad_value_and_leaves_nothing(prefix, bad):
    r = msiexec("/i", windows_path(package("msi")), bad)
    assert r.status != 0
    assert installed_products() == {}
    assert reg_values(SERVICE_KEY) is None
    assert not drive_c(INSTALL_DIR + "\\quorin_agentd.exe").exists()
    # Every value is checked before anything is written.
    assert not drive_c(INSTALL_DIR + "\\quorin_agentd.conf").exists()
    shutil.rmtree(drive_c(INSTALL_DIR), ignore_errors=True)


def test_installer_installs_upgrades_and_removes(prefix, tmp_path):
    port = free_port()
    conf_path = drive_c(INSTALL_DIR + "\\quorin_agentd.conf")
    log = INSTALL_DIR + "\\agent.log"

    # Install with the settings given as properties; the configuration is
    # created from the sample.
    assert not conf_path.exists()
    r = msiexec("/i", windows_path(package("msi")), "SERVER=127.0.0.1",
                "SERVERACTIVE=127.0.0.1:1", "HOSTNAME=msi-host", f"LISTENPORT={port}",
                f"LOGFILE={log}")
    assert r.status == 0, r.err
    installed = sorted(p.name for p in drive_c(INSTALL_DIR).iterdir())
    assert installed == ["LICENSE.txt", "NOTICES.txt", "README.txt", "agent.log",
                         "quorin_agentd.conf", "quorin_agentd.exe"]
    assert config_lines(conf_path.read_text()) == [
        "Server=127.0.0.1", "ServerActive=127.0.0.1:1", "Hostname=msi-host",
        f"LogFile={log}", f"ListenPort={port}"]
    # The sample around the values is kept: every parameter is documented.
    assert "# ListenPort=10050" in conf_path.read_text()

    # Registered exactly as the agent's own -i does it.
    exe = INSTALL_DIR + "\\quorin_agentd.exe"
    service = reg_values(SERVICE_KEY)
    assert service["ImagePath"] == (
        "REG_SZ", f'"{exe}" --config "{INSTALL_DIR}\\quorin_agentd.conf"')
    assert service["Start"] == ("REG_DWORD", "0x2")
    assert service["Description"] == ("REG_SZ", "Provides system monitoring")
    assert reg_values(EVENT_SOURCE_KEY) == {"TypesSupported": ("REG_DWORD", "0x7"),
                                            "EventMessageFile": ("REG_EXPAND_SZ", exe)}
    assert ping(port) == "1"
    assert ping(port, "agent.hostname") == "msi-host"

    # A repair, which a user who is not an administrator may start, keeps
    # the configuration whatever properties it is given.
    written = conf_path.read_bytes()
    r = msiexec("/i", windows_path(package("msi")), "REINSTALL=ALL", "REINSTALLMODE=vomus",
                "SERVER=10.0.0.9", "HOSTNAME=repair-host")
    assert r.status == 0, r.err
    assert conf_path.read_bytes() == written

    # An edit by hand, then a newer build installed without properties.
    edited = conf_path.read_bytes() + b"Hostname=edited-host\r\n"
    conf_path.write_bytes(edited)
    r = msiexec("/i", windows_path(newer_installer(tmp_path)))
    assert r.status == 0, r.err
    assert list(installed_products().values()) == ["99.0.0"]
    assert conf_path.read_bytes() == edited
    assert ping(port, "agent.hostname") == "edited-host"

    # The uninstall stops and removes the service and the files it put there;
    # the configuration and the log are the operator's.
    code = next(iter(installed_products()))
    r = msiexec("/x", code)
    assert r.status == 0, r.err
    assert installed_products() == {}
    assert reg_values(SERVICE_KEY) is None
    assert reg_values(EVENT_SOURCE_KEY) is None
    assert closed(port)
    assert sorted(p.name for p in drive_c(INSTALL_DIR).iterdir()) == [
        "agent.log", "quorin_agentd.conf"]
    assert conf_path.read_bytes() == edited
