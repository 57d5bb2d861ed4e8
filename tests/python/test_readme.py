"""What README.md tells a user, checked against runs: when a backtest order
meets a quote, how the report computes its figures, the copper option strikes,
the securities example, run from the README's own text, and the answers to a
newcomer's first questions (deadlines, paths, times, windows, records)."""
import contextlib
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import time
from datetime import date, datetime, timedelta, timezone

import numpy as np
import pytest

import darar2
from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvMarketMaker, ZvSim
from api_support import (AUTH, FIXED_NANO, MOCK_DAY, SUMMARY, TRADE_LINE, live, lot_results, make_api,  # noqa: F401
                         meeting_price, report_figures, run_child, timed, wait_until)
from test_securities import make_stock_api, rebinding  # noqa: F401

README = pathlib.Path(__file__).parents[2] / "README.md"
UTC8 = timezone(timedelta(hours=8))
COPPER = "SHFE.cu2103"
TICKS = 0  # a tick series in place of a bar length


def fill_after(series, placed_at):
    """Backtests 4 and 5 January 2021 with `series` of copper open (bar
    lengths in seconds, TICKS for ticks) and buys at the first step whose quote
    time is `placed_at`. Returns the fill time, the first later step's quote
    time, and whether the first series showed a new row at the placing step."""
    api = ZvApi(ZvSim(), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 5)), auth=AUTH, disable_print=True)
    windows = [api.get_tick_serial(COPPER, 10) if s == TICKS else api.get_kline_serial(COPPER, s, 10) for s in series]
    rows = windows[0]["datetime"].to_numpy()
    quote = api.get_quote(COPPER)
    order, new_row, later, last_row = None, None, None, rows[-1]
    try:
        while order is None or order.status == "ALIVE" or later is None:
            api.wait_update()
            if order is None and quote.datetime == placed_at:
                new_row = rows[-1] != last_row
                order = api.insert_order(COPPER, "BUY", "OPEN", 1, meeting_price(quote))
            elif order is not None and later is None and quote.datetime != placed_at:
                later = quote.datetime
            last_row = rows[-1]
    except BacktestFinished:
        pytest.fail(f"no fill after {placed_at}")
    (trade,) = api.get_trade().values()
    api.close()
    filled = datetime.fromtimestamp(trade.trade_date_time / 1e9, UTC8).strftime("%Y-%m-%d %H:%M:%S.%f")
    return filled, later, new_row


@pytest.mark.parametrize("series, placed_at, filled_at, new_row", [
    # Bars only: the next bar's end; the 11:00 hour stops at the 11:30 break.
    ([3600], "2021-01-04 10:59:59.500000", "2021-01-04 11:29:59.500000", None),
    # A finer series or ticks: the replay visits quotes nearer the order.
    ([3600, 60], "2021-01-04 10:59:59.500000", "2021-01-04 11:00:59.500000", None),
    ([3600, TICKS], "2021-01-04 10:59:59.500000", "2021-01-04 11:00:00.000000", None),
    # Daily bars: the new row at the open (the night session of the 5th's
    # trading day) meets that day's close; the close step meets the next open.
    ([86400], "2021-01-04 21:00:00.000000", "2021-01-05 14:59:59.500000", True),
    ([86400], "2021-01-04 14:59:59.500000", "2021-01-04 21:00:00.000000", False),
])
def test_an_order_meets_the_replays_next_quote(series, placed_at, filled_at, new_row):
    filled, later, appeared = fill_after(series, placed_at)
    assert filled == later == filled_at
    if new_row is not None:
        assert appeared == new_row


