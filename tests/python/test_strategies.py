"""The target-position task and the market maker through the public API,
live on the local market and in a short backtest."""
import gc
import os
import pathlib
import re
import subprocess
import sys
from datetime import date, datetime, timedelta

import pytest

from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest, ZvMarketMaker, ZvSim
from api_support import AUTH, COPPER, MOCK_NANO, UTC8, live, make_api, wait_until  # noqa: F401

BEAN = live("DCE.m2205")
GOLD = live("SHFE.au2206")
ALL_DAY = [("000000", "480000")]
DAY_END_CANCELLED = "已撤单: 交易日结束, 当日有效指令自动撤销"


@pytest.fixture
def api(make_api):
    return make_api()


def step_until(api, condition, updates=60):
    return wait_until(api, condition, updates)


def alive(api, symbol=None):
    return [o for o in api.get_order().values()
            if o.status == "ALIVE" and symbol in (None, f"{o.exchange_id}.{o.instrument_id}")]


def backtest_day(day=date(2021, 1, 4)):
    return ZvApi(backtest=ZvBacktest(day, day), auth=AUTH, disable_print=True)


def replay(api, each_step):
    """Runs the backtest to its end, calling each_step() after every update."""
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            each_step()


# Target-position task.

def test_targets_reach_each_position_live(api):
    task = TargetPosTask(api, COPPER)
    position = api.get_position(COPPER)
    for target in (3, -2, 0):
        task.set_target_volume(target)
        assert step_until(api, lambda: position.pos == target and not alive(api)), (target, position.pos)
    # From 3 to -2 the long lots were closed first, then the short ones opened.
    offsets = [(o.direction, o.offset) for o in api.get_order().values() if o.volume_left < o.volume_orign]
    assert offsets.index(("SELL", "CLOSETODAY")) < offsets.index(("SELL", "OPEN"))


@pytest.mark.parametrize("day, symbol, targets", [
    (date(2021, 1, 4), "SHFE.cu2103", [3, -2, 0]),
    # IF takes at most 20 lots a limit order: legs of 25, of 25 beside 15 held, of 10 closed and 30 opened.
    (date(2021, 3, 11), "CFFEX.IF2103", [25, 15, 40, 10, -30]),
])
def test_targets_reach_each_position_in_a_backtest(day, symbol, targets):
    api = ZvApi(backtest=ZvBacktest(day, day), auth=AUTH, disable_print=True)
    task = TargetPosTask(api, symbol)
    position, quote = api.get_position(symbol), api.get_quote(symbol)
    most = quote.max_limit_order_volume
    wanted, reached, orders = list(targets), [], {}
    task.set_target_volume(wanted[0])
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            orders.update(api.get_order())
            if wanted and position.pos == wanted[0]:
                reached.append(wanted.pop(0))
                if wanted:
                    task.set_target_volume(wanted[0])
    assert reached == targets
    assert [o.volume_orign for o in orders.values() if o.volume_orign > most] == []
    assert {o.last_msg for o in orders.values()} <= {"全部成交", "已撤单"}


def test_a_huge_target_sends_a_bounded_number_of_orders_and_raises_at_the_first_refusal():
    api = ZvApi(backtest=ZvBacktest(date(2021, 3, 8), date(2021, 3, 8)), auth=AUTH, disable_print=True)
    task = TargetPosTask(api, "CFFEX.IF2103")
    task.set_target_volume(10_000_000)
    api.wait_update()
    with pytest.raises(RuntimeError, match="^目标持仓下单失败: 可用资金不足"):
        api.wait_update()
    orders = api.get_order().values()
    assert len(orders) == 100 and max(o.volume_orign for o in orders) == 20


def test_a_script_rolling_with_the_main_contract_survives_the_old_ones_expiry():
    # CFFEX.IF2103 expires at 15:00 of Monday 2021-03-15: from that trading
    # day's start (Friday evening) the main symbol shows CFFEX.IF2104, so the
    # roll trades on Monday, while both contracts trade.
    api = ZvApi(backtest=ZvBacktest(date(2021, 3, 11), date(2021, 3, 17)), auth=AUTH, disable_print=True)
    main = api.get_quote("KQ.m@CFFEX.IF")
    old, new = api.get_quote("CFFEX.IF2103"), api.get_quote("CFFEX.IF2104")
    positions = {symbol: api.get_position(symbol) for symbol in ("CFFEX.IF2103", "CFFEX.IF2104")}
    tasks, orders, rolls = {}, {}, []

    def each_step():
        symbol = main.underlying_symbol
        if symbol not in tasks:
            for task in tasks.values():
                task.set_target_volume(0)
            tasks[symbol] = TargetPosTask(api, symbol)
            rolls.append((symbol, main.datetime))
        tasks[symbol].set_target_volume(2)
        orders.update(api.get_order())

    replay(api, each_step)
    assert rolls[0][0] == "CFFEX.IF2103" and rolls[1][0] == "CFFEX.IF2104" and len(rolls) == 2
    assert "2021-03-12 15:00" < rolls[1][1] < "2021-03-15 15:00"
    assert (positions["CFFEX.IF2103"].pos, positions["CFFEX.IF2104"].pos) == (0, 2)
    # Nothing was sent into the expired contract, and nothing was refused.
    expiry = int(old.expire_datetime) * 10**9
    assert [o for o in orders.values() if o.instrument_id == "IF2103" and o.insert_date_time >= expiry] == []
    assert [o.last_msg for o in orders.values() if "不能交易" in o.last_msg] == []
    assert new.datetime > "2021-03-17 14:00"


def test_a_callable_price_is_called_only_in_wait_update_and_prices_the_orders(api):
    quote = api.get_quote(BEAN)
    asked = []

    def price(direction):
        asked.append(direction)
        return quote.upper_limit if direction == "BUY" else quote.lower_limit

    task = TargetPosTask(api, BEAN, price=price)
    task.set_target_volume(1)
    assert asked == []
    assert step_until(api, lambda: api.get_position(BEAN).pos == 1)
    assert asked[0] == "BUY"
    assert all(o.limit_price == quote.upper_limit for o in api.get_order().values())
    task.set_target_volume(0)
    assert step_until(api, lambda: api.get_position(BEAN).pos == 0)
    assert asked[-1] == "SELL"


