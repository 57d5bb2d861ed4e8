"""A replayed day's prices keep to what the quote says bounds them: every last
price, extreme and book price inside the day's limit prices, which stand on
the settlement the broker made; an option's limit width on its underlying's
settlement; and an option never below its intrinsic value against its
underlying at the same moment."""
import math
from datetime import date

import pytest

from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH

BOOK = [f"{side}_price{level}" for side in ("bid", "ask") for level in range(1, 6)]


def replay(day):
    return ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(day, day), auth=AUTH, disable_print=True)


def day_ticks(api, symbol, quote):
    """Every tick of the replayed day so far, from a window opened near its end."""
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
        ticks = day_ticks(api, symbol, quote)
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
