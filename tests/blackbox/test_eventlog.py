"""eventlog[] end to end: the agent under Wine reads channels from our
stand-in wevtapi.dll and uploads the events to tools/active_server.

Wine has no event log. The stand-in sits in the system folder of a private
prefix (the agent loads wevtapi.dll from there only) and serves the events
of a file that the test writes and may append to while the agent runs.
Wine reports Windows 6.1, so the agent uses its channel reader.
"""
import os
import subprocess
import time

import pytest

import agentlib
from agentlib import BUILD, ROOT, START_LIMIT, active_agent, serving

STANDIN = BUILD / "standins" / "wevtapi" / "wevtapi.dll"
PREFIX = BUILD / "wineprefix-eventlog"

NOT_FOUND_TEXT = (
    "The description for Event ID:{id} in Source:'{source}' cannot be found. Either the component"
    " that raises this event is not installed on your local computer or the installation is"
    " corrupted. You can install or repair the component on the local computer. If the event"
    " originated on another computer, the display information had to be saved with the event.")

AUDIT_FAILURE = "0x0010000000000000"
AUDIT_SUCCESS = "0x0020000000000000"


def event(channel, record_id, event_id, level, text, keywords="0x0", when=1700000000,
          provider="ProvA", options=""):
    return (f"event {channel} {record_id} {event_id} {level} {keywords} {when} {provider}"
            f" {options} | {text}\n")


@pytest.fixture(scope="module", autouse=True)
def standin_prefix():
    """The private prefix with the stand-in in its system folder; every agent
    of this module runs there."""
    assert STANDIN.exists(), "build the stand-in first"
    saved = dict(os.environ)
    os.environ["QRN_WINEPREFIX"] = str(PREFIX)
    # The prefix is made once and kept; the stand-in is copied fresh.
    subprocess.run(["bash", "-c", f'. "{ROOT}/scripts/wine-env.sh" && qrn_wine_ready'],
                   check=True, stdin=subprocess.DEVNULL)
    agentlib.install_standins(PREFIX, ("pdh", "wevtapi"))
    subprocess.run(["bash", "-c", f'. "{ROOT}/scripts/wine-env.sh" && qrn_wine_console_fast'],
                   check=True, stdin=subprocess.DEVNULL)
    yield
    os.environ.clear()
    os.environ.update(saved)


@pytest.fixture
def events_file(tmp_path, monkeypatch):
    path = tmp_path / "events.txt"
    path.write_text("")
    monkeypatch.setenv("QRN_WEVTAPI_EVENTS", str(path))
    monkeypatch.setenv("QRN_WEVTAPI_REPORT", str(tmp_path / "report.txt"))
    return path


def texts(values):
    return [v["value"] for v in values]


# ---- One agent, many items over one scenario ----

BIG_TEXT = "".join(f"line {i:05d} of a long event message; " for i in range(2500))  # > 64 KB

SCENARIO = "".join([
    "channel Empty\n",
    "nopublisher NoMeta\n",
    event("App", 10, 1000, 4, "disk C: is almost full", when=1700000010),
    event("App", 11, 4625, 2, "logon failed for Disk user", provider="ProvB", when=1700000011),
    # A gap: records 12 to 19 were cleared.
    event("App", 20, 7, 1, "service crashed", options="source=SrcX", when=1700000020),
    event("App", 21, 8, 3, "low disk space", when=1700000021),
    event("App", 22, 9, 5, "verbose detail", when=1700000022),
    event("App", 23, 46250, 0, "no level", when=1700000023),
    event("App", 24, 10, 4, "cannot be rendered", options="render=fail"),
    event("App", 25, 11, 4, "partly formatted", options="format=15029"),
    event("App", 26, 12, 4, "unformattable", options="format=15027"),
    event("App", 27, 13, 4, "ignored", provider="NoMeta"),
    event("App", 28, 14, 4, BIG_TEXT),
    event("Sec", 5, 4624, 0, "audit ok", keywords=AUDIT_SUCCESS),
    event("Sec", 6, 4625, 4, "audit failed", keywords=AUDIT_FAILURE),
    event("Sec", 7, 4626, 4, "audit ok as uint64", keywords=AUDIT_SUCCESS,
          options="keywords=uint64"),
    event("Sec", 8, 4627, 4, "both bits", keywords="0x0030000000000000"),
    event("Sec", 9, 4628, 4, "other bits only", keywords="0x8000000000000000"),
] + [event("Many", n, 100 + n, 4, f"many {n}") for n in range(1, 8)])

ITEMS = {
    "all": "eventlog[App]",
    "message": 'eventlog[App,"disk"]',
    "severity": 'eventlog[App,,"error|CRITICAL"]',
    "source": "eventlog[App,,,provb]",
    "event_id": "eventlog[App,,,,^4625$]",
    "audit": "eventlog[Sec]",
    "audit_filter": 'eventlog[Sec,,"^success audit$"]',
    "missing": "eventlog[NoSuch]",
    "empty": "eventlog[Empty]",
    "maxlines": "eventlog[Many,,,,,1]",
    "bad_maxlines": "eventlog[App,,,,,1001]",
    "bad_mode": "eventlog[App,,,,,,sometimes]",
}