@pytest.mark.parametrize("price, error", [
    (lambda direction: 1 / 0, ZeroDivisionError),
    (lambda direction: None, RuntimeError),
])
def test_a_failing_price_callable_raises_from_wait_update(api, price, error):
    TargetPosTask(api, BEAN, price=price).set_target_volume(1)
    with pytest.raises(error):
        step_until(api, lambda: False, updates=3)


def test_an_agent_error_raises_from_wait_update_once_with_its_message(api):
    task = TargetPosTask(api, COPPER)
    task.set_target_volume(100_000)  # far more than the funds allow
    with pytest.raises(RuntimeError, match="^目标持仓下单失败: "):
        step_until(api, lambda: False, updates=5)
    # Reported once: the agent rests until the next target.
    step_until(api, lambda: False, updates=3)
    task.set_target_volume(1)
    assert step_until(api, lambda: api.get_position(COPPER).pos == 1)


def test_tasks_of_one_key_share_an_agent_and_a_dropped_task_keeps_working(api):
    position = api.get_position(COPPER)
    first = TargetPosTask(api, COPPER)
    # The same key with another price mode: the first agent, "ACTIVE", stays.
    TargetPosTask(api, COPPER, price="NO SUCH MODE", offset_priority="开").set_target_volume(2)
    del first
    assert step_until(api, lambda: position.pos == 2)
    # Another symbol is another agent, checked anew.
    with pytest.raises(ValueError, match="NO SUCH MODE"):
        TargetPosTask(api, GOLD, price="NO SUCH MODE")


def test_the_same_target_every_step_keeps_its_one_order(api):
    quote = api.get_quote(COPPER)
    # A bid at the lower limit waits: only a new target could take it back.
    task = TargetPosTask(api, COPPER, price=lambda direction: quote.lower_limit)
    for _ in range(20):
        task.set_target_volume(1)
        api.wait_update()
    orders = list(api.get_order().values())
    assert [(o.status, o.volume_orign) for o in orders] == [("ALIVE", 1)]
    task.set_target_volume(2)
    assert step_until(api, lambda: len(api.get_order()) == 2)
    assert [o.status for o in api.get_order().values()] == ["FINISHED", "ALIVE"]


def test_a_target_set_inside_the_price_callable_takes_back_the_order_of_the_old_one(api):
    quote = api.get_quote(BEAN)
    calls = []

    def price(direction):
        calls.append(direction)
        if len(calls) == 1:
            task.set_target_volume(-1)
        # Prices no book reaches: only a new target takes an order back.
        return quote.lower_limit if direction == "BUY" else quote.upper_limit

    task = TargetPosTask(api, BEAN, price=price)
    task.set_target_volume(1)
    assert step_until(api, lambda: len(api.get_order()) == 2, updates=20)
    orders = [(o.direction, o.offset, o.volume_orign, o.status) for o in api.get_order().values()]
    assert orders == [("BUY", "OPEN", 1, "FINISHED"), ("SELL", "OPEN", 1, "ALIVE")]


@pytest.mark.parametrize("unit", [1, -1, 100])
def test_a_trading_unit_refused_by_the_account_is_refused_by_the_task(api, unit):
    with pytest.raises(ValueError) as account_error:
        api.get_position(COPPER, trading_unit=unit)
    with pytest.raises(ValueError) as task_error:
        TargetPosTask(api, COPPER, trading_unit=unit)
    assert str(task_error.value) == str(account_error.value)


def test_wait_update_inside_a_step_is_refused_and_the_outer_step_goes_on(api):
    quote = api.get_quote(COPPER)
    position = api.get_position(COPPER)
    refused = []

    def price(direction):
        if not refused:
            refused.append("uncaught")
            api.wait_update()  # leaves the outer wait_update
        try:
            api.wait_update()
        except RuntimeError as error:
            refused.append(str(error))
        return quote.ask_price1 if direction == "BUY" else quote.bid_price1

    TargetPosTask(api, COPPER, price=price).set_target_volume(2)
    with pytest.raises(RuntimeError, match="^wait_update 不能在 wait_update 的回调中调用.$"):
        step_until(api, lambda: False, updates=3)
    assert step_until(api, lambda: position.pos == 2 and not alive(api))
    step_until(api, lambda: False, updates=3)
    assert (position.pos, alive(api)) == (2, [])
    assert set(refused[1:]) == {"wait_update 不能在 wait_update 的回调中调用."}


@pytest.mark.parametrize("kwargs, error, message", [
    ({"symbol": "SHFE.cu1"}, ValueError, "^合约代码 SHFE.cu1 不存在, 请检查合约代码是否填写正确.$"),
    ({"symbol": COPPER, "offset_priority": "今平"}, ValueError, "offset_priority"),
    ({"symbol": COPPER, "trading_unit": "1"}, TypeError, None),
])
def test_task_construction_errors(api, kwargs, error, message):
    with pytest.raises(error, match=message):
        TargetPosTask(api, **kwargs)


def test_task_arguments(api, make_api):
    # With one account any account argument means that account; None means "ACTIVE".
    task = TargetPosTask(api, COPPER, price=None, account=object())
    with pytest.raises(TypeError):
        task.set_target_volume(5.0)
    with pytest.raises(RuntimeError):
        TargetPosTask(object(), COPPER)
    first, second = ZvSim(account_id="first"), ZvSim(account_id="second")
    both = make_api(account=[first, second])
    with pytest.raises(ValueError, match="^多账户模式下, 需要指定账户实例 account$"):
        TargetPosTask(both, COPPER)
    TargetPosTask(both, COPPER, account=second).set_target_volume(-3)
    assert step_until(both, lambda: both.get_position(COPPER, account=second).pos == -3)
    assert both.get_position(COPPER, account=first).pos == 0
    assert TargetPosTask.__init__.__doc__.splitlines()[2].startswith("Zv2 目标持仓 task")
    assert "设置目标持仓手数." in TargetPosTask.set_target_volume.__doc__


