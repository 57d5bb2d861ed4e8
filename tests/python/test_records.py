import json
import math

import darar2  # before the fixture, which hands out darar2's classes
import _record_fixture as fixture
import pytest

from record_tables import (EPOCH_TEXT, ORDER, QUOTE, RECORD_CLASSES, SECURITIES_ORDER, SECURITIES_TRADE,
                           SLOTS, TRADE, make_record, same)

PROPS = [(cls, prop) for cls in RECORD_CLASSES for prop in cls.props]
PROP_IDS = [f"{cls.name}.{prop.name}" for cls, prop in PROPS]
PLAIN_READERS = [(cls, prop) for cls, prop in PROPS if prop.reader == "plain"]
PLAIN_READER_IDS = [f"{cls.name}._get_{prop.name}" for cls, prop in PLAIN_READERS]
OWN_READERS = [(cls, name, missing) for cls in RECORD_CLASSES for name, missing in cls.own_readers.items()]


def by_name(cls):
    return getattr(darar2, cls.name)


def three_slot_node(cls):
    """A node whose three slots hold different records, and those records."""
    records = {slot: make_record(cls, i) for i, slot in enumerate(SLOTS)}
    return fixture.node(cls.name, **records), records


def member_names(py_class):
    return [name for name in py_class.__dict__ if name not in ("__init__", "__doc__", "__module__")]


# The class surface.

@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.name)
def test_members_in_registration_order(cls):
    assert member_names(by_name(cls)) == cls.members()


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.name)
def test_property_docstrings(cls):
    py_class = by_name(cls)
    assert {p.name: getattr(py_class, p.name).__doc__ for p in cls.props} == {p.name: p.doc for p in cls.props}


@pytest.mark.parametrize("cls, prop", PLAIN_READERS, ids=PLAIN_READER_IDS)
def test_reader_has_only_its_signature_as_docstring(cls, prop):
    reader = getattr(by_name(cls), "_get_" + prop.name)
    assert reader.__doc__ == f"_get_{prop.name}(self: darar2.{cls.name}, arg0: bool) -> {prop.kind.__name__}\n"


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.name)
def test_no_constructor_no_setter_no_new_attribute(cls):
    py_class = by_name(cls)
    assert py_class.__doc__ is None
    with pytest.raises(TypeError, match=rf"^darar2\.{cls.name}: No constructor defined!$"):
        py_class()
    obj = fixture.node(cls.name, latest=make_record(cls, 0))
    first = cls.props[0].name
    before = getattr(obj, first)
    with pytest.raises(AttributeError):
        setattr(obj, first, before)
    with pytest.raises(AttributeError):
        delattr(obj, first)
    with pytest.raises(AttributeError):
        obj.not_a_member = 1
    assert getattr(obj, first) == before
    assert issubclass(type("Derived", (py_class,), {}), py_class)


# Missing data: no node slot filled, or no node at all (None through the class).

@pytest.mark.parametrize("cls, prop", PROPS, ids=PROP_IDS)
def test_property_missing_value(cls, prop):
    empty = fixture.node(cls.name)
    assert same(getattr(empty, prop.name), prop.missing_value())
    assert same(getattr(by_name(cls), prop.name).fget(None), prop.missing_value())
    # Only the slot it reads matters: the other slots filled leave it missing.
    others = {slot: make_record(cls, 1) for slot in SLOTS if slot != prop.slot}
    assert same(getattr(fixture.node(cls.name, **others), prop.name), prop.missing_value())


@pytest.mark.parametrize("cls, prop", PLAIN_READERS, ids=PLAIN_READER_IDS)
def test_reader_missing_value(cls, prop):
    name = "_get_" + prop.name
    only_latest = fixture.node(cls.name, latest=make_record(cls, 0))
    for flag in (True, False):
        assert same(getattr(only_latest, name)(flag), prop.missing_value())
        assert same(getattr(by_name(cls), name)(None, flag), prop.missing_value())
    only_snapshot = fixture.node(cls.name, snapshot=make_record(cls, 1))
    assert same(getattr(only_snapshot, name)(True), prop.missing_value())


@pytest.mark.parametrize("cls, name, missing", OWN_READERS, ids=[f"{c.name}.{n}" for c, n, _ in OWN_READERS])
def test_own_reader_missing_value(cls, name, missing):
    empty = fixture.node(cls.name)
    for flag in (True, False):
        assert getattr(empty, name)(flag) == missing
        assert getattr(by_name(cls), name)(None, flag) == missing


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.name)
def test_len_and_repr_without_records(cls):
    py_class = by_name(cls)
    empty = fixture.node(cls.name)
    assert repr(empty) == "" and str(empty) == ""
    assert py_class.__repr__(None) == ""
    if cls is not QUOTE:
        assert len(empty) == 1 and bool(empty) is True
        assert py_class.__len__(None) == 1


