"""A replay shows, queries and trades a contract only from the month two years
before its own, as a live catalogue at that clock reaches no further, so what
a step shows never depends on where the range ends."""
import datetime

import pytest

from darar2 import TargetPosTask, ZvApi, ZvBacktest, ZvMarketMaker, ZvSim
from api_support import AUTH

LONG = (datetime.date(2016, 1, 4), datetime.date(2026, 6, 30))
SHORT = (datetime.date(2016, 1, 4), datetime.date(2016, 1, 8))
AHEAD = "SHFE.cu2105"  # listed from the trading day of 2019-05-01
LISTED_FROM = "合约代码 SHFE.cu2105 自交易日 2019-05-01 起上市, 当前交易日 {} 尚未上市."


def replay(start, end):
    return ZvApi(ZvSim(account_id="listing"), backtest=ZvBacktest(start, end), auth=AUTH, disable_print=True)


def shown_contracts(api):
    """{symbol: expiry} of every contract, continuous and index instrument not expired."""
    return {symbol: api.get_quote(symbol).expire_datetime for symbol in api.query_quotes(expired=False)}


def test_the_first_step_of_a_long_range_shows_what_a_short_one_shows():
    long, short = replay(*LONG), replay(*SHORT)
    try:
        seen_long, seen_short = shown_contracts(long), shown_contracts(short)
    finally:
        long.close()
        short.close()
    czce = {symbol for symbol in seen_short if symbol.startswith("CZCE.")}
    assert "SHFE.cu1801" in seen_short and "CZCE.SR801" in seen_short
    assert {s: e for s, e in seen_long.items() if s not in czce} == \
        {s: e for s, e in seen_short.items() if s not in czce}
    # Three-digit CZCE codes name the range's last 120 months, none listed yet:
    # the long range shows no CZCE contract, rather than one of a later decade.
    assert not czce & seen_long.keys()
    assert all(not s.startswith("CZCE.") for s in seen_long)


def test_a_contract_not_listed_yet_is_refused_by_every_call_with_its_listing_day():
    api = replay(*LONG)
    refusal = LISTED_FROM.format("2016-01-04")
    calls = {
        "quote": lambda: api.get_quote(AHEAD),
        "quotes": lambda: api.get_quote_list(["SHFE.cu1603", AHEAD]),
        "K-lines": lambda: api.get_kline_serial(AHEAD, 60, 10),
        "ticks": lambda: api.get_tick_serial(AHEAD, 10),
        "order": lambda: api.insert_order(AHEAD, "BUY", "OPEN", 1, 59_000.0),
        "target task": lambda: TargetPosTask(api, AHEAD),
        "maker": lambda: ZvMarketMaker(api, AHEAD),
        "symbol info": lambda: api.query_symbol_info(AHEAD),
        "trading status": lambda: api.get_trading_status(AHEAD),
        "CZCE": lambda: api.get_quote("CZCE.SR605"),
    }
    try:
        for name, call in calls.items():
            with pytest.raises(Exception) as raised:
                call()
            expected = refusal if name != "CZCE" else \
                "合约代码 CZCE.SR605 自交易日 2024-05-01 起上市, 当前交易日 2016-01-04 尚未上市."
            assert expected in str(raised.value), name
        api.wait_update()
        assert AHEAD not in api.query_quotes(product_id="cu")
        assert api.get_position(AHEAD).pos == 0
        assert not api.get_order()
    finally:
        api.close()


def test_a_contract_is_there_from_its_listing_day_on():
    # Tuesday 2019-04-30's trading day is the last before the listing.
    api = replay(datetime.date(2019, 4, 30), datetime.date(2019, 5, 6))
    try:
        with pytest.raises(ValueError, match=LISTED_FROM.format("2019-04-30")):
            api.get_quote(AHEAD)
        assert AHEAD not in api.query_quotes(product_id="cu")
        for _ in range(4):
            api.wait_update()
            if AHEAD in api.query_quotes(product_id="cu", expired=False):
                break
        quote = api.get_quote(AHEAD)
        klines = api.get_kline_serial(AHEAD, 86400, 2)
        # Listed with the trading day of 05-01, whose bar starts at 18:00 the day before.
        opens = datetime.datetime(2019, 4, 30, 18, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
        assert klines["datetime"].iloc[-1] == opens.timestamp() * 1e9
        order = api.insert_order(AHEAD, "BUY", "OPEN", 1, quote.upper_limit)
        while order.status != "FINISHED":
            api.wait_update()
        assert order.volume_left == 0 and api.get_position(AHEAD).pos_long == 1
        assert klines["close"].iloc[-1] > 0
    finally:
        api.close()
    # A range starting at the listing day shows it from its first step, as a
    # short range ending then would.
    later = replay(datetime.date(2019, 5, 6), datetime.date(2019, 5, 10))
    try:
        assert later.get_quote(AHEAD).last_price > 0
        assert AHEAD in later.query_quotes(product_id="cu", expired=False)
    finally:
        later.close()
