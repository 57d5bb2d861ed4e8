"""Accounts through Python: the simulator's settings, an account reused with
a second engine, and the first account beside a re-keyed one."""
import contextlib
import json
import math
import os
import re
import sqlite3

import pytest

import darar2
from api_support import COPPER, MOCK_NANO, live, make_api, rebinding, run_child, start_child  # noqa: F401

BEAN = live("DCE.m2205")


@pytest.fixture
def sim_api(make_api):
    sim = darar2.ZvSim(account_id="sim")
    return sim, make_api(account=sim)


def test_simulator_settings_round_trip_and_apply_to_orders(sim_api):
    sim, api = sim_api
    own_commission = sim.get_commission(COPPER)
    assert sim.get_margin(COPPER) > 0 and own_commission > 0
    assert sim.set_margin(COPPER, 5000.0) == 5000.0
    assert sim.get_margin(COPPER) == 5000.0
    assert sim.set_commission(COPPER, 7.5, "CLOSETODAY") == 7.5
    assert sim.get_commission(COPPER, "CLOSETODAY") == 7.5
    assert sim.get_commission(COPPER, "OPEN") == sim.get_commission(COPPER, "ALL") == own_commission
    assert sim.set_commission(COPPER, 2.0) == 2.0
    assert [sim.get_commission(COPPER, t) for t in ("OPEN", "CLOSE", "CLOSETODAY")] == [2.0, 2.0, 2.0]

    # One lot: the best ask may show no more.
    api.insert_order(COPPER, "BUY", "OPEN", 1, api.get_quote(COPPER).ask_price1)
    funds = api.get_account()
    assert (funds.margin, funds.commission) == (5000.0, 2.0)


UNKNOWN = "合约代码 NOPE.X 不存在, 请检查合约代码是否填写正确."
REFUSED = [
    (lambda sim: sim.set_margin(COPPER, -1.0), RuntimeError, f"合约 {COPPER} 的设置值 -1"),
    (lambda sim: sim.set_margin(COPPER, math.inf), RuntimeError, f"合约 {COPPER} 的设置值 inf"),
    (lambda sim: sim.set_margin(COPPER, math.nan), RuntimeError, f"合约 {COPPER} 的设置值 nan"),
    (lambda sim: sim.set_commission(COPPER, -math.inf, "OPEN"), RuntimeError, f"合约 {COPPER} 的设置值 -inf"),
    (lambda sim: sim.set_commission(COPPER, math.nan), RuntimeError, f"合约 {COPPER} 的设置值 nan"),
    (lambda sim: sim.set_margin("NOPE.X", 5.0), RuntimeError, UNKNOWN),
    (lambda sim: sim.set_commission("NOPE.X", 5.0), RuntimeError, UNKNOWN),
    (lambda sim: sim.get_margin("NOPE.X"), RuntimeError, UNKNOWN),
    (lambda sim: sim.get_commission("NOPE.X", "OPEN"), RuntimeError, UNKNOWN),
    (lambda sim: sim.set_commission(COPPER, 1.0, "all"), ValueError,
     "手续费类型 all 不支持, 请使用 OPEN, CLOSE, CLOSETODAY 或 ALL."),
    (lambda sim: sim.set_commission(BEAN, 1.0, "CLOSETODAY"), ValueError, "非上期所合约不支持平今 CLOSETODAY."),
]


@pytest.mark.parametrize("call, error, message", REFUSED)
def test_refused_settings_change_nothing(sim_api, call, error, message):
    sim, _ = sim_api
    margin, commissions = sim.get_margin(COPPER), [sim.get_commission(COPPER, t) for t in ("OPEN", "CLOSE")]
    with pytest.raises(error) as raised:
        call(sim)
    assert str(raised.value).startswith(message)
    assert sim.get_margin(COPPER) == margin
    assert [sim.get_commission(COPPER, t) for t in ("OPEN", "CLOSE")] == commissions


def test_settings_need_a_logged_in_simulator():
    sim = darar2.ZvSim()
    for call in (lambda: sim.set_margin(COPPER, 1.0), lambda: sim.get_margin(COPPER),
                 lambda: sim.set_commission(COPPER, 1.0), lambda: sim.get_commission(COPPER)):
        with pytest.raises(RuntimeError, match=r"^ZvApi 实例未正确初始化\.$"):
            call()


@pytest.mark.parametrize("value, shown", [(-1e6, "-1e+06"), (-1e-9, "-1e-09"), (math.nan, "nan"), (math.inf, "inf"),
                                          (-math.inf, "-inf")])
def test_an_initial_balance_that_is_no_amount_is_refused_naming_it(value, shown):
    with pytest.raises(ValueError, match=rf"^初始资金 init_balance {re.escape(shown)} 错误, 须为非负的有限数\.$"):
        darar2.ZvSim(init_balance=value)


