"""Contracts expire by the core's clock: the mocked one live, the replay's in a
backtest. SHFE.cu2112 and CFFEX.IF2112 expire at 15:00 of 2021-12-15,
SHFE.cu2103 at 15:00 of 2021-03-15."""
import contextlib
import datetime
import io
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
    # On its contract's last trading day the index future's main contract is the next one already.
    assert api.query_cont_quotes(product_id="IF") == ["CFFEX.IF2201"]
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
    # The last tick before the expiry instant, when orders were still taken.
    assert quote.datetime == last == "2021-12-15 14:59:59.500000"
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


def last_rows(windows):
    return [window.iloc[-1].to_dict() for window in windows]


@pytest.mark.parametrize("backtest, symbol", [(False, "SHFE.cu2103"), (True, "CFFEX.T2103")], ids=["live", "replay"])
def test_an_expired_contracts_windows_gain_no_row_after_its_last_trading_moment(make_api, backtest, symbol):
    # SHFE.cu2103 and CFFEX.T2103 expire at 15:00 of 2021-03-15, where the
    # live clock ticks on and T's session runs to 15:15; the replay goes on
    # into the next trading day's night session, where SHFE.cu2105 trades.
    expiry = clock("2021-03-15", 15, 0)
    if backtest:
        api = make_api(backtest=ZvBacktest(datetime.date(2021, 3, 15), datetime.date(2021, 3, 16)),
                       _mock_date_time=0)
    else:
        api = make_api(_mock_date_time=clock("2021-03-15", 14, 59, 59) + 500_000_000)
    expiring, trading = api.get_quote(symbol), api.get_quote("SHFE.cu2105")
    minutes = api.get_kline_serial(symbol, 60, 20)
    # A tick window makes the replay visit every tick: opened in the last minute.
    assert wait_until(api, lambda: expiring.datetime >= "2021-03-15 14:59", updates=2000)
    windows = [api.get_tick_serial(symbol, 20), minutes]
    assert wait_until(api, lambda: expiring.expired, updates=200)
    # The last tick is the one the quote shows last: the last before the
    # expiry instant, at which orders are refused.
    last_tick = expiry - 500_000_000
    at_expiry = last_rows(windows)
    assert at_expiry[0]["datetime"] == last_tick and at_expiry[0]["last_price"] == expiring.last_price
    assert at_expiry[1]["datetime"] == last_tick // 60_000_000_000 * 60_000_000_000
    assert at_expiry[1]["close"] == expiring.last_price
    api.wait_update()
    # Windows asked for after the expiry hold the history up to it.
    windows += [api.get_tick_serial(symbol, 20), api.get_kline_serial(symbol, 300, 20)]
    assert windows[2]["datetime"].iloc[-1] == last_tick
    assert windows[3]["datetime"].iloc[-1] == last_tick // 300_000_000_000 * 300_000_000_000
    opened_after = last_rows(windows[2:])
    steps = 0
    while trading.datetime < "2021-03-15 21:05" if backtest else steps < 3:
        api.wait_update()
        steps += 1
        assert last_rows(windows) == at_expiry + opened_after, trading.datetime
    assert all(window["datetime"].max() < expiry for window in windows)
    assert steps >= 3


def shown(quote):
    """What a quote shows of the market."""
    return [getattr(quote, field) for field in ("datetime", "last_price", "bid_price1", "ask_price1", "highest",
                                                "lowest", "open", "upper_limit", "lower_limit", "pre_settlement",
                                                "volume", "amount", "open_interest")]


