"""Backtests through the public API: ZvBacktest, the replay behind
wait_update, fills without look-ahead, BacktestFinished and the report."""
from datetime import date, datetime, timedelta, timezone

import pytest

import darar2
from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH, COPPER, MOCK_DAY, child_result, make_api, meeting_price, start_child  # noqa: F401

SYMBOL = "SHFE.cu2103"
# Monday 4 and Tuesday 5 January 2021: two trading days.
TWO_DAYS = (date(2021, 1, 4), date(2021, 1, 5))


def run_to_end(api, on_step=lambda: None):
    steps = 0
    with pytest.raises(BacktestFinished) as finished:
        while True:
            api.wait_update()
            on_step()
            steps += 1
    return steps, finished.value


def test_backtest_object_and_its_exception():
    ZvBacktest(start_dt=date(2021, 1, 4), end_dt=datetime(2021, 1, 8, 15, 0, 0, 250))
    ZvBacktest(datetime(2021, 1, 4, tzinfo=timezone.utc), datetime(2021, 1, 5))
    with pytest.raises(TypeError):
        ZvBacktest("2021-01-04", date(2021, 1, 5))
    with pytest.raises(ValueError, match="早于开始时间"):
        ZvBacktest(date(2021, 1, 5), date(2021, 1, 4))
    assert issubclass(BacktestFinished, Exception) and not issubclass(BacktestFinished, RuntimeError)
    assert BacktestFinished.__module__ == "darar2"
    assert ZvBacktest.__init__.__doc__.splitlines()[0].startswith("__init__(self: darar2.ZvBacktest, start_dt: "
                                                                   "datetime.datetime, end_dt: datetime.datetime)")
    assert "Zv2 回测类" in ZvBacktest.__init__.__doc__


def beijing(*fields):
    """A naive local datetime at the given time at UTC+8, as a script on this
    machine would write it."""
    return datetime.fromtimestamp(datetime(*fields, tzinfo=timezone(timedelta(hours=8))).timestamp())


# A date and a datetime that name one trading day make a range, in either
# role; the quote's first and last times, or the refusal.
@pytest.mark.parametrize("start, end, seen", [
    (beijing(2021, 1, 5, 9), date(2021, 1, 5), ("2021-01-05 09:00:00.000000", "2021-01-05 14:59:59.500000")),
    # 21:30 on the 4th lies in the 5th's night session.
    (date(2021, 1, 5), beijing(2021, 1, 4, 21, 30), ("2021-01-04 14:59:59.500000", "2021-01-04 21:29:59.500000")),
    (beijing(2021, 1, 5, 9), date(2021, 1, 4), "早于开始时间 UTC\\+8 2021-01-05 09:00:00, "),
    (beijing(2021, 1, 5, 21), date(2021, 1, 5), "早于开始时间 UTC\\+8 2021-01-05 21:00:00 \\(交易日 2021-01-06\\), "),
], ids=["time to date", "date to time", "day before", "next day's night"])
def test_a_range_is_judged_by_trading_days(start, end, seen):
    if isinstance(seen, str):
        with pytest.raises(ValueError, match=seen):
            ZvBacktest(start, end)
        return
    api = ZvApi(backtest=ZvBacktest(start, end), auth=AUTH, disable_print=True)
    quote = api.get_quote(SYMBOL)
    times = []
    run_to_end(api, lambda: times.append(quote.datetime))
    assert (times[0], times[-1]) == seen


