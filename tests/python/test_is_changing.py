"""is_changing on the local market: what the core's last step changed, for
quotes, records, mappings and window frames, and the errors of each form."""
import math
from datetime import date

import pandas as pd
import pytest

import darar2
from api_support import AUTH, COPPER, make_api  # noqa: F401


@pytest.fixture
def api(make_api):
    return make_api()


def step_until(api, condition, steps=40):
    """wait_update until condition() holds after a step; at most `steps`."""
    for _ in range(steps):
        api.wait_update()
        if condition():
            return True
    return False


def quiet_step(api, quote, account=None):
    """Steps the core once outside wait_update, in a step that brought no
    market tick (told by the quote's own time), retrying until one does."""
    for _ in range(20):
        when = quote.datetime
        api.cancel_order("nope", account)  # a refused cancel: one core step, no order changes
        if quote.datetime == when:
            return
    pytest.fail("every step brought a tick")


def fake(class_name, **attributes):
    """An object of a plain class that has only the given name and attributes."""
    return type(class_name, (), attributes)()


def test_a_quote_field_changes_in_the_step_it_moved_and_not_after(api):
    quote = api.get_quote(COPPER)
    seen = set()
    for _ in range(40):
        when, price, volume = quote.datetime, quote.last_price, quote.volume
        api.wait_update()
        ticked, moved = quote.datetime != when, quote.last_price != price
        assert api.is_changing(quote) is ticked
        assert api.is_changing(quote, "last_price") is (ticked and moved)
        assert api.is_changing(quote, ["volume"]) is (ticked and quote.volume != volume)
        assert api.is_changing(quote, []) is False
        seen.add((ticked, moved))
        if {(True, True), (True, False)} <= seen:
            break
    assert {(True, True), (True, False)} <= seen, "the price never moved, or never stayed"
    quiet_step(api, quote)
    assert (api.is_changing(quote), api.is_changing(quote, "last_price")) == (False, False)


def test_in_a_backtest_a_quote_changes_only_inside_its_trading_periods():
    # Copper's night session moves the replay while the index future is closed.
    api = darar2.ZvApi(backtest=darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 5)), auth=AUTH,
                       disable_print=True)
    copper = api.get_quote("SHFE.cu2103")
    index = api.get_quote("CFFEX.IF2101")
    night_steps = 0
    with pytest.raises(darar2.BacktestFinished):
        while True:
            when = index.datetime
            api.wait_update()
            assert api.is_changing(index) is (index.datetime != when), copper.datetime
            if api.is_changing(index, "last_price"):
                assert index.datetime != when
            if api.is_changing(copper) and copper.datetime[11:13] in ("21", "22", "23", "00"):
                night_steps += 1
    assert night_steps > 100


def test_an_order_and_its_position_after_a_fill_that_leaves_it_alive(api):
    quote = api.get_quote(COPPER)
    position, positions, orders, trades, funds = (api.get_position(COPPER), api.get_position(), api.get_order(),
                                                  api.get_trade(), api.get_account())
    resting = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit)
    # More lots than the book shows at one price: each tick fills a part.
    order = api.insert_order(COPPER, "BUY", "OPEN", 200, quote.ask_price1 + 20 * quote.price_tick)
    assert (order.status, resting.status) == ("ALIVE", "ALIVE")
    left = order.volume_left
    assert step_until(api, lambda: order.volume_left != left), "no fill"
    assert order.status == "ALIVE"
    cases = [
        ((order,), True), ((order, "volume_left"), True), ((order, "status"), False),
        ((order, ["status", "volume_left"]), True), ((order, ["status", "limit_price"]), False),
        ((resting,), False), ((resting, "volume_left"), False),
        ((position,), True), ((position, "pos_long"), True), ((position, "pos_short"), False),
        ((funds,), True), ((funds, "margin"), True), ((funds, "currency"), False),
        ((orders,), True), ((trades,), True), ((positions,), True),
    ]
    assert [api.is_changing(*args) for args, _ in cases] == [expected for _, expected in cases]
    quiet_step(api, quote)
    assert [api.is_changing(*args) for args, _ in cases] == [False] * len(cases)


