"""Bounds that hold for the whole run: windows whose history would reach
before the earliest trading time keep those rows as made, and replays or
mocked clocks the market or the report cannot cover are refused by name.
What used to crash runs in a child interpreter."""
from datetime import date, datetime, timedelta, timezone

import pytest

from darar2 import ZvBacktest
from api_support import run_child

UTC8 = timezone(timedelta(hours=8))
# The first trading day the market reckons with, Monday 1677-11-01, opens
# the Friday evening before.
EARLIEST_NANO = int(datetime(1677, 10, 29, 18, tzinfo=UTC8).timestamp()) * 10**9
FIRST_DAY = date(1677, 11, 1)


def nano(*fields):
    return int(datetime(*fields, tzinfo=UTC8).timestamp()) * 10**9


WINDOWS_BEFORE_THE_EARLIEST = """
import json
import darar2

api = darar2.ZvApi(auth="alice,pw", disable_print=True, _mock_date_time=%d)
windows = {duration: api.get_kline_serial("SHFE.cu8003", duration, length) for duration, length in %r}
for _ in range(3):
    api.wait_update()
print(json.dumps({duration: k.to_numpy().tolist() for duration, k in windows.items()}))
"""


def test_a_window_reaching_before_the_earliest_trading_time_keeps_those_rows_empty():
    # The day bars' history, the weekly bars' 13,018 rows, the 28-day bars'
    # 3,256 and one 3,650-day bar's 200 all reach before 1677-11-01.
    now = nano(1680, 1, 8, 10)
    cases = [(86400, 600), (604800, 13018), (86400 * 28, 3256), (86400 * 3650, 200)]
    windows = run_child(WINDOWS_BEFORE_THE_EARLIEST % (now, cases))
    weekdays = sum(1 for n in range((date(1680, 1, 8) - FIRST_DAY).days + 1)
                   if (FIRST_DAY + timedelta(days=n)).weekday() < 5)
    for duration, length in cases:
        rows = windows[str(duration)]
        assert len(rows) == length
        held = [r for r in rows if r[1] != 0]
        first = rows.index(held[0])
        # Rows older than the first bar are as the window made them: the id,
        # zeros and the duration.
        assert all(r[2:9] == [0.0] * 7 and r[9] == duration for r in rows[:first]), duration
        assert rows[first:] == held, duration
        assert held[0][1] == EARLIEST_NANO, duration
        assert [r[1] for r in held] == sorted({r[1] for r in held}), duration
        assert held[-1][1] <= now
        assert all(r[3] >= r[4] > 0 for r in held), duration
        if duration == 86400:
            assert len(held) == weekdays


@pytest.mark.parametrize("start, end, message", [
    # Times the market cannot compute: the replay clock, its next close, the catalogue's months.
    (datetime(1677, 9, 22), date(2021, 1, 5), r"^回测开始时间 UTC\+8 1677-09-22 .* 超出本地行情可计算的范围 .*请检查 start_dt\.$"),
    (date(1678, 1, 3), date(1678, 1, 5), r"^回测开始时间 1678-01-03 超出本地行情可计算的范围 .*请检查 start_dt\.$"),
    (date(2262, 4, 10), date(2262, 4, 11), r"^回测开始时间 2262-04-10 超出本地行情可计算的范围 .*请检查 start_dt\.$"),
    (date(2021, 1, 4), datetime(2262, 4, 11), r"^回测结束时间 UTC\+8 2262-04-1.* 超出本地行情可计算的范围 .*请检查 end_dt\.$"),
    # Two contracts a century apart would share a code.
    (date(1970, 1, 5), date(2099, 12, 30), r"^回测区间 .* 超过本地行情可覆盖的长度 .*请检查 start_dt 和 end_dt\.$"),
    # The report reads 1970-01-01 to 2099-12-31 00:00 at UTC+8.
    (date(2099, 12, 28), date(2099, 12, 31), r"^end_dt 2099-12-31 超出回测报告可覆盖的范围"),
    (date(2100, 1, 4), date(2100, 1, 6), r"^start_dt 2100-01-04 超出回测报告可覆盖的范围"),
    (date(1970, 1, 1), date(1970, 1, 6), r"^start_dt 1970-01-01 超出回测报告可覆盖的范围"),
    (date(1969, 12, 1), date(1970, 1, 6), r"^start_dt 1969-12-01 超出回测报告可覆盖的范围"),
])
def test_a_range_the_replay_or_its_report_cannot_cover_is_refused_by_name(start, end, message):
    with pytest.raises(ValueError, match=message):
        ZvBacktest(start, end)