# Ranges in any zone of the machine's clock, its times given at UTC+8 as naive
# local times: a date is a trading day and a datetime a moment, one at a
# local midnight too (00:00 at UTC+8 is Shanghai's, 08:00 UTC's, 13:00 New
# York's). Each replays the trading days and the times it names: the last
# quote and the funds lines, or the refusal.
ZONED_RANGES = [
    ("date(2021, 1, 4)", "date(2021, 1, 5)", ["2021-01-05 14:59:59.500000", ["2021-01-04", "2021-01-05"]]),
    ("at8(2021, 1, 4, 21)", "at8(2021, 1, 5, 0)", ["2021-01-04 23:59:59.500000", ["2021-01-05"]]),
    ("at8(2021, 1, 4, 21)", "at8(2021, 1, 5, 8)", ["2021-01-05 00:59:59.500000", ["2021-01-05"]]),
    ("at8(2021, 1, 5, 9)", "at8(2021, 1, 5, 13)", ["2021-01-05 11:29:59.500000", ["2021-01-05"]]),
    ("at8(2021, 1, 5, 9)", "date(2021, 1, 5)", ["2021-01-05 14:59:59.500000", ["2021-01-05"]]),
    ("date(2021, 1, 5)", "at8(2021, 1, 4, 21, 30)", ["2021-01-04 21:29:59.500000", ["2021-01-05"]]),
    ("at8(2021, 1, 5, 9)", "at8(2021, 1, 5, 8)", "回测结束时间 UTC+8 2021-01-05 08:00:00 早于开始时间 UTC+8 2021-01-05 09:00:00, "),
    ("at8(2021, 1, 5, 1)", "at8(2021, 1, 5, 0)", "回测结束时间 UTC+8 2021-01-05 00:00:00 早于开始时间 UTC+8 2021-01-05 01:00:00, "),
    # Friday evening trades for Monday, and a weekend end date names Friday.
    ("at8(2021, 1, 8, 21)", "date(2021, 1, 9)",
     "回测结束时间 2021-01-09 (交易日 2021-01-08) 早于开始时间 UTC+8 2021-01-08 21:00:00 (交易日 2021-01-11), "),
    ("at8(2021, 1, 8, 21)", "date(2021, 1, 10)",
     "回测结束时间 2021-01-10 (交易日 2021-01-08) 早于开始时间 UTC+8 2021-01-08 21:00:00 (交易日 2021-01-11), "),
    ("at8(2021, 1, 8, 21)", "date(2021, 1, 8)", "回测结束时间 2021-01-08 早于开始时间 UTC+8 2021-01-08 21:00:00 (交易日 2021-01-11), "),
    ("date(2021, 1, 5)", "date(2021, 1, 4)", "回测结束时间 2021-01-04 早于开始时间 2021-01-05, "),
]

ZONED_CHILD = """
import contextlib, io, json, re
from datetime import date, datetime, timedelta, timezone
from darar2 import BacktestFinished, ZvApi, ZvBacktest

def at8(*fields):
    return datetime(*fields, tzinfo=timezone(timedelta(hours=8))).astimezone().replace(tzinfo=None)

def replay(start, end):
    try:
        test = ZvBacktest(start, end)
    except ValueError as refusal:
        return str(refusal)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        api = ZvApi(backtest=test, auth="u,p")
        quote = api.get_quote("SHFE.cu2103")
        try:
            while True:
                api.wait_update()
        except BacktestFinished:
            pass
    return [quote.datetime, re.findall(r" INFO - 日期: (\\S+),", out.getvalue())]

print(json.dumps([replay(start, end) for start, end in [{}]]))
"""


def test_dates_name_trading_days_and_datetimes_moments_in_every_zone(monkeypatch):
    children = {}
    for zone in ("UTC", "Asia/Shanghai", "America/New_York"):
        monkeypatch.setenv("TZ", zone)
        ranges = ", ".join(f"({start}, {end})" for start, end, _ in ZONED_RANGES)
        children[zone] = start_child(ZONED_CHILD.replace("{}", ranges))
    for zone, child in children.items():
        for (start, end, expected), seen in zip(ZONED_RANGES, child_result(child)):
            if isinstance(expected, str):
                assert seen.startswith(expected) and seen.endswith(", 请检查 start_dt 和 end_dt."), (zone, start, end)
            else:
                assert seen == expected, (zone, start, end)


# A datetime with a zone names its moment whatever the machine's zone: each
# range starts in the night session at 21:00 at UTC+8, and its refusal shows
# its times at UTC+8, saying so.
AWARE_CHILD = """
import json
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo
from darar2 import BacktestFinished, ZvApi, ZvBacktest

def first_and_last(start, end):
    try:
        test = ZvBacktest(start, end)
    except ValueError as refusal:
        return str(refusal)
    api = ZvApi(backtest=test, auth="u,p", disable_print=True)
    quote = api.get_quote("SHFE.cu2103")
    api.wait_update()
    first = quote.datetime
    try:
        while True:
            api.wait_update()
    except BacktestFinished:
        pass
    return [first, quote.datetime]

york = ZoneInfo("America/New_York")
print(json.dumps([
    first_and_last(datetime(2021, 1, 4, 21, tzinfo=timezone(timedelta(hours=8))), date(2021, 1, 5)),
    first_and_last(datetime(2021, 1, 4, 13, tzinfo=timezone.utc), datetime(2021, 1, 4, 8, 30, tzinfo=york)),
    first_and_last(datetime(2021, 1, 5, 1, tzinfo=york), datetime(2021, 1, 5, 0, tzinfo=york)),
]))
"""


