"""What a replay shows of the market: a bar or tick has the same values
whatever else the script subscribed, and a quote's day fields come from the
ticks inside the instrument's trading periods alone."""
import functools
from datetime import date

import pytest

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH

CU, IF, RB = "SHFE.cu2105", "CFFEX.IF2103", "SHFE.rb2105"
CLOSE = "2021-02-02 14:59:59.500000"
TICK_COLUMNS = ["datetime", "last_price", "highest", "lowest", "volume", "amount", "average", "open_interest",
                "bid_price1", "ask_price1", "bid_volume1", "ask_volume1"]
BAR_COLUMNS = ["datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi"]


@functools.lru_cache(maxsize=None)
def windows_at_close(windows):
    """The frames of `windows` ((symbol, duration), 0 for ticks) at the
    2021-02-02 close of a replay of that one day that subscribed them all."""
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 2, 2), date(2021, 2, 2)), auth=AUTH,
                disable_print=True)
    frames = {(symbol, duration): api.get_tick_serial(symbol, 200) if duration == 0
              else api.get_kline_serial(symbol, duration, 30) for symbol, duration in windows}
    quote = api.get_quote(CU)
    seen = {}
    try:
        while not seen:
            api.wait_update()
            if quote.datetime == CLOSE:
                for key, frame in frames.items():
                    columns = TICK_COLUMNS if key[1] == 0 else BAR_COLUMNS
                    seen[key] = frame[columns].copy()
    except BacktestFinished:
        pass
    api.close()
    assert seen, "the replay never showed the close"
    return seen


@pytest.mark.parametrize("window", [(CU, 86400), (CU, 3600), (CU, 0)], ids=["daily", "hourly", "ticks"])
@pytest.mark.parametrize("others", [
    [(CU, 60)],
    [(CU, 86400), (CU, 3600), (CU, 60), (CU, 0)],
    [(IF, 60)],
    [(IF, 0)],
    [(RB, 300), (IF, 86400)],
], ids=["cu-minute", "cu-all", "if-minute", "if-ticks", "rb-5min-if-daily"])
def test_a_window_shows_the_same_values_whatever_else_is_subscribed(window, others):
    alone = windows_at_close((window,))[window]
    together = windows_at_close(tuple(sorted({window, *others})))[window]
    assert len(alone) and not alone.datetime.eq(0).any()
    assert alone.equals(together)


def test_the_day_fields_come_from_the_ticks_inside_the_trading_periods():
    # Copper trades from 21:00 the evening before; index futures from 09:30.
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 2, 2), date(2021, 2, 2)), auth=AUTH,
                disable_print=True)
    quotes = {symbol: api.get_quote(symbol) for symbol in (CU, IF)}
    daily = {symbol: api.get_kline_serial(symbol, 86400, 2) for symbol in (CU, IF)}
    for symbol in (CU, IF):
        api.get_tick_serial(symbol, 2)  # every tick is a step
    ticks = {CU: {}, IF: {}}  # datetime: the quote then
    at_close = {}
    try:
        while True:
            api.wait_update()
            for symbol, quote in quotes.items():
                if quote.datetime > "2021-02-01 18" and quote.datetime not in ticks[symbol]:
                    ticks[symbol][quote.datetime] = (quote.last_price, quote.open, quote.highest, quote.lowest,
                                                     quote.volume, quote.amount, quote.average)
                if quote.datetime == CLOSE:
                    bar = daily[symbol].iloc[-1]
                    at_close[symbol] = (bar.open, bar.high, bar.low, bar.close, bar.volume)
    except BacktestFinished:
        pass
    for symbol, seen in ticks.items():
        stamps = sorted(seen)
        assert stamps[0] == ("2021-02-01 21:00:00.000000" if symbol == CU else "2021-02-02 09:30:00.000000")
        assert stamps[-1] == CLOSE
        first_price = seen[stamps[0]][0]
        high = low = first_price
        volume = 0
        for stamp in stamps:
            price, day_open, highest, lowest, day_volume, amount, average = seen[stamp]
            high, low = max(high, price), min(low, price)
            assert (day_open, highest, lowest) == (first_price, high, low), stamp
            assert low <= average <= high and amount > 0, stamp
            assert day_volume >= volume, stamp
            volume = day_volume
        # Trading starts from nothing at the first tick: its volume is the
        # opening auction's, a small share of the day's.
        assert 0 < seen[stamps[0]][4] < volume / 50
        assert at_close[symbol] == (first_price, high, low, seen[CLOSE][0], volume)