# Values: the property reads its slot, the reader `snapshot` or `prev_snapshot`.

@pytest.mark.parametrize("cls, prop", PROPS, ids=PROP_IDS)
def test_property_value(cls, prop):
    obj, records = three_slot_node(cls)
    assert same(getattr(obj, prop.name), prop.expected(records[prop.slot]))


@pytest.mark.parametrize("cls, prop", PLAIN_READERS, ids=PLAIN_READER_IDS)
def test_reader_value(cls, prop):
    obj, records = three_slot_node(cls)
    reader = getattr(obj, "_get_" + prop.name)
    assert same(reader(False), prop.expected(records["snapshot"]))
    assert same(reader(True), prop.expected(records["prev_snapshot"]))


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.name)
def test_repr_is_the_json_of_its_slot(cls):
    obj, records = three_slot_node(cls)
    text = repr(obj)
    assert str(obj) == text
    assert "\n" not in text and ": " not in text and ", " not in text
    member = cls.props[0].source
    assert json.loads(text)[member] == records[cls.repr_slot][member]


def test_reader_flag_conversion():
    order = fixture.node("Order", snapshot={"order_id": "S"}, prev_snapshot={"order_id": "P"})
    assert order._get_order_id(1) == "P"
    assert order._get_order_id(0) == "S"
    assert order._get_order_id(None) == "S"
    for bad in [(), ("x",), (True, True)]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            order._get_order_id(*bad)
    with pytest.raises(TypeError):
        order._get_order_id(prev=True)
    with pytest.raises(TypeError):
        darar2.Order._get_order_id(fixture.node("Trade"), True)


def test_text_that_is_not_utf8():
    bad = b"\xff\xfe"
    order = fixture.node("Order", latest={"order_id": bad}, snapshot={"last_msg": bad})
    with pytest.raises(UnicodeDecodeError):
        order.order_id
    with pytest.raises(UnicodeDecodeError):
        repr(order)
    assert order.exchange_id == ""


def test_views_of_one_node_follow_its_updates():
    order = fixture.node("Order", latest={"order_id": "1", "volume_left": 5})
    mapping = darar2.Orders()
    mapping["1"] = order
    same_node = mapping["1"]
    assert same_node is order
    fixture.set_slot(order, "latest", {"order_id": "1", "volume_left": 2})
    assert same_node.volume_left == 2
    fixture.set_slot(order, "latest", None)
    assert same_node.volume_left == 0 and same_node.order_id == ""


# Futures orders.

@pytest.mark.parametrize("user_key, unit, order_id, key", [
    ("A1", 3, "17", "A1|3|17"),
    ("A1", 0, "17", "A1|0|17"),
    ("A1", -1, "17", "A1|-1|17"),
])
def test_order_key(user_key, unit, order_id, key):
    assert fixture.node("Order", latest={"user_key": user_key, "unit_id": unit, "order_id": order_id})._key == key


@pytest.mark.parametrize("status, exchange_order_id, dead, online, error", [
    (0, "X1", False, True, False),
    (0, "", False, False, False),
    (1, "", True, False, True),
    (1, "X1", True, False, False),
    (2, "X1", False, False, False),
    (2, "", False, False, False),
])
def test_order_status_flags(status, exchange_order_id, dead, online, error):
    order = fixture.node("Order", latest={"status": status, "exchange_order_id": exchange_order_id})
    assert (order.is_dead, order.is_online, order.is_error) == (dead, online, error)


@pytest.mark.parametrize("member, bad_code, good_code, text", [
    ("direction", 3, 2, "INVALID"),
    ("direction", -1, 0, "BUY"),
    ("offset", 7, 3, "CLOSEYESTERDAY"),
    ("price_type", 5, 4, "INVALID"),
    ("volume_condition", 4, 3, "INVALID"),
    ("time_condition", 0, 7, "INVALID"),
    ("status", 2, 1, "FINISHED"),
])
def test_order_code_without_text_fails_and_changes_no_table(member, bad_code, good_code, text):
    bad = fixture.node("Order", latest={member: bad_code}, snapshot={member: bad_code})
    for _ in range(2):
        with pytest.raises(RuntimeError, match=rf"{member}: .*\b{abs(bad_code)}$"):
            getattr(bad, member)
    assert getattr(fixture.node("Order", latest={member: good_code}), member) == text
    # The serializer writes "" for the code; the table got no entry from the failed reads.
    assert json.loads(repr(bad))[member] == ""