# Market maker.

@pytest.fixture
def maker(api):
    maker = ZvMarketMaker(api, GOLD)
    maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=ALL_DAY)
    return maker


def test_the_market_maker_keeps_two_quotes_and_leaves_none_after_cancel(api, maker):
    assert step_until(api, lambda: maker.status == "RUNNING" and len(alive(api, GOLD)) == 2)
    assert maker.status_msg == "运行中: 做市运行中"
    bid, ask = sorted(alive(api, GOLD), key=lambda o: o.direction)
    assert (bid.direction, ask.direction) == ("BUY", "SELL") and bid.limit_price < ask.limit_price
    maker.cancel("收盘")
    assert alive(api) == []
    assert (maker.status, maker.status_msg) == ("NOT_RUNNING", "已停止: 收盘")
    api.wait_update()
    assert alive(api) == []


def test_cancel_leaves_no_quote_behind_that_was_still_on_its_way(api, maker):
    assert step_until(api, lambda: len(alive(api, GOLD)) == 2)
    # A wider spread moves both quotes: the step that sees the old ones gone
    # hands the new ones to the core. (A market that moved earlier may have
    # made the maker quote again before: count from here.)
    sent = len(api.get_order())
    maker.set_market_maker(quote_spread=6)
    assert step_until(api, lambda: not alive(api, GOLD))
    maker.cancel()
    for _ in range(2):
        api.wait_update()
    assert len(api.get_order()) >= sent + 2  # the new quotes did reach the core
    assert alive(api) == []
    step_until(api, lambda: False, updates=3)
    assert alive(api) == []


def test_the_market_maker_pauses_over_its_position_limit(api, maker):
    assert step_until(api, lambda: len(alive(api, GOLD)) == 2)
    maker.set_market_maker(net_position_limit=0)
    quote = api.get_quote(GOLD)
    api.insert_order(GOLD, "BUY", "OPEN", 1, quote.upper_limit)
    assert step_until(api, lambda: api.get_position(GOLD).pos > 0)
    assert step_until(api, lambda: maker.status == "PAUSE" and not alive(api, GOLD))
    assert "net_position_limit" in maker.status_msg
    api.wait_update()
    assert not alive(api, GOLD)


def test_a_dropped_market_maker_keeps_quoting(api, maker):
    del maker
    assert step_until(api, lambda: len(alive(api, GOLD)) == 2)


def test_the_market_maker_quotes_in_a_backtest_inside_its_time_range():
    api = ZvApi(backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), auth=AUTH, disable_print=True)
    symbol = "SHFE.cu2103"
    maker = ZvMarketMaker(api, symbol)
    # The day session only: the night session of the replay is outside.
    maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=[("090000", "150000")])
    messages, most_alive, traded = set(), 0, 0
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            messages.add(maker.status_msg)
            orders = api.get_order().values()
            most_alive = max(most_alive, sum(o.status == "ALIVE" for o in orders))
            traded = sum(o.volume_left < o.volume_orign for o in orders)
    assert {"运行中: 做市运行中", "暂停: 当前时间不在做市时间段内"} <= messages
    assert most_alive == 2 and traded > 0


@pytest.mark.parametrize("quoted, hedged, decimals", [
    ("SHFE.cu2103", "SHFE.cu2104", 0),
    ("INE.sc2103", "INE.sc2104", 1),  # a tick of 0.1, which no double holds
])
def test_hedges_fill_and_keep_the_net_position_within_the_quote_volume_in_a_backtest(quoted, hedged, decimals):
    api = backtest_day()
    maker = ZvMarketMaker(api, quoted)
    # Each fill pauses the quotes for 60 s; the hedge goes to the next month
    # at the fill price moved enough ticks to meet that month's book.
    maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=[("090000", "150000")],
                           pause_seconds_when_trade=60, run_hedge=True, hedge_instrument_id=hedged,
                           hedge_order_max_price_adjust=60)
    hedge_quote = api.get_quote(hedged)
    positions = api.get_position(quoted), api.get_position(hedged)
    orders, trades, shown, nets = {}, {}, set(), []

    def each_step():
        nets.append(sum(position.pos for position in positions))
        orders.update(api.get_order())
        trades.update(api.get_trade())
        for order_id, order in orders.items():
            if order.instrument_id == hedge_quote.instrument_id and order.status == "ALIVE" and (
                    hedge_quote.ask_price1 <= order.limit_price if order.direction == "BUY"
                    else hedge_quote.bid_price1 >= order.limit_price):
                shown.add(order_id)

    replay(api, each_step)
    hedges = [o for o in orders.values() if o.instrument_id == hedge_quote.instrument_id]
    assert len(hedges) > 20
    # No hedge was taken back, and each that the book reached has filled.
    assert [o.last_msg for o in hedges if o.volume_left > 0 and o.status == "FINISHED"] == []
    assert shown and all(orders[order_id].volume_left == 0 for order_id in shown)
    assert max(map(abs, nets)) <= 1
    prices = [o.limit_price for o in orders.values()] + [t.price for t in trades.values()]
    assert [p for p in prices if round(p, decimals) != p] == []


def run_hedged_maker(quoted, hedged, start, end, account=None, **settings):
    """Backtests a market maker on `quoted` hedged in `hedged`; returns the
    maker, every order seen, (the later datetime of the two quotes, net
    position, status message, quotes alive, counted at a day's last step
    only) of each step, and the hedge instrument's quote."""
    api = ZvApi(account, backtest=ZvBacktest(start, end), auth=AUTH, disable_print=True)
    maker = ZvMarketMaker(api, quoted)
    maker.set_market_maker(**{**dict(quote_spread=2, quote_volume=1, time_range=[("090000", "150000")],
                                     run_hedge=True, hedge_instrument_id=hedged), **settings})
    quote, positions = api.get_quote(quoted), (api.get_position(quoted), api.get_position(hedged))
    hedge_quote = api.get_quote(hedged)
    orders, steps = {}, []

    def each_step():
        orders.update(api.get_order())
        at = max(quote.datetime, hedge_quote.datetime)
        steps.append((at, sum(position.pos for position in positions), maker.status_msg,
                      len(alive(api, quoted)) if at.endswith(" 14:59:59.500000") else None))

    replay(api, each_step)
    return maker, orders, steps, hedge_quote


