"""ZvApi start-up, close, the wait_update step and quotes, end to end on the
local market."""
import gc
import json
import math
import os
import re
import stat
import time

import pytest

import darar2
import _kplib_script as script
from api_support import AUTH, COPPER, MOCK_DAY, MOCK_NANO, MOVERS, live, make_api, timed, wait_until  # noqa: F401

GOLD = live("SHFE.au2206")

DISCLAIMER = "在使用Zv量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用："
LOG_DIR = "/tmp/darar2/logs"
AUTH_ERROR = "用户权限认证失败, 请输入正确的Orvane账户信息."
ACCOUNT_TYPE_ERROR = "账户类型填写错误, 请检查参数是否输入正确."


@pytest.fixture
def recorded():
    """The commands handed to the core during the test."""
    script.clear_commands()
    script.record_commands(True)
    yield lambda: script.commands()
    script.record_commands(False)
    script.clear_commands()


# Start-up.

def test_default_account_is_a_simulated_one_with_ten_million(make_api):
    api = make_api()
    funds = api.get_account()
    assert funds._user_key == "ZVSIM"
    assert funds.balance == 10000000.0
    assert list(api.get_position()) == []


def test_quotes_are_live_and_wait_update_steps_the_market(make_api):
    api = make_api()
    quote = api.get_quote(COPPER)
    assert quote.symbol == COPPER and not math.isnan(quote.last_price)
    assert api.get_quote(COPPER) is quote  # one node, one object
    quotes = api.get_quote_list(MOVERS)
    assert [q.symbol for q in quotes] == MOVERS
    before = [q.last_price for q in quotes]
    stamp = quote.datetime
    assert wait_until(api, lambda: [q.last_price for q in quotes] != before)
    assert quote.datetime != stamp
    assert api.get_quote_list([]) == []


def test_unknown_symbol_is_refused_with_its_name(make_api):
    api = make_api()
    with pytest.raises(ValueError) as raised:
        api.get_quote("SHFE.zz9999")
    assert str(raised.value) == "合约代码 SHFE.zz9999 不存在, 请检查合约代码是否填写正确."
    with pytest.raises(ValueError, match="SHFE.zz9999"):
        api.get_quote_list([COPPER, "SHFE.zz9999"])


@pytest.mark.parametrize("auth, message", [
    (None, AUTH_ERROR),
    (123, AUTH_ERROR),
    ("alice,", "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orvane账户信息."),
])
def test_bad_auth_fails_start_up(make_api, auth, message):
    with pytest.raises(RuntimeError) as raised:
        make_api(auth=auth)
    assert str(raised.value) == message


def test_auth_text_and_auth_object_give_the_identity(make_api):
    # A ZvJx logs in as the user's identity, which is the user name offline.
    assert make_api(account=darar2.ZvJx(), auth="bob,pass,word").get_account()._user_key == "bob"
    assert make_api(account=darar2.ZvJx(), auth="carol").get_account()._user_key == "carol"
    assert make_api(account=darar2.ZvJx(), auth=darar2.ZvAuth("dave", "pw")).get_account()._user_key == "dave"


def test_refused_identity_login_fails_start_up(make_api):
    script.refuse_identity_logins("账号或密码错误")
    try:
        with pytest.raises(RuntimeError, match="用户权限认证失败. 账号或密码错误"):
            make_api()
    finally:
        script.refuse_identity_logins(None)


@pytest.mark.parametrize("account", [[], "ZVSIM", 1.5, [darar2.ZvSim(), "x"]])
def test_bad_accounts_fail_with_the_account_type_message(make_api, account):
    with pytest.raises(RuntimeError) as raised:
        make_api(account=account)
    assert str(raised.value) == ACCOUNT_TYPE_ERROR
    assert not script.has_live_core()  # closed on the way out


def test_jx_account_is_found_under_its_login_key_among_several(make_api):
    sim, jx = darar2.ZvSim(account_id="sim"), darar2.ZvJx()
    api = make_api(account=[sim, jx], auth="erin,pw")
    assert jx._account_key == "erin"
    assert api.get_account(jx)._user_key == "erin"
    assert api.get_account(sim)._user_key == "sim"
    with pytest.raises(ValueError, match="多账户模式下, 需要指定账户实例 account"):
        api.get_account()


def test_disclaimer_is_printed_even_quiet_and_even_when_start_up_fails(make_api, capsys):
    make_api(disable_print=True)
    with pytest.raises(RuntimeError):
        make_api(auth=None, disable_print=True)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2
    for line in lines:
        assert re.fullmatch(re.escape(DISCLAIMER) + r"https://[^ ]+/blog/disclaimer/", line)


