"""Errors for wrong arguments and misused classes: they say what was wrong,
never carry a secret, and never crash."""
import re
import traceback

import pytest

import darar2
from api_support import COPPER, make_api  # noqa: F401

SECRET = "s3cr3t-Pa55"

# Calls that match no overload, each with the secret where a user may put it.
MISMATCHES = {
    "ZvAuth wrong type": lambda: darar2.ZvAuth("alice", SECRET, 1),
    "ZvAuth unknown keyword": lambda: darar2.ZvAuth("alice", pasword=SECRET),
    "ZvAccount shifted": lambda: darar2.ZvAccount("acc", SECRET),
    "ZvAccount numeric password": lambda: darar2.ZvAccount("9999", "acc", 123456, "x"),
    "ZvCtp": lambda: darar2.ZvCtp("tcp://x", "9999", "app", SECRET, "user", SECRET, "one"),
    "ZvRohon": lambda: darar2.ZvRohon(auth_code=SECRET, password=SECRET, default_trading_unit=None),
    "ZvApi auth text": lambda: darar2.ZvApi(auth="alice," + SECRET, disable_print="yes"),
    "ZvApi positional": lambda: darar2.ZvApi(None, "alice," + SECRET, None, False, False, "yes"),
}


@pytest.mark.parametrize("call", MISMATCHES.values(), ids=MISMATCHES.keys())
def test_a_mismatch_lists_the_signatures_but_no_secret(call):
    with pytest.raises(TypeError) as caught:
        call()
    message = str(caught.value)
    assert "incompatible constructor arguments. The following argument types are supported:\n    1. darar2." in message
    assert "\nInvoked with: " in message
    shown = "".join(traceback.format_exception_only(caught.type, caught.value))
    for secret in (SECRET, "123456"):
        assert secret not in shown
    assert caught.value.__context__ is None and caught.value.__cause__ is None


def test_a_mismatch_shows_the_argument_types():
    with pytest.raises(TypeError, match=r"Invoked with: <str>, <str>, <int>; kwargs: _td_url=<float>$"):
        darar2.ZvAccount("9999", "acc", 123456, _td_url=1.5)


def test_constructors_keep_their_docstrings_and_still_work(make_api):
    assert darar2.ZvAuth.__init__.__doc__.startswith(
        "__init__(self: darar2.ZvAuth, user_name: str, password: str) -> None\n\n用户认证类")
    assert darar2.ZvCtp.__init__.__doc__.startswith("__init__(self: darar2.ZvCtp, td_url: str = '',")
    account = darar2.ZvAccount("9999", "acc", SECRET, default_trading_unit=0)
    assert account._account_key != ""
    # Errors of the constructor itself pass as they are.
    with pytest.raises(RuntimeError, match="^用户权限认证失败, 请输入正确的Orvane账户信息.$"):
        make_api(auth=5)


# Argument conversions the engine does itself, beyond those of the order
# tests: (call, argument, what it accepts).
BAD_CONVERSIONS = {
    "limit_price huge": (lambda api: api.insert_order(COPPER, "BUY", "OPEN", 1, 10**400), "limit_price",
                         "数字或 None"),
    "order id float": (lambda api: api.cancel_order(1.5), "order_or_order_id", "Order 或委托单号 (str)"),
    "order id surrogate": (lambda api: api.cancel_order("\ud800"), "order_or_order_id", "Order 或委托单号 (str)"),
    "unit None": (lambda api: api._delete_trading_unit(None), "trading_unit", '0 - 99 的整数或 "ALL"'),
    "unit 2**31": (lambda api: api._delete_trading_unit(2**31), "trading_unit", '0 - 99 的整数或 "ALL"'),
}


@pytest.mark.parametrize("call, argument, accepts", BAD_CONVERSIONS.values(), ids=BAD_CONVERSIONS.keys())
def test_a_failed_conversion_names_the_argument(make_api, call, argument, accepts):
    api = make_api()
    with pytest.raises(RuntimeError, match="^" + re.escape(f"参数 {argument} 应为 {accepts}, 收到 ")):
        call(api)


@pytest.mark.parametrize("argument, accepts", [("auth", "ZvAuth(...) 创建的 ZvAuth 或 \"用户名,密码\" (str)"),
                                               ("debug", "False 或日志文件名 (str)")])