@pytest.mark.parametrize("adjust", [600, 2**31 - 1, -(2**31 - 1)])
def test_hedge_prices_stay_within_the_limit_prices(adjust):
    maker, orders, steps, hedge_quote = run_hedged_maker("SHFE.cu2103", "SHFE.cu2104", date(2021, 1, 4),
                                                         date(2021, 1, 4), hedge_order_max_price_adjust=adjust)
    hedges = [o for o in orders.values() if o.instrument_id == "cu2104"]
    # None refused: each filled or was cancelled at the day's end.
    assert len(hedges) > 20 and {o.last_msg for o in hedges} <= {"全部成交", DAY_END_CANCELLED}
    # At most the limit price itself: an easier fill buys at the upper limit and sells at the lower.
    at_limit = {"BUY": hedge_quote.upper_limit, "SELL": hedge_quote.lower_limit}
    if adjust < 0:
        at_limit = {"BUY": hedge_quote.lower_limit, "SELL": hedge_quote.upper_limit}
    assert {(o.direction, o.limit_price) for o in hedges} == set(at_limit.items())
    if adjust > 0:
        assert all(o.volume_left == 0 for o in hedges) and max(abs(net) for _, net, *_ in steps) <= 1


def test_hedge_volume_cancelled_at_a_days_end_is_sent_again_at_the_next_days_quote():
    maker, orders, steps, _ = run_hedged_maker("SHFE.cu2103", "SHFE.cu2104", date(2021, 1, 4), date(2021, 1, 5))
    hedges = [o for o in orders.values() if o.instrument_id == "cu2104"]
    day_end = int(datetime(2021, 1, 4, 18, tzinfo=UTC8).timestamp()) * 10**9
    first_day = [o for o in hedges if o.insert_date_time < day_end]
    cut = [o for o in first_day if o.last_msg == DAY_END_CANCELLED]
    owed = sum(o.volume_left if o.direction == "BUY" else -o.volume_left for o in cut)
    day_end_net = [net for at, net, *_ in steps if at < "2021-01-04 18:00"][-1]
    assert abs(owed) > 1 and abs(day_end_net + owed) <= 1
    # Sent again as one order of the net volume, which fills, and the net position is back within the quote volume.
    resent = [o for o in hedges if o.insert_date_time > day_end and o.volume_orign > 1]
    assert [(o.direction, o.volume_orign, o.volume_left) for o in resent] == [
        ("BUY" if owed > 0 else "SELL", abs(owed), 0)]
    assert min(abs(net) for at, net, *_ in steps if at > "2021-01-04 18:00") <= 1


def test_owed_hedges_over_the_limit_per_order_go_as_orders_within_it():
    # Hedges at the IF2104 fill price rest in IF2103 and end with the day: 183 lots owed, which IF
    # takes at most 20 at a time. A large account keeps funds out of the way, and a loss limit that
    # the first day's closes stay within keeps the maker quoting through it.
    maker, orders, steps, _ = run_hedged_maker("CFFEX.IF2104", "CFFEX.IF2103", date(2021, 3, 11), date(2021, 3, 12),
                                               account=ZvSim(init_balance=1e9), quote_spread=3, quote_volume=5,
                                               hedge_order_max_price_adjust=0, close_profit_limit=100_000)
    hedges = [o for o in orders.values() if o.instrument_id == "IF2103"]
    assert max(o.volume_orign for o in hedges) == 20
    # None refused: each filled or was cancelled at a day's end, and the maker went on hedging.
    assert {o.last_msg for o in hedges} <= {"全部成交", DAY_END_CANCELLED}
    assert "对冲" not in steps[-1][2] and steps[-1][1] == 0


EXPIRY_CANCELLED = "已撤单: 合约到期, 未成交指令自动撤销"


@pytest.mark.parametrize("quoted, hedged, start, end", [
    # SHFE.cu2103 last trades at 15:00 of 2021-03-15 while SHFE.cu2104 trades on, and so on a month later.
    ("SHFE.cu2104", "SHFE.cu2103", date(2021, 3, 12), date(2021, 3, 17)),
    ("SHFE.cu2105", "SHFE.cu2104", date(2021, 4, 15), date(2021, 4, 16)),
])
def test_the_market_maker_hedges_every_fill_before_its_hedge_contract_expires(quoted, hedged, start, end):
    maker, orders, steps, hedge_quote = run_hedged_maker(quoted, hedged, start, end, quote_volume=2,
                                                         hedge_order_max_price_adjust=600)
    expiry = datetime.fromtimestamp(hedge_quote.expire_datetime, UTC8).strftime("%Y-%m-%d %H:%M:%S")
    closing = f"暂停: 对冲合约 {hedged} 将于 {expiry} 到期, 不能对冲"
    expired = f"暂停: 对冲合约 {hedged} 已于 {expiry} 到期, 不能对冲"
    last = max(i for i, (at, *_) in enumerate(steps) if at < expiry)
    assert steps[last][0] == expiry[:10] + " 14:59:59.500000"
    # The quotes went back at the step before the hedge's last one, whose fills are hedged at the last.
    closed = [i for i, (*_, shown, _) in enumerate(steps) if shown == closing]
    assert closed == list(range(closed[0], last + 1))
    assert steps[closed[0]][0] < steps[last][0]
    assert {quotes for at, *_, quotes in steps if at == steps[last][0]} == {0}
    assert steps[last][1] == 0  # every quoted lot hedged
    # From the expiry on it stays paused. The settlement closed the hedge leg: the quoted lots are exposed.
    assert [shown for _, _, shown, _ in steps[last + 1:]] == [
        expired + (f", 未对冲 {abs(net)} 手" if net else "") for _, net, _, _ in steps[last + 1:]]
    assert steps[-1][0] > end.isoformat() + " 14:00"
    quotes = [o for o in orders.values() if f"{o.exchange_id}.{o.instrument_id}" == quoted]
    hedges = [o for o in orders.values() if f"{o.exchange_id}.{o.instrument_id}" == hedged]
    assert [o for o in hedges if o.volume_left < o.volume_orign] and [o for o in quotes if o.volume_left == 0]
    assert [o.order_id for o in hedges if o.last_msg == EXPIRY_CANCELLED] == []
    assert [o for o in quotes if o.insert_date_time >= int(hedge_quote.expire_datetime) * 10**9] == []
    assert [o for o in orders.values() if o.status == "ALIVE"] == []
    assert [o.last_msg for o in orders.values() if "不能交易" in o.last_msg] == []


