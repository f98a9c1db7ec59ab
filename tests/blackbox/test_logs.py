"""log[] and logrt[] end to end: the agent under Wine reads real files in a
temporary folder (reached through Wine's Z: drive) and sends their records to
the active-check test server, while the tests write and rotate the files the
way logrotate does.
"""
import json
import shutil
import subprocess
import sys
import time

from agentlib import ROOT, START_LIMIT, active_agent, serving, windows_path
from loglib import Torture, append, judge, lines, logrt_key, numbers, wait_values

sys.path.insert(0, str(ROOT / "tools"))
from active_server import complete_check  # noqa: E402

NOT_SUPPORTED = "QRN_NOTSUPPORTED"


def test_positions_filters_and_templates(tmp_path):
    log = tmp_path / "app.log"
    append(log, "INFO start\r\nERROR disk full\r\nINFO ok\r\n", "w")
    path = windows_path(log)
    plain = f"log[{path}]"
    errors = f'log[{path},"ERROR (.*)",,,,"what: \\1"]'
    with serving([{"key": plain, "delay": 1}, {"key": errors, "delay": 1}]) as server, \
            active_agent(tmp_path, server) as agent:
        ok, values = wait_values(server, plain, 3)
        assert ok, agent.log()
        append(log, "ERROR cpu hot\nINFO tail")  # the last record is not complete yet
        ok, values = wait_values(server, plain, 4)
        assert ok, agent.log()
        ok, matched = wait_values(server, errors, 2)
        assert ok, agent.log()
        time.sleep(2)
        assert len(server.values_of(plain)) == 4  # the unterminated record waits
        append(log, "\n")
        ok, values = wait_values(server, plain, 5)
        assert ok, agent.log()

    assert [v["value"] for v in values] == ["INFO start", "ERROR disk full", "INFO ok",
                                            "ERROR cpu hot", "INFO tail"]
    assert [v["lastlogsize"] for v in values] == [12, 29, 38, 52, 62]
    assert all("mtime" not in v for v in values)  # log[] sends no mtime
    assert [v["value"] for v in matched] == ["what: disk full", "what: cpu hot"]
    assert [v["lastlogsize"] for v in matched] == [29, 52]


def test_encodings(tmp_path):
    cases = {
        "utf-16le": ("Ошибка один\r\nдва\r\n".encode("utf-16-le"), ["Ошибка один", "два"]),
        "UNICODEBIG": ("big\nendian\n".encode("utf-16-be"), ["big", "endian"]),
        "cp1251": ("Привет\n".encode("cp1251"), ["Привет"]),
        "UTF-32": ("wide\n".encode("utf-32-le"), ["wide"]),
    }
    checks = []
    for i, (encoding, (data, _)) in enumerate(cases.items()):
        append(tmp_path / f"f{i}.log", data, "w")
        checks.append({"key": f"log[{windows_path(tmp_path / f'f{i}.log')},,{encoding}]",
                       "delay": 1})
    with serving(checks) as server, active_agent(tmp_path, server) as agent:
        for check, (_, expected) in zip(checks, cases.values()):
            ok, values = wait_values(server, check["key"], len(expected))
            assert ok, agent.log()
            assert [v["value"] for v in values] == expected, check["key"]


def test_skip_mode_maxlines_and_global_expressions(tmp_path):
    existing = tmp_path / "existing.log"
    many = tmp_path / "many.log"
    append(existing, lines(1, 30), "w")
    append(many, lines(1, 40), "w")
    skip = f"log[{windows_path(existing)},,,,skip]"
    limited = f"log[{windows_path(many)},,,2]"
    referenced = f"log[{windows_path(many)},@odd tens]"
    reply = {"response": "success",
             "data": [complete_check({"key": k, "delay": 1}) for k in (skip, limited, referenced)],
             "regexp": [
                 {"name": "odd tens", "expression": "line 00000[13]", "expression_type": 3,
                  "exp_delimiter": ",", "case_sensitive": 1},
                 {"name": "odd tens", "expression": "5", "expression_type": 2,
                  "exp_delimiter": ",", "case_sensitive": 1},
             ]}
    with serving([], list_reply=json.dumps(reply)) as server, \
            active_agent(tmp_path, server) as agent:
        ok, got = wait_values(server, limited, 40, START_LIMIT + 25)
        assert ok, agent.log()
        append(existing, lines(31, 32))
        ok, skipped = wait_values(server, skip, 2)
        assert ok, agent.log()
        referenced_values = server.values_of(referenced)

    assert numbers(skipped) == [31, 32]
    assert numbers(got) == list(range(1, 41))
    # Two records per one-second check (at most two checks in a second).
    clocks = [v["clock"] for v in got]
    assert max(clocks.count(c) for c in set(clocks)) <= 4, clocks
    assert clocks[-1] - clocks[0] >= 10, clocks
    assert numbers(referenced_values) == [10, 11, 12, 13, 14, 16, 17, 18, 19,
                                          30, 31, 32, 33, 34, 36, 37, 38, 39]


