"""Futures order entry and account access on the local broker."""
import json
import math
import re

import pytest

import darar2
import _kplib_script as script
from api_support import COPPER, MOCK_DAY, MOCK_NANO, live, make_api, rebinding, wait_until  # noqa: F401

BEAN = live("DCE.m2205")  # DCE takes market orders
UNTRADED = live("SHFE.au2206")


@pytest.fixture
def api(make_api):
    return make_api()


@pytest.fixture
def two_accounts(make_api):
    first, second = darar2.ZvSim(account_id="first"), darar2.ZvSim(account_id="second")
    return make_api(account=[first, second]), first, second


def test_a_crossing_limit_order_fills_and_shows_everywhere(api):
    quote = api.get_quote(COPPER)
    orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
    assert len(orders) == len(trades) == len(positions) == 0
    lots = 1  # the best ask and bid may show no more
    order = api.insert_order(COPPER, "BUY", "OPEN", lots, quote.ask_price1)
    assert (order.status, order.volume_orign, order.volume_left) == ("FINISHED", lots, 0)
    assert (order.direction, order.offset, order.price_type, order.time_condition) == ("BUY", "OPEN", "LIMIT", "GFD")
    # The mappings handed out before are live.
    assert orders[order.order_id] is order
    assert api.get_order(order.order_id) is order
    assert [t.order_id for t in trades.values()] == [order.order_id]
    trade = next(iter(trades.values()))
    assert api.get_trade(trade.trade_id.split("|")[-1]) is not None
    assert sum(t.volume for t in trades.values()) == lots
    position = api.get_position(COPPER)
    assert positions[COPPER] is position
    assert (position.pos_long, position.pos) == (lots, lots)
    funds = api.get_account()
    assert funds.margin > 0 and funds.commission > 0
    assert funds.available < funds.balance
    assert api.get_trading_unit() == [0]

    closing = api.insert_order(COPPER, "SELL", "CLOSETODAY", lots, quote.bid_price1)
    assert closing.status == "FINISHED" and closing.volume_left == 0
    assert position.pos == 0


def test_a_market_order_on_an_exchange_that_takes_them(api):
    order = api.insert_order(BEAN, "BUY", "OPEN", 1)
    assert (order.price_type, order.time_condition, order.status) == ("ANY", "IOC", "FINISHED")
    assert api.get_position(BEAN).pos_long == 1


def test_cancel_by_order_and_by_its_id(api):
    quote = api.get_quote(COPPER)
    resting = [api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit) for _ in range(2)]
    assert [o.status for o in resting] == ["ALIVE", "ALIVE"]
    api.cancel_order(resting[0])
    api.cancel_order(resting[1].order_id)
    assert [o.status for o in resting] == ["FINISHED", "FINISHED"]
    assert api.get_position(COPPER).pos == 0


def test_an_unknown_order_cancel_is_a_notice_not_an_error(make_api, capsys):
    api = make_api(disable_print=False)
    capsys.readouterr()
    api.cancel_order("nope")
    (line,) = capsys.readouterr().out.splitlines()
    assert re.fullmatch(MOCK_DAY + r" \d\d:\d\d:\d\d\.\d{6} - 通知: 账户:ZVSIM 撤单失败, 委托单号:nope, .+", line)


def test_the_order_status_notice_as_printed(make_api, capsys):
    api = make_api(disable_print=False)
    quote = api.get_quote(COPPER)
    capsys.readouterr()
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 1
    assert re.fullmatch(
        MOCK_DAY + r" \d\d:\d\d:\d\d\.\d{6} - 通知: 账户 ZVSIM, 订单号:%s, 开平:OPEN, 方向:BUY, 委托数量:1, "
        r"未成交数量:0, 价格:%.6f, 状态:FINISHED, 信息:%s" % (order.order_id, quote.ask_price1, order.last_msg),
        lines[0])


def test_quiet_engines_print_no_notice(api, capsys):
    quote = api.get_quote(COPPER)
    filled = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1)
    refused = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1 + quote.price_tick / 2)
    api.cancel_order("nope")
    assert capsys.readouterr().out == ""
    assert filled.status == "FINISHED" and filled.volume_left == 0
    assert refused.status == "FINISHED" and "最小变动价位" in refused.last_msg
    # Nobody hears the notices, yet the orders' changes are still told.
    resting = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit)
    api.cancel_order(resting)
    assert api.is_changing(resting)