def test_fills_left_unhedged_at_the_hedge_contracts_expiry_are_counted_in_the_status():
    # Hedges priced as hard as the limits allow never fill: every quoted lot stays unhedged.
    maker, orders, steps, _ = run_hedged_maker("SHFE.cu2104", "SHFE.cu2103", date(2021, 3, 15), date(2021, 3, 16),
                                               quote_volume=2, hedge_order_max_price_adjust=-(2**31 - 1))
    last = max(i for i, (at, *_) in enumerate(steps) if at < "2021-03-15 15:00")
    unhedged = abs(steps[last][1])
    assert unhedged > 0
    assert [o for o in orders.values() if o.instrument_id == "cu2103" and o.volume_left < o.volume_orign] == []
    message = f"暂停: 对冲合约 SHFE.cu2103 已于 2021-03-15 15:00:00 到期, 不能对冲, 未对冲 {unhedged} 手"
    assert {shown for _, _, shown, _ in steps[last + 1:]} == {message}


def test_at_its_quoted_contracts_end_the_maker_takes_its_quotes_back_and_sends_nothing_into_it():
    # SHFE.cu2103 last trades at 15:00 of 2021-03-15; its hedges go to cu2104, which trades on.
    maker, orders, steps, _ = run_hedged_maker("SHFE.cu2103", "SHFE.cu2104", date(2021, 3, 15), date(2021, 3, 16),
                                               quote_volume=2, hedge_order_max_price_adjust=600)
    expiry = "2021-03-15 15:00:00"
    closing = [i for i, (_, _, shown, _) in enumerate(steps) if shown.startswith("暂停: 做市合约 SHFE.cu2103 将于")]
    last = max(i for i, (at, *_) in enumerate(steps) if at < expiry)
    assert closing == list(range(closing[0], last + 1)) and steps[closing[0]][0] < steps[last][0]
    assert steps[last][3] == 0  # no quote alive at its last step
    # The quoted leg goes at the settlement: what is left is the hedge leg, which the status names and counts.
    hedged = steps[-1][1]
    assert hedged != 0
    ended = (f"暂停: 做市合约 SHFE.cu2103 已于 {expiry} 到期, 不能做市, 持仓 SHFE.cu2103 0 手, SHFE.cu2104 {hedged} 手"
             f", 未对冲 {abs(hedged)} 手")
    assert {shown for _, _, shown, _ in steps[last + 1:]} == {ended} and steps[-1][0] > "2021-03-16 14:00"
    expiry_nano = int(datetime.fromisoformat(expiry).replace(tzinfo=UTC8).timestamp()) * 10**9
    assert [o for o in orders.values() if o.instrument_id == "cu2103" and o.insert_date_time >= expiry_nano] == []
    assert [o.last_msg for o in orders.values() if "不能交易" in o.last_msg] == []


def test_hedges_resting_in_an_expired_contract_count_as_unhedged_at_once(make_api):
    # DCE.m2105 last trades at 15:00 of 2021-05-17. Hedges priced as hard as the limits allow rest there:
    # every quoted lot is unhedged.
    day = datetime(2021, 5, 17, 14, 59, 56, tzinfo=UTC8)
    api = make_api(_mock_date_time=int(day.timestamp()) * 10**9)
    maker = ZvMarketMaker(api, "DCE.m2109")
    maker.set_market_maker(quote_spread=1, quote_volume=10, time_range=ALL_DAY, run_hedge=True,
                           hedge_instrument_id="m2105", hedge_order_max_price_adjust=-(2**31 - 1))
    quoted = api.get_position("DCE.m2109")
    assert step_until(api, lambda: alive(api, "DCE.m2105"), updates=8)
    # The mocked clock is the process's: a later engine moves this one's to the expiry.
    make_api(_mock_date_time=int(day.replace(second=0, minute=0, hour=15).timestamp()) * 10**9)
    assert step_until(api, lambda: "已于" in maker.status_msg, updates=4)
    assert alive(api, "DCE.m2105")
    assert maker.status_msg == (f"暂停: 对冲合约 DCE.m2105 已于 2021-05-17 15:00:00 到期, 不能对冲, "
                                f"未对冲 {abs(quoted.pos)} 手")


def test_once_its_quoted_contract_has_settled_the_maker_sends_nothing_more():
    # CFFEX.IF2103 last trades at 15:00 of 2021-03-15. Hedges in IF2104 at the fill price rest and
    # end with the day, owed; the settlement then closes the quoted leg.
    maker, orders, steps, hedge_quote = run_hedged_maker(
        "CFFEX.IF2103", "CFFEX.IF2104", date(2021, 3, 15), date(2021, 3, 16), account=ZvSim(init_balance=1e9),
        quote_volume=2, hedge_order_max_price_adjust=0, time_range=ALL_DAY)
    settled = int(datetime(2021, 3, 15, 18, tzinfo=UTC8).timestamp()) * 10**9
    assert [o for o in orders.values() if o.insert_date_time >= settled] == []
    at_expiry = [shown for at, _, shown, _ in steps if at < "2021-03-15 15:00"][-1]
    held = re.search(r"CFFEX.IF2104 (-?\d+) 手", at_expiry).group(1)
    assert held != "0"
    ended = (f"暂停: 做市合约 CFFEX.IF2103 已于 2021-03-15 15:00:00 到期, 不能做市, 持仓 CFFEX.IF2103 0 手, "
             f"CFFEX.IF2104 {held} 手, 未对冲 {held.lstrip('-')} 手")
    assert steps[-1][2] == ended and steps[-1][0] > "2021-03-16 14:00"