def test_errors_make_the_item_not_supported(tmp_path):
    missing = f"log[{windows_path(tmp_path / 'missing.log')}]"
    bad_maxlines = f"log[{windows_path(tmp_path / 'x.log')},,,0]"
    bad_mode = f"logrt[{windows_path(tmp_path)}\\x,,,,newest]"
    checks = [{"key": missing, "delay": 1},
              {"key": bad_maxlines, "delay": 1, "lastlogsize": 42},
              {"key": bad_mode, "delay": 1, "lastlogsize": 7, "mtime": 99}]
    with serving(checks) as server, active_agent(tmp_path, server) as agent:
        ok, values = wait_values(server, missing, 1)
        assert ok, agent.log()
        time.sleep(2)
        log = agent.log()
    assert [v["value"] for v in values] == [NOT_SUPPORTED]
    # Three checks in a row with a file error, then not supported.
    assert log.count(f"cannot stat '{windows_path(tmp_path / 'missing.log')}'") == 3, log
    [refused] = server.values_of(bad_maxlines)
    assert refused["value"] == NOT_SUPPORTED and refused["lastlogsize"] == 42
    assert "mtime" not in refused
    [refused] = server.values_of(bad_mode)
    assert refused["value"] == NOT_SUPPORTED and refused["lastlogsize"] == 7
    assert refused["mtime"] == 99
    assert log.count(f'active check "{missing}" is not supported') == 1


def test_every_rotation_kind(tmp_path):
    log = tmp_path / "app.log"
    append(log, lines(1, 5), "w")
    key = logrt_key(tmp_path)
    next_line = 6

    def write(count):
        nonlocal next_line
        append(log, lines(next_line, next_line + count - 1))
        next_line += count

    with serving([{"key": key, "delay": 1}]) as server, active_agent(tmp_path, server) as agent:
        def settle():
            ok, _ = wait_values(server, key, next_line - 1)
            assert ok, (numbers(server.values_of(key)), agent.log())

        settle()
        # Rename with shifting numbers, and a new file.
        write(3)
        log.rename(tmp_path / "app.log.1")
        append(log, "", "w")
        write(2)
        settle()
        # Copy and truncate.
        write(3)
        shutil.copyfile(log, tmp_path / "app.log.2")
        log.write_bytes(b"")
        write(2)
        settle()
        # Truncated in place.
        write(2)
        settle()
        log.write_bytes(b"")
        write(3)
        settle()
        # Deleted and created again.
        log.unlink()
        write(4)
        settle()
        time.sleep(2)
        values = server.values_of(key)

    assert numbers(values) == list(range(1, next_line))
    assert all("mtime" in v for v in values)


def run_torture(tmp_path, rotation, seconds=18, rate=200, period=0.6, keep=None, settle=30,
                **agent_params):
    """Every number must arrive exactly once and in the order written,
    except those written between a copy and its truncation."""
    torture = Torture(tmp_path, rotation, rate, period, keep)
    key = logrt_key(tmp_path, r"app\.log.*", "", "", "1000")
    with serving([{"key": key, "delay": 1}]) as server, \
            active_agent(tmp_path, server, **agent_params) as agent:
        ok = server.wait_for(lambda s: len(s.requests) >= 1, START_LIMIT)
        assert ok, agent.log()
        time.sleep(2)  # the first check has seen the empty file
        torture.run(seconds)
        result = judge(torture, server, key, settle)
        log_text = agent.log()

    print(f"{rotation}: {result['written']} lines, {result['rotations']} rotations, "
          f"{result['window']} in the copy window, lost {len(result['lost'])}, repeated "
          f"{len(result['repeated'])}, out of order {result['out_of_order']}, "
          f"{result['behind_at_stop']} behind at the stop, caught up in "
          f"{result['catch_up_s']} s")
    assert result["rotations"] >= 20
    assert result["repeated"] == [], (result["repeated"][:20], result["lost"][:20],
                                      log_text[-4000:])
    assert result["lost"] == [], (result["lost"][:20], log_text[-4000:])
    assert result["out_of_order"] == 0, log_text[-4000:]
    assert result["strange"] == []
    return result


def test_torture_rename_rotation(tmp_path):
    run_torture(tmp_path, "rename")


def test_torture_copy_and_truncate_rotation(tmp_path):
    run_torture(tmp_path, "copytruncate")