def test_a_main_contract_never_follows_a_contract_on_its_last_trading_day():
    # CFFEX.IF2103 (the index future's main, of its own month) and SHFE.cu2103
    # expire at 15:00 of Monday 2021-03-15, whose trading day opens on Friday
    # evening; copper's main leads by a month.
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 3, 12), datetime.date(2021, 3, 16)), auth=AUTH,
                disable_print=True)
    mains = {product: api.get_quote(f"KQ.m@{exchange}.{product}") for exchange, product in (("CFFEX", "IF"),
                                                                                             ("SHFE", "cu"))}
    expected = {"2021-03-12": {"IF": "CFFEX.IF2103", "cu": "SHFE.cu2104"},
                "2021-03-15": {"IF": "CFFEX.IF2104", "cu": "SHFE.cu2104"},
                "2021-03-16": {"IF": "CFFEX.IF2104", "cu": "SHFE.cu2104"}}
    seen = set()
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            # Each step lies inside a trading period of one of the two, whose
            # quote shows it; the first, before any trades, in the range's first day.
            now = datetime.datetime.fromisoformat(max(main.datetime for main in mains.values()))
            day = now.date() + datetime.timedelta(days=1 if now.hour >= 18 else 0)
            if day.weekday() >= 5:  # Friday evening trades for Monday
                day += datetime.timedelta(days=7 - day.weekday())
            day = max(day, datetime.date(2021, 3, 12))
            for product, main in mains.items():
                followed = main.underlying_symbol
                assert followed == expected[day.isoformat()][product], (now, product)
                assert api.query_cont_quotes(product_id=product) == [followed], (now, product)
                assert not api.get_quote(followed).expired
                # It shows the contract it names, even where the time that
                # quote shows lies in the day before the roll (IF at night).
                assert shown(main) == shown(api.get_quote(followed)), (now, product)
                seen.add((day.isoformat(), followed))
    assert seen == {(day, symbol) for day, mains_of_day in expected.items() for symbol in mains_of_day.values()}
    api.close()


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
    assert re.search(f"合约 SHFE.cu2103 到期, 账户 \\S+ 空头持仓 2 手已按结算价 {settlement:g} 平仓.", out)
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


def test_a_target_left_on_an_expiring_contract_ends_with_it_and_a_later_one_is_refused():
    tasks, sent_after, expiry = [], [], clock("2021-03-15", 15, 0)

    def each_step(api, quote):
        if not tasks and quote.datetime >= "2021-03-15 14:59":
            tasks.append(TargetPosTask(api, "SHFE.cu2103"))
            tasks[0].set_target_volume(1)
            tasks.append(api.get_quote("SHFE.cu2104"))
        sent_after.extend(o for o in api.get_order().values() if o.insert_date_time >= expiry)
        if tasks and tasks[1].datetime >= "2021-03-16 10:00":
            tasks[0].set_target_volume(2)
            tasks.append("set")

    with pytest.raises(RuntimeError, match="^目标持仓下单失败: 合约 SHFE.cu2103 已下市, 不能交易.$"):
        run_across_cu2103_expiry(each_step, last_day=16, disable_print=True)
    # Through the expiry nothing was sent and nothing raised: the first target set after it did.
    assert tasks[2:] == ["set"] and sent_after == []


@pytest.mark.parametrize("new_task", [False, True], ids=["the same task", "a new task"])
def test_a_target_set_after_the_expiry_raises_even_when_it_repeats_the_last_one(new_task):
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 3, 15), datetime.date(2021, 3, 16)), auth=AUTH,
                disable_print=True)
    quote, position = api.get_quote("SHFE.cu2103"), api.get_position("SHFE.cu2103")
    task, held = TargetPosTask(api, "SHFE.cu2103"), 0
    task.set_target_volume(3)
    while not quote.expired:
        api.wait_update()
        held = max(held, position.pos)
    assert held == 3 and position.pos == 0
    # The same target as before the expiry, another one, and 0, which the settlement met.
    for target, refused_now in [(3, True), (3, True), (5, True), (0, False)]:
        (TargetPosTask(api, "SHFE.cu2103") if new_task else task).set_target_volume(target)
        if refused_now:
            with pytest.raises(RuntimeError, match="^目标持仓下单失败: 合约 SHFE.cu2103 已下市, 不能交易.$"):
                api.wait_update()
        else:
            for _ in range(3):
                api.wait_update()
    api.close()


