"""File items, local time and the user count through a listening agent under
Wine, on files of a temporary folder reached through drive Z:. Sizes, times
and checksums are compared with stat, md5sum and cksum of the same files.
"""
import os
import re
import subprocess
import threading
import time
from datetime import datetime, timedelta, timezone

import pytest

from agentlib import ask, listening_agent, windows_path

NOTSUPPORTED = "QRN_NOTSUPPORTED"
TIMEOUT = 3


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    made = {
        "empty": b"",
        "hello": b"hello\n",
        "binary": bytes(range(256)) * 300 + b"\x00tail",
        "block": os.urandom(16384),          # one checksum block exactly
        "blocks": os.urandom(16384 * 5 + 7),
        "odd": os.urandom(100003),
    }
    for name, data in made.items():
        (folder / name).write_bytes(data)
    (folder / "dir").mkdir()
    (folder / "name with spaces ü").write_bytes(b"unicode name\n")
    return folder


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("file-agent")
    with listening_agent(tmp, Timeout=TIMEOUT, StartAgents=4) as (proc, port):
        yield port


def md5sum(path):
    return subprocess.run(["md5sum", str(path)], capture_output=True, check=True).stdout.split()[0].decode()


def cksum(path):
    return subprocess.run(["cksum", str(path)], capture_output=True, check=True).stdout.split()[0].decode()


NAMES = ["empty", "hello", "binary", "block", "blocks", "odd", "name with spaces ü"]


@pytest.mark.parametrize("name", NAMES)
def test_checksums_and_size_match_the_system_tools(agent, files, name):
    path = files / name
    win = windows_path(path)
    assert ask(agent, f"vfs.file.md5sum[{win}]") == md5sum(path)
    assert ask(agent, f"vfs.file.cksum[{win}]") == cksum(path)
    assert ask(agent, f"vfs.file.size[{win}]") == str(path.stat().st_size)


def test_cksum_of_an_empty_file_is_all_ones(agent, files):
    assert ask(agent, f"vfs.file.cksum[{windows_path(files / 'empty')}]") == "4294967295"


def test_times_match_stat(agent, files):
    path = files / "hello"
    os.utime(path, (1500000000, 1600000000))
    st = path.stat()
    win = windows_path(path)
    assert ask(agent, f"vfs.file.time[{win}]") == str(int(st.st_mtime))
    assert ask(agent, f"vfs.file.time[{win},modify]") == "1600000000"
    assert ask(agent, f"vfs.file.time[{win},access]") == "1500000000"
    # On Windows file systems the change time is the creation time; Wine
    # makes it the earlier of the Linux modification and change times.
    change = int(ask(agent, f"vfs.file.time[{win},change]"))
    assert change == min(int(st.st_mtime), int(st.st_ctime))


@pytest.mark.parametrize("key", [
    "vfs.file.time[{hello},Modify]",
    "vfs.file.time[{hello},created]",
    "vfs.file.time[{hello},modify,x]",
    "vfs.file.size[{missing}]",
    "vfs.file.size[]",
    "vfs.file.size[{hello},x]",
    "vfs.file.md5sum[{missing}]",
    "vfs.file.cksum[{missing}]",
    "vfs.file.md5sum[{hello},x]",
    "vfs.file.exists[]",
    "vfs.file.exists[{hello},x]",
])
def test_bad_parameters_and_missing_files_are_not_supported(agent, files, key):
    key = key.format(hello=windows_path(files / "hello"), missing=windows_path(files / "missing"))
    assert ask(agent, key) == NOTSUPPORTED


@pytest.mark.parametrize("name,expected", [
    ("hello", "1"), ("empty", "1"), ("dir", "0"), ("missing", "0"),
    ("missing-dir/inside", "0"), ("name with spaces ü", "1"),
])
def test_exists(agent, files, name, expected):
    assert ask(agent, f"vfs.file.exists[{windows_path(files / name)}]") == expected


def test_a_file_of_more_than_4_gib(agent, files):
    """The size is exact past 32 bits, and hashing a file too big to read
    within Timeout ends in time as not supported."""
    path = files / "huge"
    # Sparse, and far past what any machine hashes within Timeout: an idle
    # one sums 5 GiB of holes in under 3 s.
    size = 64 * 1024 ** 3 + 3
    with open(path, "wb") as f:
        f.truncate(size)
    try:
        win = windows_path(path)
        assert ask(agent, f"vfs.file.size[{win}]") == str(size)
        for key in ("md5sum", "cksum"):
            started = time.monotonic()
            assert ask(agent, f"vfs.file.{key}[{win}]") == NOTSUPPORTED
            assert time.monotonic() - started < TIMEOUT + 2
        assert ask(agent, "agent.ping") == "1"
    finally:
        path.unlink()


