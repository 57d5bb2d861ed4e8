"""What the ZvApi tests share: a mocked trading day and a factory of engines
that are closed after the test.

The mocked day is a mid-December Wednesday morning of the year that
DARAR2_TEST_YEAR names (2021 when unset), so the suite can be run at any year
the catalogue covers. Tests that trade live take their contracts through
`live()`, which moves a contract written for 2021-12-15 to the same place
relative to the mocked day; tests that need fixed months mock FIXED_NANO."""
import collections
import datetime
import json
import math
import os
import re
import statistics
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


# The ZvApi methods that a lone ZvJxStock rebinds to their securities forms.
ALIASES = {"get_account": "_get_stock_account", "get_order": "_get_stock_order", "get_trade": "_get_stock_trade",
           "get_position": "_get_stock_position", "insert_order": "_insert_stock_order",
           "cancel_order": "_cancel_stock_order"}


@pytest.fixture
def rebinding():
    """A lone ZvJxStock rebinds the ZvApi class itself for the whole process:
    put the ordinary methods back for the other tests."""
    saved = {name: darar2.ZvApi.__dict__[name] for name in ALIASES}
    yield
    for name, member in saved.items():
        setattr(darar2.ZvApi, name, member)


def meeting_price(quote, direction="BUY"):
    """A limit price that meets the next quote, also across a settlement: a
    quarter of the day's limit range past the last price, inside the day's
    limits, so inside the next day's as well, which stand around this close."""
    steps = round((quote.upper_limit - quote.lower_limit) / 4 / quote.price_tick)
    if direction == "BUY":
        return min(round(quote.last_price + steps * quote.price_tick, 6), quote.upper_limit)
    return max(round(quote.last_price - steps * quote.price_tick, 6), quote.lower_limit)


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


def start_child(code):
    """Starts `code` in a child interpreter with this one's module path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


def child_result(child, timeout=120):
    """Waits for a child of start_child to end; its last stdout line read as JSON."""
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        raise
    assert child.returncode == 0, f"child ended with {child.returncode}:\n{stdout}\n{stderr}"
    return json.loads(stdout.strip().splitlines()[-1])


def run_child(code, timeout=120):
    """Runs `code` in a child interpreter (start_child) and returns its result (child_result)."""
    return child_result(start_child(code), timeout)


def outcomes(calls):
    """What each of `calls` (label: function) did when called: "no error", or
    the exception's type and text."""
    found = {}
    for label, call in calls.items():
        try:
            call()
            found[label] = "no error"
        except Exception as e:
            found[label] = f"{type(e).__name__}: {e}"
    return found


# Reading a printed backtest report.
TRADE_LINE = re.compile(r" INFO - 时间: [^,]+, 合约: (\S+), 开平:(\w+), 方向:(\w+), 手数:(\d+), "
                        r"价格:([-\d.e+]+),")
SUMMARY = re.compile(r"胜率:(.+)%, 盈亏额比例:(.+), 收益率:(.+)%, 年化收益率:(.+)%, "
                     r"最大回撤:(.+)%, 年化夏普率:(.+)")


def lot_results(lines, multiple=1):
    """Each closed lot's result (price difference times `multiple`) from the
    report's trade lines, matched first in, first out."""
    opens, results = collections.defaultdict(collections.deque), []
    for symbol, offset, direction, volume, price in (m.groups() for m in map(TRADE_LINE.match, lines) if m):
        for _ in range(int(volume)):
            if offset == "OPEN":
                opens[symbol, direction].append(float(price))
            else:
                opened = opens[symbol, "SELL" if direction == "BUY" else "BUY"].popleft()
                gain = float(price) - opened if direction == "SELL" else opened - float(price)
                results.append(gain * multiple)
    return results


def report_figures(balances, results, init_balance):
    """The summary's six figures by the README's rules: winning rate, profit
    and loss ratio, return, annualised return, maximum drawdown and Sharpe
    ratio, from the daily balances and the closed lots' results."""
    wins, losses = [r for r in results if r >= 0], [r for r in results if r < 0]
    ratio = abs(statistics.mean(wins) / statistics.mean(losses)) if wins and losses else 0
    growth, days = balances[-1] / init_balance, len(balances)
    peak, drawdown = balances[0], 0.0
    for balance in balances:
        peak = max(peak, balance)
        drawdown = max(drawdown, (peak - balance) / peak)
    returns = [b / a - 1 for a, b in zip([init_balance] + balances, balances)]
    sharpe = 0.0
    if days > 1:
        sharpe = (statistics.mean(returns) - 0.025 / 250) * math.sqrt(250) / statistics.stdev(returns)
    return [100 * len(wins) / len(results), ratio, 100 * (growth - 1), 100 * (growth ** (250 / days) - 1),
            100 * drawdown, sharpe]
