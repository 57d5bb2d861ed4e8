"""Backtests across trading days: commands run at the replay time they were
handed, orders placed at a day's last step meet the next day's open, each
day settles at its own close, every trading day is replayed and settled,
and bounds the replay clock cannot hold are refused."""
import pathlib
import re
import runpy
from datetime import date, datetime, timedelta, timezone

import pytest

import darar2
from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest, ZvSim
from api_support import AUTH, meeting_price

UTC8 = timezone(timedelta(hours=8))
FUNDS_LINE = re.compile(r" INFO - 日期: (\S+), 账户权益: ([-\d.]+),")


def trading_day(stamp):
    """The trading day of a quote time at UTC+8: from 18:00 on, the next
    weekday's."""
    moment = datetime.strptime(stamp[:19], "%Y-%m-%d %H:%M:%S")
    day = moment.date() + timedelta(days=1) if moment.hour >= 18 else moment.date()
    while day.weekday() >= 5:
        day += timedelta(days=1)
    return day.isoformat()


class ClosingBalances(ZvApi):
    """A ZvApi that notes the balance after every step, by the trading day of
    `symbol`'s quote: the last one noted for a day is its balance at its last
    bar. Each class keeps the engines made from it in `made`."""

    symbol = None
    made = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.made.append(self)
        self.closing = {}
        self._quote = self.get_quote(self.symbol)
        self._account = self.get_account()

    def wait_update(self, *args, **kwargs):
        result = super().wait_update(*args, **kwargs)
        if self._quote.datetime:
            self.closing[trading_day(self._quote.datetime)] = self._account.balance
        return result


def closing_balances_api(symbol):
    return type("Api", (ClosingBalances,), {"symbol": symbol, "made": []})


def funds_lines(out):
    return {day: float(balance) for day, balance in FUNDS_LINE.findall(out)}


def run_to_end(api, on_step=lambda: None):
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            on_step()


def assert_each_day_settles_at_its_close(api, out):
    lines = funds_lines(out)
    assert lines
    # The quote seen before the first step is the day before the range's.
    closing = {day: balance for day, balance in api.closing.items() if day >= min(lines)}
    assert list(lines) == sorted(closing)
    assert lines == pytest.approx(closing, abs=1e-6)


def test_a_target_changed_at_the_close_trades_before_the_day_settles(capsys):
    # The task hands its close-today order in the day's last step; the
    # replay must not settle (today's lots turning history) before it runs.
    api = ZvApi(backtest=ZvBacktest(date(2021, 2, 18), date(2021, 2, 19)), auth="u,p")
    api.get_kline_serial("SHFE.rb2105", 60, 10)
    quote = api.get_quote("SHFE.rb2105")
    task = TargetPosTask(api, "SHFE.rb2105")
    position = api.get_position("SHFE.rb2105")

    # Set on every step of those minutes, as scripts do: the same target
    # again keeps the working order, so the clock moves on.
    targets = {"2021-02-18 14:50": -3, "2021-02-18 14:59": 0}

    def on_step():
        target = targets.get(quote.datetime[:16])
        if target is not None:
            task.set_target_volume(target)

    run_to_end(api, on_step)
    assert position.pos_long == position.pos_short == 0
    lots = {}
    for offset, direction, volume in re.findall(r"合约: SHFE.rb2105, 开平:(\w+), 方向:(\w+), 手数:(\d+)",
                                                capsys.readouterr().out):
        lots[offset, direction] = lots.get((offset, direction), 0) + int(volume)
    # Closed on the day they were opened, before the settlement.
    assert lots == {("OPEN", "SELL"): 3, ("CLOSE", "BUY"): 3}


