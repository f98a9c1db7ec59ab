"""Windows items of a running agent under Wine, checked against what Linux
says where there is a Linux side: the file system behind Z: (statvfs of /),
the loopback interface's counters and the kernel's interface list, a Linux
TCP listener, Wine child processes of the test (their memory and CPU times
from /proc), services the test installs in the prefix and the services and
version of the prefix's registry file, and WMI's root\\cimv2."""
import json
import os
import re
import shutil
import socket
import sys
import subprocess
import threading
import time
from pathlib import Path

import pytest

import agentlib
from agentlib import ask, listening_agent, log_text, wait_for_log, wine_env

NOT_SUPPORTED = "QRN_NOTSUPPORTED"
PREFIX = Path(wine_env()["WINEPREFIX"])


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    folder = tmp_path_factory.mktemp("winitems")
    with listening_agent(folder, DebugLevel=4, Timeout=30) as (proc, port):
        proc.folder = folder
        yield proc, port




# ---- File systems ----

def test_fs_size_of_z_is_the_root_file_system(agent):
    _, port = agent
    before = os.statvfs("/")
    total = int(ask(port, "vfs.fs.size[z:]"))
    free = int(ask(port, "vfs.fs.size[Z:\\,free]"))
    used = int(ask(port, "vfs.fs.size[z:,used]"))
    after = os.statvfs("/")
    assert total == before.f_blocks * before.f_frsize == int(ask(port, "vfs.fs.size[z:,total]"))
    # Other builds write to the disk meanwhile.
    slack = 256 << 20
    low = min(before.f_bavail, after.f_bavail) * before.f_frsize - slack
    high = max(before.f_bavail, after.f_bavail) * before.f_frsize + slack
    assert low <= free <= high
    assert low <= total - used <= high
    pfree = float(ask(port, "vfs.fs.size[z:,pfree]"))
    pused = float(ask(port, "vfs.fs.size[z:,pused]"))
    assert abs(pfree + pused - 100.0) < 0.2
    assert abs(pfree - free * 100.0 / total) < 0.2
    # A folder path is measured on the volume that holds it.
    assert int(ask(port, "vfs.fs.size[" + agentlib.windows_path("/tmp") + ",total]")) > 0


def test_fs_size_bad_requests(agent):
    _, port = agent
    for key in ("vfs.fs.size", "vfs.fs.size[]", "vfs.fs.size[z:,free,x]", "vfs.fs.size[z:,FREE]",
                "vfs.fs.size[q:]", "vfs.fs.size[c:\\no\\such\\mount]"):
        assert ask(port, key) == NOT_SUPPORTED, key


def prefix_drives():
    """The drive letters of the prefix, as Wine maps them."""
    return sorted(entry.name[0].upper() + ":" for entry in (PREFIX / "dosdevices").iterdir()
                  if re.fullmatch(r"[a-z]:", entry.name))


def test_fs_discovery_lists_the_prefix_drives(agent):
    _, port = agent
    document = json.loads(ask(port, "vfs.fs.discovery"))
    assert list(document) == ["data"]
    names = [entry["{#FSNAME}"] for entry in document["data"]]
    assert names == prefix_drives()
    for entry in document["data"]:
        assert set(entry) == {"{#FSNAME}", "{#FSTYPE}"}
        assert entry["{#FSTYPE}"]


# ---- Network interfaces ----

def lo_counter(name):
    return int(Path(f"/sys/class/net/lo/statistics/{name}").read_text())