def intrinsic(symbol, underlying_price):
    strike = float(symbol.split("cu2201")[1][1:])
    return max(underlying_price - strike if "C" in symbol.split("cu2201")[1] else strike - underlying_price, 0.0)


# Options on SHFE.cu2201 stop at 15:00 of 2021-12-27, with copper near 64,700.
HELD_TO_EXPIRY = [  # symbol, direction: in and out of the money, bought and sold
    ("SHFE.cu2201C63000", "BUY"), ("SHFE.cu2201P66000", "SELL"),
    ("SHFE.cu2201C66000", "SELL"), ("SHFE.cu2201P63000", "BUY"),
]
AT_THE_MONEY = ("SHFE.cu2201C65000", "SHFE.cu2201P65000")


@pytest.fixture(scope="module")
def options_held_to_expiry():
    """Backtests 2021-12-27 (the options' last day) and 12-28 holding the
    options above, and keeps what each step showed."""
    api = ZvApi(backtest=ZvBacktest(datetime.date(2021, 12, 27), datetime.date(2021, 12, 28)), auth=AUTH)
    underlying = api.get_quote("SHFE.cu2201")
    quotes = {symbol: api.get_quote(symbol) for symbol, _ in HELD_TO_EXPIRY}
    quotes.update((symbol, api.get_quote(symbol)) for symbol in AT_THE_MONEY)
    steps = []
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            if not steps:
                for symbol, direction in HELD_TO_EXPIRY:
                    q = quotes[symbol]
                    price = q.ask_price1 + 5 * q.price_tick if direction == "BUY" else q.bid_price1 - 5 * q.price_tick
                    api.insert_order(symbol, direction, "OPEN", 1, max(price, q.price_tick))
            funds = api.get_account()
            steps.append(dict(
                datetime=underlying.datetime, underlying=underlying.last_price,
                prices={s: q.last_price for s, q in quotes.items()},
                settlements={s: q.settlement for s, q in quotes.items()},
                funds={f: getattr(funds, f) for f in FUNDS_FIELDS},
                trades=[(t.instrument_id, t.direction, t.offset, t.volume, t.price) for t in api.get_trade().values()],
            ))
    return steps, out.getvalue()


FUNDS_FIELDS = ("balance", "pre_balance", "deposit", "withdraw", "close_profit", "position_profit", "commission",
                "premium", "market_value", "available", "margin", "frozen_margin", "frozen_premium",
                "frozen_commission")


def expect_funds_identity(funds):
    assert funds["balance"] == pytest.approx(
        funds["pre_balance"] + funds["deposit"] - funds["withdraw"] + funds["close_profit"]
        + funds["position_profit"] - funds["commission"] + funds["premium"] + funds["market_value"], abs=1e-6)
    assert funds["available"] == pytest.approx(
        funds["balance"] - funds["margin"] - funds["frozen_margin"] - funds["frozen_premium"]
        - funds["frozen_commission"] - funds["market_value"], abs=1e-6)