def test_orders_placed_at_the_close_of_daily_bars_fill_at_the_next_open():
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 2, 2), date(2021, 2, 10)), auth=AUTH,
                disable_print=True)
    klines = api.get_kline_serial("DCE.m2105", 86400, 5)
    quote = api.get_quote("DCE.m2105")
    position = api.get_position("DCE.m2105")
    placed, opens, fills, states = [], {}, {}, {}

    def on_step():
        # The engine is closed after the replay: note what is needed as it goes.
        fills.update({key: (t.trade_date_time, t.price, t.direction) for key, t in api.get_trade().items()})
        states.update({day: (order.status, order.volume_left) for day, order in placed})
        stamp = quote.datetime
        if stamp.endswith("21:00:00.000000"):
            opens[stamp[:10]] = (quote.ask_price1, quote.bid_price1)
        # The daily bar is complete at the day's last tick, where the strategy
        # trades; the range's last day has no next open.
        day = stamp[:10]
        if stamp.endswith("14:59:59.500000") and "2021-02-02" <= day < "2021-02-10" and day not in dict(placed):
            assert klines.close.iloc[-1] == quote.last_price
            # A lot bought at an open is sold at the next one: CLOSE, since
            # it is today's lot when the order is placed and yesterday's
            # when the order trades.
            buy = position.pos_long == 0
            price = meeting_price(quote, "BUY" if buy else "SELL")
            order = api.insert_order("DCE.m2105", "BUY" if buy else "SELL", "OPEN" if buy else "CLOSE", 1, price)
            placed.append((day, order))

    run_to_end(api, on_step)
    assert len(placed) == 6  # 2 to 9 February
    assert set(states.values()) == {("FINISHED", 0)}
    trades = sorted(fills.values())
    assert len(trades) == len(placed)
    for (day, _), (trade_time, price, direction) in zip(placed, trades):
        filled_at = datetime.fromtimestamp(trade_time / 1e9, UTC8)
        # The next trading day opens with the night session of the same evening.
        assert filled_at.strftime("%Y-%m-%d %H:%M:%S.%f") == day + " 21:00:00.000000"
        ask, bid = opens[day]
        assert price == (ask if direction == "BUY" else bid)


@pytest.mark.parametrize("others", [[], ["SHFE.cu2105"], ["SHFE.cu2105", "CFFEX.T2103"]],
                         ids=["alone", "with-cu", "with-cu-and-t"])
def test_an_order_placed_at_the_close_meets_its_own_markets_next_open(others):
    # Copper opens each trading day at 21:00 and trades again from 09:00:
    # index futures still meet their own 09:30 open, not the next close.
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 2, 1), date(2021, 2, 5)), auth=AUTH,
                disable_print=True)
    api.get_kline_serial("CFFEX.IF2103", 86400, 3)
    quote = api.get_quote("CFFEX.IF2103")
    for symbol in others:
        api.get_quote(symbol)
    placed, fills, asks = set(), {}, {}

    def on_step():
        fills.update({key: (t.trade_date_time, t.price) for key, t in api.get_trade().items()})
        if quote.datetime.endswith("09:30:00.000000"):
            asks[quote.datetime] = quote.ask_price1
        if quote.datetime.endswith("14:59:59.500000") and quote.datetime[:10] not in placed:
            placed.add(quote.datetime[:10])
            api.insert_order("CFFEX.IF2103", "BUY", "OPEN", 1, meeting_price(quote))

    run_to_end(api, on_step)
    filled = {datetime.fromtimestamp(stamp / 1e9, UTC8).strftime("%Y-%m-%d %H:%M:%S.%f"): price
              for stamp, price in fills.values()}
    # The order placed at the close before the range fills at its first open,
    # each at the best ask the open showed.
    assert sorted(filled) == [f"2021-02-0{day} 09:30:00.000000" for day in range(1, 6)]
    assert filled == asks


@pytest.mark.parametrize("end", [date(2021, 1, 8), date(2021, 1, 9), date(2021, 1, 10)],
                         ids=["friday", "saturday", "sunday"])
def test_an_end_date_that_is_no_trading_day_names_the_one_before(end, capsys):
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 1, 4), end), auth=AUTH)
    api.get_kline_serial("SHFE.cu2103", 86400, 2)
    quote = api.get_quote("SHFE.cu2103")
    seen = []
    run_to_end(api, lambda: seen.append(quote.datetime))
    assert seen[-1] == "2021-01-08 14:59:59.500000"
    assert list(funds_lines(capsys.readouterr().out)) == [f"2021-01-0{day}" for day in range(4, 9)]


def test_a_range_of_dates_without_a_trading_day_is_refused():
    with pytest.raises(ValueError, match="^回测区间 2021-01-09 至 2021-01-10 内没有交易日"):
        ZvBacktest(date(2021, 1, 9), date(2021, 1, 10))
    ZvBacktest(date(2021, 1, 9), date(2021, 1, 11))  # Monday


def at8(*fields):
    """A time given at UTC+8, as the naive local datetime ZvBacktest reads."""
    return datetime(*fields, tzinfo=UTC8).astimezone().replace(tzinfo=None)


