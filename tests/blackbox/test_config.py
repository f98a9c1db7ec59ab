"""Configuration files the agent must refuse (or accept), run under Wine.

Every case compares the whole standard error stream, line by line after the
"<program> [<tid>]: " prefix, and the exit status (-1 arrives as 255).
"""
import re

import pytest

from agentlib import run_agent, windows_path

PREFIX = re.compile(r"^quorin_agentd(?:\.exe)? \[\d+\]: ")
# Enough for the run mode to get past its Server and Hostname checks.
BASE = "Server=127.0.0.1\nHostname=cfgtest\n"
ENOENT = "[2] No such file or directory"
# A host name for the test modes, so that no warning about deriving one comes
# first.
H = "Hostname=h\n"


def messages(run):
    """stderr as messages without their prefix; every line must carry one."""
    lines = run.err.splitlines()
    out = []
    for line in lines:
        match = PREFIX.match(line)
        assert match, f"line without the console prefix: {line!r}"
        out.append(line[match.end():])
    return out


def conf(tmp_path, content, name="agent.conf"):
    path = tmp_path / name
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return windows_path(path)


def run_with(tmp_path, content, mode):
    path = conf(tmp_path, content)
    args = {"run": [], "test": ["-t", "agent.hostname"], "print": ["-p"]}[mode]
    return path, run_agent("-c", path, *args)


