"""A replayed day's prices keep to what the quote says bounds them: every last
price, extreme and book price inside the day's limit prices, which stand on
the settlement the broker made; an option's limit width on its underlying's
settlement; and an option never below its intrinsic value against its
underlying at the same moment."""
import math
from datetime import date

import pandas as pd
import pytest

from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH

BOOK = [f"{side}_price{level}" for side in ("bid", "ask") for level in range(1, 6)]


def replay(day):
    return ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(day, day), auth=AUTH, disable_print=True)


def day_ticks(api, symbol):
    """The replayed day's last ticks, from a window opened near its end."""
    ticks = api.get_tick_serial(symbol, 10_000)
    api.wait_update()
    return ticks[ticks["datetime"] > 0]


# Days whose path, made around the model's own price, left the limits that
# stand on the settlement of the day before.
@pytest.mark.parametrize("symbol, day", [("CZCE.MA112", date(2021, 9, 6)), ("SHFE.ag1902", date(2018, 12, 3))])
def test_a_day_trades_inside_its_limits(symbol, day):
    api = replay(day)
    quote = api.get_quote(symbol)
    bars = api.get_kline_serial(symbol, 60, 400)
    task = TargetPosTask(api, symbol)
    steps = 0
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            steps += 1
            # Buying and selling at the book's far side, so that every order
            # meets the limit check.
            task.set_target_volume(1 if steps % 40 < 20 else -1)
            low, high = quote.lower_limit, quote.upper_limit
            for field in ["last_price", "highest", "lowest"] + BOOK:
                value = getattr(quote, field)
                assert math.isnan(value) or low <= value <= high, (quote.datetime, field, value, low, high)
            if quote.datetime.startswith(f"{day} 14:59"):
                break
        ticks = day_ticks(api, symbol)
        assert len(ticks) > 1000
        for field in ["last_price", "highest", "lowest"] + BOOK:
            values = ticks[field].dropna()
            assert values.between(quote.lower_limit, quote.upper_limit).all(), field
        day_bars = bars[bars["datetime"] > 0]
        assert day_bars["low"].min() >= quote.lower_limit and day_bars["high"].max() <= quote.upper_limit
        while True:
            api.wait_update()
    assert steps > 300


def test_an_options_limits_stand_on_its_underlyings_settlement():
    api = replay(date(2021, 12, 27))
    underlying = api.get_quote("SHFE.cu2201")
    option = api.get_quote("SHFE.cu2201C60000")
    api.get_kline_serial("SHFE.cu2201", 86400, 2)
    api.wait_update()
    width = round(underlying.pre_settlement * 0.08 / option.price_tick) * option.price_tick
    assert option.upper_limit == pytest.approx(option.pre_settlement + width)
    assert option.lower_limit == pytest.approx(max(option.price_tick, option.pre_settlement - width))
    api.close()


# In the money all day: the model's cu2201 trades near 64,600 on 2021-12-27.
OPTIONS = [("SHFE.cu2201C60000", 60000, True), ("SHFE.cu2201P65000", 65000, False)]


def option_day_ticks(until):
    """The ticks of cu2201 and its options from windows opened at `until`."""
    api = replay(date(2021, 12, 27))
    underlying = api.get_quote("SHFE.cu2201")
    api.get_kline_serial("SHFE.cu2201", 60, 2)
    while not underlying.datetime.startswith(until):
        api.wait_update()
    windows = {symbol: api.get_tick_serial(symbol, 20_000) for symbol in ["SHFE.cu2201"] + [o[0] for o in OPTIONS]}
    api.wait_update()
    ticks = {symbol: window[window["trading_day"] == 20211227].copy() for symbol, window in windows.items()}
    api.close()
    return ticks


def test_options_never_trade_below_their_intrinsic_value():
    # Four windows of 20,000 ticks cover the day's 55,800 counted ticks.
    parts = [option_day_ticks(until) for until in
             ["2021-12-24 22:45", "2021-12-25 00:59", "2021-12-27 11:29", "2021-12-27 14:59"]]
    underlying = pd.concat([p["SHFE.cu2201"] for p in parts]).drop_duplicates("datetime")
    assert len(underlying) == 55_800
    for symbol, strike, call in OPTIONS:
        option = pd.concat([p[symbol] for p in parts]).drop_duplicates("datetime")
        both = option.merge(underlying, on="datetime", suffixes=("", "_u"))
        assert len(both) == len(underlying)
        sign = 1 if call else -1
        by_last = (sign * (both["last_price_u"] - strike)).clip(lower=0)
        assert by_last.max() > 0  # in the money
        # Buying the option at the ask and trading the underlying at the far
        # side of its book locks in no gain.
        by_book = sign * ((both["bid_price1_u"] if call else both["ask_price1_u"]) - strike)
        assert (both["last_price"] >= by_last).all(), symbol
        asks = both["ask_price1"].notna() & by_book.notna()
        assert (both.loc[asks, "ask_price1"] >= by_book[asks]).all(), symbol
