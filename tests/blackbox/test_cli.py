"""The command line of the real agent under Wine: version, help and usage
texts, the scanner's diagnostics, which option decides the task, and the test
and print modes.

The program writes through the C runtime in text mode, so lines end in CRLF;
the comparisons below are on the text with LF line ends.
"""
import re

import pytest

from agentlib import run_agent, windows_path

PREFIX = r"quorin_agentd\.exe \[\d+\]: "
VERSION_LINE = ("Quorin Agent Win32 (service) v2.2.9rc1 (revision {QUORIN_REVISION}) "
                "(15 December 2014)\n")
USAGE = ("usage: quorin_agentd.exe [-Vhp] [-idsx] [-m] [-c <config-file>] "
         "[-t <item key>]\n")
HELP = (VERSION_LINE + "\n" + USAGE + "\n"
        "Options:\n"
        "\n"
        "  -c --config <config-file>  Absolute path to the configuration file\n"
        "  -p --print                 Print known items and exit\n"
        "  -t --test <item key>       Test specified item and exit\n"
        "  -h --help                  Give this help\n"
        "  -V --version               Display version number\n"
        "\n"
        "Functions:\n"
        "\n"
        "  -i --install          Install Quorin agent as service\n"
        "  -d --uninstall        Uninstall Quorin agent from service\n"
        "  -s --start            Start Quorin agent service\n"
        "  -x --stop             Stop Quorin agent service\n"
        "  -m --multiple-agents  Service name will include hostname\n")
PING_ROW = "agent.ping" + " " * 35 + " [u|1]\n"
VERSION_ROW = "agent.version" + " " * 32 + " [s|2.2.9rc1]\n"
ROW = re.compile(r"^(.+?) *( \[[udstm]\|.*\])$", re.S)

# The print mode's rows: every built-in key in registration order, with its
# sample parameters.
PRINT_KEYS = [re.escape(k) for k in [
    "agent.hostname", "agent.ping", "agent.version", "system.localtime[utc]",
    "system.run[echo test]", "web.page.get[localhost,,80]", "web.page.perf[localhost,,80]",
    "web.page.regexp[localhost,,80,OK]", r"vfs.file.size[c:\windows\win.ini]",
    r"vfs.file.time[c:\windows\win.ini,modify]", r"vfs.file.exists[c:\windows\win.ini]",
    r"vfs.file.contents[c:\windows\win.ini]", r"vfs.file.regexp[c:\windows\win.ini,fonts]",
    r"vfs.file.regmatch[c:\windows\win.ini,fonts]", r"vfs.file.md5sum[c:\windows\win.ini]",
    r"vfs.file.cksum[c:\windows\win.ini]"]] + [
    r"net\.dns\[,[^,\]]+\]", r"net\.dns\.record\[,[^,\]]+\]", r"net\.tcp\.dns\[,[^,\]]+\]",
    r"net\.tcp\.dns\.query\[,[^,\]]+\]"] + [re.escape(k) for k in [
    "net.tcp.port[,80]", "system.users.num", "log[logfile]", "logrt[logfile]",
    "eventlog[system]", "vfs.fs.size[c:,free]", "vfs.fs.discovery", "net.tcp.listen[80]",
    "net.if.in[MS TCP Loopback interface,bytes]", "net.if.out[MS TCP Loopback interface,bytes]",
    "net.if.total[MS TCP Loopback interface,bytes]", "net.if.discovery", "net.if.list",
    "vm.memory.size[free]", "proc.num[svchost.exe]", "system.cpu.util[all,system,avg1]",
    "system.cpu.load[all,avg1]", "system.cpu.num[online]", "system.sw.arch",
    "system.swap.size[all,free]", "system.uptime", "system.uname",
    "service_state[Quorin Agent]", "services", r"perf_counter[\System\Processes]",
    "proc_info[svchost.exe]", r"wmi.get[root\cimv2,select Caption from Win32_OperatingSystem]",
    "net.tcp.service[ssh,127.0.0.1,22]", "net.tcp.service.perf[ssh,127.0.0.1,22]",
    "system.hostname"]]