def test_start_up_notices_are_printed_unless_disabled(make_api, capsys):
    make_api(disable_print=False)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith(DISCLAIMER)
    notices = ["通知: 账户 ZVSIM 与交易服务器的网络连接已建立.", "通知: 账户 ZVSIM 已登录本地模拟交易.",
               "通知: 与合约服务器的网络连接已建立."]
    assert len(lines) == 1 + len(notices)
    for line, notice in zip(lines[1:], notices):
        # The mocked clock's time, "-" and the text, as print writes three values.
        assert re.fullmatch(MOCK_DAY + r" 10:00:\d\d\.\d{6} - " + re.escape(notice), line)


def test_each_account_prints_its_own_login_once(make_api, capsys):
    make_api(account=[darar2.ZvSim(account_id="FUT"), darar2.ZvSim(account_id="F2"), darar2.ZvJxStock()],
             auth="gina,pw", disable_print=False)
    logins = [line.split(" - ", 1)[1] for line in capsys.readouterr().out.splitlines() if "已登录" in line]
    assert sorted(logins) == ["通知: 账户 F2 已登录本地模拟交易.", "通知: 账户 FUT 已登录本地模拟交易.",
                              "通知: 账户 gina-sim-securities 证券账户已登录本地模拟交易."]


def test_request_ids_follow_the_seed(make_api, recorded):
    api = make_api(_srandom=1)
    api.get_quote(COPPER)
    api.get_quote(GOLD)
    market = [json.loads(c["json"]) for c in recorded() if c["type"] in (20001, 20003)]
    assert [c["request_id"] for c in market] == ["16807", "282475249", "1622650073"]
    assert market[0]["timeout"] == 30000
    # Each quote subscription carries every symbol subscribed so far.
    assert [sorted(c["symbols"]) for c in market[1:]] == [[COPPER], [GOLD, COPPER]]


def test_a_subscribed_quote_is_answered_without_a_command(make_api, recorded):
    api = make_api()
    api.get_quote(COPPER)
    handed = len(recorded())
    api.get_quote(COPPER)
    assert len(recorded()) == handed


# The wait_update step.

def test_deadlines(make_api):
    api = make_api()
    api.get_quote(COPPER)
    mocked_now = MOCK_NANO / 1e9
    # Past deadlines do not wait; the first may still find a tick due.
    for deadline in (1.0, mocked_now - 10):
        _, took = timed(lambda: api.wait_update(deadline))
        assert took < 0.2
    result, took = timed(lambda: api.wait_update(1.0))
    assert result is False and took < 0.2
    # None, not finite, and a deadline ahead: wait for the next tick.
    for deadline in (0.0, 1e-7, float("inf"), float("nan"), mocked_now + 10 * 365 * 86400):
        result, took = timed(lambda: api.wait_update(deadline))
        assert result is True and took < 1.5
    api.wait_update(5)  # an int is taken as a float
    assert api.wait_update(deadline=1.0) is False
    assert darar2.ZvApi.wait_update(api, 1.0) is False
    for args, kwargs in [(("soon",), {}), ((1.0, 2.0), {}), ((), {"until": 1.0}), ((1.0,), {"deadline": 1.0}),
                         ((), {"deadline": None})]:
        with pytest.raises(TypeError, match=r"^wait_update\(\): incompatible function arguments"):
            api.wait_update(*args, **kwargs)


# Debug log.

def test_second_debug_engine_is_refused_and_the_first_keeps_its_log(make_api):
    name = "engine-test-%d.log" % os.getpid()
    path = os.path.join(LOG_DIR, name)
    first = make_api(debug=name)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(LOG_DIR).st_mode) & 0o077 == 0
    with pytest.raises(RuntimeError, match="^chain complete$"):
        make_api(debug=True)
    make_api()  # logs its start-up into the process-wide log

    def messages():
        with open(path) as log:
            return [json.loads(line)["msg"] for line in log]

    assert messages().count("合约信息订阅完成.") == 2
    assert AUTH.split(",")[1] not in open(path).read()
    first.close()
    closed = messages()
    make_api()
    assert messages() == closed
    os.remove(path)


def test_debug_true_names_the_file_from_time_and_process(make_api):
    before = set(os.listdir(LOG_DIR)) if os.path.isdir(LOG_DIR) else set()
    make_api(debug=True).close()
    new = set(os.listdir(LOG_DIR)) - before
    assert len(new) == 1
    name = new.pop()
    assert re.fullmatch(r"\d{14} -%d\.log" % os.getpid(), name)
    os.remove(os.path.join(LOG_DIR, name))


