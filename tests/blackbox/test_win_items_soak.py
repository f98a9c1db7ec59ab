"""Bad requests to the Windows items, many times over: a drive letter that
does not exist, a folder that is no volume, a malformed WMI query, a missing
namespace, a query with no object, an unknown service, interface and
process. Each answers not supported, and the agent's resident memory stays
flat (Wine's handle counts read 0, so memory is the measure)."""
import itertools
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from agentlib import listening_agent, passive_check

BAD_REQUESTS = [
    "vfs.fs.size[q:]",
    "vfs.fs.size[c:\\no\\such\\mount,free]",
    "wmi.get[root\\cimv2,selec Caption frm]",
    "wmi.get[root\\qrnnowhere,select Caption from Win32_OperatingSystem]",
    "wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem where Caption='qrn-none']",
    "service_state[qrn no such service]",
    "services[bogus]",
    "net.if.in[qrn-no-such-if]",
    "net.tcp.listen[70000]",
    "proc_info[qrn-none.exe,wkset,median]",
    "proc.num[qrn-none.exe,nobody,x]",
]
# service_state and proc_info of names that do not exist still succeed.
ANSWERS = {"service_state[qrn no such service]": "255"}
WARM_UP = 1000
REQUESTS = 10000


def resident_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise KeyError("VmRSS")


def run(port, count):
    keys = itertools.islice(itertools.cycle(BAD_REQUESTS), count)

    def one(key):
        answer = passive_check("127.0.0.1", port, key, timeout=30)
        assert answer == ANSWERS.get(key, "QRN_NOTSUPPORTED"), (key, answer)

    with ThreadPoolExecutor(8) as pool:
        for future in [pool.submit(one, key) for key in keys]:
            future.result()


def test_memory_is_flat_over_bad_requests(tmp_path):
    with listening_agent(tmp_path, StartAgents=4, Timeout=30) as (proc, port):
        run(port, WARM_UP)
        before = resident_kb(proc.pid)
        run(port, REQUESTS)
        after = resident_kb(proc.pid)
        # A leak of one small block per request would be 300 KB and more.
        assert after - before < 1024, (before, after)
        assert passive_check("127.0.0.1", port, "agent.ping") == "1"