# Every check of insert_order, in the order it is made: each row breaks the
# checks from its own on, and gets the message of the first.
VOLUME = "下单数量 0 错误, 请检查 volume 是否填写正确."
INSERT_CHECKS = [
    (dict(symbol="SHFE.zz9999", volume=0, direction="buy"), ValueError,
     "合约代码 SHFE.zz9999 不存在, 请检查合约代码是否填写正确."),
    (dict(volume=0, direction="buy", offset="open", limit_price=math.nan), ValueError, VOLUME),
    (dict(volume=-3), ValueError, "下单数量 -3 错误, 请检查 volume 是否填写正确."),
    (dict(trading_unit=5, direction="buy"), ValueError, "本地模拟账户 ZvSim 暂不支持交易单元功能."),
    (dict(trading_unit=100), ValueError, "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."),
    (dict(direction="buy", offset="open", limit_price=math.nan), ValueError,
     'direction "buy" 错误, 请检查 direction 是否填写正确.'),
    (dict(offset="open", limit_price=math.nan), ValueError, 'offset "open" 错误, 请检查 offset 是否填写正确.'),
    (dict(limit_price=math.nan), ValueError, "合约价格非法, 请检查价格是否填写正确."),
    (dict(limit_price="cheap"), RuntimeError, "参数 limit_price 应为 数字或 None, 收到 str."),
    (dict(limit_price=None), ValueError, f"{COPPER} 不支持市价单, 请使用 limit_price 参数指定价格."),
    (dict(symbol=live("CFFEX.IF2201"), limit_price=None), ValueError,
     f"{live('CFFEX.IF2201')} 不支持市价单, 请使用 limit_price 参数指定价格."),
]


@pytest.mark.parametrize("changes, error, message", INSERT_CHECKS, ids=[m for _, _, m in INSERT_CHECKS])
def test_insert_order_checks_in_order_and_sends_nothing(api, changes, error, message):
    arguments = dict(symbol=COPPER, direction="BUY", offset="OPEN", volume=1, limit_price=60000.0)
    arguments.update(changes)
    script.clear_commands()
    script.record_commands(True)
    try:
        with pytest.raises(error) as raised:
            api.insert_order(**arguments)
        assert [c for c in script.commands() if c["type"] == 3] == []
    finally:
        script.record_commands(False)
        script.clear_commands()
    assert message in str(raised.value)
    if error is ValueError and "direction" not in message and "offset" not in message:
        assert str(raised.value) == message


def test_volume_is_checked_after_the_quote_is_subscribed(api):
    script.clear_commands()
    script.record_commands(True)
    try:
        with pytest.raises(ValueError, match="下单数量 0 错误"):
            api.insert_order(UNTRADED, "BUY", "OPEN", 0, 400.0)
        subscriptions = [c for c in script.commands() if c["type"] == 20003]
    finally:
        script.record_commands(False)
        script.clear_commands()
    assert len(subscriptions) == 1 and UNTRADED in subscriptions[0]["json"]


def test_account_choice_among_several(two_accounts):
    api, first, second = two_accounts
    quote = api.get_quote(COPPER)
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1, account=second)
    assert order._user_key == "second"
    assert api.get_position(COPPER, second).pos == 1
    assert api.get_position(COPPER, account=first).pos == 0
    assert list(api.get_order(second)) == [order.order_id]
    assert len(api.get_order(account=first)) == 0


SECURITIES = "账户 alice-sim-securities 是证券账户 (ZvJxStock)"


# A wrong account, or none among several, is raised.
@pytest.mark.parametrize("call, error, message", [
    (lambda api, stock: api.insert_order(COPPER, "BUY", "OPEN", 1, 1.0), ValueError,
     "多账户模式下, 需要指定账户实例 account"),
    (lambda api, stock: api.get_order(account=darar2.ZvSim(account_id="stranger")), ValueError,
     "无该账户实例, 请确认账户实例参数 account 是否正确"),
    (lambda api, stock: api.get_account(account="first"), AttributeError, ""),
    (lambda api, stock: api.get_account(account=stock), ValueError,
     SECURITIES + ", 没有期货资金记录, 请用 _get_stock_account 查询其资金."),
], ids=["none among several", "not the engine's", "not an account", "securities funds"])
def test_a_wrong_account_is_refused(make_api, call, error, message):
    stock = darar2.ZvJxStock()
    api = make_api(account=[darar2.ZvSim(account_id="first"), stock])
    with pytest.raises(error) as raised:
        call(api, stock)
    assert str(raised.value).startswith(message)


BANK = "SSE.600000"
NOT_FUTURES = {
    "funds": ", 没有期货资金记录, 请用 _get_stock_account 查询其资金.",
    "positions": ", 没有期货持仓记录, 请用 _get_stock_position 查询其持仓.",
    "orders": ", 没有期货委托记录, 请用 _get_stock_order 查询其委托.",
    "trades": ", 没有期货成交记录, 请用 _get_stock_trade 查询其成交.",
    "order": ", 不能下期货委托, 其委托请用 _insert_stock_order 下单.",
    "cancel": ", 不能撤期货委托, 其委托请用 _cancel_stock_order 撤单.",
    "task": ", 不能用于目标持仓 TargetPosTask, 其委托请用 _insert_stock_order 下单.",
    "maker": ", 不能用于做市模块 ZvMarketMaker, 其委托请用 _insert_stock_order 下单.",
}


