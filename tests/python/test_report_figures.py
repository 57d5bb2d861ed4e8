"""The backtest report's six figures, recomputed from the funds lines and the
trades the report printed, for accounts holding options as well as futures:
a day's return is its balance over the balance it started from, so the
market value of the options held is no daily gain."""
import contextlib
import io
import re
from datetime import date

import pytest

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH, SUMMARY, lot_results, report_figures

FUNDS_LINE = re.compile(r" INFO - 日期: (\S+), 账户权益: ([-\d.]+),.* 市值:([-\d.]+),")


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
    results = lot_results(lines, multiple)
    assert len(results) == 3
    expected = report_figures(balances, results, init_balance)
    printed = [float(figure) for figure in SUMMARY.fullmatch(lines[-1]).groups()]
    assert printed == pytest.approx(expected, rel=1e-5, abs=1e-9)