@pytest.mark.parametrize("debug", ["/tmp/elsewhere.log", "../up.log", "sub/x.log", ".."])
def test_debug_file_names_must_be_plain(make_api, debug):
    with pytest.raises(ValueError, match="debug"):
        make_api(debug=debug)
    assert not script.has_live_core()
    assert not os.path.exists("/tmp/elsewhere.log")


# Close.

def test_close_twice_and_every_method_after_close(make_api):
    api = make_api()
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, api.get_quote(COPPER).upper_limit)
    orders = api.get_order()
    api.close()
    api.close()
    calls = [
        lambda: api.wait_update(),
        lambda: api.is_changing(order),
        lambda: api.is_changing(order, "status"),
        lambda: api.is_changing(order, []),
        lambda: api.get_quote(COPPER),
        lambda: api.get_quote_list([COPPER]),
        lambda: api.get_quote_list([]),
        lambda: api.insert_order(COPPER, "BUY", "OPEN", 1, 1.0),
        lambda: api.cancel_order(order),
        lambda: api.get_account(),
        lambda: api.get_position(COPPER),
        lambda: api.get_position(),
        lambda: api.get_order(order.order_id),
        lambda: api.get_order(),
        lambda: api.get_trade("1"),
        lambda: api.get_trade(),
        lambda: api.get_trading_unit(),
        lambda: api._delete_trading_unit(),
        lambda: api.get_margin_rates(COPPER),
        lambda: api._insert_stock_order("SSE.600000", "BUY", 100, 10.0),
        lambda: api._cancel_stock_order("1"),
        lambda: api._get_stock_account(),
        lambda: api._get_stock_position("SSE.600000"),
        lambda: api._get_stock_position(),
        lambda: api._get_stock_order("1"),
        lambda: api._get_stock_order(),
        lambda: api._get_stock_trade("1"),
        lambda: api._get_stock_trade(),
    ]
    for call in calls:
        with pytest.raises(RuntimeError, match="ZvApi 实例已关闭"):
            call()
    # What was handed out stays readable.
    assert order.order_id in orders and orders[order.order_id].status == "FINISHED"


def test_mappings_keep_the_api_alive():
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
    orders = api.get_order()
    positions = api.get_position()
    del api
    gc.collect()
    assert script.has_live_core()
    assert len(orders) == 0 and len(positions) == 0
    del orders
    gc.collect()
    assert script.has_live_core()
    del positions
    gc.collect()
    assert not script.has_live_core()  # the last owner gone: destroyed, and so closed


# The module.

def test_module_docstring():
    doc = darar2.__doc__
    assert len(doc) == 272
    assert doc.startswith("\n") and doc.endswith("\n    ")
    assert [line.strip() for line in doc.splitlines()[4:-1]] == [
        "ZvApi", "ZvAuth", "ZvAccount", "ZvJx", "ZvJxStock", "ZvSim", "ZvCtp", "TargetPosTask", "ZvMarketMaker"]


def test_classes_are_registered_in_order():
    mapping_views = ("KeysView[", "ValuesView[", "ItemsView[")
    names = [name for name in vars(darar2)
             if isinstance(getattr(darar2, name), type) and not name.startswith(mapping_views)]
    assert names == [
        "ZvMarketMaker", "BacktestFinished", "ZvBacktest",
        "ZvBaseAccount", "ZvAccount", "ZvJx", "ZvSim", "ZvCtp", "ZvRohon", "ZvJxStock", "TargetPosTask",
        "Quote", "TradingStatus", "Order", "Orders", "Trade", "Trades", "Account", "Position", "Positions",
        "SecurityAccount", "SecurityPosition", "SecurityPositions", "SecuritiesOrder", "SecuritiesOrders",
        "SecuritiesTrade", "SecuritiesTrades", "ZvAuth", "ind", "zvdatetime", "indfunc", "ZvApi"]
    attributes = list(vars(darar2))
    assert attributes.index("__version__") > attributes.index("ZvApi")


def test_signatures_name_the_record_classes():
    assert "-> darar2.Quote" in darar2.ZvApi.get_quote.__doc__
    assert "-> darar2.TradingStatus" in darar2.ZvApi.get_trading_status.__doc__
    assert "-> darar2.Positions" in darar2.ZvApi.get_position.__doc__