def settled_at(day):
    """The settlement of a contract whose last trading day is `day`: 18:00 (UTC+8) of it."""
    return int(datetime(day.year, day.month, day.day, 18, tzinfo=UTC8).timestamp()) * 10**9


def run_to_the_quoted_legs_end(api, quoted, hedged, watched=()):
    """Runs a maker on `quoted` hedged in `hedged` (at the fill price, neither
    loss nor position limit in the way) to the backtest's end, with `watched`
    quotes subscribed too; returns its last status and every trade."""
    maker = ZvMarketMaker(api, quoted)
    maker.set_market_maker(quote_spread=2, quote_volume=2, time_range=ALL_DAY, run_hedge=True,
                           hedge_instrument_id=hedged, hedge_order_max_price_adjust=0, close_profit_limit=1e12,
                           net_position_limit=10**6)
    for symbol in watched:
        api.get_quote(symbol)
    trades, shown = {}, []

    def each_step():
        trades.update(api.get_trade())
        shown[:] = [maker.status_msg]

    replay(api, each_step)
    return shown[0], list(trades.values())


def lots_by_hand(trades, symbol):
    return sum((t.volume if t.direction == "BUY" else -t.volume) for t in trades
               if f"{t.exchange_id}.{t.instrument_id}" == symbol)


def test_a_later_trading_quote_watched_lets_no_hedge_go_that_fills_after_the_quoted_contracts_settlement():
    # CFFEX.IF2103 last trades at 15:00 of 2021-03-15; CFFEX.T2106 trades on to 15:15, so the replay's
    # step after IF's last one is T's, while IF2104 trades next on the 16th, after the settlement.
    ends = {}
    for watched in ((), ("CFFEX.T2106",)):
        api = ZvApi(ZvSim(init_balance=1e9), backtest=ZvBacktest(date(2021, 3, 12), date(2021, 3, 17)), auth=AUTH,
                    disable_print=True)
        shown, trades = run_to_the_quoted_legs_end(api, "CFFEX.IF2103", "CFFEX.IF2104", watched)
        assert [t for t in trades if t.trade_date_time >= settled_at(date(2021, 3, 15))] == []
        ends[watched] = shown, lots_by_hand(trades, "CFFEX.IF2104")
    assert ends[()] == ends[("CFFEX.T2106",)] and ends[()][1] != 0


@pytest.mark.parametrize("quoted, hedged, last_day", [
    ("CFFEX.IF2103", "CFFEX.IF2104", date(2021, 3, 15)),
    ("DCE.m2105", "DCE.m2109", date(2021, 5, 17)),
    ("CZCE.SR105", "CZCE.SR109", date(2021, 5, 17)),
])
def test_once_the_quoted_leg_has_settled_the_hedge_legs_lots_count_as_unhedged(quoted, hedged, last_day):
    api = ZvApi(ZvSim(init_balance=1e9), backtest=ZvBacktest(last_day, last_day + timedelta(days=1)), auth=AUTH,
                disable_print=True)
    shown, trades = run_to_the_quoted_legs_end(api, quoted, hedged)
    held = lots_by_hand(trades, hedged)
    assert held != 0
    assert shown.startswith(f"暂停: 做市合约 {quoted} 已于 ")
    assert shown.endswith(f", 不能做市, 持仓 {quoted} 0 手, {hedged} {held} 手, 未对冲 {abs(held)} 手")


def test_live_over_the_quoted_contracts_end_with_a_later_trading_quote_watched(make_api):
    # Live every instrument ticks each half second: stepped over IF2103's 15:00 with CFFEX.T2106 watched,
    # then jumped past the settlement, the maker sends nothing into IF2103 after its end, nothing at all
    # after the settlement, and counts the hedge leg.
    start = datetime(2021, 3, 15, 14, 59, 57, tzinfo=UTC8)
    api = make_api(account=ZvSim(init_balance=1e9), _mock_date_time=int(start.timestamp()) * 10**9)
    maker = ZvMarketMaker(api, "CFFEX.IF2103")
    maker.set_market_maker(quote_spread=1, quote_volume=10, time_range=ALL_DAY, run_hedge=True,
                           hedge_instrument_id="IF2104", hedge_order_max_price_adjust=600)
    api.get_quote("CFFEX.T2106")
    hedge, orders, trades = api.get_position("CFFEX.IF2104"), {}, {}

    def step(updates):
        for _ in range(updates):
            api.wait_update()
            orders.update(api.get_order())
            trades.update(api.get_trade())

    step(12)
    assert lots_by_hand(trades.values(), "CFFEX.IF2104") != 0
    # The mocked clock is the process's: a later engine moves this one's past the settlement.
    make_api(_mock_date_time=settled_at(start) + 10**9)
    step(6)
    expiry = int(datetime(2021, 3, 15, 15, tzinfo=UTC8).timestamp()) * 10**9
    assert [o for o in orders.values() if o.instrument_id == "IF2103" and o.insert_date_time >= expiry] == []
    assert [o for o in orders.values() if o.insert_date_time >= settled_at(start)] == []
    held = lots_by_hand(trades.values(), "CFFEX.IF2104")
    assert hedge.pos == held and maker.status_msg.endswith(f"CFFEX.IF2104 {held} 手, 未对冲 {abs(held)} 手")


