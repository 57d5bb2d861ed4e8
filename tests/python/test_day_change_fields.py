"""Where one trading day meets the next: a replayed day's pre-settlement is
the price the broker settled the day before at, with the limits around it;
open interest starts where the day before ended; and each tick's turnover is
its volume priced at the ticks that traded it, live and in a replay."""
import math
from datetime import date, datetime, timedelta

import pytest

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH, UTC8, make_api  # noqa: F401


def trading_day(stamp):
    """The trading day of a quote time: from 18:00 on, the next weekday's."""
    moment = datetime.strptime(stamp[:19], "%Y-%m-%d %H:%M:%S")
    day = moment.date() + timedelta(days=1) if moment.hour >= 18 else moment.date()
    while day.weekday() >= 5:
        day += timedelta(days=1)
    return day.isoformat()


def replay(start, end):
    return ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(start, end), auth=AUTH, disable_print=True)


@pytest.mark.parametrize("symbol", ["SHFE.cu2105", "CFFEX.IF2103"])
def test_a_replayed_day_opens_at_the_settlement_the_broker_made(symbol):
    api = replay(date(2021, 2, 1), date(2021, 2, 4))
    api.get_kline_serial(symbol, 60, 2)
    quote = api.get_quote(symbol)
    position = api.get_position(symbol)
    tick = quote.price_tick
    days = []  # per trading day: its first step, and its last step so far
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            # At the first step the quote shows the day before, whose limit the new day may refuse.
            if position.pos_long == 0 and not any(o.status == "ALIVE" for o in api.get_order().values()):
                api.insert_order(symbol, "BUY", "OPEN", 1, quote.upper_limit)
            step = {"last_price": quote.last_price, "open_interest": quote.open_interest,
                    "pre_settlement": quote.pre_settlement, "upper_limit": quote.upper_limit,
                    "lower_limit": quote.lower_limit, "pre_open_interest": quote.pre_open_interest,
                    "held_at": position.position_price_long, "trading_day": trading_day(quote.datetime)}
            assert quote.lower_limit <= quote.lowest <= quote.highest <= quote.upper_limit, quote.datetime
            if not days or days[-1][0]["trading_day"] != step["trading_day"]:
                days.append([step, step])
            days[-1][1] = step
    # The quote seen before the first step is the day before the range's.
    days = [day for day in days if day[0]["trading_day"] >= "2021-02-01"]
    assert [first["trading_day"] for first, _ in days] == ["2021-02-01", "2021-02-02", "2021-02-03", "2021-02-04"]
    for (_, before), (first, _) in zip(days, days[1:]):
        settled = before["last_price"]
        assert first["pre_settlement"] == settled
        # The lot held overnight was settled at that price too.
        assert first["held_at"] == settled
        assert first["lower_limit"] < settled < first["upper_limit"]
        assert abs((first["upper_limit"] - settled) - (settled - first["lower_limit"])) <= 2 * tick + 1e-9
        assert first["pre_open_interest"] == before["open_interest"]


def assert_turnover_follows_the_volume(ticks, multiple):
    ticks = ticks.dropna(subset=["last_price"])
    assert len(ticks) > 1000
    days = ticks.datetime.map(lambda ns: datetime.fromtimestamp(ns / 1e9, UTC8).hour >= 18)
    for at in range(len(ticks)):
        row = ticks.iloc[at]
        if row.volume > 0:
            assert row.average == pytest.approx(row.amount / (row.volume * multiple), rel=1e-12)
            assert row.lowest * (1 - 1e-12) <= row.average <= row.highest * (1 + 1e-12), row.datetime
        else:
            assert row.amount == 0
        if at == 0 or row.volume < ticks.iloc[at - 1].volume or (days.iloc[at] and not days.iloc[at - 1]):
            continue  # a new day starts over
        before = ticks.iloc[at - 1]
        # Each lot the volume adds was traded at this tick's price.
        added = row.last_price * multiple * (row.volume - before.volume)
        assert row.amount - before.amount == pytest.approx(added, rel=1e-9, abs=1e-6), row.datetime


@pytest.mark.parametrize("symbol", ["CFFEX.T2106", "SHFE.cu2105"])
def test_replayed_ticks_price_the_volume_they_show(symbol):
    # The window reaches back over the day before the range, which the
    # replay counts inside its sessions alone.
    api = replay(date(2021, 2, 3), date(2021, 2, 3))
    ticks = api.get_tick_serial(symbol, 8000)
    quote = api.get_quote(symbol)
    api.wait_update()
    assert_turnover_follows_the_volume(ticks.copy(), quote.volume_multiple)
    api.close()


def test_live_ticks_over_a_day_change(make_api):
    moment = datetime(2021, 2, 2, 18, 5, tzinfo=UTC8)
    api = make_api(_mock_date_time=int(moment.timestamp()) * 10**9)
    symbol = "CFFEX.T2106"
    ticks = api.get_tick_serial(symbol, 1500)
    quote = api.get_quote(symbol)
    api.wait_update()
    frame = ticks.copy()
    assert_turnover_follows_the_volume(frame, quote.volume_multiple)
    day_start = int(datetime(2021, 2, 2, 18, tzinfo=UTC8).timestamp()) * 10**9
    before = frame[frame.datetime < day_start].iloc[-1]
    assert quote.pre_open_interest == before.open_interest
    assert quote.pre_close == before.last_price
    assert not math.isnan(quote.pre_settlement)
