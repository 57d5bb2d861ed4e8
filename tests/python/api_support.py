"""What the ZvApi tests share: a mocked trading day and a factory of engines
that are closed after the test.

The mocked day is a mid-December Wednesday morning of the year that
DARAR2_TEST_YEAR names (2021 when unset), so the suite can be run at any year
the catalogue covers. Tests that trade live take their contracts through
`live()`, which moves a contract written for 2021-12-15 to the same place
relative to the mocked day; tests that need fixed months mock FIXED_NANO."""
import datetime
import json
import os
import re
import subprocess
import sys
import textwrap
import time

import pytest

import darar2

UTC8 = datetime.timezone(datetime.timedelta(hours=8))


def morning_nano(day):
    """10:00:00 at UTC+8 of `day`, in nanoseconds since the epoch."""
    return int(datetime.datetime(day.year, day.month, day.day, 10, tzinfo=UTC8).timestamp()) * 10**9


def mid_december_wednesday(year):
    day = datetime.date(year, 12, 13)
    return day + datetime.timedelta(days=(2 - day.weekday()) % 7)


# 2021-12-15 10:00:00 at UTC+8: a weekday morning session whose months the
# tests of fixed contracts (strikes, expiry) are written for.
FIXED_YEAR = 2021
FIXED_NANO = morning_nano(mid_december_wednesday(FIXED_YEAR))
TEST_YEAR = int(os.environ.get("DARAR2_TEST_YEAR", FIXED_YEAR))
MOCK_DAY = mid_december_wednesday(TEST_YEAR).isoformat()  # as notices print it
MOCK_NANO = morning_nano(mid_december_wednesday(TEST_YEAR))


def live(symbol):
    """`symbol`, written as a contract live on 2021-12-15, moved by as many
    years as the mocked day is from it: "SHFE.cu2201" is SHFE.cu3101 when the
    tests run in 2030. CZCE codes carry one year digit."""
    match = re.fullmatch(r"(CZCE\.[A-Za-z]+)(\d)(\d\d)(.*)|([A-Z]+\.[A-Za-z]+)(\d\d)(\d\d)(.*)", symbol)
    assert match, symbol
    shift = TEST_YEAR - FIXED_YEAR
    if match.group(1):
        return f"{match.group(1)}{(int(match.group(2)) + shift) % 10}{match.group(3)}{match.group(4)}"
    return f"{match.group(5)}{(int(match.group(6)) + shift) % 100:02d}{match.group(7)}{match.group(8)}"


AUTH = "alice,pw"
COPPER = live("SHFE.cu2201")
# A few busy symbols: one of them moves in almost every tick.
MOVERS = [live(s) for s in ("SHFE.cu2201", "SHFE.au2206", "DCE.m2205", "INE.sc2202", "CFFEX.IF2201", "CFFEX.IF2202",
                            "SHFE.al2202", "SHFE.zn2202")]


# The mocked clock starts at its time when an engine is made and runs on:
# seconds it is ahead of the real clock, as of the last engine make_api made.
_clock = {"ahead": MOCK_NANO / 1e9 - time.time()}


def core_time():
    """Now by the core's clock (seconds), for wait_update deadlines."""
    return time.time() + _clock["ahead"]


@pytest.fixture
def make_api():
    """make_api(**kwargs) -> ZvApi on the local market, quiet and on the
    mocked clock unless told otherwise; every one made is closed at the end."""
    made = []

    def make(**kwargs):
        kwargs.setdefault("auth", AUTH)
        kwargs.setdefault("disable_print", True)
        kwargs.setdefault("_mock_date_time", MOCK_NANO)
        _clock["ahead"] = kwargs["_mock_date_time"] / 1e9 - time.time() if kwargs["_mock_date_time"] else 0.0
        api = darar2.ZvApi(**kwargs)
        made.append(api)
        return api

    yield make
    for api in made:
        api.close()


def wait_until(api, condition, updates=10):
    """Steps the API until condition() holds; at most `updates` steps (ticks
    come twice a second). Returns whether it held."""
    for _ in range(updates):
        if condition():
            return True
        api.wait_update()
    return condition()


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start


def run_child(code, timeout=120):
    """Runs `code` in a child interpreter with this one's module path, so that
    a crash fails the test instead of ending the run; the child's last stdout
    line is read as JSON."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env)
    assert done.returncode == 0, f"child ended with {done.returncode}:\n{done.stdout}\n{done.stderr}"
    return json.loads(done.stdout.strip().splitlines()[-1])