MONTHS = "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec"


def text(data):
    return data.decode("utf-8", "replace").replace("\r\n", "\n")


def run(*args):
    r = run_agent(*args)
    return r.status, text(r.stdout), text(r.stderr)


def console_messages(err):
    """stderr as its messages; each line must carry the console prefix."""
    out = []
    for line in err.splitlines():
        m = re.match(PREFIX, line)
        assert m, f"line without the console prefix: {line!r}"
        out.append(line[m.end():])
    return out


# The first line of a row: a key (lower-case first letter) and a value.
ROW_START = re.compile(r"^[a-z_].* \[[udstm]\|")


def rows(out):
    """(key text, value suffix) of every test-mode row. A text value may
    span lines (vfs.file.contents of win.ini): a line that starts no row
    continues the row before it."""
    texts = []
    for line in out.splitlines():
        if ROW_START.match(line) or not texts:
            texts.append(line)
        else:
            texts[-1] += "\n" + line
    result = []
    for text in texts:
        m = ROW.fullmatch(text)
        assert m, f"not a test-mode row: {text!r}"
        result.append((m.group(1), m.group(2)))
    return result


@pytest.fixture
def conf(tmp_path):
    """Writes a configuration file; returns its path as the program sees it."""
    def write(content, name="agent.conf"):
        path = tmp_path / name
        path.write_text("Server=127.0.0.1\nHostname=clitest\n" + content)
        return windows_path(path)
    return write


@pytest.mark.parametrize("args", [["-V"], ["--version"], ["--vers"], ["-V", "--foo"]])
def test_version(args):
    status, out, err = run(*args)
    assert status == 1
    assert err == ""
    first, second = out.split("\n", 1)
    assert first + "\n" == VERSION_LINE
    assert re.fullmatch(rf"Compilation time: ({MONTHS}) [ 123]\d \d{{4}} "
                        r"[0-2]\d:[0-5]\d:[0-5]\d\n", second), second


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["--he"], ["-h", "-V"]])
def test_help(args):
    status, out, err = run(*args)
    assert (status, out, err) == (1, HELP, "")


def test_help_after_an_error_still_reports_the_error():
    status, out, err = run("--foo", "-h")
    assert status == 1
    assert out == HELP
    assert console_messages(err) == ["unrecognized qrn_option `--foo'"]


# Every diagnostic of the scanner, as the program shows it before the usage.
OPTION_ERRORS = [
    (["--st"], ["qrn_option `--st' is ambiguous"]),
    (["--s=1"], ["qrn_option `--s=1' is ambiguous"]),
    (["--foo"], ["unrecognized qrn_option `--foo'"]),
    (["--foo=bar"], ["unrecognized qrn_option `--foo=bar'"]),
    (["--print=yes"], ["qrn_option `--print' doesn't allow an argument"]),
    (["--inst=1"], ["qrn_option `--install' doesn't allow an argument"]),
    (["--config"], ["qrn_option `--config' requires an argument"]),
    (["--te"], ["qrn_option `--test' requires an argument"]),
    (["-q"], ["illegal qrn_option -- q"]),
    (["-pq"], ["illegal qrn_option -- q"]),
    (["-c"], ["qrn_option requires an argument -- c"]),
    (["-p", "-t"], ["qrn_option requires an argument -- t"]),
    (["-q", "--foo", "-p"], ["illegal qrn_option -- q", "unrecognized qrn_option `--foo'"]),
]


@pytest.mark.parametrize("args,messages", OPTION_ERRORS, ids=[" ".join(a) for a, _ in OPTION_ERRORS])
def test_option_errors_show_the_usage(args, messages):
    status, out, err = run(*args)
    assert status == 1
    assert out == USAGE
    assert console_messages(err) == messages