@pytest.mark.parametrize("change", ["grows", "is cut and rewritten"])
def test_a_file_that_changes_while_it_is_hashed(agent, files, change):
    """The value of whatever was read, or not supported; never a crash or a
    stalled listener."""
    path = files / "changing"
    path.write_bytes(os.urandom(1 << 20))
    stop = threading.Event()

    def grow():
        with open(path, "ab") as f:
            while not stop.is_set():
                f.write(os.urandom(65536))
                f.flush()
                time.sleep(0.001)

    def cut_and_rewrite():
        while not stop.is_set():
            with open(path, "wb") as f:
                for _ in range(16):
                    f.write(os.urandom(65536))
            time.sleep(0.001)

    writer = threading.Thread(target=grow if change == "grows" else cut_and_rewrite)
    writer.start()
    try:
        for _ in range(3):
            for key in ("md5sum", "cksum"):
                value = ask(agent, f"vfs.file.{key}[{windows_path(path)}]")
                assert value == NOTSUPPORTED or re.fullmatch(r"[0-9a-f]{32}|\d+", value), value
    finally:
        stop.set()
        writer.join()
        path.unlink()
    assert ask(agent, "agent.ping") == "1"


# ---- Local time ----

def test_localtime_utc_follows_the_host_clock(agent):
    before = int(time.time())
    plain = int(ask(agent, "system.localtime"))
    utc = int(ask(agent, "system.localtime[utc]"))
    after = int(time.time())
    assert before <= plain <= utc <= after


def test_localtime_local_is_the_host_clock_with_its_offset(agent):
    before = datetime.now(timezone.utc)
    text = ask(agent, "system.localtime[local]")
    after = datetime.now(timezone.utc)
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d),(\d\d):(\d\d):(\d\d)\.(\d{3}),([+-])(\d\d):(\d\d)", text)
    assert m, text
    y, mo, d, h, mi, s, ms, sign, oh, om = m.groups()
    offset = (int(oh) * 3600 + int(om) * 60) * (1 if sign == "+" else -1)
    local = datetime(int(y), int(mo), int(d), int(h), int(mi), int(s), int(ms) * 1000,
                     tzinfo=timezone.utc)
    seen = local.timestamp() - offset
    assert before.timestamp() - 1 <= seen <= after.timestamp() + 1
    host_offset = datetime.now().astimezone().utcoffset().total_seconds()
    assert offset == host_offset


@pytest.mark.parametrize("key", ["system.localtime[UTC]", "system.localtime[Local]",
                                 "system.localtime[utc,local]", "system.localtime[gmt]"])
def test_localtime_bad_types(agent, key):
    assert ask(agent, key) == NOTSUPPORTED


def test_localtime_offset_in_other_zones(tmp_path):
    """The offset sign and minutes, with the agent started in a time zone
    east of UTC by five and a half hours, and three hours west."""
    from agentlib import run_agent
    for tz, suffix in (("IST-5:30", "+05:30"), ("BRT3", "-03:00"), ("UTC0", "+00:00")):
        env_prefix = ["env", f"TZ={tz}"]
        out = run_agent("-t", "system.localtime[local]", prefix=env_prefix).out
        assert out.rstrip().endswith(suffix + "]"), (tz, out)


@pytest.mark.parametrize("zone", ["Australia/Sydney", "Asia/Kolkata", "America/Sao_Paulo",
                                  "America/New_York", "Etc/UTC"])
