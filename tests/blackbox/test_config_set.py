"""--set: values written into the configuration file from the command line,
as the installer does. The file keeps every other line; a missing one is
created from the sample; a bad assignment changes nothing."""
import re

import pytest

from agentlib import run_agent, windows_path

PREFIX = re.compile(r"^\S+ \[\d+\]: ")


def messages(err):
    return [PREFIX.sub("", line) for line in err.replace("\r\n", "\n").splitlines()]


def set_values(conf, *assignments):
    args = ["-c", windows_path(conf)]
    for a in assignments:
        args += ["--set", a]
    return run_agent(*args)


def item(conf, key):
    """The value the agent reads from the file, through its own reader."""
    r = run_agent("-c", windows_path(conf), "-t", key)
    assert r.status == 0, r.err
    return re.search(r"\[\w\|(.*)\]", r.out).group(1)


def test_missing_file_is_created_from_the_sample(tmp_path):
    conf = tmp_path / "new.conf"
    r = set_values(conf, "Hostname=set-host", "ListenPort=20001", "ServerActive=")
    assert (r.status, messages(r.err)) == (
        0, [f"configuration file [{windows_path(conf)}] created"])
    text = conf.read_bytes().decode()
    assert "### PerfCounter" in text and "\r\n# ServerActive=\r\n" in text
    # The sample's own active line, then the two values, each after the
    # line that documents its default.
    active = [line for line in text.split("\r\n") if line and not line.startswith("#")]
    assert active == ["Server=127.0.0.1", "Hostname=set-host", "ListenPort=20001"]
    assert "# ListenPort=10050\r\nListenPort=20001\r\n" in text
    assert item(conf, "agent.hostname") == "set-host"


def test_existing_file_changes_only_the_values(tmp_path):
    conf = tmp_path / "agent.conf"
    before = ("# mine\nServer = 10.0.0.1\nHostname=old\n\nTimeout=7\n"
              "UserParameter=x.y,echo 1\nHostname=older\n")
    conf.write_bytes(before.encode())
    # An empty value leaves its parameter alone (an installer property that
    # was not given).
    r = set_values(conf, "Hostname=new host", "Server=", "ListenIP=127.0.0.1")
    assert (r.status, messages(r.err)) == (
        0, [f"configuration file [{windows_path(conf)}] updated"])
    assert conf.read_bytes().decode() == (
        "# mine\nServer = 10.0.0.1\nHostname=new host\n\nTimeout=7\n"
        "UserParameter=x.y,echo 1\nHostname=new host\nListenIP=127.0.0.1\n")
    assert item(conf, "agent.hostname") == "new host"


REFUSED = [
    ("ListenPort=99", "wrong value of parameter [ListenPort]: '99'"),
    ("Timeout=abc", "wrong value of parameter [Timeout]: 'abc'"),
    # What a start would refuse too.
    ("Hostname=bad:host", "wrong value of parameter [Hostname]: 'bad:host'"),
    ("SourceIP=10.0.0", "wrong value of parameter [SourceIP]: '10.0.0'"),
    ("Server=bad host!", "wrong value of parameter [Server]: 'bad host!'"),
    ("Server=127.0.0.1,", "wrong value of parameter [Server]: '127.0.0.1,'"),
    ("ServerActive=127.0.0.1,127.0.0.1:10051",
     "wrong value of parameter [ServerActive]: '127.0.0.1,127.0.0.1:10051'"),
    ("ServerActive=[::1", "wrong value of parameter [ServerActive]: '[::1'"),
    # An installer quotes each value on a command line: these would end the
    # argument early.
    ('Server=127.0.0.1" --set "EnableRemoteCommands=1',
     "the value of parameter [Server] cannot hold a double quote"),
    ("LogFile=C:\\logs\\", "the value of parameter [LogFile] cannot end with a backslash"),
    ("Nope=1", "unknown parameter [Nope]"),
    ("Include=C:\\other.conf", "unknown parameter [Include]"),
    ("Alias=a:agent.ping", "parameter [Alias] may be given several times: "
                           "add it to the configuration file by hand"),
    ("Hostname", "invalid parameter assignment \"Hostname\": expected <parameter>=<value>"),
    # A line end would smuggle a line of its own into the file.
    ("Hostname=a\nEnableRemoteCommands=1",
     "the value of parameter [Hostname] cannot hold a line end"),
]


@pytest.mark.parametrize("assignment,message", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_bad_assignment_changes_nothing(tmp_path, assignment, message):
    conf = tmp_path / "agent.conf"
    conf.write_bytes(b"Server=127.0.0.1\r\nHostname=kept\r\n")
    # A good value before the bad one is not written either.
    r = set_values(conf, "Hostname=changed", assignment)
    assert (r.status, messages(r.err)) == (1, [message])
    assert conf.read_bytes() == b"Server=127.0.0.1\r\nHostname=kept\r\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["agent.conf"]
