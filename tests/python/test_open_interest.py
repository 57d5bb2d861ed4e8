"""Open interest moves as trading moves it: its change over a bar or a tick
is at most the lots traded there, and a bar opens where the one before
closed, a day where the day before closed; in a replay and live."""
from datetime import date

import numpy as np
import pytest

from darar2 import ZvBacktest, ZvSim
from api_support import live, make_api  # noqa: F401  (fixture)

# A metal with a night session, an index future, a CZCE contract and a DCE
# one, a month or a few before delivery; and an index.
REPLAYED = ["SHFE.cu2105", "CFFEX.IF2104", "CZCE.SR105", "DCE.m2105"]
LIVE = [live(s) for s in ("SHFE.cu2202", "CFFEX.IF2201", "CZCE.SR205", "DCE.m2205")]
INDEX = "KQ.i@SHFE.cu"


def assert_moves_with_trading(bars, what):
    bars = bars[bars.datetime > 0]
    assert len(bars) > 1, what
    open_oi, close_oi, volume = (bars[c].to_numpy() for c in ("open_oi", "close_oi", "volume"))
    over = np.abs(close_oi - open_oi) > volume
    assert not over.any(), f"{what}: {bars[over].head(3)}"
    apart = open_oi[1:] != close_oi[:-1]
    assert not apart.any(), f"{what}: {bars.iloc[1:][apart].head(3)}"
    assert len(set(close_oi)) > 1, f"{what}: open interest never moves"


def assert_ticks_move_with_trading(ticks, what):
    ticks = ticks[ticks.datetime > 0]
    oi, volume = ticks.open_interest.to_numpy(), ticks.volume.to_numpy()
    traded = np.diff(volume)
    traded = np.where(traded < 0, volume[1:], traded)  # a new day starts from nothing
    over = np.abs(np.diff(oi)) > traded
    assert not over.any(), f"{what}: {ticks.iloc[1:][over].head(3)}"


@pytest.mark.parametrize("mode", ["replay", "live"])
def test_open_interest_changes_by_no_more_than_the_lots_traded(make_api, mode):
    if mode == "replay":
        api = make_api(account=ZvSim(account_id="oi"), backtest=ZvBacktest(date(2021, 3, 3), date(2021, 3, 3)),
                       _mock_date_time=0)
        contracts = REPLAYED
    else:
        api = make_api(account=ZvSim(account_id="oi"))
        contracts = LIVE
    daily = {s: api.get_kline_serial(s, 86400, 60) for s in [*contracts, INDEX]}
    minutes = api.get_kline_serial(contracts[0], 60, 1200)  # more than two days, night sessions included
    hours = api.get_kline_serial(contracts[1], 3600, 100)
    ticks = api.get_tick_serial(contracts[0], 2000)
    api.wait_update()
    for symbol, bars in daily.items():
        assert_moves_with_trading(bars, f"{symbol} daily")
    assert_moves_with_trading(minutes, f"{contracts[0]} minutes")
    assert_moves_with_trading(hours, f"{contracts[1]} hours")
    assert_ticks_move_with_trading(ticks, f"{contracts[0]} ticks")