def test_localtime_in_the_hosts_time_zone(zone):
    """With the host's zone (in a private mount namespace) east or west of
    UTC, with daylight saving time in effect or not at this date: the text
    is the local clock there and its offset is the zone's."""
    from zoneinfo import ZoneInfo
    from agentlib import private_mounts_prefix, run_agent
    prefix = ["env", "-u", "TZ",
              *private_mounts_prefix([(f"/usr/share/zoneinfo/{zone}", "/etc/localtime")])]
    before = datetime.now(ZoneInfo(zone))
    out = run_agent("-t", "system.localtime[local]", prefix=prefix).out
    after = datetime.now(ZoneInfo(zone))
    m = re.search(r"\[s\|(\d{4})-(\d\d)-(\d\d),(\d\d):(\d\d):(\d\d)\.\d{3},([+-])(\d\d):(\d\d)\]", out)
    assert m, out
    y, mo, d, h, mi, sec, sign, oh, om = m.groups()
    offset = (int(oh) * 3600 + int(om) * 60) * (1 if sign == "+" else -1)
    assert offset == before.utcoffset().total_seconds() or offset == after.utcoffset().total_seconds()
    shown = datetime(int(y), int(mo), int(d), int(h), int(mi), int(sec), tzinfo=ZoneInfo(zone))
    assert before.replace(microsecond=0) - timedelta(seconds=1) <= shown <= after + timedelta(seconds=1)


def test_users_num_reads_the_counter_of_indexes_2176_and_2178(tmp_path):
    """Through the pdh stand-in: the counter's one-shot reading, and not
    supported while the system has no such counter."""
    from agentlib import PdhScript
    from collector_support import scripted_agent
    names = {**PdhScript.STANDARD_NAMES, 2176: "Terminal Services", 2178: "Total Sessions"}
    counters = [(r"\Terminal Services\Total Sessions", "instant", "3")]
    with scripted_agent(tmp_path, counters, script={"names": names}) as (_, port, script):
        assert ask(port, "system.users.num") == "3.000000"
        assert ask(port, "system.users.num[x]") == NOTSUPPORTED
        script.write([], names=names, absent=[r"\Terminal Services\Total Sessions"])
        assert ask(port, "system.users.num") == NOTSUPPORTED


# ---- Contents and line matching ----

LINES = b"first line\r\nfonts=yes 42\nlone cr\rlast fonts=no 7"


@pytest.fixture(scope="module")
def text_files(files):
    (files / "lines").write_bytes(LINES)
    (files / "utf16").write_bytes("α line\r\nfonts=ü 1\nend".encode("utf-16-le"))
    (files / "utf16be").write_bytes("one\nfonts=2\n".encode("utf-16-be"))
    (files / "utf32").write_bytes("one\nfonts=3\n".encode("utf-32-le"))
    (files / "utf32be").write_bytes("one\nfonts=4\n".encode("utf-32-be"))
    (files / "cp1251").write_bytes("Привет\nfonts\n".encode("cp1251"))
    (files / "ends").write_bytes(b"\r\n\n\r\r\n")
    (files / "65536").write_bytes(b"x" * 65535 + b"\n")
    (files / "65537").write_bytes(b"x" * 65537)
    (files / "zero-byte").write_bytes(b"ab\x00cd\nef\n")
    return files


@pytest.mark.parametrize("name,encoding,expected", [
    ("lines", "", LINES.decode()),
    ("utf16", "UTF-16LE", "α line\r\nfonts=ü 1\nend"),
    ("utf16", "UNICODE", "α line\r\nfonts=ü 1\nend"),
    ("utf16be", "UTF-16BE", "one\nfonts=2"),
    # The Unicode code pages by number, as their names.
    ("utf16", "1200", "α line\r\nfonts=ü 1\nend"),
    ("utf16be", "1201", "one\nfonts=2"),
    ("utf32", "12000", "one\nfonts=3"),
    ("utf32be", "12001", "one\nfonts=4"),
    ("utf32be", "UTF-32BE", "one\nfonts=4"),
    ("cp1251", "WINDOWS-1251", "Привет\nfonts"),
    ("cp1251", "1251", "Привет\nfonts"),
    ("ends", "", ""),
    ("empty", "", ""),
    ("65536", "", "x" * 65535),
    ("zero-byte", "", "abef"),   # a converted line ends at its first zero byte
])
def test_contents(agent, text_files, name, encoding, expected):
    assert ask(agent, f"vfs.file.contents[{windows_path(text_files / name)},{encoding}]") == expected