def test_a_kline_frame_after_a_new_bar_and_after_a_revision_of_the_last_bar(api):
    bars = api.get_kline_serial(COPPER, 2, 10)
    close = bars.close
    seen = set()
    for _ in range(30):
        last_id, last = bars.id.iloc[-1], bars.iloc[-1].copy()
        api.wait_update()
        if bars.id.iloc[-1] != last_id:
            seen.add("new bar")
            assert [api.is_changing(bars), api.is_changing(bars, "id"), api.is_changing(bars, "datetime"),
                    api.is_changing(close), api.is_changing(bars.iloc[-1], "datetime"),
                    api.is_changing(bars.loc[9])] == [True] * 6
        elif bars.close.iloc[-1] != last.close:
            seen.add("revision")
            assert [api.is_changing(bars), api.is_changing(bars, "close"), api.is_changing(close),
                    api.is_changing(bars, ["id", "close"]), api.is_changing(bars.iloc[-1], "close")] == [True] * 5
            assert [api.is_changing(bars, "id"), api.is_changing(bars, "datetime"), api.is_changing(bars, "open"),
                    api.is_changing(bars, "no such column"), api.is_changing(bars.iloc[-1], "datetime")] == [False] * 5
        if seen == {"new bar", "revision"}:
            break
    assert seen == {"new bar", "revision"}


def test_a_tick_frame_follows_the_cores_last_step_and_a_kline_frame_its_last_rebuild(api):
    quote = api.get_quote(COPPER)
    ticks = api.get_tick_serial(COPPER, 10)
    bars = api.get_kline_serial(COPPER, 60, 10)
    newest = ticks.id.iloc[-1]
    # A tick that moved the bar too (one may leave its price and volume as they were).
    assert step_until(api, lambda: ticks.id.iloc[-1] > newest and api.is_changing(bars)), "no tick"
    assert [api.is_changing(ticks), api.is_changing(ticks, "last_price"), api.is_changing(ticks, "no such column"),
            api.is_changing(ticks.last_price), api.is_changing(ticks.iloc[-1]), api.is_changing(bars)] == [True] * 6
    quiet_step(api, quote)
    assert [api.is_changing(ticks), api.is_changing(ticks, "last_price"), api.is_changing(ticks.id),
            api.is_changing(ticks.iloc[-1], "last_price")] == [False] * 4
    assert api.is_changing(bars)  # not rebuilt since


def test_order_mappings_of_two_accounts(make_api):
    first, second = darar2.ZvSim(account_id="first"), darar2.ZvSim(account_id="second")
    api = make_api(account=[first, second])
    quote = api.get_quote(COPPER)
    first_orders, second_orders = api.get_order(account=first), api.get_order(account=second)
    first_trades, first_positions = api.get_trade(account=first), api.get_position(account=first)
    api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit, account=second)
    # Empty mappings have no user key to find their account by.
    assert [api.is_changing(first_orders), api.is_changing(first_trades), api.is_changing(first_positions)] == [
        False] * 3
    assert api.is_changing(second_orders)
    first_order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit, account=first)
    quiet_step(api, quote, first)
    assert (api.is_changing(first_orders), api.is_changing(first_order)) == (False, False)
    api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit, account=second)
    # The order-tracking view covers every order of the store, whoever owns it.
    assert api.is_changing(first_orders)
    assert not api.is_changing(first_order)


@pytest.mark.parametrize("before, now, changed", [
    (1.0, 1.0 + 5e-7, False), (1.0, 1.0 + 2e-6, True), (math.nan, math.nan, True), (math.nan, 1.0, True),
    (1.0, math.nan, True), (1, 1, False), (1, 2, True), ("a", "a", False), ("a", "b", True), (True, False, True),
])
def test_field_comparison(api, before, now, changed):
    quote = api.get_quote(COPPER)
    assert step_until(api, lambda: api.is_changing(quote))
    # Any object named "Quote" is answered through the quote view its _key names.
    look_alike = fake("Quote", _key=COPPER, _get_field=lambda self, prev: before if prev else now)
    assert api.is_changing(look_alike, "field") is changed
    # The list form stops at the first change; a later name without a reader
    # is looked up only when none before it changed.
    if changed:
        assert api.is_changing(look_alike, ["field", "no_reader"]) is True
    else:
        with pytest.raises(AttributeError, match="_get_no_reader"):
            api.is_changing(look_alike, ["field", "no_reader"])