def test_a_start_up_text_that_cannot_be_encoded(make_api, argument, accepts):
    with pytest.raises(RuntimeError) as caught:
        make_api(**{argument: "alice,\ud800"})
    assert str(caught.value) == f"参数 {argument} 应为 {accepts}, 收到 无法按 UTF-8 编码的 str (含单独的代理字符)."


def test_messages_keep_text_after_a_nul(make_api):
    api = make_api()
    with pytest.raises(ValueError, match=r"^合约代码 a\\x00b 不存在, 请检查合约代码是否填写正确\.$"):
        api.get_quote("a\x00b")
    with pytest.raises(ValueError, match=r'^下单方向 direction "BU\\x00Y" 错误'):
        api.insert_order(COPPER, "BU\x00Y", "OPEN", 1, 1.0)
    with pytest.raises(ValueError, match=r'^合约类型 ins_class "FUT\\x00URE" 错误'):
        api.query_quotes(ins_class="FUT\x00URE")


MAPPING_CLASSES = ["Orders", "Trades", "Positions", "SecurityPositions", "SecuritiesOrders", "SecuritiesTrades"]
RECORD_CLASSES = ["Quote", "Order", "Trade", "Account", "Position", "SecurityAccount", "SecurityPosition",
                  "SecuritiesOrder", "SecuritiesTrade"]


@pytest.mark.parametrize("name", MAPPING_CLASSES)
def test_a_mapping_made_by_new_alone_is_refused(name):
    cls = getattr(darar2, name)
    unmade = cls.__new__(cls)
    for use in (repr, str, len, bool, list, lambda m: m._keys, lambda m: m._unit_id, lambda m: m._user_key,
                lambda m: m["k"], lambda m: "k" in m, lambda m: m.keys()):
        with pytest.raises(TypeError, match=rf"^darar2\.{name} object made by __new__ alone holds nothing"):
            use(unmade)
    keys = cls().keys()
    with pytest.raises(TypeError, match=r"^darar2\.KeysView\[.*views and iterators come from a mapping$"):
        len(type(keys).__new__(type(keys)))


@pytest.mark.parametrize("name", RECORD_CLASSES)
def test_a_record_made_by_new_alone_is_refused(name):
    cls = getattr(darar2, name)
    unmade = cls.__new__(cls)
    with pytest.raises(TypeError, match=rf"^darar2\.{name} object made by __new__ alone holds nothing: record objects"):
        repr(unmade)


def test_an_engine_or_account_made_by_new_alone_is_refused(make_api):
    unmade_api = darar2.ZvApi.__new__(darar2.ZvApi)
    for use in (lambda: unmade_api.get_quote(COPPER), lambda: unmade_api.get_tick_serial(COPPER),
                unmade_api.close, unmade_api.wait_update):
        with pytest.raises(TypeError, match=r"^darar2\.ZvApi object made by __new__ alone holds nothing"):
            use()
    unmade_sim = darar2.ZvSim.__new__(darar2.ZvSim)
    for use in (lambda: unmade_sim.get_margin(COPPER), lambda: unmade_sim._account_key):
        with pytest.raises(TypeError, match=r"^darar2\.ZvSim object made by __new__ alone holds nothing"):
            use()
    # Handed to an engine, they are refused as arguments.
    with pytest.raises(RuntimeError, match=r"^参数 account 应为 .*, 收到 ZvSim\.$"):
        make_api(account=unmade_sim)
    with pytest.raises(RuntimeError, match=r"^参数 auth 应为 .*, 收到 ZvAuth\.$"):
        make_api(auth=darar2.ZvAuth.__new__(darar2.ZvAuth))


def test_wait_update_on_something_else_than_an_engine_is_a_type_error():
    with pytest.raises(TypeError, match=r"^object object is not a darar2\.ZvApi$"):
        darar2.ZvApi.wait_update(object())


@pytest.mark.parametrize("strategy", [darar2.TargetPosTask, darar2.ZvMarketMaker])
def test_a_strategy_refuses_an_engine_made_by_new_alone(strategy):
    with pytest.raises(TypeError, match=r"^darar2\.ZvApi object made by __new__ alone holds nothing: make it with ZvApi"):
        strategy(darar2.ZvApi.__new__(darar2.ZvApi), COPPER)
