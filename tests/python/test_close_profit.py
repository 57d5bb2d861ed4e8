"""A close books the profit of the lots it takes, as a broker's statement
does: on SHFE the offset names today's or yesterday's lots, elsewhere the
oldest go first; a yesterday's lot closes against the last settlement, a
today's lot against its own open price, the oldest first; the lots left keep
their own prices. Worked from the trades, in a replay and live across a
settlement."""
import contextlib
import datetime
import io
import re

import pytest

from darar2 import BacktestFinished, ZvApi, ZvBacktest
from api_support import AUTH, MOCK_NANO, live, make_api, wait_until  # noqa: F401

COPPER, MULTIPLE = "SHFE.cu2105", 5
DAY_LINE = re.compile(r" INFO - 日期: 2021-03-10, .*平仓盈亏:([-\d.]+),")


def identity(funds):
    return funds.pre_balance + funds.close_profit + funds.position_profit - funds.commission


# In the night of 2021-03-10's trading day each limit order rests and fills at
# its own price; `held` holds 1 lot from 03-09, settled at 62,610.
@pytest.mark.parametrize("held, buys, close, profit, left", [
    (True, [62900], 62960, (62960 - 62900) * MULTIPLE, (1, 62610)),
    (False, [62920, 62960, 63060], 62990, (62990 - 62920) * MULTIPLE, (2, (62960 + 63060) / 2)),
], ids=["yesterday's lot left at its settlement", "the day's oldest lot"])
def test_a_replayed_close_today_books_the_lot_it_takes(held, buys, close, profit, left):
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 3, 9), datetime.date(2021, 3, 10)), auth=AUTH)
    quote, funds, position = api.get_quote(COPPER), api.get_account(), api.get_position(COPPER)
    opened, closing = [], None
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        try:
            while closing is None or closing.status == "ALIVE":
                api.wait_update()
                if held and not opened:
                    opened.append(api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1))
                if quote.datetime < "2021-03-09 21" or any(order.status == "ALIVE" for order in opened):
                    continue
                todo = buys[len(opened) - held:]
                if todo and todo[0] < quote.ask_price1 <= todo[0] + 20:
                    opened.append(api.insert_order(COPPER, "BUY", "OPEN", 1, todo[0]))
                elif not todo and closing is None and close - 40 <= quote.bid_price1 < close - 10:
                    closing = api.insert_order(COPPER, "SELL", "CLOSETODAY", 1, close)
            seen = (funds.close_profit, position.position_price_long, position.open_price_long, position.pos_long,
                    position.float_profit_long, quote.last_price, funds.balance - identity(funds))
            trades = sorted(api.get_trade().values(), key=lambda t: t.trade_id)
            while True:
                api.wait_update()
        except BacktestFinished:
            pass
    assert [t.price for t in trades] == [trades[0].price] * held + buys + [close]
    close_profit, position_price, open_price, lots, float_profit, last, off = seen
    assert close_profit == profit
    # The lots left: their own open prices, yesterday's at the settlement.
    kept = [trades[0].price] * held + buys[1:]
    assert (lots, position_price) == left
    assert open_price == pytest.approx(sum(kept) / len(kept))
    assert float_profit == pytest.approx((last * len(kept) - sum(kept)) * MULTIPLE)
    assert off == pytest.approx(0, abs=1e-6)
    # The report's day line reads the same figure.
    day = [m.group(1) for m in map(DAY_LINE.match, buffer.getvalue().splitlines()) if m]
    assert [float(figure) for figure in day] == [profit]


def clock(hour, minute, second):
    return MOCK_NANO + ((hour - 10) * 3600 + minute * 60 + second) * 10**9


# Live, across the settlement at 18:00: SHFE's CLOSETODAY takes today's lot,
# DCE's CLOSE the lot of the day before at its settlement.
def test_live_closes_across_a_settlement_book_the_lots_they_take(make_api):
    cases = {live("SHFE.cu2201"): "CLOSETODAY", live("DCE.m2205"): "CLOSE"}
    api = make_api(_mock_date_time=clock(17, 59, 57))
    quotes = {symbol: api.get_quote(symbol) for symbol in cases}
    positions = {symbol: api.get_position(symbol) for symbol in cases}
    for symbol in cases:
        api.insert_order(symbol, "BUY", "OPEN", 1, quotes[symbol].upper_limit)
    assert wait_until(api, lambda: all(p.pos_long_his == 1 for p in positions.values()), updates=20)
    funds = api.get_account()
    profit = 0
    for symbol, offset in cases.items():
        quote, position = quotes[symbol], positions[symbol]
        settlement, multiple = quote.pre_settlement, quote.volume_multiple
        api.insert_order(symbol, "BUY", "OPEN", 1, quote.upper_limit)
        api.insert_order(symbol, "SELL", offset, 1, quote.lower_limit)
        api.wait_update()
        trades = sorted((t for t in api.get_trade().values() if f"{t.exchange_id}.{t.instrument_id}" == symbol),
                        key=lambda t: t.trade_id)
        first, second, sale = (t.price for t in trades)
        if offset == "CLOSETODAY":
            profit += (sale - second) * multiple
            left = (first, settlement, 1, 0)
        else:
            profit += (sale - settlement) * multiple
            left = (second, second, 0, 1)
        assert funds.close_profit == pytest.approx(profit), symbol
        assert (position.open_price_long, position.position_price_long, position.pos_long_his,
                position.pos_long_today) == pytest.approx(left), symbol
        assert position.position_profit_long == pytest.approx((quote.last_price - left[1]) * multiple), symbol
        assert funds.balance == pytest.approx(identity(funds)), symbol