def test_once_the_hedge_leg_has_settled_the_quoted_lots_count_as_unhedged():
    # DCE.m2105 last trades at 15:00 of 2021-05-17, and its settlement closes the hedge leg.
    api = ZvApi(backtest=ZvBacktest(date(2021, 5, 17), date(2021, 5, 18)), auth=AUTH, disable_print=True)
    maker = ZvMarketMaker(api, "DCE.m2109")
    maker.set_market_maker(quote_spread=1, quote_volume=3, time_range=ALL_DAY, run_hedge=True,
                           hedge_instrument_id="m2105", hedge_order_max_price_adjust=-2)
    quoted, hedged, quote = api.get_position("DCE.m2109"), api.get_position("DCE.m2105"), api.get_quote("DCE.m2109")
    shown = {}

    def each_step():
        shown[quote.datetime] = (maker.status_msg, quoted.pos, hedged.pos)

    replay(api, each_step)
    last, night = shown["2021-05-17 14:59:59.500000"], shown["2021-05-17 21:00:00.000000"]
    # The two legs' net before the settlement, the quoted leg alone after it.
    assert last[0].endswith(f", 未对冲 {abs(last[1] + last[2])} 手") and last[1] + last[2] != last[1]
    assert night[2] == 0 and night[0] == ("暂停: 对冲合约 DCE.m2105 已于 2021-05-17 15:00:00 到期, 不能对冲, "
                                          f"未对冲 {abs(night[1])} 手")


def test_hedges_of_one_step_close_no_more_than_is_free_and_keep_hedging():
    # At 09:30:59.5 of 2021-03-03 a trade's hedge and owed hedges go out in one step and close in IF2103.
    # A loss limit that the days' closes stay within keeps the maker quoting through them.
    maker, orders, steps, _ = run_hedged_maker("CFFEX.IF2104", "CFFEX.IF2103", date(2021, 3, 1), date(2021, 3, 3),
                                               account=ZvSim(init_balance=1e9), quote_spread=3, quote_volume=5,
                                               hedge_order_max_price_adjust=0, time_range=ALL_DAY,
                                               close_profit_limit=100_000)
    assert [o.last_msg for o in orders.values() if "不足" in o.last_msg] == []
    assert [shown for _, _, shown, _ in steps if "对冲单被拒绝" in shown] == []
    # It went on hedging, closing what was free.
    late = int(datetime(2021, 3, 3, 13, tzinfo=UTC8).timestamp()) * 10**9
    assert {o.offset for o in orders.values() if o.instrument_id == "IF2103" and o.insert_date_time > late} >= {"CLOSE"}


@pytest.mark.parametrize("pause", [1e10, 1e300, float("inf")])
def test_a_pause_too_long_for_the_clock_lasts_for_the_rest_of_the_run(pause):
    api = backtest_day()
    maker = ZvMarketMaker(api, "SHFE.cu2103")
    maker.set_market_maker(quote_spread=1, quote_volume=1, time_range=[("090000", "150000")],
                           pause_seconds_when_trade=pause)
    traded, messages = [], []

    def each_step():
        traded.append(sum(o.volume_orign - o.volume_left for o in api.get_order().values()))
        if traded[-1]:
            messages.append(maker.status_msg)

    replay(api, each_step)
    # Both quotes may trade before the pause takes them back; nothing after.
    assert 0 < traded[-1] <= 2
    assert messages and all(m.startswith("暂停: 成交后暂停 ") for m in messages)


def test_more_than_one_account_is_refused(make_api):
    two = make_api(account=[ZvSim(account_id="a"), ZvSim(account_id="b")])
    with pytest.raises(ValueError, match="^做市模块暂不支持多账户模式$"):
        ZvMarketMaker(two, GOLD)


@pytest.mark.parametrize("settings, error, message", [
    ({"time_range": ("091000", "101000")}, ValueError, "^做市时间段格式错误.$"),
    ({"time_range": [("091000", "101000", "1")]}, ValueError, "^做市时间段格式错误.$"),
    ({"time_range": [(91000, 101000)]}, RuntimeError, "time_range"),
    ({"time_range": [1]}, TypeError, None),
    ({"quote_spread": 2.5}, RuntimeError, "^做市参数 quote_spread 的值 2.5 无法转换为 int"),
    ({"net_position_limit": 2**31}, RuntimeError, "net_position_limit"),
    ({"close_profit_limit": "x"}, RuntimeError, "close_profit_limit"),
    ({"hedge_instrument_id": "SHFE.cu1"}, ValueError, "^合约代码 SHFE.cu1 不存在, 请检查合约代码是否填写正确.$"),
    # A bare instrument id is taken on the quoted exchange.
    ({"hedge_instrument_id": "cu1"}, ValueError, "^合约代码 SHFE.cu1 不存在, 请检查合约代码是否填写正确.$"),
])
def test_bad_settings_are_refused_naming_the_setting(api, settings, error, message):
    maker = ZvMarketMaker(api, GOLD)
    with pytest.raises(error, match=message):
        maker.set_market_maker(**settings)


@pytest.mark.parametrize("settings, shown", [
    ({"pause_seconds_when_trade": float("nan")}, "nan"),
    ({"pause_seconds_when_trade": -1.0}, "-1.0"),
    ({"close_profit_limit": float("nan")}, "nan"),
    ({"close_profit_limit": -0.5}, "-0.5"),
    ({"quote_spread": -2}, "-2"),
    ({"quote_volume": -1}, "-1"),
])
def test_settings_that_would_switch_a_guard_off_are_refused(api, settings, shown):
    maker = ZvMarketMaker(api, GOLD)
    (key, value), = settings.items()
    refusal = f"做市参数 {key} 的值 {shown} 无效, 应为不小于 0 的数"
    with pytest.raises(RuntimeError, match=re.escape(refusal)):
        maker.set_market_maker(**settings)
    # 0 stays a setting: no pause after a fill, no quotes yet.
    maker.set_market_maker(**{key: type(value)(0)})


@pytest.mark.parametrize("key", ["quote_volume", "quote_volume_2"])
def test_a_quote_volume_over_the_limit_per_order_is_refused_when_set(api, key):
    maker = ZvMarketMaker(api, live("CFFEX.IF2201"))  # 20 lots a limit order
    refusal = f"做市参数 {key} 的值 25 超过合约 {live('CFFEX.IF2201')} 每笔限价单的最大下单手数 20"
    with pytest.raises(RuntimeError, match=re.escape(refusal)):
        maker.set_market_maker(**{key: 25})
    maker.set_market_maker(**{key: 20})