def test_an_aware_datetime_names_its_moment_in_every_zone(monkeypatch):
    children = {}
    for zone in ("UTC", "Asia/Shanghai", "America/New_York"):
        monkeypatch.setenv("TZ", zone)
        children[zone] = start_child(AWARE_CHILD)
    for zone, child in children.items():
        assert child_result(child) == [
            ["2021-01-04 21:00:00.000000", "2021-01-05 14:59:59.500000"],
            ["2021-01-04 21:00:00.000000", "2021-01-04 21:29:59.500000"],
            "回测结束时间 UTC+8 2021-01-05 13:00:00 早于开始时间 UTC+8 2021-01-05 14:00:00, 请检查 start_dt 和 end_dt.",
        ], zone


def test_only_simulated_accounts_backtest():
    with pytest.raises(RuntimeError, match="^回测时, 账户类型必须为 ZvSim.$"):
        ZvApi(darar2.ZvAccount("SIM", "u", "p"), auth=AUTH, backtest=ZvBacktest(*TWO_DAYS), disable_print=True)


def test_replay_moves_bar_by_bar_inside_trading_periods_and_ends_closed():
    api = ZvApi(backtest=ZvBacktest(*TWO_DAYS), auth=AUTH, disable_print=True)
    klines = api.get_kline_serial(SYMBOL, 60, 10)
    quote = api.get_quote(SYMBOL)
    seen = []

    def on_step():
        stamp = quote.datetime
        if not seen or seen[-1] != stamp:
            seen.append(stamp)

    steps, finished = run_to_end(api, on_step)
    assert str(finished) == "回测结束!"
    # The night session of Monday's trading day opens on Friday evening, and
    # the replay visits that open; bars end at their last tick, and closed
    # hours have none.
    assert seen[1:3] == ["2021-01-01 21:00:00.000000", "2021-01-01 21:00:59.500000"]
    times = [s[11:16] for s in seen[1:]]
    assert "10:14" in times and "10:15" not in times and "10:29" not in times and "10:30" in times
    assert "12:00" not in times and "16:00" not in times and "03:00" not in times
    assert seen[-1] == "2021-01-05 14:59:59.500000"
    assert steps < 2 * len(seen) + 10  # a step per bar and one to move the clock
    assert klines.close.iloc[-1] == quote.last_price
    with pytest.raises(RuntimeError, match="ZvApi 实例已关闭"):
        api.wait_update()


def test_an_order_fills_only_at_prices_after_the_bar_it_was_placed_on():
    api = ZvApi(backtest=ZvBacktest(*TWO_DAYS), auth=AUTH, disable_print=True)
    api.get_kline_serial(SYMBOL, 60, 10)
    quote = api.get_quote(SYMBOL)
    for _ in range(6):
        api.wait_update()
    seen_ask, seen_at = quote.ask_price1, quote.datetime
    # A buy at the ask the script has just seen would fill at once live.
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, seen_ask)
    assert order.status == "ALIVE" and order.volume_left == 1
    later_asks = []
    while order.status == "ALIVE":
        api.wait_update()
        if quote.datetime != seen_at and (not later_asks or later_asks[-1][0] != quote.datetime):
            later_asks.append((quote.datetime, quote.ask_price1))
    later_asks = [ask for _, ask in later_asks]
    trades = api.get_trade()
    assert len(trades) == 1
    trade = next(iter(trades.values()))
    # It filled on the first later quote whose ask reached its limit, at
    # that ask, not before.
    assert later_asks[-1] <= seen_ask
    assert all(ask > seen_ask for ask in later_asks[:-1])
    assert trade.price == later_asks[-1]
    api.close()