def test_an_account_reused_with_a_second_engine_shows_that_engines_records(make_api):
    sim = darar2.ZvSim(account_id="reused")
    first = make_api(account=sim)
    first.insert_order(COPPER, "BUY", "OPEN", 1, first.get_quote(COPPER).ask_price1)
    old_orders, old_funds = first.get_order(), first.get_account()
    assert (len(old_orders), len(first.get_trade()), len(first.get_position())) == (1, 1, 1)
    first.close()

    second = make_api(account=sim)
    assert (len(second.get_order()), len(second.get_trade()), len(second.get_position())) == (0, 0, 0)
    assert second.get_position(COPPER).pos_long == 0
    funds = second.get_account()
    assert funds is not old_funds and (funds.margin, funds.commission) == (0.0, 0.0)
    # What the first engine handed out stays readable.
    assert len(old_orders) == 1 and old_funds.margin > 0


ETA = "eta,p"  # ZvJx logs in as "eta", ZvJxStock as "eta-sim-securities"
NOT_FUTURES = "ValueError: 账户 eta-sim-securities 是证券账户 (ZvJxStock)"
UNITS_OFF = "ValueError: 交易单元功能未启用"


def funds_of(api, account, unit):
    """What get_account gives: "rec" for the account's own record, None, or
    the error's type and the first clause of its message."""
    kwargs = {} if unit is None else {"trading_unit": unit}
    try:
        funds = api.get_account(account=account, **kwargs)
    except Exception as error:  # noqa: BLE001 - the table names what is expected
        return f"{type(error).__name__}: {str(error).split(',')[0]}"
    if funds is None:
        return None
    return "rec" if funds._user_key == account._account_key else funds._user_key


def unit_db_path():
    """The trading-unit database that every script of this interpreter shares."""
    return os.path.join(os.path.dirname(os.path.realpath("/proc/self/exe")), ".darar2/data/trade_unit.db")


def unit_rows(user_key, unit):
    """The trading-unit database's order rows of one unit of an account."""
    with contextlib.closing(sqlite3.connect(unit_db_path())) as db:
        query = "SELECT COUNT(*) FROM unit_order WHERE user_key = ? AND unit_id = ?"
        return db.execute(query, (user_key, unit)).fetchone()[0]


def unit3():
    return darar2.ZvJx(default_trading_unit=3)


# Per list: its accounts by name, in list order; the account that places the
# first order; get_account per (account, trading_unit) before and after it;
# get_trading_unit after it.
JX_AND_ST = {("jx", None): ("rec", "rec"), ("jx", 3): ("rec", "rec"), ("jx", 5): ("rec", "rec"),
             ("st", None): (NOT_FUTURES, NOT_FUTURES)}
ACCOUNT_LISTS = {
    "st, jx": (dict(st=darar2.ZvJxStock, jx=unit3), "jx", JX_AND_ST, [3]),
    "jx, st": (dict(jx=unit3, st=darar2.ZvJxStock), "jx", JX_AND_ST, [3]),
    "sim, jx, st": (dict(sim=lambda: darar2.ZvSim(account_id="aaa"), jx=darar2.ZvJx, st=darar2.ZvJxStock), "sim",
                    {("sim", None): ("rec", "rec"), ("jx", None): ("rec", "rec"), ("jx", 5): (UNITS_OFF, UNITS_OFF),
                     ("st", None): (NOT_FUTURES, NOT_FUTURES)}, [0]),
}


@pytest.mark.parametrize("name", ACCOUNT_LISTS)
def test_get_account_and_the_first_account_whatever_the_order_of_the_list(make_api, name):
    kinds, trader, expected, units = ACCOUNT_LISTS[name]
    accounts = {key: make() for key, make in kinds.items()}
    api = make_api(account=list(accounts.values()), auth=ETA)

    def table():
        return {(name, unit): funds_of(api, accounts[name], unit) for name, unit in expected}

    assert table() == {cell: outcomes[0] for cell, outcomes in expected.items()}
    api.insert_order(COPPER, "BUY", "OPEN", 1, api.get_quote(COPPER).ask_price1, account=accounts[trader])
    assert table() == {cell: outcomes[1] for cell, outcomes in expected.items()}
    # The first account by key holds the units, whatever the list order.
    assert api.get_trading_unit() == units
    if units == [3]:
        assert unit_rows("eta", 3) == 1
        api._delete_trading_unit(3)
        assert unit_rows("eta", 3) == 0
        assert api.get_position(account=accounts["jx"], trading_unit=3)[COPPER].pos_long == 1  # the store keeps it


HOLD_A_WRITE = """
import sqlite3, time
db = sqlite3.connect(%r, isolation_level=None, timeout=30)
db.execute("BEGIN IMMEDIATE")
print("holding", flush=True)
time.sleep(2)
db.execute("COMMIT")
"""

# A script whose trading unit 7 fills an order, from a clean unit.
FILL_IN_A_UNIT = """
import json, darar2
api = darar2.ZvApi(darar2.ZvJx(default_trading_unit=7), auth="%s,pw", disable_print=False, _mock_date_time=%d)
api._delete_trading_unit()
quote = api.get_quote(%r)
order = api.insert_order(%r, "BUY", "OPEN", 1, quote.upper_limit)
print(json.dumps([order.order_id, order.status]))
api.close()
"""