# (id, file content, mode, status, expected messages with {conf} for the path)
REFUSED = [
    ("unknown parameter", BASE + "NoSuchParameter=1\n", "run", 1,
     ["unknown parameter [NoSuchParameter] in config file [{conf}], line 3"]),
    ("unknown parameter test mode", "Hostname=x\nhostname=y\n", "test", 1,
     ["unknown parameter [hostname] in config file [{conf}], line 2"]),
    ("timeout with letter", BASE + "Timeout=3x\n", "run", 1,
     ["wrong value of [Timeout] in config file [{conf}], line 3"]),
    ("timeout negative", "Timeout=-1\n", "test", 1,
     ["wrong value of [Timeout] in config file [{conf}], line 1"]),
    ("timeout empty", "Timeout=\n", "print", 1,
     ["wrong value of [Timeout] in config file [{conf}], line 1"]),
    ("timeout above max", "Timeout=31\n", "test", 1,
     ["wrong value of [Timeout] in config file [{conf}], line 1"]),
    ("listen port below min", "ListenPort=1023\n", "test", 1,
     ["wrong value of [ListenPort] in config file [{conf}], line 1"]),
    ("log file size 2K", "LogFileSize=2K\n", "test", 1,
     ["wrong value of [LogFileSize] in config file [{conf}], line 1"]),
    ("buffer size 64K", "BufferSize=64K\n", "test", 1,
     ["wrong value of [BufferSize] in config file [{conf}], line 1"]),
    ("lower-case suffix", "BufferSize=1k\n", "test", 1,
     ["wrong value of [BufferSize] in config file [{conf}], line 1"]),
    ("debug level 1T", "DebugLevel=1T\n", "test", 1,
     ["wrong value of [DebugLevel] in config file [{conf}], line 1"]),
    ("not parameter=value", "# c\n  Hostname  \n", "test", 1,
     ["invalid entry [Hostname] (not following \"parameter=value\" notation) "
      "in config file [{conf}], line 2"]),
    ("server missing", "Hostname=h\n", "run", 1,
     ["StartAgents is not 0, parameter Server must be defined"]),
    ("hostname of 65 characters", "Server=127.0.0.1\nHostname=" + "h" * 65 + "\n", "run", 1,
     ["ERROR: invalid \"Hostname\" configuration parameter: '" + "h" * 65 + "'"]),
    ("hostname with colon", "Server=127.0.0.1\nHostname=a:b\n", "run", 1,
     ["ERROR: invalid \"Hostname\" configuration parameter: 'a:b'"]),
    ("hostname non-ascii", "Server=127.0.0.1\nHostname=h\u00e9\n", "run", 1,
     ["ERROR: invalid \"Hostname\" configuration parameter: 'h\u00e9'"]),
    ("host metadata too long", BASE + "HostMetadata=" + "\u00e9" * 256 + "\n", "run", 1,
     ["ERROR: the value of \"HostMetadata\" configuration parameter cannot be longer "
      "than 255 characters"]),
    ("no checks enabled", "Hostname=h\nStartAgents=0\n", "run", 1,
     ["ERROR: either active or passive checks must be enabled"]),
    ("source ip empty", BASE + "SourceIP=\n", "run", 1,
     ["ERROR: invalid \"SourceIP\" configuration parameter: ''"]),
    ("source ip name", BASE + "SourceIP=localhost\n", "run", 1,
     ["ERROR: invalid \"SourceIP\" configuration parameter: 'localhost'"]),
    ("server active twice", BASE + "ServerActive=host, host:10051\n", "run", 1,
     ["error parsing a \"ServerActive\" option: address \"host:10051\" specified more than once"]),
    ("server active twice in test mode", H + "ServerActive=[::1]:10051,::1\n", "test", 1,
     ["error parsing a \"ServerActive\" option: address \"::1\" specified more than once"]),
    ("server active bad port", BASE + "ServerActive=a:10051x,b\n", "run", 1,
     ["error parsing a \"ServerActive\" option: address \"a:10051x,b\" is invalid"]),
    ("alias without colon", H + "Alias=nocolon\n", "test", 255,
     ["ERROR: Alias \"nocolon\" FAILED: not colon-separated"]),
    ("alias twice", H + "Alias=x:agent.ping\nAlias=x:agent.version\n", "print", 255,
     ["ERROR: failed to add Alias \"x\": duplicate name"]),
    ("user parameter without comma", H + "UserParameter=abc\n", "test", 1,
     ["ERROR: cannot add user parameter \"abc\": not comma-separated"]),
    ("user parameter on a built-in key", H + "UserParameter=agent.ping,echo 1\n", "print", 1,
     ["ERROR: cannot add user parameter \"agent.ping,echo 1\": key \"agent.ping\" already exists"]),
    ("user parameter bad key", H + "UserParameter=bad[1],echo 1\n", "test", 1,
     ["ERROR: cannot add user parameter \"bad[1],echo 1\": syntax error"]),
    ("perf counter with two parameters", H + "PerfCounter=k,\\System\\Processes\n", "test", 255,
     ["ERROR: PerfCounter 'k,\\System\\Processes' FAILED: cannot parse interval"]),
    ("perf counter with four parameters", H + "PerfCounter=k,\\System\\Processes,60,1\n", "test", 255,
     ["ERROR: PerfCounter 'k,\\System\\Processes,60,1' FAILED: required parameter missing"]),
    ("perf counter interval too long", H + "PerfCounter=k,\\System\\Processes,12345678\n", "test", 255,
     ["ERROR: PerfCounter 'k,\\System\\Processes,12345678' FAILED: cannot parse interval"]),
    ("perf counter bad key quoting", H + "PerfCounter=\"k,\\System\\Processes,60\n", "test", 255,
     ["ERROR: PerfCounter '\"k,\\System\\Processes,60' FAILED: cannot parse key"]),
    ("perf counter interval 0", H + "PerfCounter=k,\\System\\Processes,0\n", "test", 255,
     ["Warning: PerfCounter '\\System\\Processes' FAILED: interval value out of range",
      "ERROR: PerfCounter 'k,\\System\\Processes,0' FAILED: cannot add counter"]),
    ("perf counter registered before user parameters",
     H + "UserParameter=abc\nPerfCounter=k,\\System\\Processes,x\n", "test", 255,
     ["Warning: PerfCounter '\\System\\Processes' FAILED: interval value out of range",
      "ERROR: PerfCounter 'k,\\System\\Processes,x' FAILED: cannot add counter"]),
]