def test_live_engines_run_on_the_one_mocked_clock():
    # The mocked clock is the process's: the run is a child's, so it leaves
    # this process's clock alone.
    days = run_child("""
        import datetime, json
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO, wait_until

        def quote_of(**mock):
            api = darar2.ZvApi(auth=AUTH, disable_print=True, **mock)
            return api, api.get_quote(COPPER)

        first, quote = quote_of(_mock_date_time=MOCK_NANO)
        days = [quote.datetime[:10]]
        # An open live engine's market cannot go back: an earlier mocked time
        # is refused, for a backtest too, and the clock stays.
        refusals = []
        for backtest in (None, darar2.ZvBacktest(datetime.date(2021, 1, 4), datetime.date(2021, 1, 8))):
            try:
                darar2.ZvApi(auth=AUTH, disable_print=True, backtest=backtest,
                             _mock_date_time=MOCK_NANO - 30 * 86400 * 10**9)
            except RuntimeError as error:
                refusals.append(str(error))
        second, _ = quote_of(_mock_date_time=MOCK_NANO + 7 * 86400 * 10**9)
        wait_until(first, lambda: quote.datetime[:10] != days[0])
        days.append(quote.datetime[:10])
        third, unmocked = quote_of()
        days.append(unmocked.datetime[:10])
        # With no live engine open, any time may be mocked again.
        for api in (first, second, third):
            api.close()
        days.append(quote_of(_mock_date_time=MOCK_NANO)[1].datetime[:10])
        print(json.dumps([days, refusals]), flush=True)
    """)
    days, refusals = days
    week_later = (date.fromisoformat(MOCK_DAY) + timedelta(days=7)).isoformat()
    assert days == [MOCK_DAY, week_later, week_later, MOCK_DAY]
    month_before = (date.fromisoformat(MOCK_DAY) - timedelta(days=30)).isoformat()
    assert len(refusals) == 2
    for refusal in refusals:
        assert re.fullmatch(f"模拟时钟 {month_before} [0-9:]{{8}} 早于已打开的实盘引擎的行情时间 {MOCK_DAY} [0-9:]{{8}} "
                            r"\(UTC\+8\): 其行情无法回退, 请先关闭实盘引擎, 或使用不早于它的 _mock_date_time\.", refusal)


def test_a_finer_series_shows_the_coarser_bar_while_it_forms():
    api = ZvApi(ZvSim(), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), auth=AUTH, disable_print=True)
    rows = api.get_kline_serial(COPPER, 900, 3)["datetime"].to_numpy()
    api.get_kline_serial(COPPER, 60, 3)
    quote = api.get_quote(COPPER)
    quarter = int(datetime(2021, 1, 1, 21, 15, tzinfo=UTC8).timestamp()) * 10**9
    while rows[-1] != quarter:
        api.wait_update()
    assert quote.datetime == "2021-01-01 21:15:59.500000"
    api.close()


FUNDS_LINE = re.compile(r" INFO - 日期: \S+, 账户权益: ([-\d.]+),")
INIT_BALANCE = 1_000_000


def flipping_report(end):
    """A backtest from 4 January 2021 to `end` that buys a lot of copper on
    one minute bar and sells it on the next, its report captured as the
    README says. Returns the report's lines, the trades, the account and its
    (commission, close_profit) read at the last step."""
    api = ZvApi(ZvSim(init_balance=INIT_BALANCE), backtest=ZvBacktest(date(2021, 1, 4), end), auth=AUTH)
    bar = api.get_kline_serial(COPPER, 60, 2)["datetime"].to_numpy()
    position, quote = api.get_position(COPPER), api.get_quote(COPPER)
    trades, account = api.get_trade(), api.get_account()
    buffer, seen, order, last_step = io.StringIO(), 0, None, None
    with contextlib.redirect_stdout(buffer):
        try:
            while True:
                api.wait_update()
                last_step = (account.commission, account.close_profit)
                if bar[-1] == seen or (order is not None and order.status == "ALIVE"):
                    continue
                seen = bar[-1]
                if position.pos_long == 0:
                    order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.upper_limit)
                else:
                    offset = "CLOSETODAY" if position.pos_long_today else "CLOSE"
                    order = api.insert_order(COPPER, "SELL", offset, 1, quote.lower_limit)
        except BacktestFinished:
            pass
    return buffer.getvalue().splitlines(), trades, account, last_step


@pytest.mark.parametrize("end", [date(2021, 1, 15), date(2021, 1, 4)])
def test_the_reports_figures_follow_the_readme(end):
    lines, trades, account, (commission, close_profit) = flipping_report(end)
    assert lines[-1] == next(line for line in lines if line.startswith("胜率:"))
    printed = [float(figure) for figure in SUMMARY.fullmatch(lines[-1]).groups()]
    balances = [float(m.group(1)) for m in map(FUNDS_LINE.match, lines) if m]
    assert len(trades) == sum(1 for line in lines if TRADE_LINE.match(line))
    assert account.balance == pytest.approx(balances[-1], abs=1e-6)
    # After the end the account is the settled one; the last day's figures are the last funds line's.
    assert (account.commission, account.close_profit, account.pre_balance) == (0, 0, account.balance)
    last_day = [line for line in lines if FUNDS_LINE.match(line)][-1]
    assert commission > 0 and close_profit != 0
    assert f"手续费:{commission:.6f}," in last_day and f"平仓盈亏:{close_profit:.6f}," in last_day

    results = lot_results(lines)
    assert 0 in results  # a lot closed at its opening price counts as a win
    assert [r for r in results if r < 0]
    days = len(balances)
    expected = report_figures(balances, results, INIT_BALANCE)
    assert printed == pytest.approx(expected, rel=1e-5, abs=1e-9)
    if days == 1:  # a losing day, and no drawdown
        assert printed[2] < 0 and printed[4] == 0


