"""Shared pieces of the collector's black-box tests: an agent whose prefix
holds the pdh stand-in, in scripted mode, and polling for a value."""
import contextlib
import time

from agentlib import PdhScript, ask, listening_agent, wait_for_log  # noqa: F401 (for the tests)

TOTAL = r"\Processor(_Total)\% Processor Time"
QUEUE = r"\System\Processor Queue Length"


def cpu_path(n):
    return rf"\Processor({n})\% Processor Time"


@contextlib.contextmanager
def scripted_agent(tmp_path, counters=(), **params):
    """An agent whose pdh.dll serves the scripted counters; yields
    (proc, port, script) so that a test can change the script."""
    script = PdhScript(tmp_path / "pdh-script.txt")
    script.write(counters, **params.pop("script", {}))
    params.setdefault("DebugLevel", 4)
    with listening_agent(tmp_path, env=script.env, **params) as (proc, port):
        yield proc, port, script


def poll(port, key, expected, timeout=30.0):
    """Asks until the answer equals expected (or the time runs out); returns
    the last answer. Values are compared as the agent prints them."""
    deadline = time.monotonic() + timeout
    answer = None
    while time.monotonic() < deadline:
        answer = ask(port, key)
        if answer == expected:
            break
        time.sleep(0.25)
    return answer

