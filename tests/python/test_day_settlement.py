"""One settlement a contract a day: live the broker settles at the price the
quote shows as pre_settlement in the new day, and an expiring option at its
intrinsic value against that settlement of its underlying, however the clock
reached 18:00 (UTC+8); the option's quote shows it from then on. An order
carried into a new day, or placed while its quote still shows a settled day,
is checked against the limits of the day it trades in."""
import datetime
import math

import pytest

from darar2 import ZvApi, ZvBacktest
from api_support import AUTH, UTC8, make_api, meeting_price, wait_until  # noqa: F401


def clock(day, hour, minute, second=0):
    moment = datetime.datetime.fromisoformat(day).replace(hour=hour, minute=minute, second=second, tzinfo=UTC8)
    return int(moment.timestamp()) * 10**9


# SHFE.cu2201's options stop at 15:00 of 2021-12-27; C64000 is in the money.
# cu2202's first tick of the next day is 230 off its pre_settlement.
FUTURE, UNDERLYING, OPTION, STRIKE, MULTIPLE = "SHFE.cu2202", "SHFE.cu2201", "SHFE.cu2201C64000", 64000, 5


@pytest.mark.parametrize("jump", [(17, 59, 57), (18, 0, 5), (21, 0, 5)], ids=["steps", "to-18:00:05", "past-21:00"])
def test_live_settles_at_the_pre_settlement_the_quote_then_shows(make_api, jump):
    api = make_api(_mock_date_time=clock("2021-12-27", 14, 59, 57))
    future, underlying, option = api.get_quote(FUTURE), api.get_quote(UNDERLYING), api.get_quote(OPTION)
    api.insert_order(FUTURE, "BUY", "OPEN", 1, future.ask_price1)
    api.insert_order(OPTION, "BUY", "OPEN", 1, option.ask_price1)
    funds, position = api.get_account(), api.get_position(FUTURE)
    api.wait_update()
    commission = funds.commission
    # The mocked clock is the process's: a later engine moves it for both.
    make_api(_mock_date_time=clock("2021-12-27", *jump))
    before = None
    while future.datetime < "2021-12-27 18:00":
        api.wait_update()
        if future.datetime < "2021-12-27 18:00":
            before = (future.last_price, funds.balance, funds.market_value)
    assert future.datetime >= "2021-12-27 %02d:%02d:%02d" % jump and (before is None or jump[0] == 17)
    settlement = future.pre_settlement
    assert position.position_price_long == settlement
    assert position.position_profit == pytest.approx((future.last_price - settlement) * MULTIPLE)
    # The option closed at its intrinsic value against that settlement, as its expired quote shows.
    closes = [t.price for t in api.get_trade().values() if t.offset == "CLOSE"]
    assert option.expired and closes == [option.settlement] == [max(underlying.pre_settlement - STRIKE, 0)]
    opened = {t.instrument_id: t.price for t in api.get_trade().values() if t.offset == "OPEN"}
    assert funds.pre_balance == pytest.approx(10_000_000 - commission + (settlement - opened["cu2202"]) * MULTIPLE
                                              + (closes[0] - opened["cu2201C64000"]) * MULTIPLE)
    assert funds.balance == pytest.approx(funds.pre_balance + position.position_profit)
    if before:
        # Stepped through (a slow machine may miss the last tick before 18:00): the day closed on the
        # balance of its last tick, marked at the settlement.
        last, balance, market_value = before
        assert funds.pre_balance == pytest.approx(balance - market_value + (settlement - last) * MULTIPLE
                                                  + closes[0] * MULTIPLE)