@pytest.mark.parametrize("key", [
    "vfs.file.contents[{d}/65537]",
    "vfs.file.contents[{d}/missing]",
    "vfs.file.contents[]",
    "vfs.file.contents[{d}/lines,,x]",
    "vfs.file.regexp[{d}/lines]",
    "vfs.file.regexp[{d}/lines,]",
    "vfs.file.regexp[,fonts]",
    "vfs.file.regexp[{d}/lines,fonts,,3,2]",
    "vfs.file.regexp[{d}/lines,fonts,,x]",
    "vfs.file.regexp[{d}/lines,fonts,,,4294967296]",
    "vfs.file.regexp[{d}/lines,fonts,,,,,x]",
    "vfs.file.regexp[{d}/missing,fonts]",
    "vfs.file.regmatch[{d}/lines,fonts,,,,x]",
    "vfs.file.regmatch[{d}/lines,fonts,,-1]",
    "vfs.file.regmatch[{d}/missing,fonts]",
])
def test_contents_and_matching_failures(agent, text_files, key):
    assert ask(agent, key.format(d=windows_path(text_files)).replace("/", "\\")) == NOTSUPPORTED


@pytest.mark.parametrize("params,expected", [
    ("lines,fonts", "fonts=yes 42"),
    ("lines,fonts=([a-z]+) ([0-9]+),,,,\\2:\\1", "42:yes"),
    ("lines,fonts=([a-z]+) ([0-9]+),,3,,\\2:\\1", "7:no"),
    ("lines,first,,0,1", "first line"),        # from line 0 on: the first line is tested
    ("lines,fonts,,1,1", ""),
    ("lines,^lone cr$", "lone cr"),            # a lone CR ends a line
    ("lines,Fonts", ""),                       # case-sensitive
    ("lines,nothing", ""),
    ("lines,(unbalanced", ""),                 # a bad pattern matches nothing
    ("utf16,fonts=(.*),UTF-16LE,,,\\1", "ü 1"),
    ("cp1251,^П,WINDOWS-1251", "Привет"),
])
def test_regexp(agent, text_files, params, expected):
    name, rest = params.split(",", 1)
    assert ask(agent, f"vfs.file.regexp[{windows_path(text_files / name)},{rest}]") == expected


# The pattern leads the regular-expression compiler thousands of calls deep;
# it once ended the agent with a stack overflow. Refused, it matches nothing,
# and the agent answers on.
def test_a_pattern_too_deep_to_compile_matches_nothing(agent, text_files):
    pattern = "^a" + "++++*j**********+*+++++++*j*****1" * 25
    assert len(pattern) == 827
    lines = windows_path(text_files / "lines")
    assert ask(agent, f"vfs.file.regexp[{lines},{pattern}]") == ""
    assert ask(agent, f"vfs.file.regmatch[{lines},{pattern}]") == "0"
    assert ask(agent, f"vfs.file.regexp[{lines},fonts]") == "fonts=yes 42"


# With a backreference, this pattern makes the matcher try exponentially
# many ways through a line of 60 characters; it once held the answer for
# minutes. Given up, such a line counts as not matching: the answer comes at
# once (within the wait below), the next line is still tried, and the agent
# answers on.
def test_a_runaway_backreference_pattern_gives_up_on_the_line(agent, files):
    pattern = "(.*)+\\1+"
    only = files / "runaway"
    only.write_bytes(b"1" * 60 + b"\n")
    then = files / "runaway-then-match"
    then.write_bytes(b"1" * 60 + b"\nabab\n")
    for key, expected in [
        (f"vfs.file.regexp[{windows_path(only)},{pattern}]", ""),
        (f"vfs.file.regmatch[{windows_path(only)},{pattern}]", "0"),
        (f"vfs.file.regexp[{windows_path(then)},{pattern}]", "abab"),
        (f"vfs.file.regmatch[{windows_path(then)},{pattern}]", "1"),
    ]:
        assert ask(agent, key, timeout=10) == expected, key
    assert ask(agent, f"vfs.file.regexp[{windows_path(then)},^a(b)a]") == "abab"


@pytest.mark.parametrize("params,expected", [
    ("lines,fonts", "1"),
    ("lines,fonts,,3", "1"),
    ("lines,fonts,,1,1", "0"),
    ("lines,fonts=no", "1"),
    ("lines,FONTS", "0"),
    ("utf16,ü,UTF-16LE", "1"),
    ("utf16,ü", "0"),
])
def test_regmatch(agent, text_files, params, expected):
    name, rest = params.split(",", 1)
    assert ask(agent, f"vfs.file.regmatch[{windows_path(text_files / name)},{rest}]") == expected