def test_scripts_started_while_another_writes_the_unit_database_wait_and_keep_every_row():
    path = unit_db_path()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    holder = start_child(HOLD_A_WRITE % path)
    assert holder.stdout.readline() == "holding\n"
    names = ["unitwait1", "unitwait2"]
    scripts = [start_child(FILL_IN_A_UNIT % (name, MOCK_NANO, COPPER, COPPER)) for name in names]
    outputs = [script.communicate(timeout=120) for script in scripts]
    holder.communicate(timeout=30)
    for name, script, (out, err) in zip(names, scripts, outputs):
        assert script.returncode == 0, err
        assert "database is locked" not in out + err and "交易单元数据写入失败" not in out + err
        order_id, status = json.loads(out.splitlines()[-1])
        assert status == "FINISHED"
        with contextlib.closing(sqlite3.connect(path)) as db:
            orders = db.execute("SELECT order_id, unit_id, volume_left FROM unit_order WHERE user_key = ?",
                                (name,)).fetchall()
            positions = db.execute("SELECT unit_id, symbol, long_today FROM unit_position WHERE user_key = ?",
                                   (name,)).fetchall()
        assert (orders, positions) == ([(order_id, 7, 0)], [(7, COPPER, 1)])


ONE_ENGINE = "^账户实例 .* 已登录在另一个未关闭的 ZvApi 实例中, 一个账户实例同时只能用于一个 ZvApi"


@pytest.mark.parametrize("kind", [lambda: darar2.ZvSim(account_id="shared"), darar2.ZvJx, darar2.ZvJxStock])
def test_an_account_serves_one_open_engine_at_a_time(make_api, rebinding, kind):
    account = kind()
    first = make_api(account=account, auth="frank,pw")
    with pytest.raises(RuntimeError, match=ONE_ENGINE):
        make_api(account=account, auth="frank,pw")
    with pytest.raises(RuntimeError, match=ONE_ENGINE):
        make_api(account=[darar2.ZvSim(account_id="other"), account], auth="frank,pw")
    # The refusals left the first engine's account where it was.
    if kind is not darar2.ZvJxStock:
        order = first.insert_order(COPPER, "BUY", "OPEN", 1, first.get_quote(COPPER).ask_price1)
        assert order.order_id in first.get_order() and first.get_position(COPPER).pos_long == 1
    first.close()
    second = make_api(account=account, auth="frank,pw")
    assert second.get_account() is not None


def test_an_account_listed_twice_and_one_whose_login_failed_stay_usable(make_api):
    sim = darar2.ZvSim(account_id="twice")
    make_api(account=[sim, sim]).close()
    # A failed start frees the accounts it took: the second try fails the same way.
    before, ctp = darar2.ZvSim(account_id="before"), darar2.ZvCtp("tcp://x", "9999", "app", "code", "user", "pw")
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^用户登录失败, "):
            make_api(account=[before, ctp])
    make_api(account=[sim, before])


NAMELESS_BESIDE_ONE = """
import json
import darar2
nameless, named = darar2.ZvSim(1e6), darar2.ZvSim(2e6, account_id="1")
key = nameless._account_key
api = darar2.ZvApi(account=[nameless, named], auth="u,p", disable_print=True, _mock_date_time=%d)
funds = [api.get_account(account=a) for a in (nameless, named)]
print(json.dumps([key, nameless._account_key] + [(f._user_key, f.balance) for f in funds]))
api.close()
"""


def test_a_nameless_account_takes_no_key_a_user_gives():
    # In a fresh process the first account made is number 1.
    key, later, *funds = run_child(NAMELESS_BESIDE_ONE % MOCK_NANO)
    assert key == later and key != "1"
    assert funds == [[key, 1e6], ["1", 2e6]]


def key_taken(key):
    return f'^账户号 "{re.escape(key)}" 重复: 一个 ZvApi 中的两个账户不能使用同一账户号.$'


@pytest.mark.parametrize("first, second, key", [
    (lambda: darar2.ZvSim(account_id="a"), lambda: darar2.ZvSim(init_balance=5, account_id="a"), "a"),
    (darar2.ZvJx, lambda: darar2.ZvJx(3), "frank"),
    (darar2.ZvJxStock, darar2.ZvJxStock, "frank-sim-securities"),
    (lambda: darar2.ZvAccount("broker", "acct", "pw"), lambda: darar2.ZvSim(account_id="acct"), "acct"),
    (lambda: darar2.ZvCtp(user_name="user"), lambda: darar2.ZvRohon(user_name="user"), "user"),
    (lambda: darar2.ZvSim(init_balance=5, account_id="frank"), darar2.ZvJx, "frank"),
])
def test_two_accounts_under_one_key_are_refused_naming_it(make_api, first, second, key):
    one, other = first(), second()
    with pytest.raises(ValueError, match=key_taken(key)):
        make_api(account=[one, darar2.ZvSim(account_id="zzz"), other], auth="frank,pw")
    # Nothing was merged, and the refusal freed the accounts for another engine.
    if isinstance(one, darar2.ZvSim):
        assert make_api(account=[one], auth="frank,pw").get_account().balance == (10_000_000 if key == "a" else 5)