def test_an_order_carried_into_a_new_day_meets_its_limits():
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 1, 29), datetime.date(2021, 2, 1)), auth=AUTH,
                disable_print=True)
    quotes = {symbol: api.get_quote(symbol) for symbol in ("SHFE.cu2105", "DCE.m2105")}
    funds = api.get_account()
    placed = {}
    while not placed or any(order.status == "ALIVE" for order, _ in placed.values()):
        api.wait_update()
        for symbol, quote in quotes.items():
            if symbol not in placed and quote.datetime == "2021-01-29 14:59:59.500000":
                # At the day's last step, at its upper limit: it meets the next day's first quote.
                placed[symbol] = (api.insert_order(symbol, "BUY", "OPEN", 1, quote.upper_limit), quote.upper_limit)
                assert funds.frozen_margin > 0
    assert sorted(placed) == sorted(quotes)
    for symbol, (order, price) in placed.items():
        quote = quotes[symbol]
        assert price > quote.upper_limit, symbol
        assert (order.status, order.volume_left) == ("FINISHED", 1)
        limits = f"[{quote.lower_limit:g}, {quote.upper_limit:g}]"
        assert order.last_msg == f"报单价格 {price:g} 超出涨跌停板范围 {limits}."
    assert not api.get_trade()
    assert (funds.frozen_margin, funds.frozen_commission, funds.available) == (0, 0, funds.balance)
    api.close()


def test_an_expired_option_shows_its_settlement_once_the_day_has_ended(make_api):
    api = make_api(_mock_date_time=clock("2021-12-27", 15, 0, 5))
    underlying, option = api.get_quote(UNDERLYING), api.get_quote(OPTION)
    api.wait_update()
    # The underlying trades on until 18:00: its settlement is not known yet.
    assert option.expired and math.isnan(option.settlement)
    make_api(_mock_date_time=clock("2021-12-27", 18, 0, 5))
    assert wait_until(api, lambda: not math.isnan(option.settlement))
    assert option.settlement == max(underlying.pre_settlement - STRIKE, 0) > 0


def refusal(price, quote):
    return f"报单价格 {price:g} 超出涨跌停板范围 [{quote.lower_limit:g}, {quote.upper_limit:g}]."


# While the quote still shows the day before: CFFEX.IF2103, a day-only
# contract, at copper's night open of 2021-01-05's trading day; DCE.m2105 at
# a replay's first step.
@pytest.mark.parametrize("symbol, placed_at", [("CFFEX.IF2103", "2021-01-04 21:00"), ("DCE.m2105", "")],
                         ids=["night", "first-step"])
def test_a_replayed_order_meets_the_limits_of_the_day_it_trades_in(symbol, placed_at):
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 1, 4), datetime.date(2021, 1, 5)), auth=AUTH,
                disable_print=True)
    copper, quote = api.get_quote("SHFE.cu2103"), api.get_quote(symbol)
    while copper.datetime < placed_at:
        api.wait_update()
    shown, old_lower = quote.datetime, quote.lower_limit
    outside = api.insert_order(symbol, "SELL", "OPEN", 1, old_lower)
    inside = api.insert_order(symbol, "SELL", "OPEN", 1, meeting_price(quote, "SELL"))
    assert quote.datetime == shown and outside.status == "FINISHED" and inside.status == "ALIVE"
    while quote.datetime == shown:
        api.wait_update()
    assert quote.lower_limit > old_lower
    assert outside.last_msg == refusal(old_lower, quote)
    # The other met the day's first quote.
    assert [(t.order_id, t.price) for t in api.get_trade().values()] == [(inside.order_id, quote.bid_price1)]
    api.close()


def test_live_an_order_placed_after_the_clock_passed_18_00_meets_the_new_day(make_api):
    api = make_api(_mock_date_time=clock("2021-02-02", 17, 59, 50))
    quote = api.get_quote("SHFE.cu2105")
    api.wait_update()
    old_lower, price = quote.lower_limit, meeting_price(quote, "SELL")
    make_api(_mock_date_time=clock("2021-02-02", 21, 0, 5))
    # Placed before the market moves: it trades on the first quote of the new day.
    inside = api.insert_order("SHFE.cu2105", "SELL", "OPEN", 1, price)
    assert inside.status == "FINISHED" and quote.datetime >= "2021-02-02 21:00:05"
    [trade] = api.get_trade().values()
    assert trade.trade_date_time >= clock("2021-02-02", 21, 0, 5) and trade.price == quote.bid_price1
    outside = api.insert_order("SHFE.cu2105", "SELL", "OPEN", 1, old_lower)
    assert quote.lower_limit > old_lower and outside.last_msg == refusal(old_lower, quote)