NOTHING_TRADES = "^回测区间 .* 内没有交易日, 请检查 start_dt 和 end_dt.$"
# A weekend time belongs to Monday, and a weekend end date names Friday.
BEFORE_MONDAY = r"^回测结束时间 2021-01-10 \(交易日 2021-01-08\) 早于开始时间 UTC\+8 2021-01-09 .*\(交易日 2021-01-11\), "


@pytest.mark.parametrize("start, end, refusal", [
    (at8(2021, 1, 9, 12), at8(2021, 1, 10, 12), NOTHING_TRADES),  # a weekend
    (at8(2021, 1, 9, 12), date(2021, 1, 10), BEFORE_MONDAY),
    (at8(2021, 1, 8, 15, 30), date(2021, 1, 9), NOTHING_TRADES),  # Saturday names Friday as an end
    (at8(2021, 1, 4, 18), at8(2021, 1, 4, 19), NOTHING_TRADES),  # an evening without a session
    (at8(2021, 1, 4, 15, 15), at8(2021, 1, 4, 20, 59, 59), NOTHING_TRADES),  # after the last close
    (at8(2021, 1, 9, 2, 30), date(2021, 1, 10), BEFORE_MONDAY),  # after the latest night session
])
def test_a_range_in_which_nothing_trades_is_refused(start, end, refusal):
    with pytest.raises(ValueError, match=refusal):
        ZvBacktest(start, end)


@pytest.mark.parametrize("start, end, days", [
    # Friday's night session belongs to Monday, which then settles too.
    (date(2021, 1, 4), at8(2021, 1, 9, 12), ["01-04", "01-05", "01-06", "01-07", "01-08", "01-11"]),
    (date(2021, 1, 4), at8(2021, 1, 8, 20), ["01-04", "01-05", "01-06", "01-07", "01-08"]),
    # A start after its day's last session starts with the next day.
    (at8(2021, 1, 4, 16), at8(2021, 1, 5, 10), ["01-05"]),
    (at8(2021, 1, 8, 22), date(2021, 1, 11), ["01-11"]),
    # A Saturday start date stands for Monday, from Friday evening on.
    (date(2021, 1, 9), at8(2021, 1, 10, 12), ["01-11"]),
    (at8(2021, 1, 4, 21), at8(2021, 1, 4, 21, 0, 30), ["01-05"]),
])
@pytest.mark.parametrize("symbol", ["SHFE.cu2103", "CFFEX.IF2103"])
def test_a_funds_line_for_each_day_that_trades_in_the_range(start, end, days, symbol, capsys):
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(start, end), auth=AUTH)
    api.get_quote(symbol)
    run_to_end(api)
    assert list(funds_lines(capsys.readouterr().out)) == [f"2021-{day}" for day in days]


def test_each_day_settles_at_its_own_close(capsys, monkeypatch):
    # IF held overnight: the day's line is the balance at its last bar, and
    # the next day starts from it, before the next session's first move.
    monkeypatch.setattr(darar2, "ZvApi", closing_balances_api("CFFEX.IF2103"))
    api = darar2.ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 1, 11), date(2021, 1, 13)),
                       auth=AUTH)
    api.get_kline_serial("CFFEX.IF2103", 60, 5)
    quote = api.get_quote("CFFEX.IF2103")
    account = api.get_account()
    bought = []
    pre_balances = {}

    def on_step():
        if not bought and quote.datetime.startswith("2021-01-12 10:00"):
            bought.append(api.insert_order("CFFEX.IF2103", "BUY", "OPEN", 1, quote.upper_limit))
        pre_balances[trading_day(quote.datetime)] = account.pre_balance

    run_to_end(api, on_step)
    assert bought and bought[0].volume_left == 0
    assert_each_day_settles_at_its_close(api, capsys.readouterr().out)
    assert pre_balances["2021-01-13"] == pytest.approx(api.closing["2021-01-12"], abs=1e-6)


def test_a_weekly_series_replays_and_settles_every_trading_day(capsys):
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 22)), auth=AUTH)
    api.get_kline_serial("SHFE.cu2103", 604800)
    quote = api.get_quote("SHFE.cu2103")
    seen = set()
    run_to_end(api, lambda: seen.add(trading_day(quote.datetime)))
    weekdays = [date(2021, 1, 4) + timedelta(days=n) for n in range(19)]
    weekdays = [day.isoformat() for day in weekdays if day.weekday() < 5]
    assert len(weekdays) == 15
    assert sorted(day for day in seen if day >= weekdays[0]) == weekdays
    assert quote.datetime.startswith("2021-01-22 14:59:59")
    assert list(funds_lines(capsys.readouterr().out)) == weekdays


