"""Active-check list benchmark (make bench): how the time the agent takes to
receive, parse and set up its check list grows with the list, from 10,000 to
300,000 checks, against the agent under Wine and tools/active_server.py.

The first check of each list is a key no agent supports: its warning is
written once the whole list is in place, which marks the moment. The
baseline is the smallest list of the same run: the time per check should
stay about the same as the list grows (a scan of the list per added check
made it grow with the list's length: 300,000 checks took minutes).

Usage: active_list_bench.py  (QRN_AGENT_EXE etc. as for the black-box tests)
"""
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
sys.path.insert(0, str(ROOT / "tools"))

from active_server import ActiveServer  # noqa: E402
from agentlib import start_agent, stop_agent, windows_path  # noqa: E402

SIZES = (10000, 30000, 100000, 300000)
MARKER = 'active check "qrn.bench.first" is not supported'
# Goals: the time per check at the largest list at most twice that of the
# smallest, and the largest list set up within 5 s.
GROWTH_GOAL = 2.0
LARGEST_GOAL = 5.0


def list_of(count):
    checks = [{"key": "qrn.bench.first", "delay": 3600}]
    checks += [{"key": "agent.ping", "key_orig": f"ping.{i}", "delay": 3600}
               for i in range(count - 1)]
    return checks


def seconds_to_set_up(count, folder):
    log = folder / "agent.log"
    conf = folder / "agent.conf"
    with ActiveServer(checks=list_of(count)) as server:
        conf.write_text(f"Hostname=bench\nServerActive=127.0.0.1:{server.port}\nStartAgents=0\n"
                        f"LogFile={windows_path(log)}\nDebugLevel=3\nTimeout=30\n"
                        "BufferSize=65535\n")
        proc = start_agent("-c", windows_path(conf))
        try:
            if not server.wait_for(lambda s: s.requests_of("active checks"), 60):
                return None
            asked = time.monotonic()
            while time.monotonic() - asked < 300:
                if log.exists() and MARKER in log.read_text(errors="replace"):
                    return time.monotonic() - asked
                time.sleep(0.05)
            return None
        finally:
            stop_agent(proc, timeout=30)


def main():
    print("Active-check list set-up under Wine (request to list in place)")
    print(f"{'checks':>8} {'seconds':>9} {'us/check':>9} {'vs 10,000':>10}")
    base = None
    per_check = {}
    for count in SIZES:
        with tempfile.TemporaryDirectory() as folder:
            taken = seconds_to_set_up(count, Path(folder))
        if taken is None:
            print(f"{count:>8} {'no answer':>9}")
            continue
        per_check[count] = taken / count * 1e6
        base = base or per_check[count]
        print(f"{count:>8} {taken:>9.2f} {per_check[count]:>9.2f} {per_check[count] / base:>10.2f}")
    largest = SIZES[-1]
    if largest in per_check and base:
        growth = per_check[largest] / base
        seconds = per_check[largest] * largest / 1e6
        print(f"  time per check, {largest:,} vs {SIZES[0]:,}: {growth:.2f} "
              f"(goal <= {GROWTH_GOAL:.1f}) {'PASS' if growth <= GROWTH_GOAL else 'MISS'}")
        print(f"  {largest:,} checks in {seconds:.2f} s (goal <= {LARGEST_GOAL:.0f} s) "
              f"{'PASS' if seconds <= LARGEST_GOAL else 'MISS'}")
    else:
        print(f"  {largest:,} checks: no result MISS")


if __name__ == "__main__":
    main()