def test_order_status_reader():
    # False follows latest; True follows prev_snapshot, else latest.
    order = fixture.node("Order", latest={"status": 1}, snapshot={"status": 0}, prev_snapshot={"status": 0})
    assert (order._get_status(False), order._get_status(True)) == ("FINISHED", "ALIVE")
    new = fixture.node("Order", latest={"status": 1})
    assert (new._get_status(False), new._get_status(True)) == ("FINISHED", "FINISHED")
    odd = fixture.node("Order", latest={"status": 2}, prev_snapshot={"status": 7})
    assert (odd._get_status(False), odd._get_status(True)) == ("Unknown ORDER_STATUS_TYPE",) * 2
    assert odd.is_dead is False
    with pytest.raises(RuntimeError):
        odd.status


def test_order_id_docstring_size():
    doc = darar2.Order.order_id.__doc__
    assert (len(doc), len(doc.encode()), doc.count("\n")) == (499, 767, 11)


def test_order_repr_exact_json():
    order = fixture.node("Order", snapshot={
        "order_id": "17", "exchange_order_id": "X1", "exchange_id": "SHFE", "instrument_id": "cu2201",
        "direction": 0, "offset": 2, "volume_orign": 3, "volume_left": 1, "limit_price": math.nan, "price_type": 0,
        "volume_condition": 0, "time_condition": 3, "insert_date_time": 1_640_000_000_000_000_001, "last_msg": "全部成交",
        "status": 1, "user_id": "U", "unit_id": -1, "user_key": "A1", "investor_id": "I"})
    assert repr(order) == (
        '{"order_id":"17","exchange_order_id":"X1","exchange_id":"SHFE","instrument_id":"cu2201","direction":"BUY",'
        '"offset":"CLOSETODAY","volume_orign":3,"volume_left":1,"limit_price":NaN,"price_type":"LIMIT",'
        '"volume_condition":"ANY","time_condition":"GFD","insert_date_time":1640000000000000001,'
        '"last_msg":"全部成交","status":"FINISHED","user_id":"U","unit_id":-1}')


# Futures trades.

def test_trade_item_lookup():
    trade = fixture.node("Trade", latest={"exchange_trade_id": "T1", "order_id": "O7", "exchange_id": "SHFE",
                                          "instrument_id": "cu2201"},
                         snapshot={"exchange_trade_id": "T0", "order_id": "O6"})
    assert [trade[k] for k in ("order_id", "trade_id", "exchange_trade_id", "exchange_id", "instrument_id")] == [
        "O7", "T1", "T1", "SHFE", "cu2201"]
    assert trade[b"order_id"] == "O7"
    assert trade._get_trade_id(False) == "T0"
    assert json.loads(repr(trade))["trade_id"] == "T0|O6"
    missing = fixture.node("Trade")
    assert missing["order_id"] == ""
    for obj in (trade, missing):
        for key in ("direction", "price", "", "ORDER_ID"):
            with pytest.raises(ValueError, match=r"^field not existed\.$"):
                obj[key]
    with pytest.raises(TypeError):
        trade[1]
    assert trade.trade_id == "T1"


def test_trade_repr_exact_json():
    trade = fixture.node("Trade", snapshot={
        "user_key": "A1", "user_id": "U", "exchange_trade_id": "T1", "exchange_id": "SHFE", "instrument_id": "cu2201",
        "order_id": "O7", "direction": 1, "offset": 0, "volume": 2, "price": 70000.5, "trade_date_time": 5,
        "commission": 1.25})
    assert repr(trade) == (
        '{"trade_id":"T1|O7","order_id":"O7","exchange_trade_id":"T1","exchange_id":"SHFE","instrument_id":"cu2201",'
        '"direction":"SELL","offset":"OPEN","price":70000.5,"volume":2,"trade_date_time":5,"user_id":"U",'
        '"commission":1.25}')


@pytest.mark.parametrize("member, code, text", [("direction", 2, "INVALID"), ("offset", 6, "INVALID"),
                                                 ("offset", 3, "CLOSEYESTERDAY")])
def test_trade_codes(member, code, text):
    assert getattr(fixture.node("Trade", latest={member: code}), member) == text


def test_trade_code_without_text():
    with pytest.raises(RuntimeError):
        fixture.node("Trade", latest={"direction": 3}).direction
    assert fixture.node("Trade", latest={"direction": 0}).direction == "BUY"