def test_options_held_through_expiry_close_at_their_intrinsic_value(options_held_to_expiry):
    steps, out = options_held_to_expiry
    closing = next(i for i, s in enumerate(steps) if any(t[2] == "CLOSE" for t in s["trades"]))
    before, after = steps[closing - 1], steps[closing]
    assert before["datetime"].startswith("2021-12-27 14:59:59")
    # The underlying's settlement is its last price of the day.
    settlement = before["underlying"]
    opens = {t[0]: t for t in before["trades"]}
    closes = {t[0]: t for t in after["trades"] if t[2] == "CLOSE"}
    assert sorted(closes) == sorted(symbol.split(".")[1] for symbol, _ in HELD_TO_EXPIRY)
    pairs = []
    for symbol, direction in HELD_TO_EXPIRY:
        value = intrinsic(symbol, settlement)
        instrument_id = symbol.split(".")[1]
        _, close_direction, offset, volume, price = closes[instrument_id]
        assert (close_direction, offset, volume) == ("SELL" if direction == "BUY" else "BUY", "CLOSE", 1)
        assert price == pytest.approx(value, abs=1), symbol  # within one price tick of the option
        assert after["settlements"][symbol] == price, symbol
        side = "多头" if direction == "BUY" else "空头"
        assert re.search(f"合约 {symbol} 到期, 账户 \\S+ {side}持仓 1 手已按结算价 {price:g} 平仓.", out)
        opened = opens[instrument_id][4]
        pairs.append((price - opened) if direction == "BUY" else (opened - price))
    assert {value == 0 for value in (intrinsic(s, settlement) for s, _ in HELD_TO_EXPIRY)} == {True, False}
    for funds in (before["funds"], after["funds"], steps[-1]["funds"]):
        expect_funds_identity(funds)
    assert after["funds"]["market_value"] == 0 and after["funds"]["margin"] == 0
    # The closes' value took the place of the options' marks: nothing else moved the balance.
    received = sum((1 if d == "BUY" else -1) * closes[s.split(".")[1]][4] * 5 for s, d in HELD_TO_EXPIRY)
    assert after["funds"]["balance"] == pytest.approx(
        before["funds"]["balance"] - before["funds"]["market_value"] + received)
    # The report pairs each close with its open.
    wins = [p for p in pairs if p >= 0]
    losses = [p for p in pairs if p < 0]
    ratio = abs(sum(wins) / len(wins) / (sum(losses) / len(losses))) if wins and losses else 0
    assert f"胜率:{100 * len(wins) / len(pairs):g}%, 盈亏额比例:{ratio:g}," in out.splitlines()[-1]


@pytest.mark.parametrize("minutes, largest_gap", [(120, 60), (30, 20), (5, 5), (1, 3)])
def test_the_last_day_quotes_approach_the_intrinsic_value(options_held_to_expiry, minutes, largest_gap):
    steps, _ = options_held_to_expiry
    at = (datetime.datetime(2021, 12, 27, 15) - datetime.timedelta(minutes=minutes)).strftime("%Y-%m-%d %H:%M")
    step = next(s for s in steps if s["datetime"] >= at)
    gaps = {symbol: price - intrinsic(symbol, step["underlying"]) for symbol, price in step["prices"].items()}
    assert max(abs(gap) for gap in gaps.values()) <= largest_gap, gaps


def test_each_expiry_notice_names_the_account_whose_lots_it_closed(capsys):
    first, second = darar2.ZvSim(account_id="first"), darar2.ZvSim(account_id="second")
    placed = []

    def each_step(api, quote):
        if not placed and quote.datetime >= "2021-03-15 09:30":
            placed.append(api.insert_order("SHFE.cu2103", "BUY", "OPEN", 1, quote.upper_limit, account=first))
            placed.append(api.insert_order("SHFE.cu2103", "SELL", "OPEN", 2, quote.lower_limit, account=second))

    api, quote = run_across_cu2103_expiry(each_step, last_day=16, account=[first, second])
    settlement = f"{quote.last_price:g}"
    notices = [line.split(" - ", 1)[1] for line in capsys.readouterr().out.splitlines() if "已按结算价" in line]
    # Every account prints every notice of the store; each names the account whose lots it closed.
    closed = [f"合约 SHFE.cu2103 到期, 账户 first 多头持仓 1 手已按结算价 {settlement} 平仓.",
              f"合约 SHFE.cu2103 到期, 账户 second 空头持仓 2 手已按结算价 {settlement} 平仓."]
    assert sorted(notices) == sorted(f"通知: 账户 {printer} {text}" for printer in ("first", "second") for text in closed)
