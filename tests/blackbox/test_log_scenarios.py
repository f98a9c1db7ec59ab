"""The rotation scenarios of tests/data/rotation, each driven against the
real agent under Wine: the steps change the files in a folder the agent
follows with a logrt[] item, and a check step waits until the agent has
checked twice since. The native runner plays the same files
(logrt_scenarios_test.cpp)."""
import gzip
import os
import shutil
import time

import pytest

from agentlib import ROOT, START_LIMIT, active_agent, serving, windows_path
from loglib import append, lines, numbers

SCENARIOS = sorted((ROOT / "tests" / "data" / "rotation").glob("*.txt"))
CHECK_LIMIT = 20


def steps_of(path):
    for raw in path.read_text().splitlines():
        line = raw.split("#", 1)[0].strip()
        if line:
            yield line.split()


class Player:
    def __init__(self, folder, server, agent, key):
        self.folder = folder
        self.server = server
        self.agent = agent
        self.key = key
        self.written = 0

    def checks_done(self):
        return self.agent.log().count("In process_logrt()")

    def check(self):
        """Two checks begin after this moment; every line written so far
        has arrived by then."""
        target = self.checks_done() + 2
        deadline = time.monotonic() + CHECK_LIMIT
        while time.monotonic() < deadline:
            if self.checks_done() >= target and \
                    len(self.server.values_of(self.key)) >= self.written:
                return
            time.sleep(0.1)
        raise AssertionError(("no check", self.agent.log()[-3000:]))

    def play(self, step):
        f = self.folder
        op, args = step[0], step[1:]
        if op == "write":
            first, last = int(args[1]), int(args[2])
            append(f / args[0], lines(first, last))
            self.written += last - first + 1
        elif op == "rename":
            (f / args[0]).rename(f / args[1])
        elif op == "copy":
            shutil.copyfile(f / args[0], f / args[1])
        elif op == "truncate":
            with open(f / args[0], "r+b") as out:
                out.truncate(0)
        elif op == "delete":
            (f / args[0]).unlink()
        elif op == "compress":
            with gzip.open(f / (args[0] + ".gz"), "wb") as out:
                out.write((f / args[0]).read_bytes())
            (f / args[0]).unlink()
        elif op == "age":
            st = (f / args[0]).stat()
            os.utime(f / args[0], ns=(st.st_atime_ns, st.st_mtime_ns + int(args[1]) * 10**9))
        elif op == "pause":
            time.sleep(int(args[0]) / 1000)
        elif op == "check":
            self.check()
        elif op == "expect":
            self.expect(int(args[0]), int(args[1]))
        else:
            raise AssertionError(f"unknown step {step}")

    def expect(self, first, last):
        want = list(range(first, last + 1))
        self.server.wait_for(lambda s: len(s.values_of(self.key)) >= len(want), CHECK_LIMIT)
        time.sleep(1.5)  # a line sent twice arrives too
        got = numbers(self.server.values_of(self.key))
        assert got == want, (got, self.agent.log()[-3000:])


@pytest.mark.parametrize("scenario", SCENARIOS, ids=[p.stem for p in SCENARIOS])
def test_rotation_scenario(tmp_path, scenario):
    steps = list(steps_of(scenario))
    pattern = next((s[1] for s in steps if s[0] == "pattern"), r"app\.log.*")
    folder = tmp_path / "logs"
    folder.mkdir()
    key = f'logrt["{windows_path(folder)}\\{pattern}",,,1000]'
    with serving([{"key": key, "delay": 1}]) as server, \
            active_agent(tmp_path, server, DebugLevel=4) as agent:
        assert server.wait_for(lambda s: len(s.requests) >= 1, START_LIMIT), agent.log()
        player = Player(folder, server, agent, key)
        for step in steps:
            if step[0] != "pattern":
                player.play(step)