def test_a_field_without_reader_matters_only_when_the_object_changed(api):
    quote = api.get_quote(COPPER)
    assert step_until(api, lambda: api.is_changing(quote) and api.is_changing(quote, "last_price"))
    assert api.is_changing(quote, ["last_price", "ins_class"])
    with pytest.raises(AttributeError):
        api.is_changing(quote, "ins_class")
    unwatched = fake("Quote", _key="SHFE.au2206")  # no quote view: never changed
    assert api.is_changing(unwatched, "ins_class") is False
    assert api.is_changing(unwatched) is False


NO_ACCOUNT = [
    # class name, attributes, one-argument message, field-form message (None: False)
    ("Account", {"_key": "nobody|0|CNY"}, "账户对象异常: 属性 user_key 缺失或错误", "账户对象异常: 账户信息缺失"),
    ("Order", {"unit_id": 0, "order_id": "1"}, "委托单对象异常, 属性 user_key 缺失或错误",
     "委托单对象异常, 委托单账户信息缺失."),
    ("Position", {"_key": "nobody|0|" + COPPER}, "持仓对象异常, 属性 user_key 缺失或错误", "持仓对象异常: 账户信息缺失"),
    ("Orders", {}, "委托单对象异常, 属性 user_key 缺失或错误", None),
    ("Trades", {"_unit_id": 0}, "成交对象异常, 属性 user_key 缺失或错误", None),
    ("Positions", {"_unit_id": 0}, "持仓对象异常, 属性 user_key 缺失或错误", None),
]


@pytest.mark.parametrize("name, attributes, message, field_message", NO_ACCOUNT, ids=[c[0] for c in NO_ACCOUNT])
def test_a_user_key_that_names_no_account(api, name, attributes, message, field_message):
    obj = fake(name, _user_key="nobody", **attributes)
    with pytest.raises(KeyError) as error:
        api.is_changing(obj)
    assert error.value.args == (message,)
    if field_message is None:
        assert api.is_changing(obj, "status") is False
    else:
        with pytest.raises(KeyError) as error:
            api.is_changing(obj, "status")
        assert error.value.args == (field_message,)


def test_a_record_of_another_engines_account(make_api):
    other = make_api(account=darar2.ZvSim(account_id="other"))
    order = other.insert_order(COPPER, "BUY", "OPEN", 1, other.get_quote(COPPER).lower_limit)
    api = make_api()
    with pytest.raises(KeyError, match="委托单对象异常, 属性 user_key 缺失或错误"):
        api.is_changing(order)


def test_objects_it_does_not_know(api):
    quote = api.get_quote(COPPER)
    api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1)
    trade = next(iter(api.get_trade().values()))
    unsupported = "当前数据结构暂不支持 ischanging 用法."
    for obj in (trade, 123, fake("QuoteLike", _key=COPPER)):
        with pytest.raises(RuntimeError, match=unsupported):
            api.is_changing(obj)
        assert api.is_changing(obj, "price") is False
        assert api.is_changing(obj, ["price"]) is False
    for plain in (pd.Series([1.0]), pd.DataFrame({"close": [1.0]})):
        with pytest.raises(AttributeError, match="_key"):
            api.is_changing(plain)
    bad_calls = [lambda: api.is_changing(quote, ("last_price",)), lambda: api.is_changing(quote, None),
                 lambda: api.is_changing(obj=quote), lambda: api.is_changing()]
    for call in bad_calls:
        with pytest.raises(TypeError):
            call()
    with pytest.raises(RuntimeError):  # an attribute of the wrong type: the conversion error
        api.is_changing(fake("Quote", _key=1))


def test_a_field_that_cannot_be_encoded_is_named_for_frames_rows_and_columns(api):
    bars = api.get_kline_serial(COPPER, 60, 10)
    for obj in (bars, bars.iloc[-1], bars.close):
        for field in ("\ud800", ["\ud800"]):
            with pytest.raises(RuntimeError, match=r"^参数 field 应为 str, 收到 无法按 UTF-8 编码的 str"):
                api.is_changing(obj, field)
