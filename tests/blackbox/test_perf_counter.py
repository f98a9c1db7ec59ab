"""perf_counter, __UserPerfCounter and configured PerfCounter lines under Wine
with the pdh stand-in in scripted mode: one-shot readings, numeric paths,
histories, counters that disappear and come back, and bad input."""
import concurrent.futures

import pytest

from agentlib import PdhScript, agent_config_text, run_agent, windows_path
from collector_support import ask, poll, scripted_agent, wait_for_log

NOTSUPPORTED = "QRN_NOTSUPPORTED"
NAMES = {**PdhScript.STANDARD_NAMES, 9000: "Custom", 9001: "Value", 9002: "Rate"}
COUNTERS = [
    (r"\Custom\Value", "instant", "7 9 -"),
    (r"\Custom\Rate", "rate", "0 10 30"),
    (r"\Custom(a)\Value", "instant", "1"),
    (r"\System\System Up Time", "instant", "12345"),
]


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    # Enough listeners for requests to race each other.
    with scripted_agent(tmp_path_factory.mktemp("perf"), COUNTERS,
                        script={"names": NAMES}, StartAgents=16) as running:
        yield running


@pytest.mark.parametrize("key, expected", [
    (r"perf_counter[\Custom\Value]", "7.000000"),
    (r"perf_counter[\Custom\Value,]", "7.000000"),
    (r"perf_counter[\Custom\Value,0]", "7.000000"),
    (r"perf_counter[\custom\value,1]", "7.000000"),    # names are not case-sensitive
    (r"perf_counter[\9000\9001]", "7.000000"),         # object and counter by index
    (r"perf_counter[\Custom\9001]", "7.000000"),
    (r"perf_counter[\9000(a)\Value]", "1.000000"),
    # A rate takes its second sample a second later: (10 - 0) / 1 s.
    (r"perf_counter[\Custom\Rate]", "10.000000"),
    (r"perf_counter[\2\674]", "12345.000000"),
    ("system.uptime", "12345"),
])
def test_one_shot_readings(agent, key, expected):
    _, port, _ = agent
    assert ask(port, key) == expected


@pytest.mark.parametrize("key", [
    "perf_counter",
    "perf_counter[]",
    r"perf_counter[\Custom\Value,1,2]",
    r"perf_counter[\Custom\Value,x]",
    r"perf_counter[\Custom\Value,-1]",
    r"perf_counter[\Custom\Value,2147483648]",
    r"perf_counter[\Custom\Value,901]",      # longer than any history
    r"perf_counter[\NoSuch\Value]",          # unknown object
    r"perf_counter[\Custom\NoSuch]",         # unknown counter
    r"perf_counter[\Custom(b)\Value]",       # unknown instance
    r"perf_counter[\9000\9999]",             # an index that does not exist
    "perf_counter[no path]",
    "perf_counter[" + "\\Custom\\" + "V" * 2100 + "]",
    "__UserPerfCounter",
    "__UserPerfCounter[]",
    "__UserPerfCounter[nobody]",
    "__UserPerfCounter[a,b]",
])
def test_bad_requests_are_not_supported_and_the_agent_goes_on(agent, key):
    _, port, _ = agent
    assert ask(port, key) == NOTSUPPORTED
    assert ask(port, "agent.ping") == "1"


def test_interval_too_long_is_logged(agent):
    proc, port, _ = agent
    ask(port, r"perf_counter[\Custom\Value,901]")
    assert wait_for_log(proc, r"PerfCounter '\Custom\Value' FAILED: interval value out of range")


def test_unknown_index_is_logged_and_rejected(agent):
    proc, port, _ = agent
    ask(port, r"perf_counter[\9000\9999]")
    assert wait_for_log(proc, "PdhLookupPerfNameByIndex() failed")
    assert wait_for_log(proc, r"counter path converted to '\Custom\UnknownPerformanceCounter'")


def test_first_request_reads_once_later_ones_answer_from_the_history(agent):
    _, port, _ = agent
    key = r"perf_counter[\Custom\Value,5]"
    assert ask(port, key) == "7.000000"
    # The sampler's own series: 7, 9, then ignored values.
    assert poll(port, key, "8.000000") == "8.000000"


def test_sixty_clients_at_once_add_the_counter_once(agent):
    proc, port, _ = agent
    key = r"perf_counter[\Custom(a)\Value,30]"
    with concurrent.futures.ThreadPoolExecutor(60) as pool:
        answers = list(pool.map(lambda _: ask(port, key), range(60)))
    assert answers == ["1.000000"] * 60
    log = proc.log_path.read_text("utf-8", "replace")
    assert log.count(r"add_perf_counter(): PerfCounter '\Custom(a)\Value' successfully added") == 1


def test_configured_counter_by_name_disappears_and_comes_back(tmp_path):
    counters = [(r"\Custom\Gone", "instant", "4")]
    with scripted_agent(tmp_path, counters, script={"names": NAMES},
                        PerfCounter=r"gone,\Custom\Gone,5") as (proc, port, script):
        assert poll(port, "gone", "4.000000") == "4.000000"
        assert ask(port, "__UserPerfCounter[gone]") == "4.000000"
        script.write([], names=NAMES)
        assert wait_for_log(proc, r"deactivate_perf_counter() counterpath:'\Custom\Gone'")
        assert poll(port, "gone", NOTSUPPORTED) == NOTSUPPORTED
        assert ask(port, "agent.ping") == "1"
        script.write([(r"\Custom\Gone", "instant", "6")], names=NAMES)
        # A reading puts it back into sampling.
        assert ask(port, "gone") == "6.000000"
        assert poll(port, "gone", "6.000000") == "6.000000"


def test_configured_counter_with_numeric_path(tmp_path):
    with scripted_agent(tmp_path, COUNTERS, script={"names": NAMES},
                        PerfCounter=r"val,\9000\9001,10") as (proc, port, _):
        assert wait_for_log(proc, r"counter path converted to '\Custom\Value'")
        assert poll(port, "val", "8.000000") == "8.000000"


@pytest.mark.parametrize("line, reason", [
    (r"k,\NoSuch\Thing,60", "cannot add counter"),
    (r"k,\Custom\Value,0", "cannot add counter"),
    (r"k,\Custom\Value,901", "cannot add counter"),
    ("k,no path,60", "invalid counter path"),
    (r"k,\9000\9999,60", "cannot add counter"),
])
def test_bad_configured_counters_stop_the_agent(tmp_path, line, reason):
    script = PdhScript(tmp_path / "pdh-script.txt")
    script.write(COUNTERS, names=NAMES)
    conf = tmp_path / "agent.conf"
    conf.write_text(agent_config_text(10050, PerfCounter=line, LogFile=None))
    run = run_agent("-c", windows_path(conf), "-t", "agent.ping", env=script.env)
    assert run.status == 255
    assert f"PerfCounter '{line}' FAILED: {reason}" in run.err
