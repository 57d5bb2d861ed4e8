"""The backtest report's six figures, recomputed from the funds lines and the
trades the report printed, for accounts holding options as well as futures:
a day's return is its balance over the balance it started from, so the
market value of the options held is no daily gain."""
import contextlib
import io
import math
import re
import statistics
from collections import defaultdict, deque
from datetime import date

import pytest

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH

TRADE_LINE = re.compile(r" INFO - 时间: [^,]+, 合约: (\S+), 开平:(\w+), 方向:(\w+), 手数:(\d+), "
                        r"价格:([-\d.e+]+),")
FUNDS_LINE = re.compile(r" INFO - 日期: (\S+), 账户权益: ([-\d.]+),.* 市值:([-\d.]+),")
SUMMARY = re.compile(r"胜率:(.+)%, 盈亏额比例:(.+), 收益率:(.+)%, 年化收益率:(.+)%, "
                     r"最大回撤:(.+)%, 年化夏普率:(.+)")
DAILY_RISK_FREE = 0.025 / 250


def holding_report(symbol, direction, init_balance):
    """A backtest of 2021-12-20 to 12-24 that opens four lots of `symbol` at
    the first step and closes one at the first step of each of the next three
    days, so one lot is held to the end. Returns the printed lines and the
    contract's multiple."""
    api = ZvApi(ZvSim(init_balance=init_balance), backtest=ZvBacktest(date(2021, 12, 20), date(2021, 12, 24)),
                auth=AUTH)
    quote = api.get_quote(symbol)
    closing = "SELL" if direction == "BUY" else "BUY"
    buffer, days_traded = io.StringIO(), set()
    with contextlib.redirect_stdout(buffer):
        try:
            while True:
                api.wait_update()
                day = quote.datetime[:10]
                if not quote.datetime or day in days_traded or quote.datetime[11:13] != "09":
                    continue
                days_traded.add(day)
                side, offset, lots = (direction, "OPEN", 4) if len(days_traded) == 1 else (closing, "CLOSE", 1)
                if len(days_traded) <= 4:
                    price = quote.upper_limit if side == "BUY" else quote.lower_limit
                    api.insert_order(symbol, side, offset, lots, price)
        except BacktestFinished:
            pass
    return buffer.getvalue().splitlines(), quote.volume_multiple


def closed_lots(lines, multiple):
    """Each closed lot's profit in money, matched first in, first out."""
    opens, results = defaultdict(deque), []
    for symbol, offset, direction, volume, price in (m.groups() for m in map(TRADE_LINE.match, lines) if m):
        for _ in range(int(volume)):
            if offset == "OPEN":
                opens[symbol, direction].append(float(price))
            else:
                opened = opens[symbol, "SELL" if direction == "BUY" else "BUY"].popleft()
                gain = float(price) - opened if direction == "SELL" else opened - float(price)
                results.append(gain * multiple)
    return results


@pytest.mark.parametrize("symbol, direction, init_balance", [
    ("SHFE.cu2201P64000", "BUY", 10_000_000),
    ("SHFE.cu2201C65000", "SELL", 10_000_000),
    ("SHFE.cu2201", "BUY", 10_000_000),
    # The start's move from 10,000,000 is a withdrawal or a deposit on the first day.
    ("SHFE.cu2201P64000", "BUY", 1_000_000),
    ("SHFE.cu2201C65000", "SELL", 20_000_000),
], ids=["bought option", "sold option", "futures", "bought option, withdrawal", "sold option, deposit"])
def test_the_six_figures_follow_from_the_printed_lines(symbol, direction, init_balance):
    lines, multiple = holding_report(symbol, direction, init_balance)
    funds = [m.groups() for m in map(FUNDS_LINE.match, lines) if m]
    assert [day for day, _, _ in funds] == [f"2021-12-{day}" for day in range(20, 25)]
    balances = [float(balance) for _, balance, _ in funds]
    held_value = [float(value) for _, _, value in funds]
    if symbol == "SHFE.cu2201":
        assert held_value == [0] * 5
    else:  # the options' market value is in the balances
        assert all(value != 0 for value in held_value)
    results = closed_lots(lines, multiple)
    assert len(results) == 3

    wins, losses = [r for r in results if r >= 0], [r for r in results if r < 0]
    ratio = abs(statistics.mean(wins) / statistics.mean(losses)) if wins and losses else 0
    growth = balances[-1] / init_balance
    peak, drawdown = balances[0], 0.0
    for balance in balances:
        peak = max(peak, balance)
        drawdown = max(drawdown, (peak - balance) / peak)
    returns = [b / a - 1 for a, b in zip([init_balance] + balances, balances)]
    sharpe = (statistics.mean(returns) - DAILY_RISK_FREE) * math.sqrt(250) / statistics.stdev(returns)
    expected = [100 * len(wins) / len(results), ratio, 100 * (growth - 1), 100 * (growth ** (250 / 5) - 1),
                100 * drawdown, sharpe]
    printed = [float(figure) for figure in SUMMARY.fullmatch(lines[-1]).groups()]
    assert printed == pytest.approx(expected, rel=1e-5, abs=1e-9)