# Every futures call on a securities account holding shares: a call that
# returns a value raises, the strategies refuse to be made.
@pytest.mark.parametrize("call, text", [
    (lambda api, stk: api.get_account(account=stk), "funds"),
    (lambda api, stk: api.get_position(BANK, account=stk), "positions"),
    (lambda api, stk: api.get_position(account=stk), "positions"),
    (lambda api, stk: api.get_order(account=stk), "orders"),
    (lambda api, stk: api.get_order("1", account=stk), "orders"),
    (lambda api, stk: api.get_trade(account=stk), "trades"),
    (lambda api, stk: api.get_trade("1", account=stk), "trades"),
    (lambda api, stk: darar2.TargetPosTask(api, COPPER, account=stk), "task"),
], ids=["get_account", "get_position", "get_position all", "get_order all", "get_order", "get_trade all", "get_trade",
        "TargetPosTask"])
def test_a_securities_account_in_a_futures_call_is_refused(make_api, call, text):
    stk = darar2.ZvJxStock()
    api = make_api(account=[darar2.ZvSim(account_id="first"), stk])
    bought = api._insert_stock_order(BANK, "BUY", 100, api.get_quote(BANK).upper_limit)
    assert (bought.status, api._get_stock_position(BANK).volume) == ("FINISHED", 100)
    with pytest.raises(ValueError) as raised:
        call(api, stk)
    assert str(raised.value) == SECURITIES + NOT_FUTURES[text]


def test_a_securities_order_or_cancel_through_the_futures_calls_raises_first(make_api, capsys):
    first, stk = darar2.ZvSim(account_id="first"), darar2.ZvJxStock()
    api = make_api(account=[first, stk], disable_print=False)
    resting = api._insert_stock_order(BANK, "BUY", 100, api.get_quote(BANK).lower_limit)
    assert resting.status == "ALIVE"
    # The account is what is wrong: a futures symbol, no offset, no price on
    # an exchange without market orders, a trading unit, a zero volume or a
    # securities order to cancel must not speak first.
    calls = {
        "futures order": lambda: api.insert_order("SHFE.cu2701", "BUY", "OPEN", 1, 60000.0, account=stk),
        "no offset": lambda: api.insert_order(BANK, "BUY", volume=100, limit_price=8.6, account=stk),
        "no price": lambda: api.insert_order(BANK, "BUY", volume=100, account=stk),
        "trading unit": lambda: api.insert_order(BANK, "BUY", volume=100, limit_price=8.6, account=stk,
                                                 trading_unit=3),
        "no volume": lambda: api.insert_order(BANK, "BUY", volume=0, limit_price=8.6, account=stk),
        "cancel by id": lambda: api.cancel_order("00000001", account=stk),
        "cancel a stock order": lambda: api.cancel_order(resting, account=stk),
    }
    capsys.readouterr()
    script.clear_commands()
    script.record_commands(True)
    try:
        for name, call in calls.items():
            with pytest.raises(ValueError) as raised:
                call()
            text = NOT_FUTURES["cancel" if name.startswith("cancel") else "order"]
            assert str(raised.value) == SECURITIES + text, name
        assert script.commands() == []
    finally:
        script.record_commands(False)
        script.clear_commands()
    assert capsys.readouterr().out == ""
    assert len(api.get_order(account=first)) == 0
    assert len(api._get_stock_order()) == 1 and resting.status == "ALIVE"


@pytest.mark.parametrize("make, text", [
    (lambda api: darar2.TargetPosTask(api, COPPER), "task"),
    (lambda api: darar2.ZvMarketMaker(api, COPPER), "maker"),
], ids=["TargetPosTask", "ZvMarketMaker"])
def test_a_lone_securities_account_refuses_the_strategies(make_api, rebinding, make, text):
    api = make_api(account=darar2.ZvJxStock())
    with pytest.raises(ValueError) as raised:
        make(api)
    assert str(raised.value) == SECURITIES + NOT_FUTURES[text]
    # Futures-style calls of a lone securities account stay stock calls.
    assert api.insert_order(BANK, "BUY", 100, api.get_quote(BANK).upper_limit).status_msg == "全部成交"


def test_a_single_account_is_used_whatever_is_passed(api):
    stranger = darar2.ZvSim(account_id="stranger")
    quote = api.get_quote(COPPER)
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1, account=stranger)
    assert order._user_key == "ZVSIM"
    assert api.get_account(stranger)._user_key == "ZVSIM"