def test_a_lot_held_into_its_expiry_closes_after_the_last_step_as_the_readme_says():
    text = " ".join(README.read_text(encoding="utf-8").split())
    assert "fills at 64,670 and is held through the day: it reads `close_profit` 0 at the last step and " \
        "平仓盈亏 −150 in the last funds line, (64,640 − 64,670) × 5" in text
    api = ZvApi(backtest=ZvBacktest(date(2021, 3, 15), date(2021, 3, 15)), auth=AUTH)
    quote, account, trades = api.get_quote(COPPER), api.get_account(), api.get_trade()
    buffer, order = io.StringIO(), None
    with contextlib.redirect_stdout(buffer):
        try:
            while True:
                api.wait_update()
                if order is None:
                    order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1)
                last_step = (account.close_profit, [trade.price for trade in trades.values()], quote.last_price)
        except BacktestFinished:
            pass
    assert last_step == (0, [64670], 64640)
    last_day = [line for line in buffer.getvalue().splitlines() if FUNDS_LINE.match(line)][-1]
    assert "平仓盈亏:-150.000000," in last_day


def test_copper_options_list_strikes_1000_apart_and_two_adjusted():
    api = ZvApi(auth=AUTH, disable_print=True, _mock_date_time=FIXED_NANO)
    months = {}
    for symbol in api.query_options(expired=True) + api.query_options(expired=False):
        months.setdefault(api.get_quote(symbol).underlying_symbol, set()).add(symbol)
    # The clock's month (December 2021), whose options have expired, and the three after it.
    assert sorted(months) == ["SHFE.cu2112", "SHFE.cu2201", "SHFE.cu2202", "SHFE.cu2203"]
    assert api.query_options("SHFE.cu2112", expired=False) == []
    for underlying, symbols in months.items():
        adjusted = set(api.query_options(underlying, has_A=True, expired=underlying == "SHFE.cu2112"))
        strikes = {s: api.get_quote(s).strike_price for s in symbols}
        whole = sorted({k for s, k in strikes.items() if s not in adjusted})
        centre = whole[8]
        assert whole == [centre + 1000 * k for k in range(-8, 9)] and centre % 1000 == 0
        assert sorted({strikes[s] for s in adjusted}) == [centre - 500, centre + 500]
        assert len(symbols) == 2 * 19
        if underlying != "SHFE.cu2112":
            assert (whole[0], whole[-1], centre) == (55000, 71000, 63000)
    api.close()


