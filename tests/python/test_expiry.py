"""Contracts expire by the core's clock: the mocked one live, the replay's in a
backtest. SHFE.cu2112 and CFFEX.IF2112 expire at 15:00 of 2021-12-15,
SHFE.cu2103 at 15:00 of 2021-03-15."""
import datetime
import pathlib
import re
import time

import pytest

import darar2
from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest
from api_support import AUTH, UTC8, make_api, wait_until  # noqa: F401


def clock(day, hour, minute, second=0):
    moment = datetime.datetime.fromisoformat(day).replace(hour=hour, minute=minute, second=second, tzinfo=UTC8)
    return int(moment.timestamp()) * 10**9


def refused(symbol):
    return f"合约 {symbol} 已下市, 不能交易."


@pytest.mark.parametrize("at, expired", [((14, 59), False), ((15, 0, 30), True)])
def test_expiry_at_two_clocks(make_api, at, expired):
    api = make_api(_mock_date_time=clock("2021-12-15", *at))
    quote = api.get_quote("SHFE.cu2112")
    assert quote.expired is expired
    assert ("SHFE.cu2112" in api.query_quotes("FUTURE", "SHFE", "cu", expired=False)) is not expired
    assert ("SHFE.cu2112" in api.query_quotes("FUTURE", "SHFE", "cu", expired=True)) is expired
    assert "SHFE.cu2201" in api.query_quotes("FUTURE", "SHFE", "cu", expired=False)
    assert bool(api.query_symbol_info("SHFE.cu2112")["expired"][0]) is expired
    # The index future's main contract is that of its own month until it expires.
    assert api.query_cont_quotes(product_id="IF") == ["CFFEX.IF2201" if expired else "CFFEX.IF2112"]
    # Options on January's copper stop on 2021-12-27; December's stopped in November.
    assert api.query_options("SHFE.cu2201", expired=True) == []
    assert api.query_options("SHFE.cu2112", expired=False) == []
    assert api.query_options("SHFE.cu2112", expired=True)

    order = api.insert_order("SHFE.cu2112", "BUY", "OPEN", 1, quote.lower_limit)
    assert order.status == ("FINISHED" if expired else "ALIVE")
    assert (order.last_msg == refused("SHFE.cu2112")) is expired
    assert api.get_position("SHFE.cu2112").pos == 0


def test_a_live_engine_sees_its_contracts_expire_and_their_quotes_stay(make_api):
    api = make_api(_mock_date_time=clock("2021-12-15", 14, 59, 58))
    quote = api.get_quote("SHFE.cu2112")
    api.query_quotes("FUTURE", "CFFEX", "IF")  # stored, never quoted
    assert not quote.expired and "CFFEX.IF2112" in api.query_quotes("FUTURE", "CFFEX", "IF", expired=False)
    assert wait_until(api, lambda: quote.expired, updates=20)
    last = quote.datetime
    for _ in range(3):
        api.wait_update()
    assert quote.datetime == last == "2021-12-15 15:00:00.000000"
    assert "CFFEX.IF2112" in api.query_quotes("FUTURE", "CFFEX", "IF", expired=True)


def test_a_backtest_across_an_expiry():
    # Friday 2021-03-12 to Tuesday 2021-03-16: SHFE.cu2103 expires on Monday at 15:00.
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 3, 12), datetime.date(2021, 3, 16)), auth=AUTH,
                disable_print=True)
    expiring, main = api.get_quote("SHFE.cu2103"), api.get_quote("SHFE.cu2104")
    api.get_kline_serial("SHFE.cu2104", 60, 10)
    before, after = [], []
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            step = (main.datetime, expiring.datetime, expiring.last_price, expiring.expired)
            (after if expiring.expired else before).append(step)
            if len(after) == 1:
                # The first step after expiry: queries, main contract and orders say so.
                assert "SHFE.cu2103" not in api.query_quotes("FUTURE", "SHFE", "cu", expired=False)
                assert "SHFE.cu2103" in api.query_quotes("FUTURE", "SHFE", "cu", expired=True)
                assert bool(api.query_symbol_info("SHFE.cu2103")["expired"][0])
                assert api.query_cont_quotes(product_id="cu") == ["SHFE.cu2104"]
                order = api.insert_order("SHFE.cu2103", "BUY", "OPEN", 1, expiring.upper_limit)
                assert (order.status, order.last_msg) == ("FINISHED", refused("SHFE.cu2103"))
            elif len(before) == 1 and not after:
                resting = api.insert_order("SHFE.cu2103", "BUY", "OPEN", 1, expiring.lower_limit)
                assert resting.last_msg != refused("SHFE.cu2103")
    assert before[-1][0] < "2021-03-15 15:00:00" <= after[-1][0]
    assert after[0][0] >= "2021-03-15 14:59:59.5"
    assert after[-1][0] > "2021-03-16 14:00:00"  # the replay went on through Tuesday
    # Ticking until its last moment, then standing still.
    assert len({step[1] for step in before}) > 100
    assert {step[1:3] for step in after} == {before[-1][1:3]}
    assert before[-1][1] < "2021-03-15 15:00:00"