def test_a_market_order_meets_the_next_quote_or_is_cancelled():
    api = ZvApi(backtest=ZvBacktest(*TWO_DAYS), auth=AUTH, disable_print=True)
    api.get_kline_serial("DCE.m2105", 60, 10)
    for _ in range(4):
        api.wait_update()
    order = api.insert_order("DCE.m2105", "BUY", "OPEN", 1)  # DCE takes market orders
    assert order.status == "ALIVE"
    api.wait_update()
    api.wait_update()
    assert order.status == "FINISHED" and order.volume_left == 0
    api.close()


def report_of_two_days(capsys):
    account = ZvSim(init_balance=1_000_000, account_id="BT")
    api = ZvApi(account, backtest=ZvBacktest(*TWO_DAYS), auth=AUTH)
    klines = api.get_kline_serial(SYMBOL, 60, 20)
    close = klines.close.to_numpy()
    position = api.get_position(SYMBOL)
    capsys.readouterr()

    sent = []

    def on_step():
        if sent and sent[-1].status == "ALIVE":
            return
        fast, slow = close[-5:].mean(), close[-20:].mean()
        if position.pos_long == 0 and fast > slow:
            sent.append(api.insert_order(SYMBOL, "BUY", "OPEN", 1, close[-1] + 200))
        elif position.pos_long > 0 and fast < slow:
            offset = "CLOSETODAY" if position.pos_long_today else "CLOSE"
            sent.append(api.insert_order(SYMBOL, "SELL", offset, 1, close[-1] - 200))

    run_to_end(api, on_step)
    out = capsys.readouterr().out
    return out[out.index(" INFO - 模拟交易成交记录"):]


def test_a_short_backtest_reports_the_same_twice(capsys):
    first = report_of_two_days(capsys)
    second = report_of_two_days(capsys)
    assert first == second
    lines = first.splitlines()
    funds = [line for line in lines if line.startswith(" INFO - 日期: ")]
    assert [line[len(" INFO - 日期: "):][:10] for line in funds] == ["2021-01-04", "2021-01-05"]
    trades = [line for line in lines if line.startswith(" INFO - 时间: ")]
    assert trades and all(", 合约: SHFE.cu2103, 开平:" in line for line in trades)
    assert lines[-1].startswith("胜率:") and "年化夏普率:" in lines[-1]
    # The second day starts from the first day's settled balance.
    balance = float(funds[0].split("账户权益: ")[1].split(",")[0])
    assert balance != 1_000_000


def test_without_trades_the_report_is_the_same_whatever_the_starting_balance(capsys):
    summaries = {}
    # An account that starts with nothing has no base for its returns: 0, never nan.
    for init_balance in (0, 1_000_000, 10_000_000, 20_000_000):
        api = ZvApi(ZvSim(init_balance=init_balance), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 8)),
                    auth=AUTH)
        api.get_kline_serial(SYMBOL, 3600, 10)
        capsys.readouterr()
        run_to_end(api)
        summaries[init_balance] = capsys.readouterr().out.splitlines()[-1]
    assert set(summaries.values()) == {"胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0"}


def hourly_run(api, shown):
    """Drives a backtest on hourly bars one wait_update per next(), buying a
    lot at the 10th step; appends what each step shows to `shown`."""
    api.get_kline_serial(SYMBOL, 3600, 10)
    quote = api.get_quote(SYMBOL)
    account = api.get_account()
    steps = 0
    try:
        while True:
            api.wait_update()
            steps += 1
            if steps == 10:
                api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
            shown.append((quote.datetime, account.balance, len(api.get_trade())))
            yield
    except BacktestFinished:
        return


def backtest(*days):
    return ZvApi(ZvSim(), backtest=ZvBacktest(*days), auth=AUTH, disable_print=True)


def alone(*days):
    shown = []
    for _ in hourly_run(backtest(*days), shown):
        pass
    return shown


FIRST, SECOND = TWO_DAYS, (date(2021, 1, 6), date(2021, 1, 7))


