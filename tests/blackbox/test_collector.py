"""The collector thread under Wine with the pdh stand-in in scripted mode:
exact averages of system.cpu.util and system.cpu.load over the scripted raw
series, counters that need two samples, bad statuses, the processor names
looked up by index in another language."""
import pytest

from collector_support import QUEUE, TOTAL, ask, cpu_path, poll, scripted_agent, wait_for_log

NOTSUPPORTED = "QRN_NOTSUPPORTED"

# After its series each counter yields values the calculation ignores, so the
# history then holds exactly the scripted values.
COUNTERS = [
    (TOTAL, "instant", "10 20 30 -"),
    (cpu_path(0), "instant", "50"),
    # A running count one second apart: needs two samples, values 100, 200.
    (cpu_path(1), "rate", "0 100 300 -"),
    (QUEUE, "instant", "3 6 -"),
]


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    with scripted_agent(tmp_path_factory.mktemp("collector"), COUNTERS) as running:
        yield running


@pytest.mark.parametrize("key, expected", [
    ("system.cpu.util", "20.000000"),
    ("system.cpu.util[,,]", "20.000000"),
    ("system.cpu.util[all,system,avg1]", "20.000000"),
    ("system.cpu.util[all,system,avg5]", "20.000000"),
    ("system.cpu.util[all,,avg15]", "20.000000"),
    ("system.cpu.util[0]", "50.000000"),
    ("system.cpu.util[1,system,avg15]", "150.000000"),
    ("system.cpu.load", "4.500000"),
    ("system.cpu.load[all,avg15]", "4.500000"),
])
def test_averages_over_the_scripted_series(agent, key, expected):
    _, port, _ = agent
    assert poll(port, key, expected) == expected


@pytest.mark.parametrize("key", [
    "system.cpu.util[all,user]",        # only the total processor time is held
    "system.cpu.util[all,system,avg2]",
    "system.cpu.util[x]",
    "system.cpu.util[-1]",
    "system.cpu.util[all,system,avg1,x]",
    "system.cpu.util[2]",               # its instance is not in the script
    "system.cpu.load[percpu,avg3]",
    "system.cpu.load[some]",
    "system.cpu.load[all,avg1,x]",
])
def test_bad_parameters_and_inactive_counters_are_not_supported(agent, key):
    _, port, _ = agent
    poll(port, "system.cpu.util", "20.000000")
    assert ask(port, key) == NOTSUPPORTED


def test_processor_past_the_last_is_not_supported(agent):
    _, port, _ = agent
    count = int(ask(port, "system.cpu.num"))
    assert ask(port, f"system.cpu.util[{count}]") == NOTSUPPORTED


def test_load_per_processor_divides_by_the_processor_count(agent):
    _, port, _ = agent
    count = int(ask(port, "system.cpu.num"))
    expected = f"{4.5 / count:.6f}"
    assert poll(port, "system.cpu.load[percpu,avg15]", expected) == expected


def test_ignored_values_are_logged_and_change_nothing(agent):
    proc, port, _ = agent
    assert wait_for_log(proc, "PDH_CALC_NEGATIVE_DENOMINATOR error occurred in counterpath "
                              f"'{TOTAL}'. Value ignored")
    assert ask(port, "system.cpu.util") == "20.000000"


def test_processor_counters_are_found_by_index_in_any_language(tmp_path):
    names = {2: "Система", 6: "% загруженности процессора", 44: "Длина очереди процессора",
             238: "Процессор", 674: "Время работы системы"}
    counters = [(r"\Процессор(_Total)\% загруженности процессора", "instant", "42"),
                (r"\Система\Длина очереди процессора", "instant", "2")]
    with scripted_agent(tmp_path, counters, script={"names": names}) as (_, port, _):
        assert poll(port, "system.cpu.util", "42.000000") == "42.000000"
        assert poll(port, "system.cpu.load", "2.000000") == "2.000000"


def test_without_names_the_collector_is_not_started(tmp_path):
    with scripted_agent(tmp_path, COUNTERS, script={"names": {}}) as (proc, port, _):
        assert wait_for_log(proc, "agent #0 started [collector]")
        assert wait_for_log(proc, "PdhLookupPerfNameByIndex() failed")
        for key in ("system.cpu.util", "system.cpu.load"):
            assert ask(port, key) == NOTSUPPORTED
        assert ask(port, "agent.ping") == "1"


def test_failing_collection_deactivates_and_the_thread_goes_on(tmp_path):
    with scripted_agent(tmp_path, [(TOTAL, "instant", "10")] + COUNTERS[1:]) as (proc, port, script):
        assert poll(port, "system.cpu.util", "10.000000") == "10.000000"
        script.write([(TOTAL, "instant", "10")] + COUNTERS[1:],
                     fail={"PdhCollectQueryData": 0x800007D5})
        assert wait_for_log(proc, "collect_perfstat() call to PdhCollectQueryData() failed")
        assert poll(port, "system.cpu.util", NOTSUPPORTED) == NOTSUPPORTED
        assert ask(port, "agent.ping") == "1"


@pytest.mark.parametrize("step, message", [
    ("raw:C0000BBC", "collect_perfstat(): cannot get counter value '{path}'"),
    ("calc:C0000BC0", 'cannot calculate performance counter value "{path}"'),
])
def test_a_bad_status_deactivates_the_counter(tmp_path, step, message):
    counters = [(TOTAL, "instant", f"10 10 {step}")] + COUNTERS[1:]
    with scripted_agent(tmp_path, counters) as (proc, port, _):
        assert wait_for_log(proc, message.format(path=TOTAL))
        assert wait_for_log(proc, f"deactivate_perf_counter() counterpath:'{TOTAL}'")
        assert poll(port, "system.cpu.util", NOTSUPPORTED) == NOTSUPPORTED
        # The others go on.
        assert poll(port, "system.cpu.util[0]", "50.000000") == "50.000000"