def test_the_readme_first_example_runs_two_years_ahead(monkeypatch, capsys):
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    ahead = time.time_ns() + 2 * 365 * 86_400 * 10**9
    real = darar2.ZvApi
    monkeypatch.setattr(darar2, "ZvApi", lambda *args, **kwargs: real(*args, _mock_date_time=ahead, **kwargs))
    exec(compile(example, "README.md", "exec"), {})
    pos_long, balance = capsys.readouterr().out.splitlines()[-1].split()
    assert int(pos_long) == 1 and 0 < float(balance) < 10_000_000


def run_across_cu2103_expiry(each_step, last_day=18, **kwargs):
    """Backtests 2021-03-15 (cu2103's last trading day) to 03-`last_day`,
    calling each_step(quote) after every update."""
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 3, 15), datetime.date(2021, 3, last_day)), auth=AUTH,
                **kwargs)
    quote = api.get_quote("SHFE.cu2103")
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            each_step(api, quote)
    return api, quote


def test_expiry_cancels_working_orders_and_closes_positions_at_the_settlement_price(capsys):
    seen = {}

    def each_step(api, quote):
        if "short" not in seen and quote.datetime >= "2021-03-15 09:30":
            seen["short"] = api.insert_order("SHFE.cu2103", "SELL", "OPEN", 2, quote.lower_limit)
            seen.update(position=api.get_position("SHFE.cu2103"), funds=api.get_account())
        if "late" not in seen and quote.datetime >= "2021-03-15 14:59":
            # Placed at the last step before expiry: no quote will ever meet it.
            seen["late"] = api.insert_order("SHFE.cu2103", "BUY", "OPEN", 1, quote.upper_limit)
            assert seen["funds"].frozen_margin > 0
        if "late" in seen:
            seen["trades"] = [(t.direction, t.offset, t.volume, t.price) for t in api.get_trade().values()]

    api, quote = run_across_cu2103_expiry(each_step)
    late, position, funds = seen["late"], seen["position"], seen["funds"]
    assert (late.status, late.volume_left) == ("FINISHED", 1)
    assert late.last_msg == "已撤单: 合约到期, 未成交指令自动撤销"
    settlement = quote.last_price
    opened = seen["trades"][0][3]
    assert seen["trades"] == [("SELL", "OPEN", 2, opened), ("BUY", "CLOSE", 2, settlement)]
    assert (position.pos, position.margin, position.position_profit) == (0, 0, 0)
    assert (funds.margin, funds.frozen_margin, funds.position_profit) == (0, 0, 0)
    out = capsys.readouterr().out
    assert f"合约 SHFE.cu2103 到期, 空头持仓 2 手已按结算价 {settlement:g} 平仓." in out
    # The report: the close at no commission, the day's close profit, no margin left.
    trades = [line for line in out.splitlines() if line.startswith(" INFO - 时间: ")]
    assert trades[1] == (" INFO - 时间: 2021-03-15 17:59:59.999999, 合约: SHFE.cu2103, 开平:CLOSE, 方向:BUY, "
                         f"手数:2, 价格:{settlement:g}, 手续费:0")
    commission = float(trades[0].split("手续费:")[1])
    profit = 2 * (opened - settlement) * 5
    assert funds.balance == pytest.approx(10_000_000 + profit - commission)
    day = next(line for line in out.splitlines() if line.startswith(" INFO - 日期: 2021-03-15"))
    assert f"平仓盈亏:{profit:.6f}" in day and "保证金:0.000000" in day
    # The report pairs the close with the open: the short made money.
    assert profit > 0 and out.splitlines()[-1].startswith("胜率:100%")


def test_a_target_waiting_on_an_expiring_contract_says_so():
    tasks = []

    def each_step(api, quote):
        if not tasks and quote.datetime >= "2021-03-15 14:59":
            tasks.append(TargetPosTask(api, "SHFE.cu2103"))
            tasks[0].set_target_volume(1)

    with pytest.raises(RuntimeError, match="^目标持仓下单失败: 合约 SHFE.cu2103 已下市, 不能交易.$"):
        run_across_cu2103_expiry(each_step, last_day=16, disable_print=True)


def test_each_expiry_notice_is_printed_for_the_account_whose_lots_it_closed(capsys):
    first, second = darar2.ZvSim(account_id="first"), darar2.ZvSim(account_id="second")
    placed = []

    def each_step(api, quote):
        if not placed and quote.datetime >= "2021-03-15 09:30":
            placed.append(api.insert_order("SHFE.cu2103", "BUY", "OPEN", 1, quote.upper_limit, account=first))
            placed.append(api.insert_order("SHFE.cu2103", "SELL", "OPEN", 2, quote.lower_limit, account=second))

    api, quote = run_across_cu2103_expiry(each_step, last_day=16, account=[first, second])
    settlement = f"{quote.last_price:g}"
    notices = [line.split(" - ", 1)[1] for line in capsys.readouterr().out.splitlines() if "已按结算价" in line]
    assert notices == [f"通知: 账户 first 合约 SHFE.cu2103 到期, 多头持仓 1 手已按结算价 {settlement} 平仓.",
                       f"通知: 账户 second 合约 SHFE.cu2103 到期, 空头持仓 2 手已按结算价 {settlement} 平仓."]
