"""A main continuous quote is the quote of the contract it names, and names
none where the catalogue lists no contract of the month."""
import datetime
import math
import pathlib
import re

import pytest

from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest
from api_support import AUTH
from test_expiry import shown

PRODUCTS = ["SHFE.cu", "SHFE.au", "SHFE.ag", "SHFE.rb", "SHFE.al", "SHFE.zn", "INE.sc", "DCE.m", "DCE.i", "DCE.c",
            "CZCE.SR", "CZCE.CF", "CZCE.MA", "CFFEX.IF", "CFFEX.T"]


def test_the_first_step_of_a_replay_shows_the_contracts_the_mains_name():
    # The first step lies in the evening before Monday 2021-03-01, whose mains
    # roll to the next month; the quotes show the Friday before.
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 3, 1), datetime.date(2021, 3, 2)), auth=AUTH,
                disable_print=True)
    mains = {product: api.get_quote("KQ.m@" + product) for product in PRODUCTS}
    api.wait_update()
    assert mains["SHFE.cu"].underlying_symbol == "SHFE.cu2104"
    for product, main in mains.items():
        assert not math.isnan(main.last_price), product
        assert shown(main) == shown(api.get_quote(main.underlying_symbol)), product
    api.close()


def test_a_continuous_quote_without_a_main_names_and_shows_nothing_and_cannot_be_traded():
    # Over ten and a half years, CZCE's three-digit codes name the last 120
    # months (from July 2018, two years past the end): in 2016 sugar's main,
    # three months ahead, is not listed.
    api = ZvApi(backtest=ZvBacktest(datetime.date(2016, 1, 4), datetime.date(2026, 6, 30)), auth=AUTH,
                disable_print=True)
    sugar, copper = api.get_quote("KQ.m@CZCE.SR"), api.get_quote("KQ.m@SHFE.cu")
    windows = [api.get_kline_serial("KQ.m@CZCE.SR", 60, 5), api.get_kline_serial("KQ.m@CZCE.SR", 86400, 300),
               api.get_tick_serial("KQ.m@CZCE.SR", 5)]
    task = TargetPosTask(api, "KQ.m@CZCE.SR")
    task.set_target_volume(1)
    refusal = "合约 KQ.m@CZCE.SR 为指数/连续合约, 不能交易, 请交易具体月份的合约."
    with pytest.raises(RuntimeError, match="^目标持仓下单失败: " + refusal + "$"):
        api.wait_update()
    for _ in range(3):
        api.wait_update()
    assert sugar.underlying_symbol == ""
    assert all(math.isnan(getattr(sugar, field)) for field in ("last_price", "bid_price1", "upper_limit",
                                                                "pre_settlement"))
    assert sugar.volume == 0
    for window, prices in zip(windows, (["open", "high", "low", "close"],) * 2 + (["last_price", "bid_price1"],)):
        assert window[prices].isna().all().all() and (window["volume"] == 0).all()
        assert window["datetime"].iloc[-1] > 0
    assert api.query_cont_quotes(product_id="SR") == []
    assert api.query_cont_quotes(exchange_id="CZCE") == []
    assert copper.underlying_symbol == "SHFE.cu1602" and api.query_cont_quotes(product_id="cu") == ["SHFE.cu1602"]
    order = api.insert_order("KQ.m@CZCE.SR", "BUY", "OPEN", 1, 5000.0)
    assert (order.status, order.last_msg) == ("FINISHED", refusal)
    api.close()


def test_the_first_czce_main_of_a_long_range_comes_on_the_day_the_readme_gives():
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8")
    given = re.search(r"\(2016-01-04 to 2026-06-30: none before the trading\s+day of (\d{4}-\d\d-\d\d)\)", readme)
    api = ZvApi(backtest=ZvBacktest(datetime.date(2016, 1, 4), datetime.date(2026, 6, 30)), auth=AUTH,
                disable_print=True)
    # Without a subscription a replay steps a trading day at a time.
    while not api.query_cont_quotes(product_id="SR"):
        api.wait_update()
    days = api.get_kline_serial("KQ.m@CZCE.SR", 86400, 2)
    api.close()
    # A day's bar starts at 18:00 (UTC+8) of the weekday before it.
    first = datetime.datetime.fromtimestamp(days["datetime"].iloc[-1] / 1e9 + 6 * 3600, datetime.timezone.utc).date()
    first += datetime.timedelta(days=3 if first.weekday() == 4 else 1)
    assert first.isoformat() == given.group(1)
    assert math.isnan(days["close"].iloc[0]) and days["close"].iloc[-1] > 0
