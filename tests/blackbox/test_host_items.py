"""Host items under Wine with the live pdh stand-in, checked against what the
Linux kernel says: processor count, memory, up time, and the utilisation of
a processor that a burner keeps busy."""
import os
import subprocess
import sys
import time

import pytest

import re

from agentlib import ask, listening_agent, run_agent

BURNER = "while True: pass"


def meminfo_bytes(field):
    for line in open("/proc/meminfo"):
        name, value = line.split(":", 1)
        if name == field:
            return int(value.split()[0]) * 1024
    raise KeyError(field)


@pytest.fixture(scope="module")
def busy_cpu():
    """One processor kept busy by a burner pinned to it, from before the
    agent starts, so that every value the collector holds is from under load."""
    cpu = max(os.sched_getaffinity(0))
    burner = subprocess.Popen([sys.executable, "-c", BURNER],
                              preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    yield cpu
    burner.kill()
    burner.wait()


@pytest.fixture(scope="module")
def agent(tmp_path_factory, busy_cpu):
    with listening_agent(tmp_path_factory.mktemp("host")) as (proc, port):
        yield proc, port


def test_processor_count_is_the_kernels(agent):
    _, port = agent
    assert ask(port, "system.cpu.num") == str(os.sysconf("SC_NPROCESSORS_ONLN"))


def test_total_memory_is_the_kernels(agent):
    _, port = agent
    total = int(ask(port, "vm.memory.size[total]"))
    assert abs(total - meminfo_bytes("MemTotal")) <= meminfo_bytes("MemTotal") // 1000
    used, free = int(ask(port, "vm.memory.size[used]")), int(ask(port, "vm.memory.size[free]"))
    assert 0 < free <= total and 0 <= used < total
    assert ask(port, "vm.memory.size[available]") is not None
    pused = float(ask(port, "vm.memory.size[pused]"))
    assert 0 <= pused <= 100


def test_swap_is_answered_for_all_devices_only(agent):
    _, port = agent
    assert int(ask(port, "system.swap.size[,total]")) >= int(ask(port, "system.swap.size[,free]"))
    assert ask(port, "system.swap.size[c:,free]") == "QRN_NOTSUPPORTED"


def test_up_time_is_the_kernels(agent):
    _, port = agent
    uptime = int(ask(port, "system.uptime"))
    kernel = float(open("/proc/uptime").read().split()[0])
    assert abs(uptime - kernel) <= 5


def test_busy_processor_shows_its_load(agent, busy_cpu):
    _, port = agent
    key = f"system.cpu.util[{busy_cpu},system,avg1]"
    deadline = time.monotonic() + 30
    value = None
    while time.monotonic() < deadline:
        answer = ask(port, key)
        if answer != "QRN_NOTSUPPORTED":
            value = float(answer)
            # A few values held: the burner has had the processor all along.
            if value >= 90:
                break
        time.sleep(0.5)
    assert value is not None and value >= 90
    total = float(ask(port, "system.cpu.util"))
    count = os.sysconf("SC_NPROCESSORS_ONLN")
    # The total includes the busy processor's share.
    assert 100 / count * 0.8 <= total <= 101
    assert float(ask(port, "system.cpu.load[all,avg1]")) >= 0


def test_print_mode_lists_the_host_keys_with_values():
    out = run_agent("-p").out
    def value(key):
        match = re.search(r"^" + re.escape(key) + r" +\[(\w)\|([^]]*)\]", out, re.M)
        assert match, key
        return match.groups()
    assert value("system.cpu.num[online]") == ("u", str(os.sysconf("SC_NPROCESSORS_ONLN")))
    for key in ("vm.memory.size[free]", "system.swap.size[all,free]", "system.uptime"):
        kind, number = value(key)
        assert kind == "u" and int(number) > 0, key
    kind, processes = value(r"perf_counter[\System\Processes]")
    assert kind == "d" and float(processes) >= 1
    # No collector thread runs in this mode.
    for key in ("system.cpu.util[all,system,avg1]", "system.cpu.load[all,avg1]"):
        assert value(key) == ("m", "QRN_NOTSUPPORTED"), key