def test_an_error_after_a_mode_still_shows_the_usage():
    # -t chose a task, but the error replaces it.
    status, out, err = run("-t", "agent.ping", "--bogus")
    assert (status, out) == (1, USAGE)


def test_test_mode_prints_one_row(conf):
    status, out, _ = run("-c", conf(""), "-t", "agent.ping")
    assert (status, out) == (0, PING_ROW)


def test_test_mode_without_a_configuration_file(tmp_path):
    status, out, _ = run("-c", windows_path(tmp_path / "absent.conf"), "--test=agent.ping")
    assert (status, out) == (0, PING_ROW)


def test_test_mode_ends_with_status_0_for_an_unsupported_key(conf):
    status, out, _ = run("-c", conf(""), "-t", "no.such.key")
    assert (status, out) == (0, "no.such.key" + " " * 34 + " [m|QRN_NOTSUPPORTED]\n")


def test_print_mode_lists_every_built_in_key_in_order(conf):
    status, out, _ = run("-c", conf(""), "-p")
    assert status == 0
    keys = [k for k, _ in rows(out)]
    assert len(keys) == len(PRINT_KEYS) == 50
    for key, pattern in zip(keys, PRINT_KEYS):
        assert re.fullmatch(pattern, key), (key, pattern)
    assert PING_ROW in out


def test_print_mode_ends_with_the_aliases(conf):
    path = conf("Alias=first.alias:agent.ping\nAlias=second.alias:agent.version\n")
    status, out, _ = run("-c", path, "--print")
    assert status == 0
    tail = rows(out)[-2:]
    # The most recently defined alias comes first.
    assert tail == [("second.alias", " [s|2.2.9rc1]"), ("first.alias", " [u|1]")]


# Which option decides the task. The stop task is the service task used here:
# it changes nothing in the Wine prefix whether or not a service exists.
@pytest.mark.parametrize("args,expect", [
    (["-p", "-t", "agent.ping"], "print"),
    (["-t", "agent.ping", "-p"], "ping"),
    (["-t", "agent.version", "-t", "agent.ping"], "version"),
    (["-p", "-x"], "service"),
    (["-x", "-p"], "service"),
    (["-t", "agent.ping", "--stop"], "service"),
])
def test_task_precedence(conf, args, expect):
    status, out, _ = run("-c", conf(""), *args)
    if expect == "print":
        assert status == 0
        assert len(rows(out)) == 50
    elif expect == "ping":
        assert (status, out) == (0, PING_ROW)
    elif expect == "version":
        assert (status, out) == (0, VERSION_ROW)
    else:
        # The service task ran instead: no item rows, its own failure status.
        assert status == 255
        assert out == ""


def test_last_config_option_wins(conf):
    first = conf("Alias=which:agent.ping\n", name="first.conf")
    second = conf("Alias=which:agent.version\n", name="second.conf")
    status, out, _ = run("-c", first, "--config", second, "-t", "which")
    assert (status, out) == (0, "which" + " " * 40 + " [s|2.2.9rc1]\n")
    status, out, _ = run("--config=" + second, "-c" + first, "-t", "which")
    assert (status, out) == (0, "which" + " " * 40 + " [u|1]\n")


def test_non_options_are_ignored(conf):
    status, out, _ = run("stray", "-c", conf(""), "more", "-t", "agent.ping", "last")
    assert (status, out) == (0, PING_ROW)


def test_double_dash_ends_the_options(conf):
    status, out, _ = run("-c", conf(""), "-t", "agent.ping", "--", "-p", "-V", "--foo")
    assert (status, out) == (0, PING_ROW)


def test_run_mode_needs_the_configuration_file(tmp_path):
    absent = windows_path(tmp_path / "absent.conf")
    status, out, err = run("-c", absent)
    assert status == 1
    assert out == ""
    messages = console_messages(err)
    assert len(messages) == 1 and messages[0].startswith(f"cannot open config file [{absent}]")