@pytest.mark.parametrize("start, end, named", [
    (date(2021, 1, 4), date(2300, 1, 1), "end_dt 2300-01-01"),
    (date(2263, 1, 1), date(2264, 1, 1), "start_dt 2263-01-01"),
    (datetime(1600, 5, 1, 9, 30), date(2021, 1, 4), "start_dt 1600-05-01 09:30:00"),
])
def test_bounds_the_replay_clock_cannot_hold_are_refused(start, end, named):
    with pytest.raises(ValueError, match="^" + named + " 超出回测时钟可表示的范围"):
        ZvBacktest(start, end)


@pytest.mark.parametrize("script", ["example", "target_flip"])
def test_every_funds_line_is_the_balance_at_the_days_last_bar(script, capsys, monkeypatch):
    if script == "example":
        monkeypatch.setattr(darar2, "ZvApi", closing_balances_api("SHFE.cu2103"))
        runpy.run_path(str(pathlib.Path(__file__).parents[2] / "examples" / "backtest.py"), run_name="__main__")
        api = darar2.ZvApi.made[0]
    else:
        # Three months of a task flipping between one lot long and one short
        # on 15-minute bars: positions held over nights and weekends.
        api = closing_balances_api("SHFE.cu2105")(
            ZvSim(init_balance=1_000_000, account_id="BT"),
            backtest=ZvBacktest(date(2021, 1, 4), date(2021, 3, 31)), auth=AUTH)
        klines = api.get_kline_serial("SHFE.cu2105", 900, 20)
        close = klines["close"].to_numpy()
        task = TargetPosTask(api, "SHFE.cu2105")
        targets = [0]

        def flip():
            target = 1 if close[-5:].mean() > close.mean() else -1
            if target != targets[-1]:
                targets.append(target)
                task.set_target_volume(target)

        run_to_end(api, flip)
        assert len(targets) > 20
    out = capsys.readouterr().out
    assert len(funds_lines(out)) > 10
    assert_each_day_settles_at_its_close(api, out)


@pytest.mark.parametrize("symbol, direction, offset, refusal", [
    # Today's lots when placed, yesterday's after the settlement.
    ("SHFE.cu2105", "SELL", "CLOSETODAY", "可平今仓位不足, 可平 0 手, 报单 2 手."),
    # Where CLOSE takes yesterday's lots and today's alike, the same lots
    # stay closable across the settlement.
    ("DCE.m2105", "SELL", "CLOSE", None),
    ("SHFE.cu2105", "BUY", "OPEN", None),
], ids=["closetoday", "close", "open"])
def test_an_order_carried_over_a_settlement_is_placed_again_after_it(symbol, direction, offset, refusal):
    api = ZvApi(ZvSim(account_id="BT"), backtest=ZvBacktest(date(2021, 2, 1), date(2021, 2, 3)), auth=AUTH,
                disable_print=True)
    quote = api.get_quote(symbol)
    position, funds = api.get_position(symbol), api.get_account()
    placed, after = {}, []

    def on_step():
        stamp = quote.datetime
        if "bought" not in placed and stamp >= "2021-02-01 10:00":
            placed["bought"] = api.insert_order(symbol, "BUY", "OPEN", 2, quote.upper_limit)
        if "carried" not in placed and stamp == "2021-02-01 14:59:59.500000":
            assert position.pos_long_today == 2 and position.volume_long_frozen_his == 0
            price = meeting_price(quote, direction)
            placed["carried"] = api.insert_order(symbol, direction, offset, 2, price)
            assert placed["carried"].status == "ALIVE"
        elif "carried" in placed and trading_day(stamp) > "2021-02-01":
            carried = placed["carried"]
            after.append((stamp, carried.status, carried.last_msg, carried.volume_left, position.pos_long,
                          position.volume_long_frozen_his + position.volume_long_frozen_today,
                          funds.frozen_margin + funds.frozen_commission))

    run_to_end(api, on_step)
    first_quote, last = after[0], after[-1]
    if refusal:
        # Cancelled at the settlement, before any quote met it, its lots free again.
        assert first_quote[1:] == ("FINISHED", refusal, 2, 2, 0, 0)
        assert last[1:] == first_quote[1:]
    else:
        # The day's first quote meets it as it would have met an order placed then.
        assert first_quote[3] < 2
        assert last[1:] == ("FINISHED", "全部成交", 0, 4 if offset == "OPEN" else 0, 0, 0)