@pytest.mark.parametrize("interleaved", [False, True])
def test_two_backtests_alive_together_each_run_to_their_own_end(interleaved):
    expected = {FIRST: alone(*FIRST), SECOND: alone(*SECOND)}
    assert expected[FIRST][-1][0] == "2021-01-05 14:59:59.500000" and expected[FIRST][-1][2] == 1
    assert expected[SECOND][-1][0] == "2021-01-07 14:59:59.500000" and expected[SECOND][-1][2] == 1
    shown = {FIRST: [], SECOND: []}
    # Both made before either steps: the second one made would take over a
    # process-wide replay clock.
    runs = [hourly_run(backtest(*days), shown[days]) for days in (FIRST, SECOND)]
    if interleaved:
        while runs:
            runs = [run for run in runs if next(run, StopIteration) is not StopIteration]
    else:
        for run in runs:
            for _ in run:
                pass
    assert shown == expected


def test_a_backtest_object_serves_one_engine_at_a_time():
    replay = ZvBacktest(*TWO_DAYS)
    first = ZvApi(ZvSim(), backtest=replay, auth=AUTH, disable_print=True)
    with pytest.raises(RuntimeError, match="^该 ZvBacktest 正用于另一个未关闭的 ZvApi, 一个回测对象同时只能用于一个 ZvApi.$"):
        ZvApi(ZvSim(), backtest=replay, auth=AUTH, disable_print=True)
    # The refused engine left the first one's replay alone.
    shown = []
    for _ in hourly_run(first, shown):
        pass
    assert shown == alone(*TWO_DAYS)
    # Finished, the object replays again from its start.
    again = []
    for _ in hourly_run(ZvApi(ZvSim(), backtest=replay, auth=AUTH, disable_print=True), again):
        pass
    assert again == shown


@pytest.mark.parametrize("live_first", [True, False])
def test_a_live_engine_beside_a_backtest_keeps_its_own_time(make_api, live_first):
    expected = alone(*TWO_DAYS)
    live = make_api() if live_first else None
    shown = []
    run = hourly_run(backtest(*TWO_DAYS), shown)
    live = live or make_api()
    live_quote = live.get_quote(COPPER)
    live_seen = set()
    for steps, _ in enumerate(run):
        if steps % 20 == 0:
            live.wait_update()
            live_seen.add(live_quote.datetime)
    assert shown == expected
    # The live market ticked on the mocked day while the replay ran through its own.
    assert len(live_seen) > 1 and all(seen.startswith(MOCK_DAY) for seen in live_seen)


# (bar seconds, where the order is placed, its price). A replay's first
# step has its clock at the first session's open while the quote still shows
# the last close; a clock-only step follows every step that showed an event.
@pytest.mark.parametrize("seconds, where, price", [
    (60, "the first step, at the open", "limit"),
    (60, "a clock-only step", "limit"),
    (60, "a clock-only step", "refused at once"),
    (86400, "a clock-only step", "limit"),
])
def test_an_order_call_leaves_what_the_script_reads_at_its_step(seconds, where, price):
    api = ZvApi(backtest=ZvBacktest(*TWO_DAYS), auth=AUTH, disable_print=True)
    klines = api.get_kline_serial(SYMBOL, seconds, 10)
    quote = api.get_quote(SYMBOL)
    positions = api.get_position()

    def shown():
        trades = {key: repr(trade) for key, trade in api.get_trade().items()}
        return repr(quote), {key: repr(p) for key, p in positions.items()}, trades, klines.iloc[-1].to_json()

    api.wait_update()
    if where == "a clock-only step":
        # A lot held, so the position moves with every quote.
        api.wait_update()
        held = api.insert_order(SYMBOL, "BUY", "OPEN", 1, meeting_price(quote))
        while held.status == "ALIVE":
            api.wait_update()
        previous = None
        while shown() != previous:
            previous = shown()
            api.wait_update()
    before = shown()
    limit = meeting_price(quote) if price == "limit" else quote.lower_limit - 1000
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit)
    assert shown() == before
    if price == "refused at once":
        assert order.status == "FINISHED" and order.volume_left == 1
        return
    # It met no quote yet: the next one comes with a later wait_update.
    assert order.status == "ALIVE"
    seen_at = quote.datetime
    while order.status == "ALIVE":
        api.wait_update()
    assert order.volume_left == 0 and quote.datetime > seen_at
    api.close()