def test_the_securities_example_runs_as_the_readme_shows():
    text = README.read_text(encoding="utf-8")
    marker = "<!-- run as a test by tests/python/test_readme.py -->\n```python\n"
    example = text[text.index(marker) + len(marker):]
    example = example[:example.index("```")]
    # The example mocks its clock four seconds before 18:00 at UTC+8 itself;
    # it runs quiet but for its own prints, in a child: a wait that never ends
    # fails the test by its timeout.
    assert "_mock_date_time=int(evening.timestamp()) * 10**9" in example
    prelude = ("import darar2\nmade = darar2.ZvApi\n"
               "darar2.ZvApi = lambda *args, **kwargs: made(*args, disable_print=True, **kwargs)\n")
    done = subprocess.run([sys.executable, "-c", prelude + example], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    # Each print shows what its comment in the README says (the start-up's
    # disclaimer comes first).
    comments = [line.split("# ", 1)[1] for line in example.splitlines() if line.startswith("print(")]
    printed = done.stdout.splitlines()[-len(comments):]
    assert printed[0] == "None" and comments[0].startswith("None")
    assert printed[1:] == comments[1:]


def test_the_backtest_block_is_the_example_and_runs_to_its_report():
    text = README.read_text(encoding="utf-8")
    marker = "<!-- run as a test by tests/python/test_readme.py: the backtest example -->\n```python\n"
    block = text[text.index(marker) + len(marker):]
    block = block[:block.index("```")]
    example = (README.parent / "examples" / "backtest.py").read_text(encoding="utf-8")
    assert example.endswith('"""\n' + block)
    done = subprocess.run([sys.executable, "-c", block], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "Backtest finished: the report is above."
    assert SUMMARY.fullmatch(lines[-2]) and len([line for line in lines if FUNDS_LINE.match(line)]) == 15


def test_the_futures_order_form_is_refused_with_the_securities_signature(make_stock_api):  # noqa: F811
    api = make_stock_api()
    with pytest.raises(TypeError, match=r"incompatible function arguments\. The following argument types are "
                                        r"supported:\n    1\. \(self: darar2\.ZvApi, symbol: str = '', direction: str"
                                        r" = '', volume: int = 0, limit_price: object = None\)"):
        api.insert_order("SSE.600000", "BUY", "OPEN", 100, 8.5)
    assert len(api.get_order()) == 0


def readme_code_after(words):
    """The first Python block of the README after `words`."""
    text = README.read_text(encoding="utf-8")
    start = text.index("```python\n", text.index(words)) + len("```python\n")
    return text[start:text.index("```", start)]


def test_a_market_maker_quotes_once_given_a_time_range(make_api):  # noqa: F811
    api = make_api()
    symbol = live("SHFE.au2206")
    namespace = {"ZvMarketMaker": ZvMarketMaker, "api": api, "symbol": symbol}
    made, given = readme_code_after("A market maker\nquotes nothing until").split("maker.set_market_maker(", 1)
    exec(made, namespace)
    for _ in range(6):
        api.wait_update()
    assert len(api.get_order()) == 0
    with contextlib.redirect_stdout(io.StringIO()):
        exec("maker.set_market_maker(" + given, namespace)
    assert wait_until(api, lambda: sum(o.status == "ALIVE" for o in api.get_order().values()) == 2, 60)


def test_the_engine_is_closed_after_the_backtest_but_what_was_taken_stays():
    api = ZvApi(ZvSim(), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), auth=AUTH, disable_print=True)
    trades, account = api.get_trade(), api.get_account()
    quote, order = api.get_quote(COPPER), None
    # The quote first shows the day before the replay's, whose limit price its first day may refuse.
    shown = quote.datetime
    with pytest.raises(BacktestFinished):
        while True:
            api.wait_update()
            if order is None and quote.datetime != shown:
                order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.upper_limit)
    assert len(trades) == 1 and account.balance > 0
    for call in (api.get_trade, api.get_account):
        with pytest.raises(RuntimeError):
            call()


def test_an_order_takes_the_best_levels_volume_at_each_quote():
    api = ZvApi(ZvSim(), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), auth=AUTH, disable_print=True)
    api.get_kline_serial(COPPER, 60, 2)
    quote = api.get_quote(COPPER)
    shown = quote.datetime  # the day before the replay's, as above
    while quote.datetime == shown:
        api.wait_update()
    order = api.insert_order(COPPER, "BUY", "OPEN", 100, quote.upper_limit)
    fills = []
    while order.status == "ALIVE":
        filled = order.volume_orign - order.volume_left
        api.wait_update()
        if order.volume_orign - order.volume_left > filled:
            fills.append((order.volume_orign - order.volume_left - filled, quote.ask_volume1))
    api.close()
    assert len(fills) > 1  # part-filled over several quotes
    assert all(0 < lots <= shown for lots, shown in fills), fills


def test_a_mocked_clock_is_integer_nanoseconds():
    with pytest.raises(TypeError):
        ZvApi(auth=AUTH, disable_print=True, _mock_date_time=datetime(2021, 12, 15, 10, tzinfo=UTC8))


def test_wait_update_takes_a_deadline_in_seconds_since_the_epoch(make_api):
    assert "`api.wait_update(time.time() + 5)`" in README.read_text(encoding="utf-8")
    assert "time.time() + 5" in darar2.ZvApi.wait_update.__doc__
    api = make_api(_mock_date_time=0)  # the real clock, the one time.time() reads
    # Nothing subscribed: the steps bring nothing. A time long past never waits;
    # a deadline ahead waits for the market's next events, twice a second.
    _, past = timed(lambda: [api.wait_update(5) for _ in range(20)])
    ahead, took = timed(lambda: [api.wait_update(time.time() + 5) for _ in range(3)])
    assert past < 0.2 < took and not any(ahead)
    nothing, took = timed(lambda: api.wait_update(time.time() + 0.2))
    assert not nothing and took < 1.0
    api.get_quote(api.query_cont_quotes(product_id="cu")[0])
    assert any(api.wait_update(time.time() + 5) for _ in range(3))


