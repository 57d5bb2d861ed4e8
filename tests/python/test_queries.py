"""Instrument and option queries against the local market's catalogue, on the
mocked trading day of 2021-12-15, whatever year the live tests mock (copper's
main contract is SHFE.cu2201)."""
import json
import math

import pytest

import darar2
import _kplib_script as script
from api_support import AUTH, FIXED_NANO, make_api  # noqa: F401

# The copper options of January and February 2022 list strikes 55000 to 71000
# in steps of 1000, and two adjusted ones ("A" in the trading code) between.
STRIKES = sorted(list(range(55000, 71001, 1000)) + [62500, 63500])
ADJUSTED = [62500, 63500]


def options(underlying, option_class, strikes):
    return [f"{underlying}{option_class}{strike}" for strike in strikes]


def contracts(exchange, product, first, last):
    """The monthly contracts from `first` to `last` (both "YYMM"), in order."""
    months = range(int(first[:2]) * 12 + int(first[2:]) - 1, int(last[:2]) * 12 + int(last[2:]))
    return [f"{exchange}.{product}{month // 12:02d}{month % 12 + 1:02d}" for month in months]


@pytest.fixture(scope="module")
def api():
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=FIXED_NANO)
    yield api
    api.close()


@pytest.fixture
def recorded():
    script.clear_commands()
    script.record_commands(True)
    yield lambda: [json.loads(c["json"]) for c in script.commands()]
    script.record_commands(False)
    script.clear_commands()


@pytest.mark.parametrize("method, kwargs, expected", [
    # Continuous and index instruments compare the product after the first ".".
    ("query_quotes", dict(ins_class="INDEX", product_id="cu"), ["KQ.i@SHFE.cu"]),
    ("query_quotes", dict(ins_class="CONT", product_id="cu"), ["KQ.m@SHFE.cu"]),
    ("query_quotes", dict(exchange_id="KQ", product_id="cu"), ["KQ.i@SHFE.cu", "KQ.m@SHFE.cu"]),
    # Contract months span two years either side of the clock; those before
    # December 2021 have expired, December's expire at 15:00.
    ("query_quotes", dict(ins_class="FUTURE", exchange_id="CFFEX", product_id="IF", expired=False),
     contracts("CFFEX", "IF", "2112", "2312")),
    ("query_quotes", dict(ins_class="FUTURE", exchange_id="SHFE", product_id="cu", expired=True),
     contracts("SHFE", "cu", "1912", "2111")),
    ("query_quotes", dict(ins_class="FUTURE", exchange_id="DCE", product_id="m", expired=True),
     contracts("DCE", "m", "1912", "2111")),
    ("query_quotes", dict(ins_class="FUTURE", exchange_id="CFFEX", has_night=True), []),
    ("query_quotes", dict(ins_class="CONT", has_night=False), ["KQ.m@CFFEX.IF", "KQ.m@CFFEX.T"]),
    ("query_quotes", dict(ins_class="INDEX", exchange_id="KQ", has_night=False), ["KQ.i@CFFEX.IF", "KQ.i@CFFEX.T"]),
    # Without a class there is no class test: the start-up put the stocks in the store.
    ("query_quotes", dict(exchange_id="SSE"), ["SSE.600000", "SSE.600519", "SSE.601318"]),
    ("query_quotes", dict(exchange_id="NOPE"), []),
    ("query_quotes", dict(ins_class="FUTURE", product_id="zz"), []),
    # The exchange of a continuous instrument is that of the contract it follows.
    ("query_cont_quotes", dict(exchange_id="SHFE"),
     ["SHFE.ag2202", "SHFE.al2201", "SHFE.au2202", "SHFE.cu2201", "SHFE.rb2202", "SHFE.zn2201"]),
    ("query_cont_quotes", dict(exchange_id="DCE"), ["DCE.c2203", "DCE.i2203", "DCE.m2203"]),
    ("query_cont_quotes", dict(product_id="cu"), ["SHFE.cu2201"]),
    # The index future's December contract expires today: its main is January's all day.
    ("query_cont_quotes", dict(has_night=False), ["CFFEX.IF2201", "CFFEX.T2202"]),
    ("query_cont_quotes", dict(exchange_id="KQ"), []),
    ("query_options", dict(underlying_symbol="SHFE.cu2201"),
     sorted(options("SHFE.cu2201", "C", STRIKES) + options("SHFE.cu2201", "P", STRIKES))),
    ("query_options", dict(underlying_symbol="SHFE.cu2202", option_class="CALL"), options("SHFE.cu2202", "C", STRIKES)),
    ("query_options", dict(underlying_symbol="SHFE.cu2201", option_class="PUT", has_A=True),
     options("SHFE.cu2201", "P", ADJUSTED)),
    ("query_options", dict(underlying_symbol="SHFE.cu2201", option_class="CALL", has_A=False),
     options("SHFE.cu2201", "C", [s for s in STRIKES if s not in ADJUSTED])),
    ("query_options", dict(underlying_symbol="SHFE.cu2201", strike_price=63000.0),
     ["SHFE.cu2201C63000", "SHFE.cu2201P63000"]),
    ("query_options", dict(underlying_symbol="SHFE.cu2201", strike_price=63000.0000001),
     ["SHFE.cu2201C63000", "SHFE.cu2201P63000"]),
    ("query_options", dict(strike_price=63000, option_class="CALL"),
     ["SHFE.cu2201C63000", "SHFE.cu2202C63000", "SHFE.cu2203C63000"]),
    # The year and month are those of the exercise date: February's options
    # are exercised in January.
    ("query_options", dict(exercise_year=2022, exercise_month=1, has_A=True),
     sorted(options("SHFE.cu2202", "C", ADJUSTED) + options("SHFE.cu2202", "P", ADJUSTED))),
    ("query_options", dict(exercise_year=2021, option_class="PUT", strike_price=75000), ["SHFE.cu2112P75000"]),
    ("query_options", dict(expired=True, strike_price=75000), ["SHFE.cu2112C75000", "SHFE.cu2112P75000"]),
    ("query_options", dict(expired=False, strike_price=75000), []),
    ("query_options", dict(exercise_month=13), []),
    ("query_options", dict(underlying_symbol="DCE.m2205"), []),
])
def test_queries_select_by_every_filter(api, method, kwargs, expected):
    assert getattr(api, method)(**kwargs) == expected