@pytest.mark.parametrize("hedge, refusal", [
    ("SSE.600519", "合约 SSE.600519 为证券, 期货账户不能交易, 请使用证券账户 ZvJxStock."),
    ("KQ.i@SHFE.au", "合约 KQ.i@SHFE.au 为指数/连续合约, 不能交易, 请交易具体月份的合约."),
    ("KQ.m@SHFE.au", "合约 KQ.m@SHFE.au 为指数/连续合约, 不能交易, 请交易具体月份的合约."),
    (live("SHFE.cu2111"), f"合约 {live('SHFE.cu2111')} 已下市, 不能交易."),
])
def test_a_hedge_instrument_the_broker_cannot_trade_is_refused(api, hedge, refusal):
    maker = ZvMarketMaker(api, GOLD)
    refused = "做市对冲合约 hedge_instrument_id 不能交易: " + refusal
    with pytest.raises(ValueError, match="^" + re.escape(refused) + "$"):
        maker.set_market_maker(run_hedge=True, hedge_instrument_id=hedge)
    # The broker refuses the same instrument's orders with that very text.
    assert api.insert_order(hedge, "BUY", "OPEN", 1 if "SSE" not in hedge else 100, 1.0).last_msg == refusal


@pytest.mark.parametrize("symbol, refusal", [
    ("KQ.m@CFFEX.IF", "合约 KQ.m@CFFEX.IF 为指数/连续合约, 不能交易, 请交易具体月份的合约."),
    ("KQ.i@SHFE.cu", "合约 KQ.i@SHFE.cu 为指数/连续合约, 不能交易, 请交易具体月份的合约."),
    ("SSE.600519", "合约 SSE.600519 为证券, 期货账户不能交易, 请使用证券账户 ZvJxStock."),
])
def test_an_instrument_the_maker_cannot_quote_is_refused_when_it_is_made(api, symbol, refusal):
    with pytest.raises(ValueError, match="^" + re.escape("做市合约 symbol 不能交易: " + refusal) + "$"):
        ZvMarketMaker(api, symbol)
    step_until(api, lambda: False, updates=2)
    assert len(api.get_order()) == 0


def test_time_ranges_of_every_call_are_kept(api):
    maker = ZvMarketMaker(api, GOLD)
    # The engine's clock stands at 10:00 (UTC+8).
    maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=[("095000", "103000")])
    maker.set_market_maker(time_range=[["200000", "210000"]])
    assert step_until(api, lambda: maker.status == "RUNNING")
    maker.set_market_maker(time_range=[("095000", "095000")])  # the same start and end: an end
    assert step_until(api, lambda: maker.status_msg == "暂停: 当前时间不在做市时间段内")


def test_settings_before_a_bad_one_stay_and_unknown_keys_are_ignored(api):
    maker = ZvMarketMaker(api, GOLD)
    # time_range comes before net_position_limit in the order they are applied.
    with pytest.raises(RuntimeError, match="net_position_limit"):
        maker.set_market_maker(quote_volume=3, quote_spread=2, time_range=[["000000", "480000"]],
                               net_position_limit="x", quote_spred=7)
    assert step_until(api, lambda: len(alive(api, GOLD)) == 2)
    assert {o.volume_orign for o in alive(api, GOLD)} == {3}


def test_market_maker_surface(api):
    maker = ZvMarketMaker(api, GOLD)
    assert maker.status == "PAUSE"  # running, waiting for its settings
    api.wait_update()
    assert "quote_volume" in maker.status_msg
    with pytest.raises(AttributeError):
        maker.status = "RUNNING"
    with pytest.raises(TypeError):
        maker.set_market_maker(2)
    maker.set_market_maker(hedge_instrument_id=GOLD.split(".")[1])  # on the quoted exchange
    maker.set_market_maker(hedge_instrument_id="")  # the quoted instrument
    with pytest.raises(ValueError, match="^合约代码 SHFE.au1 不存在"):
        ZvMarketMaker(api, "SHFE.au1")
    assert ZvMarketMaker.__init__.__doc__.splitlines()[2] == "Zv期货做市商策略模板."
    assert ZvMarketMaker.status.__doc__.startswith("当前做市策略的运行状态.")
    assert ZvMarketMaker.status_msg.__doc__.startswith("获取当前做市策略的运行状态信息.")
    assert "停止做市商策略的运行." in ZvMarketMaker.cancel.__doc__
    assert "设置做市报价参数." in ZvMarketMaker.set_market_maker.__doc__


CLOSED = "^ZvApi 实例已关闭 \\(close\\), 不能再使用, 请重新创建 ZvApi 实例\\.$"


@pytest.mark.parametrize("end", ["close", "drop"])
def test_strategy_objects_refuse_every_use_once_their_engine_is_closed_or_gone(end):
    api = ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
    maker, task = ZvMarketMaker(api, GOLD), TargetPosTask(api, COPPER)
    maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=ALL_DAY)
    assert step_until(api, lambda: maker.status == "RUNNING")
    if end == "close":
        api.close()
    else:
        del api
        gc.collect()
    uses = [lambda: maker.status, lambda: maker.status_msg, maker.cancel,
            lambda: maker.set_market_maker(quote_spread=3), lambda: task.set_target_volume(1)]
    for use in uses:
        with pytest.raises(RuntimeError, match=CLOSED):
            use()


def test_the_target_position_example_runs_to_its_report():
    example = pathlib.Path(__file__).parents[2] / "examples" / "backtest_target_pos.py"
    done = subprocess.run([sys.executable, str(example)], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ), check=True)
    trades = re.findall(r"合约: SHFE.cu2103, 开平:(\w+), 方向:(\w+), 手数:(\d+)", done.stdout)
    assert len(trades) > 10
    # Between flat and one lot long: every trade moves one lot, opens buy and closes sell.
    assert {(offset, direction, lots) for offset, direction, lots in trades} <= {
        ("OPEN", "BUY", "1"), ("CLOSETODAY", "SELL", "1"), ("CLOSE", "SELL", "1")}
    assert done.stdout.rstrip().endswith("Backtest finished: the report is above.")