def move_over_loopback(size):
    """Sends size bytes through a loopback TCP connection."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        received = []

        def drain():
            conn, _ = server.accept()
            with conn:
                while chunk := conn.recv(1 << 16):
                    received.append(len(chunk))

        reader = threading.Thread(target=drain)
        reader.start()
        with socket.create_connection(server.getsockname()) as client:
            client.sendall(b"\0" * size)
        reader.join(30)
        assert sum(received) == size


def test_loopback_counters_are_the_kernels(agent):
    _, port = agent
    for key, counter in (("net.if.in[lo]", "rx_bytes"), ("net.if.out[lo,bytes]", "tx_bytes"),
                         ("net.if.in[127.0.0.1,packets]", "rx_packets"),
                         ("net.if.out[lo,errors]", "tx_errors"),
                         ("net.if.out[lo,dropped]", "tx_dropped")):
        # The machine's own traffic moves the counters: the agent's value
        # lies between two kernel readings, in 32 bits.
        before = lo_counter(counter)
        value = int(ask(port, key))
        after = lo_counter(counter)
        assert (value - before) % 2**32 <= (after - before) % 2**32, key

    size = 8 << 20
    start = int(ask(port, "net.if.total[lo,bytes]"))
    move_over_loopback(size)
    moved = (int(ask(port, "net.if.total[lo,bytes]")) - start) % 2**32
    # Both directions of lo see every byte, headers come on top.
    assert moved >= 2 * size


def test_interface_discovery_is_the_kernels_list(agent):
    _, port = agent
    document = json.loads(ask(port, "net.if.discovery"))
    names = [entry["{#IFNAME}"] for entry in document["data"]]
    assert sorted(names) == sorted(os.listdir("/sys/class/net"))
    for name in names:
        assert ask(port, f"net.if.in[{name}]").isdigit(), name


def test_interface_list_lines(agent):
    _, port = agent
    lines = ask(port, "net.if.list").splitlines()
    assert len(lines) == len(os.listdir("/sys/class/net"))
    assert any(re.fullmatch(r"Software Loopback {8} enabled  127\.0\.0\.1 {6} lo", line)
               for line in lines), lines
    for line in lines:
        assert re.fullmatch(r".{25} (enabled |disabled|unknown ) (\S+ *|-) \S.*", line), line


def test_interface_bad_requests(agent):
    _, port = agent
    for key in ("net.if.in", "net.if.in[]", "net.if.in[no-such-if]", "net.if.in[lo,octets]",
                "net.if.total[lo,bytes,x]", "net.if.out[LO]", "net.if.discovery[x]"):
        assert ask(port, key) == NOT_SUPPORTED, key


def test_tcp_listen_sees_a_linux_listener(agent):
    _, port = agent
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        number = listener.getsockname()[1]
        assert ask(port, f"net.tcp.listen[{number}]") == "0"
        listener.listen(1)
        assert ask(port, f"net.tcp.listen[{number}]") == "1"
    assert ask(port, f"net.tcp.listen[{number}]") == "0"
    assert ask(port, f"net.tcp.listen[{port}]") == "1"
    for key in ("net.tcp.listen", "net.tcp.listen[65536]", "net.tcp.listen[x]",
                "net.tcp.listen[80,1]"):
        assert ask(port, key) == NOT_SUPPORTED, key


# ---- Processes ----

@pytest.fixture(scope="module")
def children(tmp_path_factory):
    """Two Wine processes of a name no other process has: copies of the
    agent, each listening on a port of its own."""
    folder = tmp_path_factory.mktemp("children")
    name = f"qrnchild{os.getpid()}.exe"
    exe = folder / name
    shutil.copy2(agentlib.AGENT_EXE, exe)
    procs = []
    try:
        for index in range(2):
            child_port = agentlib.free_port()
            conf = folder / f"child{index}.conf"
            conf.write_text(agentlib.agent_config_text(
                child_port, LogFile=agentlib.windows_path(folder / f"child{index}.log")))
            proc = agentlib.start_agent("-c", agentlib.windows_path(conf), exe=exe)
            procs.append(proc)
            assert agentlib.wait_for_port(child_port, proc=proc)
        yield name, procs
    finally:
        for proc in procs:
            agentlib.stop_agent(proc)


def status_kb(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


def cpu_ms(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) * 1000 // tick, int(fields[12]) * 1000 // tick


def test_proc_num_counts_the_children(agent, children):
    _, port = agent
    name, _ = children
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    assert ask(port, f"proc.num[{name}]") == "2"
    assert ask(port, f"proc.num[{name.upper()}]") == "2"
    assert ask(port, f"proc.num[{name},{user}]") == "2"
    assert ask(port, f"proc.num[{name},nosuchuser]") == "0"
    # Other tests start and end processes in the prefix meanwhile.
    assert int(ask(port, "proc.num[]")) >= 3 and int(ask(port, f"proc.num[,{user}]")) >= 3
    assert ask(port, "proc.num[a,b,c]") == NOT_SUPPORTED


def test_proc_info_memory_and_times_are_the_kernels(agent, children):
    _, port = agent
    name, procs = children
    pids = [proc.pid for proc in procs]

    def bracket(key, read):
        before = [read(pid) for pid in pids]
        value = float(ask(port, key))
        after = [read(pid) for pid in pids]
        return value, before, after

    # Working set is the resident size, page file usage the anonymous part.
    for attribute, field in (("wkset", "VmRSS"), ("vmsize", "RssAnon")):
        value, before, after = bracket(f"proc_info[{name},{attribute},sum]",
                                       lambda pid: status_kb(pid, field))
        assert min(sum(before), sum(after)) * 0.9 <= value <= max(sum(before), sum(after)) * 1.1
        largest, _, _ = bracket(f"proc_info[{name},{attribute},max]", lambda pid: 0)
        smallest, _, _ = bracket(f"proc_info[{name},{attribute},min]", lambda pid: 0)
        mean, _, _ = bracket(f"proc_info[{name},{attribute}]", lambda pid: 0)
        # Three readings at three moments: the working set may move between them.
        assert smallest * 0.9 <= mean <= largest * 1.1
    # Wine's times of another process are sampled coarsely (they swing by a
    # few hundred milliseconds between readings of an idle process), so they
    # are held to the kernel's order of magnitude only.
    for attribute, index in (("utime", 0), ("ktime", 1)):
        value, before, after = bracket(f"proc_info[{name},{attribute},sum]",
                                       lambda pid: cpu_ms(pid)[index])
        assert value == int(value) and 0 <= value <= sum(after) + 500 * len(pids), attribute
    assert float(ask(port, f"proc_info[{name},pf]")) >= 0
    for attribute in ("io_read_b", "io_write_op", "gdiobj", "userobj"):
        assert float(ask(port, f"proc_info[{name},{attribute}]")) >= 0
    for key in ("proc_info[qrn-none.exe,wkset,min]", "proc_info[qrn-none.exe,utime,sum]"):
        assert ask(port, key) == "0.000000"
    for key in ("proc_info[]", f"proc_info[{name},wkset,median]", f"proc_info[{name},rss]",
                f"proc_info[{name},wkset,sum,x]"):
        assert ask(port, key) == NOT_SUPPORTED, key


# ---- Services ----

def registry_services(start=None):
    """Services of Win32 type in the prefix's registry file, optionally of
    one start type (2 automatic, 3 manual, 4 disabled)."""
    text = (PREFIX / "system.reg").read_text(encoding="utf-8", errors="replace")
    found = set()
    for match in re.finditer(r'^\[System\\\\CurrentControlSet\\\\Services\\\\([^\\\]]+)\][^\n]*\n'
                             r'(.*?)(?=^\[|\Z)', text, re.S | re.M):
        kind = re.search(r'^"Type"=dword:([0-9a-f]+)', match.group(2), re.M)
        begin = re.search(r'^"Start"=dword:([0-9a-f]+)', match.group(2), re.M)
        if kind and int(kind.group(1), 16) & 0x30 and (
                start is None or (begin and int(begin.group(1), 16) == start)):
            found.add(match.group(1))
    return found


def sc(*args):
    agentlib.ensure_wine()
    return subprocess.run(["wine", "sc", *args], capture_output=True, text=True,
                          env=wine_env(), stdin=subprocess.DEVNULL, timeout=60)


@pytest.fixture(scope="module")
def test_services():
    """A manual and a disabled service of our own, never started."""
    names = {f"qrnwi{os.getpid()}m": ("demand", "Quorin manual test service"),
             f"qrnwi{os.getpid()}d": ("disabled", "Quorin disabled test service")}
    for name, (start, display) in names.items():
        sc("delete", name)
        assert sc("create", name, "binPath=", "C:\\windows\\system32\\cmd.exe",
                  "DisplayName=", display, "start=", start).returncode == 0
    yield names
    for name in names:
        sc("delete", name)


def listed(port, key):
    value = ask(port, key)
    return [] if value == "0" else value.split("\n")[:-1]


def test_service_state_by_both_names(agent, test_services):
    _, port = agent
    for name, (_, display) in test_services.items():
        assert ask(port, f"service_state[{name}]") == "6"
        assert ask(port, f"service_state[{display}]") == "6"
    assert ask(port, "service_state[RpcSs]") == "0"
    assert ask(port, "service_state[qrn no such service]") == "255"
    for key in ("service_state", "service_state[]", "service_state[RpcSs,x]"):
        assert ask(port, key) == NOT_SUPPORTED, key


def test_services_are_the_registrys(agent, test_services):
    _, port = agent
    manual, disabled = test_services
    every = listed(port, "services")
    assert every == listed(port, "services[all,all]")
    assert len(every) == len(set(every))
    # Wine adds the services of its device manager at run time.
    extra = set(every) - registry_services()
    assert extra - set(test_services) <= {n for n in extra if re.fullmatch(r"Winedevice\d+", n)}
    assert registry_services() <= set(every)
    assert set(listed(port, "services[automatic]")) == registry_services(2)
    assert manual in listed(port, "services[manual,stopped]")
    assert manual not in listed(port, "services[disabled]")
    assert disabled in listed(port, "services[disabled,stopped]")
    assert disabled not in listed(port, "services[,started]")
    assert "RpcSs" in listed(port, "services[,running]")
    assert "RpcSs" not in listed(port, "services[,stopped]")
    assert manual not in listed(port, f"services[,,\"{manual},RpcSs\"]")
    assert "RpcSs" not in listed(port, f"services[,,\"{manual},RpcSs\"]")
    assert ask(port, "services[,,\"" + ",".join(every) + "\"]") == "0"
    for key in ("services[auto]", "services[,up]", "services[,,,x]"):
        assert ask(port, key) == NOT_SUPPORTED, key


def test_service_removed_answers_no_such_service(agent, test_services):
    _, port = agent
    name = f"qrnwi{os.getpid()}gone"
    assert sc("create", name, "binPath=", "C:\\windows\\system32\\cmd.exe",
              "start=", "demand").returncode == 0
    assert ask(port, f"service_state[{name}]") == "6"
    assert name in listed(port, "services[manual]")
    sc("delete", name)
    assert ask(port, f"service_state[{name}]") == "255"
    assert name not in listed(port, "services")


# ---- System identity ----

def registry_value(section, name):
    text = (PREFIX / "system.reg").read_text(encoding="utf-8", errors="replace")
    block = text.split(f"[{section}]", 1)[1].split("\n[", 1)[0]
    return re.search(rf'^"{name}"="([^"]*)"', block, re.M).group(1)


def test_system_identity_is_the_prefixs(agent):
    _, port = agent
    version_key = "Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion"
    major, minor = registry_value(version_key, "CurrentVersion").split(".")
    build = registry_value(version_key, "CurrentBuildNumber")
    pack = registry_value(version_key, "CSDVersion")
    host = socket.gethostname()
    netbios = host.split(".")[0].upper()[:15]
    assert ask(port, "system.hostname[host]") == host
    assert ask(port, "system.hostname") == netbios == ask(port, "system.hostname[netbios]")
    assert ask(port, "system.hostname[dns]") == NOT_SUPPORTED
    assert ask(port, "system.sw.arch") == "x86"  # a 32-bit prefix
    uname = ask(port, "system.uname")
    assert re.fullmatch(rf"Windows {re.escape(netbios)} {major}\.{minor}\.{build} "
                        rf"Microsoft Windows 7( [A-Za-z ]+)? {re.escape(pack)} x86", uname), uname


# ---- WMI ----

def test_wmi_values_of_each_kind(agent):
    _, port = agent
    assert ask(port, "wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem]") \
        .startswith("Microsoft Windows 7")
    logical = ask(port, "wmi.get[root\\cimv2,select NumberOfLogicalProcessors from Win32_Processor]")
    assert logical.isdigit() and int(logical) >= 1
    assert ask(port, "wmi.get[root\\cimv2,select Name from Win32_Service where Name='RpcSs']") \
        == "RpcSs"
    assert ask(port, "wmi.get[root\\cimv2,select AcceptStop from Win32_Service "
                     "where Name='RpcSs']") in ("True", "False")
    assert ask(port, "wmi.get[root\\cimv2,select ProcessId from Win32_Process "
                     "where Name='qrn-none.exe']") == NOT_SUPPORTED


def test_wmi_errors_are_logged(agent):
    proc, port = agent
    cases = [
        ("wmi.get[root\\cimv2]", None),
        ("wmi.get[root\\qrnnowhere,select Caption from Win32_OperatingSystem]",
         "cannot obtain root\\qrnnowhere WMI service"),
        ("wmi.get[root\\cimv2,selectt Caption fro Win32_OperatingSystem]",
         "failed to execute WMI query selectt Caption fro Win32_OperatingSystem"),
    ]
    # Wine's WMI hands out no array values (its array properties come back
    # empty), so the array message is checked by the unit tests.
    for key, text in cases:
        assert ask(port, key) == NOT_SUPPORTED, key
        if text is not None:
            assert wait_for_log(proc, text), text


# ---- What a user sees through tools/qrn_get.py ----

def qrn_get(port, *args):
    return subprocess.run([sys.executable, str(agentlib.ROOT / "tools" / "qrn_get.py"),
                           "-p", str(port), *args], capture_output=True, text=True, timeout=60)


def test_qrn_get_prints_discoveries_indented_and_lists_by_line(agent):
    _, port = agent
    shown = qrn_get(port, "vfs.fs.discovery")
    assert shown.returncode == 0
    assert shown.stdout.startswith('{\n  "data": [\n    {\n      "{#FSNAME}": "C:",\n')
    assert json.loads(shown.stdout) == json.loads(ask(port, "vfs.fs.discovery"))
    names = qrn_get(port, "services").stdout
    assert names == ask(port, "services")
    raw = qrn_get(port, "-r", "net.if.discovery")
    assert raw.stdout == ask(port, "net.if.discovery") + "\n"