# Futures funds.

def test_account_key_and_currency():
    account = fixture.node("Account", latest={"user_key": "A1", "unit_id": 12, "currency": "USD"})
    assert account._key == "A1|12|CNY"
    assert account.currency == "USD"
    assert fixture.node("Account", latest={"user_key": "A1"}).currency == ""
    assert fixture.node("Account", latest={"user_key": "A1"})._key == "A1|0|CNY"


# Futures positions.

def test_position_sums_over_blocks():
    position = fixture.node("Position", latest={
        "long_a": {"volume_today": 3, "volume_his": 2, "volume_yd": 9, "margin": 1.0},
        "long_b": {"volume_today": 1, "volume_yd": 5, "margin": 2.0},
        "short_a": {"volume_his": 4, "margin": 4.0},
        "short_b": {"margin": math.nan, "float_profit": math.nan}})
    assert (position.pos_long, position.pos_short, position.pos) == (6, 4, 2)
    assert (position.volume_long_today, position.pos_short_his, position.volume_long_yd) == (3, 4, 9)
    assert (position.margin_long, position.margin_short) == (1.0, 4.0)
    assert math.isnan(position.margin) and math.isnan(position.float_profit)
    only_b = fixture.node("Position", latest={"long_b": {"volume_today": 3}})
    assert (only_b.pos_long, only_b.volume_long, only_b.pos, only_b.pos_long_today, only_b.pos_long_his) == (
        3, 3, 3, 0, 0)


def test_position_lot_sums_do_not_overflow():
    big = 2**31 - 1
    position = fixture.node("Position", latest={
        "long_a": {"volume_today": big, "volume_his": big}, "long_b": {"volume_today": big},
        "short_a": {"volume_his": -big - 1}, "short_b": {"volume_today": -1}}, snapshot={
        "long_a": {"volume_today": big, "volume_his": big}})
    assert position.pos_long == 3 * big
    assert position.pos_short == -big - 2
    assert position.pos == 3 * big + big + 2
    assert position._get_volume_long(False) == 2 * big


def test_position_symbol_and_key():
    position = fixture.node("Position", latest={"user_key": "A1", "exchange_id": "SHFE", "instrument_id": "cu2201",
                                                "unit_id": 12})
    assert (position.symbol, position._key) == ("SHFE.cu2201", "A1|12|SHFE.cu2201")
    blank = fixture.node("Position", latest={}, snapshot={})
    assert (blank.symbol, blank._key, blank._get_symbol(False), blank._get_symbol(True)) == (".", "|0|.", ".", "")


# Securities.

def test_security_account_repr_currency():
    account = fixture.node("SecurityAccount", latest={"user_id": "U", "currency": "HKD", "available": math.nan})
    assert account.currency == "HKD"
    assert math.isnan(account.available)
    assert repr(account).startswith('{"user_id":"U","currency":"CNY","available":NaN,"available_his":0.0,')


def test_security_position_symbol():
    assert fixture.node("SecurityPosition", latest={}).symbol == "."
    assert fixture.node("SecurityPosition", latest={"volume_his": -3}).volume_his == -3


@pytest.mark.parametrize("member, code, text", [
    ("direction", 0, "BUY"), ("direction", 1, "SELL"), ("direction", 2, "SELL"),
    ("price_type", 0, "LIMIT"), ("price_type", 1, "ANY"), ("price_type", 2, "LIMIT"),
    ("status", 0, "ALIVE"), ("status", 1, "FINISHED"), ("status", 2, "Unknown ORDER_STATUS_TYPE"),
])
def test_securities_order_codes(member, code, text):
    assert getattr(fixture.node("SecuritiesOrder", latest={member: code}), member) == text


def test_securities_order_status_reader():
    order = fixture.node("SecuritiesOrder", latest={"status": 1}, snapshot={"status": 0, "volume_left": 4})
    assert (order._get_status(False), order._get_status(True)) == ("FINISHED", "ALIVE")
    assert (order._get_volume_left(False), order._get_volume_left(True)) == (4, 0)
    fixture.set_slot(order, "prev_snapshot", {"status": 1})
    assert order._get_status(True) == "FINISHED"


@pytest.mark.parametrize("direction, balance, text", [(0, 26.0, "BUY"), (1, 24.0, "SELL"), (7, 24.0, "SELL"),
                                                      (2, math.nan, "SELL")])
