"""Helpers of the log tests and the rotation bench: numbered lines, the
values they come back as, and a writer whose file is rotated under it
(Torture) with the judgement of what arrived (judge)."""
import re
import shutil
import threading
import time

from agentlib import START_LIMIT, windows_path


def lines(first, last, text="line"):
    return "".join(f"{text} {n:07d}\n" for n in range(first, last + 1))


def numbers(values):
    found = []
    for v in values:
        m = re.fullmatch(r"line (\d+)", v["value"])
        assert m, v
        found.append(int(m.group(1)))
    return found


def append(path, text, mode="a"):
    with open(path, mode + "b") as f:
        f.write(text if isinstance(text, bytes) else text.encode())


def wait_values(server, key, count, timeout=START_LIMIT):
    ok = server.wait_for(lambda s: len(s.values_of(key)) >= count, timeout)
    return ok, server.values_of(key)


def logrt_key(folder, pattern=r"app\.log.*", *params):
    return "logrt[" + ",".join([windows_path(folder) + "\\" + pattern, *params]) + "]"


class Torture:
    """A writer appends numbered lines at a steady rate while the files are
    rotated every `period` seconds, by renaming, by copy-and-truncate, or
    the two in turn ("mixed"), keeping `keep` rotated files (the oldest
    deleted) or all of them. Lines written between a copy and its truncation
    are in neither file: no reader sees them."""

    def __init__(self, folder, rotation, rate=200, period=0.6, keep=None):
        self.folder = folder
        self.log = folder / "app.log"
        self.rotation = rotation
        self.rate = rate
        self.period = period
        self.keep = keep
        self.next = 1
        self.stop = False
        self.lock = threading.Lock()
        self.window = set()
        self.rotations = 0
        append(self.log, "", "w")

    def write(self):
        period = 1.0 / self.rate
        start = time.monotonic()
        while not self.stop:
            # Numbered and written under the lock: a rotation sees every
            # number below "next" in the file.
            with self.lock:
                n = self.next
                self.next += 1
                append(self.log, f"line {n:07d}\n")
            delay = start + n * period - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def shift(self, to_first):
        """app.log.N-1 to app.log.N, down to app.log.1 to app.log.2 (or
        app.log to app.log.1); beyond `keep` the oldest is deleted."""
        last = self.keep if self.keep else self.rotations + 1
        oldest = self.folder / f"app.log.{last}"
        if self.keep and oldest.exists():
            oldest.unlink()
        for i in range(last, 0 if to_first else 1, -1):
            src = self.folder / (f"app.log.{i - 1}" if i > 1 else "app.log")
            if src.exists():
                src.rename(self.folder / f"app.log.{i}")

    def rotate(self):
        self.rotations += 1
        kind = self.rotation
        if kind == "mixed":
            kind = "copytruncate" if self.rotations % 2 else "rename"
        if kind == "rename":
            with self.lock:
                self.shift(to_first=True)
                append(self.log, "")
            return
        self.shift(to_first=False)
        with self.lock:
            first = self.next
        shutil.copyfile(self.log, self.folder / "app.log.1")
        # What the writer adds now is in neither file: no reader sees it.
        with open(self.log, "r+b") as f:
            f.truncate(0)
        with self.lock:
            self.window.update(range(first, self.next))

    def run(self, seconds):
        thread = threading.Thread(target=self.write)
        thread.start()
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                time.sleep(self.period)
                self.rotate()
        finally:
            self.stop = True
            thread.join()
        return self.next - 1


def judge(torture, server, key, settle):
    """Waits for the agent to catch up (up to `settle` seconds after the
    writer stopped) and sorts the lines into lost, repeated and out of
    order. A line still missing after the wait is lost; the lag says how
    far behind the agent was when the writer stopped."""
    written = torture.next - 1
    expected = written - len(torture.window)
    stopped = time.monotonic()
    behind = expected - len(server.values_of(key))
    caught_up = server.wait_for(lambda s: len(s.values_of(key)) >= expected, settle)
    lag = time.monotonic() - stopped
    time.sleep(3)  # anything sent twice arrives too
    got = numbers(server.values_of(key))
    counts = {}
    for n in got:
        counts[n] = counts.get(n, 0) + 1
    highest, disorder = 0, 0
    for n in got:
        disorder += n < highest
        highest = max(highest, n)
    return {"written": written, "rotations": torture.rotations,
            "window": len(torture.window),
            "lost": [n for n in range(1, written + 1)
                     if n not in counts and n not in torture.window],
            "repeated": sorted(n for n, c in counts.items() if c > 1),
            "out_of_order": disorder, "strange": sorted(set(counts) - set(range(1, written + 1))),
            "behind_at_stop": behind, "catch_up_s": round(lag, 1), "caught_up": caught_up}