@pytest.fixture(scope="module")
def scenario_run(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("scenario")
    events = tmp / "events.txt"
    events.write_text(SCENARIO)
    os.environ["QRN_WEVTAPI_EVENTS"] = str(events)
    os.environ["QRN_WEVTAPI_REPORT"] = str(tmp / "report.txt")
    checks = [{"key": key, "key_orig": name, "delay": 2 if name == "maxlines" else 1}
              for name, key in ITEMS.items()]
    with serving(checks) as server, active_agent(tmp, server, DebugLevel=4) as agent:
        done = server.wait_for(lambda s: len(s.values_of("maxlines")) >= 7, START_LIMIT + 20)
        # A few more cycles over the same events: none may come again.
        time.sleep(3)
        log = agent.log()
        assert done, log
        assert agent.proc.poll() is None
    values = {name: server.values_of(name) for name in ITEMS}
    # The stand-in writes its report as the process ends; a stop that did not
    # come in time ended the agent by force, without one.
    report = tmp / "report.txt"
    assert report.exists(), (f"agent exit status {agent.proc.returncode}",
                             agent.log()[-4000:])
    return values, log, report.read_text()


def test_every_event_once_in_order_with_its_fields(scenario_run):
    values, log, report = scenario_run
    got = values["all"]
    assert [v["lastlogsize"] for v in got] == [10, 11, 20, 21, 22, 23, 25, 26, 27, 28]
    first = got[0]
    assert {k: first[k] for k in ("value", "lastlogsize", "timestamp", "source", "severity",
                                  "eventid")} == {
        "value": "disk C: is almost full", "lastlogsize": 10, "timestamp": 1700000010,
        "source": "ProvA", "severity": 1, "eventid": 1000}
    # The provider name is the source, not the event source name.
    assert got[2]["source"] == "ProvA"
    # Severities of levels 4, 2, 1, 3, 5 and 0.
    assert [v["severity"] for v in got[:6]] == [1, 4, 9, 2, 10, 1]
    # The gap in record ids neither stops the item nor makes it start over.
    assert 'active check "eventlog[App]" is not supported' not in log
    assert "Overwriting expected EventRecordID:12 with the real EventRecordID:20" in log
    # Every handle the agent was given was closed.
    assert report == "open handles: 0\n"


def test_messages_partial_unformattable_without_metadata_and_large(scenario_run):
    values, log, _ = scenario_run
    by_id = {v["lastlogsize"]: v["value"] for v in values["all"]}
    assert 24 not in by_id  # its rendering failed: skipped, the next one read
    assert "EvtRender failed: " in log
    assert by_id[25] == "partly formatted"
    assert by_id[26] == NOT_FOUND_TEXT.format(id=12, source="ProvA")
    assert by_id[27] == NOT_FOUND_TEXT.format(id=13, source="NoMeta")
    assert by_id[28] == BIG_TEXT


@pytest.mark.parametrize("name, expected", [
    # The message pattern is case-sensitive, the severity and source ones not.
    ("message", [10, 21]),
    ("severity", [11, 20]),
    ("source", [11]),
    ("event_id", [11]),
    ("audit_filter", [5, 7]),
])
def test_filters(scenario_run, name, expected):
    values, _, _ = scenario_run
    assert [v["lastlogsize"] for v in values[name]] == expected


def test_audit_keywords_whether_rendered_as_hex_or_unsigned(scenario_run):
    values, _, _ = scenario_run
    assert [(v["lastlogsize"], v["severity"]) for v in values["audit"]] == [
        (5, 8), (6, 7), (7, 8), (8, 7), (9, 1)]


def test_missing_channel_and_bad_parameters_are_not_supported(scenario_run):
    values, log, _ = scenario_run
    for name in ("missing", "bad_maxlines", "bad_mode"):
        assert texts(values[name]) == ["QRN_NOTSUPPORTED"], name
        assert log.count(f'active check "{ITEMS[name]}" is not supported') == 1
    assert "cannot open eventlog 'NoSuch'" in log
    assert values["empty"] == []
    assert 'active check "eventlog[Empty]" is not supported' not in log


def test_maxlines_is_a_rate_per_second_of_the_interval(scenario_run):
    values, _, _ = scenario_run
    got = values["maxlines"]
    assert texts(got) == [f"many {n}" for n in range(1, 8)]
    # maxlines 1 with an interval of 2 s: two events per check. The checks
    # are more than a second apart, the events of one check are not.
    times = [v["clock"] + v["ns"] / 1e9 for v in got]
    sizes = [1]
    for before, after in zip(times, times[1:]):
        if after - before > 0.9:
            sizes.append(1)
        else:
            sizes[-1] += 1
    assert sizes == [2, 2, 2, 1], times


# ---- Channels that change while the agent runs ----

def test_appended_cleared_skipped_and_resumed_channels(tmp_path, events_file):
    events_file.write_text("".join([
        event("Live", 1, 1, 4, "live 1"),
        event("Live", 2, 2, 4, "live 2"),
        event("Skip", 1, 1, 4, "old 1"),
        event("Skip", 2, 2, 4, "old 2"),
        event("Resume", 1, 1, 4, "resume 1"),
        event("Resume", 2, 2, 4, "resume 2"),
        event("Resume", 3, 3, 4, "resume 3"),
    ]))
    checks = [
        {"key": "eventlog[Live]", "delay": 1},
        {"key": "eventlog[Skip,,,,,,skip]", "key_orig": "skip", "delay": 1},
        # The server hands back the position of an earlier run.
        {"key": "eventlog[Resume]", "delay": 1, "lastlogsize": 2},
    ]
    with serving(checks) as server, active_agent(tmp_path, server, DebugLevel=4) as agent:
        live = lambda n: lambda s: len(s.values_of("eventlog[Live]")) >= n  # noqa: E731
        assert server.wait_for(live(2), START_LIMIT), agent.log()
        assert server.wait_for(lambda s: s.values_of("eventlog[Resume]"), 5), agent.log()
        with events_file.open("a") as f:
            f.write(event("Live", 3, 3, 4, "live 3"))
            f.write(event("Skip", 3, 3, 4, "new 3"))
        assert server.wait_for(live(3), 10), agent.log()
        assert server.wait_for(lambda s: s.values_of("skip"), 10), agent.log()
        # The channel is cleared and starts again below the position.
        with events_file.open("a") as f:
            f.write("clear Live\n")
            f.write(event("Live", 1, 11, 4, "after clear 1"))
        assert server.wait_for(live(4), 10), agent.log()
        time.sleep(2)
        log = agent.log()

    assert [(v["value"], v["lastlogsize"]) for v in server.values_of("eventlog[Live]")] == [
        ("live 1", 1), ("live 2", 2), ("live 3", 3), ("after clear 1", 1)]
    assert "lastlogsize is too big. It is set to:0" in log
    assert [(v["value"], v["lastlogsize"]) for v in server.values_of("skip")] == [("new 3", 3)]
    assert [v["value"] for v in server.values_of("eventlog[Resume]")] == ["resume 3"]
    assert "not supported" not in log


# ---- Without the channel library ----

def test_without_the_channel_library_the_item_is_not_supported(tmp_path, events_file,
                                                              monkeypatch):
    events_file.write_text(event("App", 1, 1, 4, "never read"))
    monkeypatch.setenv("QRN_DLLOVERRIDES", "wevtapi=d")
    checks = [{"key": "eventlog[App]", "delay": 1}, {"key": "agent.ping", "delay": 1}]
    with serving(checks) as server, active_agent(tmp_path, server, DebugLevel=4) as agent:
        assert server.wait_for(lambda s: len(s.values_of("agent.ping")) >= 3, START_LIMIT), \
            agent.log()
        assert agent.proc.poll() is None
        log = agent.log()
    assert texts(server.values_of("eventlog[App]")) == ["QRN_NOTSUPPORTED"]
    assert "function EvtOpenLog was not found in wevtapi.dll" in log
    assert log.count("failed to process eventlog") == 1


# ---- The classic reader, on a Windows before the channel interface ----

def test_an_older_windows_reads_through_the_classic_interface(tmp_path, events_file):
    # Wine reports Windows XP to this program alone; its classic event log
    # is registered but holds nothing.
    key = r"HKCU\Software\Wine\AppDefaults\quorin_agentd.exe"
    reg = lambda *args: subprocess.run(  # noqa: E731
        ["wine", "reg", *args], env=agentlib.wine_env(), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    events_file.write_text(event("Application", 1, 1, 4, "only the channel reader sees this"))
    reg("add", key, "/v", "Version", "/d", "winxp", "/f")
    try:
        checks = [{"key": "eventlog[Application]", "delay": 1},
                  {"key": "eventlog[NoSuch]", "delay": 1}, {"key": "agent.ping", "delay": 1}]
        with serving(checks) as server, active_agent(tmp_path, server, DebugLevel=4) as agent:
            assert server.wait_for(lambda s: len(s.values_of("agent.ping")) >= 3, START_LIMIT), \
                agent.log()
            log = agent.log()
    finally:
        reg("delete", key, "/f")
    assert "In process_eventlog() source:'Application' lastlogsize:0" in log
    assert "initialize_eventlog6" not in log
    assert server.values_of("eventlog[Application]") == []
    assert 'active check "eventlog[Application]" is not supported' not in log
    assert texts(server.values_of("eventlog[NoSuch]")) == ["QRN_NOTSUPPORTED"]
    assert "cannot open eventlog 'NoSuch': [0x00000002]" in log