@pytest.mark.parametrize("call, error, message", [
    (lambda api: api.cancel_order(None), ValueError, "撤单失败, 委托或委托单号不能为空."),
    (lambda api: api.cancel_order(), ValueError, "撤单失败, 委托或委托单号不能为空."),
    (lambda api: api.cancel_order(12), RuntimeError, "参数 order_or_order_id 应为 Order 或委托单号 (str), 收到 int."),
    (lambda api: api._delete_trading_unit(-1), ValueError, "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."),
    (lambda api: api._delete_trading_unit(100), ValueError, "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."),
    (lambda api: api._delete_trading_unit("all"), RuntimeError, '参数 trading_unit 应为 0 - 99 的整数或 "ALL", 收到 str.'),
    (lambda api: api.get_margin_rates(COPPER), ValueError, "保证金率查询暂时仅支持直连 CTP 柜台使用."),
    (lambda api: api.get_margin_rates("SHFE.zz9999"), ValueError, "合约代码 SHFE.zz9999 不存在"),
    (lambda api: api.get_account(trading_unit=3), ValueError, "本地模拟账户 ZvSim 暂不支持交易单元功能."),
    (lambda api: api.get_order(order_id=None), TypeError, "incompatible function arguments"),
])
def test_other_checks(api, call, error, message):
    with pytest.raises(error, match=re.escape(message)):
        call(api)


def test_trading_units_can_be_deleted(api):
    assert api._delete_trading_unit() is None
    assert api._delete_trading_unit("ALL") is None
    assert api._delete_trading_unit(7) is None


def test_overloads_choose_the_record_or_the_mapping(api):
    assert type(api.get_position()).__name__ == "Positions"
    assert type(api.get_position(darar2.ZvSim())).__name__ == "Positions"
    assert type(api.get_position(account=None, trading_unit=0)).__name__ == "Positions"
    assert type(api.get_position(COPPER)).__name__ == "Position"
    assert type(api.get_order()).__name__ == "Orders"
    assert type(api.get_trade()).__name__ == "Trades"
    assert api.get_position() is api.get_position()  # the account's one live map


# What the records give where the store has nothing yet: the empty position
# made for an untraded symbol, before a step has given it snapshots.
MISSING = [
    ("pos", 0), ("volume_long", 0), ("_get_pos(False)", 0), ("_get_pos(True)", 0),
    ("_get_open_price_long(False)", math.nan), ("_get_open_price_long(True)", math.nan),
    ("_get_exchange_id(True)", ""), ("_get_instrument_id(False)", ""), ("symbol", UNTRADED),
    ("unit_id", 0), ("_user_key", "ZVSIM"),
]


@pytest.mark.parametrize("expression, expected", MISSING, ids=[e for e, _ in MISSING])
def test_missing_data_of_an_untraded_position(api, expression, expected):
    position = api.get_position(UNTRADED)
    value = eval("position." + expression)
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(value)
    else:
        assert value == expected


def test_lookups_that_find_nothing_give_none(api):
    assert api.get_order("nope") is None
    assert api.get_trade("nope") is None
    funds = api.get_account()
    assert funds._get_currency(True) == "CNY"


def test_close_yesterday_waits_for_history_lots(make_api):
    # Three seconds before the new trading day at 18:00 (UTC+8).
    api = make_api(_mock_date_time=MOCK_NANO + (8 * 3600 - 3) * 10**9)
    quote = api.get_quote(COPPER)
    api.insert_order(COPPER, "BUY", "OPEN", 2, quote.ask_price1)
    early = api.insert_order(COPPER, "SELL", "CLOSEYESTERDAY", 1, quote.bid_price1)
    assert (early.offset, early.status, early.volume_left) == ("CLOSEYESTERDAY", "FINISHED", 1)
    assert early.last_msg == "可平昨仓位不足, 可平 0 手, 报单 1 手."
    position = api.get_position(COPPER)
    assert wait_until(api, lambda: position.pos_long_his == 2, updates=20)
    closing = api.insert_order(COPPER, "SELL", "CLOSEYESTERDAY", 1, quote.bid_price1)
    assert (closing.status, closing.volume_left) == ("FINISHED", 0)
    assert (position.pos_long_his, position.pos_long_today) == (1, 0)
    assert [t.offset for t in api.get_trade().values() if t.order_id == closing.order_id] == ["CLOSEYESTERDAY"]


@pytest.mark.parametrize("price", [math.inf, -math.inf])
def test_an_order_refused_before_the_core_knew_it_shows_its_record_at_once(api, price):
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, price)
    assert (order.status, order.last_msg) == ("FINISHED", f"报单价格 {price} 非法.")
    shown = json.loads(repr(order).replace("-Infinity", '"-inf"').replace("Infinity", '"inf"'))
    assert str(order) == repr(order)
    assert (shown["order_id"], shown["limit_price"], shown["status"]) == (order.order_id, str(price), "FINISHED")