def test_query_quotes_without_arguments_returns_every_stored_instrument_in_order(api):
    api.query_options("SHFE.cu2201")
    every = api.query_quotes()
    assert every == sorted(every)
    assert {"SHFE.cu2201", "KQ.m@SHFE.cu", "KQ.i@SHFE.cu", "SSE.600519", "SHFE.cu2201C63000"} <= set(every)
    assert api.query_options("SHFE.cu2201", strike_price=0.0000001) == api.query_options("SHFE.cu2201")


@pytest.mark.parametrize("price, option_class, in_the_money, at_the_money, out_of_the_money", [
    # On a strike: that strike; calls below it are in the money.
    (63000, "CALL", [s for s in STRIKES if s < 63000], 63000, [s for s in STRIKES if s > 63000]),
    # Half-way between 62500 and 63000: the lower strike wins.
    (62750, "CALL", [s for s in STRIKES if s < 62500], 62500, [s for s in STRIKES if s > 62500]),
    # Puts the other way round.
    (63000, "PUT", [s for s in STRIKES if s > 63000], 63000, [s for s in STRIKES if s < 63000]),
    (62750, "PUT", [s for s in STRIKES if s > 62500], 62500, [s for s in STRIKES if s < 62500]),
    # Far below every strike: the lowest one.
    (1.0, "CALL", [], 55000, STRIKES[1:]),
])
def test_all_level_options_split_around_the_nearest_strike(api, price, option_class, in_the_money, at_the_money,
                                                           out_of_the_money):
    letter = option_class[0]
    assert api.query_all_level_options("SHFE.cu2201", price, option_class) == [
        options("SHFE.cu2201", letter, in_the_money),
        [f"SHFE.cu2201{letter}{at_the_money}"],
        options("SHFE.cu2201", letter, out_of_the_money)]