@pytest.mark.parametrize("content,mode,status,expected",
                         [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused(tmp_path, content, mode, status, expected):
    path, run = run_with(tmp_path, content, mode)
    assert messages(run) == [m.replace("{conf}", path) for m in expected]
    assert run.status == status


def test_non_utf8_line(tmp_path):
    path, run = run_with(tmp_path, b"Hostname=h\xff\n", "test")
    assert run.stderr.split(b": ", 1)[1].rstrip(b"\r\n") == (
        b"non-UTF-8 character at line 1 (Hostname=h\xff) in config file [" +
        path.encode() + b"]")
    assert run.status == 1


@pytest.mark.parametrize("mode,status", [("run", 1), ("test", 0), ("print", 0)])
def test_missing_file(tmp_path, mode, status):
    path = windows_path(tmp_path / "absent.conf")
    args = {"run": [], "test": ["-t", "agent.ping"], "print": ["-p"]}[mode]
    run = run_agent("-c", path, *args)
    if mode == "run":
        assert messages(run) == [f"cannot open config file [{path}]: {ENOENT}"]
    else:
        assert "cannot open config file" not in run.err
    assert run.status == status


@pytest.mark.parametrize("mode", ["run", "test"])
def test_include_of_missing_file(tmp_path, mode):
    missing = windows_path(tmp_path / "absent.conf")
    path, run = run_with(tmp_path, BASE + f"Include={missing}\n", mode)
    assert messages(run) == [f"cannot open config file [{missing}]: {ENOENT}"]
    assert run.status == 1


def test_self_include(tmp_path):
    path = windows_path(tmp_path / "agent.conf")
    run_path, run = run_with(tmp_path, f"Include={path}\n", "test")
    assert messages(run) == [f"Recursion detected! Skipped processing of '{path}'."]
    assert run.status == 1


def test_error_in_included_file_names_that_file(tmp_path):
    inner = conf(tmp_path, "# inner\nTimeout=0\n", "inner.conf")
    path, run = run_with(tmp_path, f"Include={inner}\n", "test")
    assert messages(run) == [f"wrong value of [Timeout] in config file [{inner}], line 2"]
    assert run.status == 1


def hostname_line(value):
    """The -t agent.hostname line for a string value."""
    return "agent.hostname".ljust(45) + f" [s|{value}]"


# (id, content, expected stdout line, expected messages)
ACCEPTED = [
    ("values at the limits",
     "Hostname = my host \nLogFileSize=1K\nBufferSize=63K\nTimeout=30\nListenPort=32767\n"
     "DebugLevel=0\nStartAgents=0\nRefreshActiveChecks=60\n",
     hostname_line("my host"), []),
    ("later value wins", "Hostname=first\nHostname=second\n", hostname_line("second"), []),
    ("comment stays part of the value", "Hostname=h # note\n", hostname_line("h # note"), []),
    ("host name from its item", "HostnameItem=agent.version\n", hostname_line("2.2.9rc1"), []),
    ("both host name forms", "Hostname=h\nHostnameItem=agent.version\n", hostname_line("h"),
     ["Warning: both Hostname and HostnameItem defined, using [h]"]),
    ("both metadata forms", "Hostname=h\nHostMetadata=m\nHostMetadataItem=agent.version\n",
     hostname_line("h"), ["Warning: both HostMetadata and HostMetadataItem defined, using [m]"]),
    ("test mode skips the checks", "Hostname=a:b\nStartAgents=0\nSourceIP=\n",
     hostname_line("a:b"), []),
    ("distinct active servers", "Hostname=h\nServerActive=[::1]:10052,::1\n",
     hostname_line("h"), []),
]


@pytest.mark.parametrize("content,line,expected",
                         [c[1:] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted(tmp_path, content, line, expected):
    path, run = run_with(tmp_path, content, "test")
    assert messages(run) == expected
    assert run.out.splitlines() == [line]
    assert run.status == 0


def test_included_values_are_read(tmp_path):
    inner = conf(tmp_path, "Hostname=inner\n", "inner.conf")
    path, run = run_with(tmp_path, f"Hostname=outer\nInclude = {inner}\n", "test")
    assert run.out.splitlines() == [hostname_line("inner")]
    assert run.status == 0


def test_host_name_item_cut_to_64_bytes(tmp_path):
    long_name = "x" * 70
    path, run = run_with(tmp_path, f"HostnameItem=system.run[echo {long_name}]\n", "test")
    if "failed to get system hostname" in run.err:
        pytest.skip("system.run is not built yet")
    assert messages(run) == [f"Warning: hostname truncated to [{'x' * 64}])"]
    assert run.out.splitlines() == [hostname_line("x" * 64)]
    assert run.status == 0