def test_securities_trade_balance(direction, balance, text):
    record = {"direction": direction, "volume": 10, "price": 2.5, "fee": 1.0}
    trade = fixture.node("SecuritiesTrade", latest=record, snapshot=record)
    assert same(trade.balance, balance) and same(trade._get_balance(False), balance)
    assert trade.direction == text


# Quotes.

@pytest.mark.parametrize("nanos, text", [
    (0, EPOCH_TEXT),
    (999, EPOCH_TEXT),
    (1_000, "1970-01-01 08:00:00.000001"),
    (1_640_995_200_123_456_789, "2022-01-01 08:00:00.123456"),
])
def test_quote_datetime_text(nanos, text):
    quote = fixture.node("Quote", latest={"datetime": nanos}, snapshot={"datetime": nanos})
    assert quote.datetime == text
    assert quote._get_datetime(False) == text
    assert quote._get_datetime(True) == EPOCH_TEXT


@pytest.mark.parametrize("code, text", [(1, "CONT"), (2, "FUTURE"), (256, "FUND"), (3, ""), (0, "")])
def test_quote_ins_class(code, text):
    quote = fixture.node("Quote", snapshot={"ins_class": code})
    assert (quote.ins_class, quote.ins_class) == (text, text)


@pytest.mark.parametrize("code, option_class, exercise_type", [(1, "CALL", "A"), (2, "PUT", "E"), (0, "CALL", "A")])
def test_quote_option_codes(code, option_class, exercise_type):
    record = {"option_class": code, "exercise_type": code}
    quote = fixture.node("Quote", latest=record, snapshot=record)
    assert (quote.option_class, quote.exercise_type) == (option_class, exercise_type)
    members = json.loads(repr(quote))
    assert ("option_class" in members, "exercise_type" in members) == (code != 0, code != 0)


def test_quote_times_and_trading_hours():
    quote = fixture.node("Quote", snapshot={
        "expire_datetime": 1_700_000_000 * 10**9, "last_exercise_datetime": 1_500_000_000,
        "trading_time": {"day": [["09:00:00", "10:15:00", "extra"], ["10:30:00", "11:30:00"]]}})
    assert quote.expire_datetime == 1_700_000_000.0
    assert quote.last_exercise_datetime == 1.5
    hours = quote.trading_time
    assert hours == {"day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"]], "night": []}
    hours["day"].clear()
    assert len(quote.trading_time["day"]) == 2


def test_quote_underlying_symbol_property_and_reader():
    underlying = fixture.node("Quote", latest={"symbol": "SHFE.cu2202"}, snapshot={"symbol": "SHFE.cu2201"})
    option = fixture.node("Quote", snapshot={"underlying_symbol": underlying}, prev_snapshot={})
    # The property reads the underlying's snapshot, the reader its latest record.
    assert option.underlying_symbol == "SHFE.cu2201"
    assert option._get_underlying_symbol(False) == "SHFE.cu2202"
    assert option._get_underlying_symbol(True) == ""
    fixture.set_slot(underlying, "snapshot", None)
    assert option.underlying_symbol == ""
    fixture.set_slot(underlying, "latest", None)
    assert option._get_underlying_symbol(False) == ""


def test_quote_repr():
    quote = fixture.node("Quote", latest={"symbol": "SHFE.cu2201", "ask_price2": math.nan, "volume": 7})
    text = repr(quote)
    assert text.startswith('{"datetime":"1970-01-01 08:00:00.000000","ask_price1":NaN,"ask_volume1":0,')
    assert '"ask_price2":NaN' in text and '"volume":7,' in text
    assert '"symbol"' not in text and str(quote) == text
    assert text.endswith('"product_id":"","margin":0.0,"commission":0.0}')


def test_quote_reader_without_previous_snapshot():
    quote = fixture.node("Quote", latest={"volume_multiple": 10.0}, snapshot={"volume_multiple": 10.0})
    assert quote._get_volume_multiple(True) == 0.0 and type(quote._get_volume_multiple(True)) is float
    assert quote._get_volume_multiple(False) == 10.0
    assert quote._get_expired(True) is False
    with pytest.raises(TypeError):
        quote._get_last_price()


@pytest.mark.parametrize("cls", [ORDER, TRADE, SECURITIES_ORDER, SECURITIES_TRADE], ids=lambda c: c.name)
def test_insert_date_time_stays_nanoseconds(cls):
    member = "insert_date_time" if "insert_date_time" in cls.fields else "trade_date_time"
    assert getattr(fixture.node(cls.name, latest={member: 1_640_995_200_123_456_789}), member) == \
        1_640_995_200_123_456_789