def test_own_scripts_run_with_the_two_folders_the_readme_names(tmp_path):
    command = re.search(r"`PYTHONPATH=(\S+) \.venv/bin/python my_strategy\.py`", README.read_text(encoding="utf-8"))
    folders = command.group(1).split(":")
    assert folders == ["build/python", "python"]
    script = tmp_path / "my_strategy.py"
    script.write_text("import darar2\ndarar2.ind()\nprint('ran')\n")
    # The build folder of the module under test (build/python, or the sanitizer build's).
    built = pathlib.Path(darar2.__file__).parent

    def run(*paths):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(map(str, paths)))
        return subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env,
                              cwd=README.parent, timeout=60)

    assert run(built, folders[1]).stdout == "ran\n"
    assert "No module named 'ind'" in run(built).stderr


def test_the_datetime_columns_are_utc_nanoseconds_pandas_shows_at_utc8():
    api = ZvApi(ZvSim(), backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), auth=AUTH, disable_print=True)
    klines, ticks = api.get_kline_serial(COPPER, 60, 3), api.get_tick_serial(COPPER, 3)
    quote = api.get_quote(COPPER)
    for _ in range(5):
        api.wait_update()
    for frame, shown in ((klines, quote.datetime[:16] + ":00"), (ticks, quote.datetime[:19])):
        namespace = {"klines": frame}
        exec(readme_code_after("<!-- run as a test by tests/python/test_readme.py: the datetime columns -->"),
             namespace)
        assert namespace["times"].iloc[-1].isoformat(sep=" ", timespec="seconds") == shown + "+08:00"
    api.close()


def test_a_window_is_one_per_symbol_and_length(make_api):
    api, copper = make_api(), live("SHFE.cu2201")
    first, again = api.get_kline_serial(copper, 60, 10), api.get_kline_serial(copper, 60, 30)
    assert len(again) == 10 and np.shares_memory(first["close"].to_numpy(), again["close"].to_numpy())
    assert len(api.get_kline_serial(copper, 300, 30)) == 30
    assert len(api.get_tick_serial(copper, 5)) == len(api.get_tick_serial(copper, 20)) == 5


def test_a_backtest_reads_an_aware_datetime_in_its_zone_and_a_naive_one_as_local_time():
    # Run at UTC, in a child: the README's aware start opens the night session,
    # a naive 01:00 is 01:00 UTC, the day session's open at UTC+8.
    aware = "datetime(2021, 1, 4, 21, 0, tzinfo=timezone(timedelta(hours=8)))"
    assert f"`{aware}` starts\n  the replay in the night session at 21:00" in README.read_text(encoding="utf-8")
    first_quotes = run_child("""
        import json, os, time
        from datetime import datetime, timedelta, timezone
        import darar2
        from api_support import AUTH
        os.environ["TZ"] = "UTC"
        time.tzset()
        shown = []
        for start in (%s, datetime(2021, 1, 5, 1, 0)):
            api = darar2.ZvApi(darar2.ZvSim(), backtest=darar2.ZvBacktest(start, datetime(2021, 1, 5, 4, 0)),
                               auth=AUTH, disable_print=True)
            quote = api.get_quote("SHFE.cu2103")
            api.wait_update()
            shown.append(quote.datetime)
            api.close()
        print(json.dumps(shown))
    """ % aware)
    assert first_quotes == ["2021-01-04 21:00:00.000000", "2021-01-05 09:00:00.000000"]


def test_a_fills_commission_is_in_the_trades_json_and_the_accounts_commission(make_api):
    text = README.read_text(encoding="utf-8")
    records = re.search(r"The records are (.+?): `help", text, re.S).group(1)
    assert all(isinstance(getattr(darar2, name), type) for name in re.findall(r"`(\w+)`", records))
    assert not hasattr(darar2.Trade, "commission") and hasattr(darar2.SecuritiesTrade, "fee")
    api = make_api()
    quote = api.get_quote(live("SHFE.cu2201"))
    order = api.insert_order(quote.symbol, "BUY", "OPEN", 1, quote.upper_limit)
    assert wait_until(api, lambda: order.status == "FINISHED")
    (trade,) = api.get_trade().values()
    assert json.loads(repr(trade))["commission"] == api.get_account().commission > 0