def test_torture_copy_and_truncate_rotation_under_a_slow_agent(tmp_path):
    # With debug logging every record is written to the agent's log too:
    # files are copied and truncated while the agent reads them.
    run_torture(tmp_path, "copytruncate", settle=150, DebugLevel=4)


def test_torture_mixed_rotation_keeping_eight_files(tmp_path):
    # Renames and copies in turn, the ninth file deleted: a file the agent
    # has not read to its end by then is lost for good.
    run_torture(tmp_path, "mixed", rate=400, period=0.3, keep=8, settle=60, DebugLevel=4)


def test_records_from_an_outage_arrive_once_afterwards(tmp_path):
    log = tmp_path / "app.log"
    append(log, lines(1, 3), "w")
    key = f"log[{windows_path(log)}]"
    # A small buffer: its persistent half fills during the outage, and
    # reading waits for room without moving past what was refused.
    with serving([{"key": key, "delay": 1}]) as server, \
            active_agent(tmp_path, server, BufferSize=10) as agent:
        ok, _ = wait_values(server, key, 3)
        assert ok, agent.log()
        server.refuse(True)
        append(log, lines(4, 40))
        time.sleep(4)
        server.refuse(False)
        ok, values = wait_values(server, key, 40)
        assert ok, (numbers(server.values_of(key)), agent.log())
        time.sleep(2)
        values = server.values_of(key)
    assert numbers(values) == list(range(1, 41))
    assert [v["lastlogsize"] for v in values] == [13 * n for n in range(1, 41)]


LOGROTATE = shutil.which("logrotate") or "/usr/sbin/logrotate"
# Plain rotated files only: compressed ones no longer hold lines to read.
ROTATED = r"^app\.log(\.[0-9]+|-[0-9]+-[0-9]+)?$"


def run_logrotate(tmp_path, directives, seconds=14, rate=300, period=2.0):
    """A writer appends numbered lines (opening the file by name each time,
    so it follows a file created anew) while Debian's logrotate -f rotates
    the folder every `period` seconds. logrotate runs while the writer
    waits, so every line is in a file the pattern matches until it is
    compressed or deleted; each must arrive exactly once, in order."""
    folder = tmp_path / "logs"
    folder.mkdir()
    log = folder / "app.log"
    append(log, "", "w")
    conf = tmp_path / "logrotate.conf"
    conf.write_text(f'"{log}" {{\n' + "".join(f"    {d}\n" for d in directives) +
                    "    missingok\n    nomail\n}\n")
    state = tmp_path / "logrotate.state"
    torture = Torture(folder, "logrotate", rate=rate, period=period)
    key = f'logrt["{windows_path(folder)}\\{ROTATED}",,,1000]'

    def rotate():
        with torture.lock:
            torture.rotations += 1
            done = subprocess.run([LOGROTATE, "-f", "-s", str(state), str(conf)],
                                  capture_output=True, text=True)
        assert done.returncode == 0, done.stderr

    torture.rotate = rotate
    with serving([{"key": key, "delay": 1}]) as server, \
            active_agent(tmp_path, server) as agent:
        assert server.wait_for(lambda s: len(s.requests) >= 1, START_LIMIT), agent.log()
        time.sleep(2)
        torture.run(seconds)
        result = judge(torture, server, key, 30)
        log_text = agent.log()
    names = sorted(p.name for p in folder.iterdir())
    print(f"{directives}: {result['written']} lines, {result['rotations']} rotations, "
          f"lost {len(result['lost'])}, repeated {len(result['repeated'])}, out of order "
          f"{result['out_of_order']}; files at the end {names}")
    assert result["rotations"] >= 5
    assert result["repeated"] == [] and result["lost"] == [], \
        (result["repeated"][:20], result["lost"][:20], names, log_text[-4000:])
    assert result["out_of_order"] == 0 and result["strange"] == [], log_text[-4000:]
    return names


def test_logrotate_copytruncate(tmp_path):
    names = run_logrotate(tmp_path, ["rotate 3", "copytruncate"])
    assert names == ["app.log", "app.log.1", "app.log.2", "app.log.3"]  # the oldest deleted


def test_logrotate_create_compress_delaycompress(tmp_path):
    names = run_logrotate(tmp_path, ["rotate 3", "create", "compress", "delaycompress"])
    assert names == ["app.log", "app.log.1", "app.log.2.gz", "app.log.3.gz"]


def test_logrotate_create_dateext(tmp_path):
    names = run_logrotate(tmp_path, ["rotate 3", "create", "dateext",
                                     "dateformat -%Y%m%d-%H%M%S"])
    assert len(names) == 4 and names[0] == "app.log"