REPLAY_TO_THE_REPORT = """
import contextlib
import io
import json
import re
from datetime import date
import darar2

api = darar2.ZvApi(darar2.ZvSim(account_id="BT"), auth="alice,pw",
                   backtest=darar2.ZvBacktest(date%r, date%r))
api.get_kline_serial("KQ.m@SHFE.cu", 86400)
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    try:
        while True:
            api.wait_update()
    except darar2.BacktestFinished:
        pass
print(json.dumps(re.findall(r" INFO - 日期: (\\S+), 账户权益:", printed.getvalue())))
"""


@pytest.mark.parametrize("start, end, days", [
    ((1970, 1, 2), (1970, 1, 6), ["1970-01-02", "1970-01-05", "1970-01-06"]),
    ((2099, 12, 24), (2099, 12, 30), ["2099-12-24", "2099-12-25", "2099-12-28", "2099-12-29", "2099-12-30"]),
])
def test_the_edges_of_the_report_are_replayed_and_reported_day_by_day(start, end, days):
    assert run_child(REPLAY_TO_THE_REPORT % (start, end)) == days


MOCKED_CLOCKS = """
import json
import darar2

out = {}
for mocked in %r:
    try:
        darar2.ZvApi(auth="alice,pw", disable_print=True, _mock_date_time=mocked)
        out[str(mocked)] = "taken"
    except RuntimeError as e:
        out[str(mocked)] = str(e)
# A refused clock leaves the process clock as it was.
api = darar2.ZvApi(auth="alice,pw", disable_print=True)
out["after"] = api.get_quote("KQ.m@SHFE.cu").datetime[:4]
api.close()
for mocked in %r:
    api = darar2.ZvApi(auth="alice,pw", disable_print=True, _mock_date_time=mocked)
    cu = api.query_quotes("FUTURE", "SHFE", "cu")
    quote = api.get_quote(cu[24])
    out[str(mocked)] = [len(cu), cu[0], cu[-1], quote.datetime[:10], quote.last_price > 0]
    api.close()
print(json.dumps(out))
"""


def test_a_mocked_clock_is_refused_where_the_catalogue_cannot_cover_it():
    refused = [-2**63, nano(1679, 6, 1, 10), nano(2261, 1, 3, 10), 2**63 - 1]
    held = {nano(1850, 1, 2, 10): ["SHFE.cu4801", "SHFE.cu5201", "1850-01-02"],
            -2**62: ["SHFE.cu2111", "SHFE.cu2511", "1823-11-12"]}
    out = run_child(MOCKED_CLOCKS % (refused, list(held)))
    for mocked in refused:
        assert out[str(mocked)].startswith("模拟时钟 "), mocked
        assert "超出本地行情可覆盖的范围 (UTC+8 1679-12-29 18:00:00 至 2260-01-31 17:59:59), 请检查 _mock_date_time." \
            in out[str(mocked)]
    assert out["after"] == str(datetime.now(UTC8).year)
    for mocked, (first, last, day) in held.items():
        # Every month of its four years once, quoted on its own day.
        assert out[str(mocked)] == [49, first, last, day, True]


LONG_WINDOWS = """
import json
from datetime import date
import darar2

backtest = darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 5)) if %r else None
api = darar2.ZvApi(auth="alice,pw", disable_print=True, backtest=backtest)
windows = {duration: api.get_kline_serial(%r, duration, length) for duration, length in %r}
api.wait_update()
print(json.dumps({duration: k[["datetime", "high", "low", "close"]].to_numpy().tolist()
                  for duration, k in windows.items()}))
"""


@pytest.mark.parametrize("backtest, symbol, cases", [
    # Live at today's clock: the index follows its product, not a contract
    # (a main continuous contract has none listed that far back).
    (False, "KQ.i@SHFE.cu", [(604800, 13018)]),
    (True, "SHFE.cu2103", [(31536000, 1000)]),
], ids=["live", "backtest"])
def test_windows_back_to_the_earliest_trading_time_price_their_bars_by_the_model(backtest, symbol, cases):
    windows = run_child(LONG_WINDOWS % (backtest, symbol, cases), timeout=300)
    for duration, _ in cases:
        held = [r for r in windows[str(duration)] if r[0] != 0]
        assert held[0][0] < nano(1750, 1, 1), duration
        assert all(high >= low > 0 for _, high, low, _ in held), duration
        # A smooth walk of the log-price: no bar jumps to a price of its own.
        closes = [r[3] for r in held]
        assert all(0.5 < b / a < 2 for a, b in zip(closes, closes[1:])), duration
