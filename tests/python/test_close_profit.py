"""A close books the profit of the lots it takes, as a broker's statement
does: on SHFE the offset names today's or yesterday's lots, elsewhere the
oldest held when it fills go first, whatever other closes work; a yesterday's lot closes against the last settlement, a
today's lot against its own open price, the oldest first; the lots left keep
their own prices. Worked from the trades, in a replay and live across a
settlement."""
import contextlib
import datetime
import io
import json
import re

import pytest

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH, MOCK_NANO, live, make_api, wait_until  # noqa: F401

COPPER, MULTIPLE = "SHFE.cu2105", 5
# 2021-03-08 21:00 at UTC+8, where the trading day of 2021-03-09 starts.
TRADING_DAY_0309 = int(datetime.datetime(2021, 3, 8, 21, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
                       .timestamp()) * 10**9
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


def replay_closes(symbols, script, rates=(1, 2, 7)):
    """Replays 2021-03-08 to 03-09 with `script(api, quotes, positions)`
    called at every step until it returns a result; `rates` are each
    symbol's commission per lot to open, close and close today. Returns the
    result, the trades in their order, the funds read at that step and each
    trade's commission."""
    sim = ZvSim()
    api = ZvApi(sim, backtest=ZvBacktest(datetime.date(2021, 3, 8), datetime.date(2021, 3, 9)), auth=AUTH,
                disable_print=True)
    for symbol in symbols:
        # Outside SHFE and INE the close-today rate is set only with the others.
        sim.set_commission(symbol, rates[2])
        sim.set_commission(symbol, rates[0], "OPEN")
        sim.set_commission(symbol, rates[1], "CLOSE")
    quotes = {symbol: api.get_quote(symbol) for symbol in symbols}
    positions = {symbol: api.get_position(symbol) for symbol in symbols}
    funds = api.get_account()
    try:
        while True:
            api.wait_update()
            result = script(api, quotes, positions)
            if result is not None:
                trades = sorted(api.get_trade().values(), key=lambda t: t.trade_id)
                return result, trades, funds, [json.loads(repr(t))["commission"] for t in trades]
    except BacktestFinished:
        pytest.fail("the script never finished")
    finally:
        api.close()


def hand_ledger(trades, settled, multiple, rates):
    """Close profit and commission of `trades` worked as a broker's statement
    does: lots held from the day before at their settlement `settled`,
    today's at their price, every close taking the oldest lots held;
    each trade's commission; the history and today's lots left."""
    held, profit, commissions = [], 0.0, []  # held: [basis, from the day before] per lot, oldest first
    for trade in trades:
        before = trade.trade_date_time < TRADING_DAY_0309
        if trade.offset == "OPEN":
            held += [[settled if before else trade.price, before]] * trade.volume
            commissions.append(rates[0] * trade.volume)
            continue
        taken, held = held[:trade.volume], held[trade.volume:]
        profit += sum(trade.price - basis for basis, _ in taken) * multiple
        commissions.append(sum(rates[1] if his else rates[2] for _, his in taken))
    return profit, commissions, (sum(his for _, his in held), sum(not his for _, his in held))


def bought(api, symbol, quote, steps, today):
    """Buys 2 lots in the trading day of 03-08 and `today` lots in 03-09's,
    an order each, appended to `steps`; whether both have filled."""
    if not steps and quote.datetime >= "2021-03-05 21":
        steps.append(api.insert_order(symbol, "BUY", "OPEN", 2, quote.upper_limit))
    elif len(steps) == 1 and quote.datetime >= "2021-03-08 21" and steps[0].status == "FINISHED":
        steps.append(api.insert_order(symbol, "BUY", "OPEN", today, quote.upper_limit))
    return len(steps) > 1 and steps[1].status == "FINISHED"


def test_a_close_takes_the_oldest_lot_when_it_fills_beside_a_resting_close():
    # 2 lots bought on 03-08 (settled at 3,241), 1 on 03-09; a close of 2
    # rests at the upper limit when a close of 1 fills at 3,315.
    meal = "DCE.m2105"
    steps = []

    def script(api, quotes, positions):
        quote, position = quotes[meal], positions[meal]
        if not bought(api, meal, quote, steps, 1):
            return None
        if len(steps) == 2 and quote.bid_price1 == 3315:
            steps.append(api.insert_order(meal, "SELL", "CLOSE", 2, quote.upper_limit))
            steps.append(api.insert_order(meal, "SELL", "CLOSE", 1, quote.bid_price1))
        elif len(steps) == 4 and steps[3].status == "FINISHED":
            api.cancel_order(steps[2])
            steps.append(None)
        elif len(steps) == 5 and steps[2].status == "FINISHED":
            return position.pos_long_his, position.pos_long_today, quote.pre_settlement

    (his, today, settled), trades, funds, commissions = replay_closes([meal], script)
    assert (trades[-1].price, settled) == (3315, 3241)
    assert funds.close_profit == (3315 - 3241) * 10 == 740
    assert (his, today) == (1, 1)
    assert commissions[-1] == 2  # a yesterday's lot: the close rate


# Two lots held from 03-08 and `today` bought on 03-09; then a close of 2
# rests at the upper limit while a close of `closing` lots fills over several
# quotes at the bid, each fill taking the oldest lots; the resting close is
# cancelled. Profits, commissions and lots as a hand ledger works them.
@pytest.mark.parametrize("symbol, today, closing", [
    ("DCE.m2105", 40, 39),
    ("CZCE.SR105", 20, 19),
    ("CFFEX.IF2104", 8, 7),
])
def test_overlapping_closes_take_the_oldest_lots_as_they_fill(symbol, today, closing):
    steps = []

    def script(api, quotes, positions):
        quote, position = quotes[symbol], positions[symbol]
        if not bought(api, symbol, quote, steps, today):
            return None
        if len(steps) == 2:
            steps.append(api.insert_order(symbol, "SELL", "CLOSE", 2, quote.upper_limit))
            steps.append(api.insert_order(symbol, "SELL", "CLOSE", closing, quote.lower_limit))
        elif len(steps) == 4 and steps[3].status == "FINISHED":
            api.cancel_order(steps[2])
            steps.append(None)
        elif len(steps) == 5 and steps[2].status == "FINISHED":
            frozen = position.volume_long_frozen_his + position.volume_long_frozen_today
            return (position.pos_long_his, position.pos_long_today, frozen, quote.pre_settlement,
                    quote.volume_multiple, position.position_profit_long)

    (his, today_left, frozen, settled, multiple, position_profit), trades, funds, commissions = \
        replay_closes([symbol], script)
    fills = [t for t in trades if t.order_id == steps[3].order_id]
    assert len(fills) > 1 and sum(t.volume for t in fills) == closing  # filled in parts
    profit, worked, left = hand_ledger(trades, settled, multiple, (1, 2, 7))
    assert funds.close_profit == pytest.approx(profit)
    assert commissions == worked
    assert funds.commission == sum(c for t, c in zip(trades, worked) if t.trade_date_time >= TRADING_DAY_0309)
    assert (his, today_left, frozen) == left + (0,) == (0, 3, 0)
    assert funds.position_profit == pytest.approx(position_profit)
    assert funds.balance == pytest.approx(identity(funds))