def test_all_level_options_keep_symbol_order_within_a_strike_and_split_by_call_only(api):
    itm, atm, otm = api.query_all_level_options("SHFE.cu2201", 63000, "")
    # Both classes: the call comes first at 63000 and takes the money; the
    # put of the same strike follows it, on the side that is not "CALL"'s.
    assert atm == ["SHFE.cu2201C63000"]
    assert itm[:3] == ["SHFE.cu2201P63000", "SHFE.cu2201C63500", "SHFE.cu2201P63500"]
    assert otm[-2:] == ["SHFE.cu2201C62500", "SHFE.cu2201P62500"]
    assert len(itm) + len(atm) + len(otm) == 2 * len(STRIKES)
    # 62500 and 63500 lie 500 from 63000 alike: the first one is at the money.
    assert api.query_all_level_options("SHFE.cu2201", 63000, "CALL", has_A=True) == [
        [], ["SHFE.cu2201C62500"], ["SHFE.cu2201C63500"]]
    assert api.query_all_level_options("SHFE.cu2201", 63000, "CALL", 2022, 2) == [[], [], []]


@pytest.mark.parametrize("underlying", ["SHFE.cu2112", "DCE.m2205", "SHFE.zz9999"])
def test_all_level_options_without_options_still_trading_give_three_empty_lists(api, underlying):
    # SHFE.cu2112's options are delisted.
    assert api.query_all_level_options(underlying, 63000, "CALL") == [[], [], []]


@pytest.mark.parametrize("call, requests", [
    (lambda api: api.query_quotes(),
     [dict(type=20001, ins_classes=[2, 1, 16], symbols=[], exchange_ids=[], product_ids=[], expired=2, has_night=2,
           timestamp=-1)]),
    (lambda api: api.query_quotes("FUTURE", "SHFE", "cu", expired=False, has_night=True),
     [dict(type=20001, ins_classes=[2], exchange_ids=["SHFE"], product_ids=["cu"], expired=1, has_night=0)]),
    (lambda api: api.query_quotes(expired=True, has_night=False), [dict(type=20001, expired=2, has_night=1)]),
    # The exchange is not part of the request.
    (lambda api: api.query_cont_quotes("SHFE", "cu", has_night=False),
     [dict(type=20001, ins_classes=[1, 2], exchange_ids=[], product_ids=["cu"], expired=2, has_night=1)]),
    (lambda api: api.query_options("SHFE.cu2201", "CALL", expired=False),
     [dict(type=20002, underlying_symbols=["SHFE.cu2201"], timestamp=-1)]),
    (lambda api: api.query_all_level_options("", 1.0, "PUT"), [dict(type=20002, underlying_symbols=[""])]),
    (lambda api: api.query_symbol_info("SHFE.cu2201"), []),
])
def test_queries_send_their_instrument_requests(api, recorded, call, requests):
    call(api)
    sent = recorded()
    assert len(sent) == len(requests)
    for command, expected in zip(sent, requests):
        assert {key: command[key] for key in expected} == expected


CLASS_ERROR = '{} {} "{}" 错误, 请检查 {} 是否填写正确.'


@pytest.mark.parametrize("call, error, message", [
    (lambda api: api.query_quotes(ins_class="future"), ValueError,
     CLASS_ERROR.format("合约类型", "ins_class", "future", "ins_class")),
    (lambda api: api.query_options(option_class="call"), ValueError,
     CLASS_ERROR.format("期权类型", "option_class", "call", "option_class")),
    (lambda api: api.query_all_level_options("SHFE.cu2201", 63000, "Put"), ValueError,
     CLASS_ERROR.format("期权类型", "option_class", "Put", "option_class")),
    (lambda api: api.query_quotes(has_night="yes"), TypeError,
     "参数错误, has_night 仅支持 None 和 bool 类型, 收到 'yes'"),
    (lambda api: api.query_cont_quotes(has_night=0), TypeError,
     "参数错误, has_night 仅支持 None 和 bool 类型, 收到 0"),
    (lambda api: api.query_options(expired=1), TypeError, "参数错误, expired 仅支持 None 和 bool 类型, 收到 1"),
    (lambda api: api.query_all_level_options("SHFE.cu2201", 63000, "CALL", has_A="A"), TypeError,
     "参数错误, has_A 仅支持 None 和 bool 类型, 收到 'A'"),
    (lambda api: api.query_options(strike_price="63000"), TypeError, None),
    (lambda api: api.query_options(exercise_month=1.5), TypeError, None),
    (lambda api: api.query_all_level_options("SHFE.cu2201"), TypeError, None),
    (lambda api: api.query_symbol_info(123), RuntimeError, "参数错误, symbol 仅支持 str 和 list 类型"),
    (lambda api: api.query_symbol_info(("SHFE.cu2201",)), RuntimeError, "参数错误, symbol 仅支持 str 和 list 类型"),
    (lambda api: api.query_symbol_info(["SHFE.cu2201", "SHFE.zz9999"]), ValueError,
     "合约代码 SHFE.zz9999 不存在, 请检查合约代码是否填写正确."),
])
def test_bad_arguments_are_refused_before_any_selection(api, recorded, call, error, message):
    with pytest.raises(error) as raised:
        call(api)
    if message is not None:
        assert str(raised.value) == message
    if error is TypeError or "ins_class" in (message or ""):
        assert recorded() == []  # refused before a request was sent


def test_queries_after_close_raise(api, make_api):
    # The module's engine holds the clock: this one runs on it, as it may not go back.
    api = make_api(_mock_date_time=0)
    api.close()
    for call in (api.query_quotes, api.query_cont_quotes, api.query_options,
                 lambda: api.query_all_level_options("SHFE.cu2201", 1.0, "CALL"),
                 lambda: api.query_symbol_info("SHFE.cu2201")):
        with pytest.raises(RuntimeError, match="已关闭"):
            call()


INSTRUMENT_COLUMNS = {
    "instrument_id", "instrument_name", "exchange_id", "product_id", "price_tick", "volume_multiple",
    "max_limit_order_volume", "max_market_order_volume", "underlying_symbol", "strike_price", "expired",
    "expire_datetime", "delivery_year", "delivery_month", "last_exercise_datetime", "upper_limit", "lower_limit",
    "pre_settlement", "pre_open_interest", "pre_close"}


# Every pandas the package supports reads the text without a deprecation warning.
@pytest.mark.filterwarnings("error")
def test_symbol_info_is_a_frame_of_the_instruments_facts(api):
    frame = api.query_symbol_info("SHFE.cu2201C63000")
    assert set(frame.columns) == INSTRUMENT_COLUMNS
    assert len(frame) == 1
    row = frame.iloc[0]
    quote = api.get_quote("SHFE.cu2201C63000")
    for field in ("instrument_id", "instrument_name", "exchange_id", "product_id", "underlying_symbol",
                  "price_tick", "volume_multiple", "strike_price", "expired", "delivery_year", "delivery_month",
                  "max_limit_order_volume", "max_market_order_volume"):
        assert row[field] == getattr(quote, field), field
    assert math.isnan(row["upper_limit"])  # a fact of the record, not of the live quote

    two = api.query_symbol_info(["SHFE.cu2201", "KQ.m@SHFE.cu"])
    assert list(two["instrument_id"]) == ["cu2201", "m@SHFE.cu"]
    same = api.query_symbol_info(["SHFE.cu2201", "SHFE.cu2201"])
    assert len(same) == 2 and same.iloc[0].equals(same.iloc[1])
    assert api.query_symbol_info([]).empty


def test_symbol_info_asks_for_an_instrument_the_store_lacks(api, make_api, recorded):
    api = make_api(_mock_date_time=0)  # on the module's engine's clock
    script.clear_commands()  # the start-up's own request
    # Options are not in the store until asked for.
    frame = api.query_symbol_info(["SHFE.cu2203P60000"])
    assert list(frame["strike_price"]) == [60000]
    assert [c["symbols"] for c in recorded() if c["type"] == 20001] == [["SHFE.cu2203P60000"]]
