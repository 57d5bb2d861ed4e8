"""Misuse that must end in a clear Python error, never in a crash or in the
binding library's raw conversion text. Whatever could crash runs in a child
interpreter, so that a crash fails its test instead of ending the run."""
import io
import json
import os
import pickle
import sys

import pytest

import darar2
from api_support import AUTH, COPPER, MOCK_NANO, make_api, run_child  # noqa: F401

RAW_CAST_TEXT = "Unable to cast"


# Every class of the module, found by walking the module, so none can be left out.
CLASSES = """
import json
import darar2

def classes():
    found = [c for c in vars(darar2).values() if isinstance(c, type) and type(c).__name__ == "pybind11_type"]
    # The view and iterator classes of the mappings are reached through a mapping.
    for mapping in (darar2.Orders, darar2.Trades, darar2.Positions, darar2.SecurityPositions,
                    darar2.SecuritiesOrders, darar2.SecuritiesTrades):
        for view in (mapping().keys(), mapping().values(), mapping().items()):
            found += [type(view), type(iter(view))]
    return found

def members(cls):
    # The members the module defines, the class's own machinery left out.
    for klass in cls.__mro__:
        if klass.__module__ != "darar2":
            continue
        for name, value in vars(klass).items():
            if name not in ("__init__", "__new__", "__doc__", "__module__", "__dict__", "__weakref__", "__class__"):
                yield name, value

failures = []

def refused(label, call):
    # Records `label` unless call() raises TypeError with a text of its own.
    try:
        call()
        failures.append(f"{label}: no error")
    except TypeError as e:
        if not str(e) or "Unable to cast" in str(e):
            failures.append(f"{label}: {e!r}")
    except Exception as e:
        failures.append(f"{label}: {type(e).__name__}: {e}")
"""

# Every member of every class, on an object made by __new__ alone: each use is
# a TypeError.
UNMADE_SWEEP = CLASSES + """
for cls in classes():
    for name, value in members(cls):
        for args in ((), ("SHFE.cu2201",), (True,)):
            unmade = cls.__new__(cls)
            if isinstance(value, property):
                if not args:
                    refused(f"{cls.__qualname__}.{name}", lambda: getattr(unmade, name))
            else:
                refused(f"{cls.__qualname__}.{name}{args}", lambda: getattr(unmade, name)(*args))
print(json.dumps(failures))
"""


def test_every_member_of_every_class_refuses_an_object_made_by_new_alone():
    assert run_child(UNMADE_SWEEP) == []


# Objects made by the module's constructors and hand-outs, one or more of
# each kind.
MADE = CLASSES + """
import datetime
from api_support import AUTH, COPPER, MOCK_NANO

api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
quote = api.get_quote(COPPER)
made = [api, quote, api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit), api.get_order(), api.get_trade(),
        api.get_account(), api.get_position(COPPER), api.get_position(), darar2.ZvSim(), darar2.ZvAuth("a", "b"),
        darar2.ZvBacktest(datetime.date(2021, 12, 15), datetime.date(2021, 12, 15)),
        darar2.TargetPosTask(api, COPPER), darar2.ZvMarketMaker(api, COPPER)]
made += [api.get_order().keys(), api.get_order().values(), api.get_order().items(), iter(api.get_order())]
"""

# Objects made by the module's constructors and hand-outs, and objects of
# every class made by __new__ alone: no pickle protocol, copy or call of a
# base class may make or carry one (the oldest protocols call the first base
# that is no Python class with the object, which ended the process).
PICKLE_SWEEP = MADE + """
import copy, pickle

uses = {f"protocol {p}": (lambda p: lambda o: pickle.dumps(o, p))(p) for p in range(pickle.HIGHEST_PROTOCOL + 1)}
uses.update({"copy": copy.copy, "deepcopy": copy.deepcopy, "__reduce__": lambda o: o.__reduce__(),
             "__reduce_ex__(1)": lambda o: o.__reduce_ex__(1)})
for obj in made + [cls.__new__(cls) for cls in classes()]:
    shown = type(obj).__qualname__ + ("" if any(obj is m for m in made) else " made by __new__")
    for base in type(obj).__mro__[1:-1]:
        uses[f"{base.__qualname__}()"] = (lambda base: lambda o: base())(base)
    for use, call in uses.items():
        refused(f"{shown}, {use}", lambda: call(obj))
    for base in type(obj).__mro__[1:-1]:
        del uses[f"{base.__qualname__}()"]
print(json.dumps(failures))
"""


def test_no_pickle_protocol_copy_or_base_class_makes_or_carries_a_module_object():
    assert pickle.HIGHEST_PROTOCOL == 5
    assert run_child(PICKLE_SWEEP) == []


# A keyword name that UTF-8 cannot encode (text decoded with surrogateescape)
# ended the process when no overload took the call: every function and
# constructor of every class refuses it first.
KEYWORD_SWEEP = CLASSES + """
for cls in classes():
    calls = {"()": cls}
    calls.update({f".{name}": getattr(cls, name) for name, value in members(cls) if callable(value)})
    for shown, call in calls.items():
        refused(f"{cls.__qualname__}{shown}", lambda: call(**{"\\udcff": 1}))
print(json.dumps(failures))
"""


def test_every_function_refuses_a_keyword_name_that_is_no_valid_text():
    assert run_child(KEYWORD_SWEEP) == []


# Another class given to an object's __class__ made calls read its C++ value
# as the new class's (a crash, a spin): refused through the attribute and
# through object's own setter, for every made object and every class.
CLASS_SWEEP = MADE + """
class Sim(darar2.ZvSim):
    __slots__ = ()

assigns = {"attribute": lambda o, c: setattr(o, "__class__", c),
           "object's setter": lambda o, c: object.__dict__["__class__"].__set__(o, c)}
for obj in made + [Sim()]:
    kind = type(obj)
    for target in classes() + [Sim]:
        for how, assign in assigns.items():
            if target is not kind:
                refused(f"{kind.__qualname__} to {target.__qualname__} by {how}", lambda: assign(obj, target))
            if type(obj) is not kind:
                failures.append(f"{kind.__qualname__} to {target.__qualname__} by {how}: changed")
                obj.__class__ = kind
    obj.__class__ = kind  # its own class changes nothing
    refused(f"{kind.__qualname__}: deleted", lambda: delattr(obj, "__class__"))
print(json.dumps(failures))
"""


def test_no_object_takes_another_class():
    assert run_child(CLASS_SWEEP) == []


def test_hostile_arguments_are_refused_with_texts_of_their_own():
    outcome = run_child("""
        import datetime, itertools, json
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO, outcomes

        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        maker = darar2.ZvMarketMaker(api, COPPER)
        day = datetime.date(2021, 1, 4)

        def numbered(number):
            # A date whose day number is `number`.
            return type("Day", (datetime.date,), {"toordinal": lambda self: number})(2021, 1, 4)

        def reclassed(obj, cls):
            obj.__class__ = cls
            return list(obj)

        named = type("Named", (), {"__qualname__": "x\\udcff"})
        shown = type("Shown", (), {"__repr__": lambda self: "x\\udcff"})
        calls = {
            "method keyword": lambda: darar2.ZvSim().get_margin(**{"\\udcff": 1}),
            "constructor keyword": lambda: darar2.ZvBacktest(**{"\\udcff": 1}),
            "secret constructor keyword": lambda: darar2.ZvAuth(**{"\\udcff": 1}),
            "secret constructor type": lambda: darar2.ZvAuth(named(), "pw"),
            "class": lambda: reclassed(darar2.ZvAuth("a", "b"), darar2.Orders),
            "huge day": lambda: darar2.ZvBacktest(numbered(2**62), day),
            "huger day": lambda: darar2.ZvBacktest(day, numbered(-2**70)),
            "day no int": lambda: darar2.ZvBacktest(day, numbered(738000.5)),
            "zone offset no timedelta": lambda: darar2.ZvBacktest(type("At", (datetime.datetime,), {
                "utcoffset": lambda self: 5})(2021, 1, 4, 21, tzinfo=datetime.timezone.utc), day),
            "date shown with a surrogate": lambda: darar2.ZvBacktest(
                type("Day", (datetime.date,), {"__str__": lambda self: "\\udcff"})(1, 1, 1), day),
            "10**12 symbols": lambda: api.get_quote_list(range(10**12)),
            "repr with a surrogate": lambda: maker.set_market_maker(quote_spread=shown()),
            "time range not UTF-8": lambda: maker.set_market_maker(quote_spread=1, quote_volume=1,
                                                                   time_range=[(b"\\xff\\xfe", b"101000")]),
            "time range without end": lambda: maker.set_market_maker(time_range=[itertools.count()]),
        }
        print(json.dumps(outcomes(calls)))
    """)
    bound = "超出回测时钟可表示的范围 (UTC 1677-09-21 00:12:44 至 2262-04-11 23:47:16), 请检查回测时间."
    assert outcome == {
        "method keyword": 'TypeError: get_margin(): 关键字参数名 "\\udcff" 不是有效的文本 (含单独的代理字符).',
        "constructor keyword": 'TypeError: ZvBacktest(): 关键字参数名 "\\udcff" 不是有效的文本 (含单独的代理字符).',
        "secret constructor keyword": 'TypeError: ZvAuth(): 关键字参数名 "\\udcff" 不是有效的文本 (含单独的代理字符).',
        "secret constructor type": "TypeError: __init__(): incompatible constructor arguments. The following argument "
                                   "types are supported:\n    1. darar2.ZvAuth(user_name: str, password: str)"
                                   "\n\nInvoked with: <x\\udcff>, <str>",
        "class": "TypeError: 不能给 darar2.ZvAuth 对象的 __class__ 赋值另一个类: 它持有的 C++ 值只属于它自己的类.",
        "huge day": f"ValueError: start_dt 2021-01-04 {bound}",
        "huger day": f"ValueError: end_dt 2021-01-04 {bound}",
        "day no int": "TypeError: end_dt 2021-01-04 的 toordinal() 应返回 int, 收到 float, 请传入 date 或 datetime.",
        "zone offset no timedelta": "TypeError: start_dt 2021-01-04 21:00:00+00:00 的 utcoffset() 应返回 timedelta 或 None, "
                                    "收到 int.",
        "date shown with a surrogate": f"ValueError: start_dt \\udcff {bound}",
        "10**12 symbols": "ValueError: 参数 symbols 最多 1000000 项, 收到 1000000000000 项.",
        "repr with a surrogate": "RuntimeError: 做市参数 quote_spread 的值 x\\udcff 无法转换为 int (本次调用中排在它之前的参数已生效).",
        "time range not UTF-8": 'ValueError: 参数 time_range[0][0] 应为 UTF-8 文本, 收到 bytes "\\xff\\xfe".',
        "time range without end": "ValueError: 做市时间段格式错误.",
    }


def test_the_strategies_and_the_engine_refuse_bad_objects():
    failures = run_child("""
        import json
        import darar2
        from api_support import AUTH, MOCK_NANO, outcomes
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        calls = {
            "task on None": lambda: darar2.TargetPosTask(None, "SHFE.cu2201"),
            "maker on None": lambda: darar2.ZvMarketMaker(None, "SHFE.cu2201"),
            "task on object": lambda: darar2.TargetPosTask(object(), "SHFE.cu2201"),
            "maker on object": lambda: darar2.ZvMarketMaker(object(), "SHFE.cu2201"),
            "unmade backtest": lambda: darar2.ZvApi(auth=AUTH, disable_print=True,
                                                    backtest=darar2.ZvBacktest.__new__(darar2.ZvBacktest)),
        }
        print(json.dumps(outcomes(calls)))
    """)
    assert failures == {
        "task on None": "RuntimeError: 参数 api 应为 ZvApi, 收到 NoneType.",
        "maker on None": "RuntimeError: 参数 api 应为 ZvApi, 收到 NoneType.",
        "task on object": "RuntimeError: 参数 api 应为 ZvApi, 收到 object.",
        "maker on object": "RuntimeError: 参数 api 应为 ZvApi, 收到 object.",
        "unmade backtest": "TypeError: darar2.ZvBacktest object made by __new__ alone holds nothing: "
                           "make it with ZvBacktest(start_dt, end_dt)",
    }


def test_a_field_list_changed_by_str_of_its_own_item():
    changed = run_child("""
        import json
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        q = api.get_quote(COPPER)
        api.wait_update()
        fields = ["a", "b", "c", "d"]
        junk = []
        class Field:
            def __str__(self):
                fields.clear()
                junk.extend(bytearray(40) for _ in range(2000))
                fields.extend(["x"] * 1000)
                return "last_price"
        fields.insert(0, Field())
        outcome = []
        for _ in range(3):
            try:
                outcome.append(api.is_changing(q, fields))
            except AttributeError as e:
                outcome.append(str(e))
            fields[:] = [Field(), "a", "b", "c", "d"]
        print(json.dumps(outcome))
    """)
    # The walk reads the items as they were when the call began: the first
    # answers for last_price, then "a" is no field of a Quote.
    assert len(changed) == 3
    for outcome in changed:
        assert outcome is True or "_get_a" in outcome


def test_ctrl_c_ends_a_wait_on_the_core_and_leaves_the_engine_usable():
    outcome = run_child("""
        import json, os, signal, threading, time
        # A child started with SIGINT ignored (as a background job is) still hears it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import darar2
        import _kplib_script as script
        import _ws_test_server as ws
        from api_support import AUTH, COPPER, MOCK_NANO
        ca = ws.TestCa("darar2 test CA")
        silent = ws.Server(ca.issue("IP:127.0.0.1"))
        script.route_websockets(silent.url(), ca.certificate_file)
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            api.get_trading_status(COPPER)
            ended = "no interrupt"
        except KeyboardInterrupt:
            ended = "KeyboardInterrupt"
        waited = time.monotonic() - start
        api.wait_update()
        print(json.dumps([ended, waited, api.get_quote(COPPER).instrument_id]))
    """)
    ended, waited, instrument = outcome
    assert ended == "KeyboardInterrupt"
    assert waited < 5
    assert instrument == "cu2201"


class BrokenPipe:
    def write(self, text):
        raise BrokenPipeError(32, "Broken pipe")

    def flush(self):
        raise BrokenPipeError(32, "Broken pipe")


def test_an_order_is_returned_when_its_notice_cannot_be_printed(make_api, monkeypatch):
    name = "notice-test-%d.log" % os.getpid()
    log = os.path.join("/tmp/darar2/logs", name)
    api = make_api(disable_print=False, debug=name)
    quote = api.get_quote(COPPER)
    monkeypatch.setattr(sys, "stdout", BrokenPipe())
    order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1)
    api.wait_update()
    monkeypatch.undo()
    assert type(order).__name__ == "Order" and order.volume_orign == 1
    with open(log) as lines:
        records = [json.loads(line) for line in lines]
    os.remove(log)
    dropped = [r for r in records if r.get("msg") == "通知无法打印, 已丢弃"]
    assert dropped and all(r["level"] == "warning" and "BrokenPipeError" in r["error"] for r in dropped)
    assert any(f"订单号:{order.order_id}" in r["notice"] for r in dropped)


def test_an_engine_starts_and_a_backtest_ends_on_a_closed_pipe():
    outcome = run_child("""
        import json, os, sys, tempfile
        from datetime import date
        import darar2
        from api_support import AUTH, MOCK_NANO
        result = os.fdopen(os.dup(1), "w")
        log = tempfile.TemporaryFile()
        os.dup2(log.fileno(), 2)  # the log's stream before the first engine sets its own
        reader, writer = os.pipe()
        os.close(reader)
        os.dup2(writer, 1)
        outcome = []
        for quiet in (False, True):
            try:
                darar2.ZvApi(auth=AUTH, disable_print=quiet, _mock_date_time=MOCK_NANO).close()
                outcome.append("made")
            except BaseException as error:
                outcome.append(repr(error))
        api = darar2.ZvApi(auth=AUTH, backtest=darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)))
        try:
            while True:
                api.wait_update()
        except BaseException as error:
            outcome.append(type(error).__name__)
        try:
            api.get_account()
        except RuntimeError as error:
            outcome.append(str(error))
        log.seek(0)
        outcome.append([json.loads(line) for line in log.read().decode().splitlines() if line.startswith("{")])
        print(json.dumps(outcome), file=result, flush=True)
        os._exit(0)  # Python's own flush at exit would find the pipe closed
    """)
    made, quiet, ended, closed, records = outcome
    assert (made, quiet, ended) == ("made", "made", "BacktestFinished")
    assert closed.startswith("ZvApi 实例已关闭 (close)")
    # The first engine's disclaimer, before any engine had set up the log.
    assert [(r["level"], r["msg"], "BrokenPipeError" in r["error"]) for r in records] == [
        ("warning", "免责声明无法打印, 已丢弃", True)]


@pytest.mark.parametrize("output", [BrokenPipe(), "closed"])
def test_a_backtest_whose_report_cannot_be_printed_still_closes_and_finishes(monkeypatch, output):
    from datetime import date
    name = "report-test-%d.log" % os.getpid()
    log = os.path.join("/tmp/darar2/logs", name)
    api = darar2.ZvApi(auth=AUTH, backtest=darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), debug=name)
    if output == "closed":
        output = io.StringIO()
        output.close()  # print raises ValueError
    monkeypatch.setattr(sys, "stdout", output)
    with pytest.raises(darar2.BacktestFinished):
        while True:
            api.wait_update()
    monkeypatch.undo()
    with pytest.raises(RuntimeError, match="^ZvApi 实例已关闭"):
        api.get_account()
    with open(log) as lines:
        records = [json.loads(line) for line in lines]
    os.remove(log)
    dropped = [r for r in records if r.get("msg") == "回测报告无法打印, 已丢弃"]
    assert dropped and all(r["level"] == "warning" for r in dropped)
    assert any(r["text"].startswith("胜率:") for r in dropped)


def test_an_interrupt_while_printing_is_raised_at_the_next_wait_update():
    # Each call that printed returns its result; the next wait_update raises
    # the interrupt once, the one after it runs.
    outcome = run_child("""
        import json, sys
        from datetime import date
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO

        class Interrupting:
            def write(self, text):
                raise KeyboardInterrupt

            def flush(self):
                pass

        def next_updates(api):
            seen = []
            for _ in range(2):
                try:
                    api.wait_update()
                    seen.append("stepped")
                except KeyboardInterrupt:
                    seen.append("KeyboardInterrupt")
                except Exception as error:
                    seen.append(type(error).__name__)
            return seen

        real, outcome = sys.stdout, []
        sys.stdout = Interrupting()
        api = darar2.ZvApi(auth=AUTH, _mock_date_time=MOCK_NANO)  # the disclaimer
        sys.stdout = real
        outcome.append(["made"] + next_updates(api))
        quote = api.get_quote(COPPER)
        sys.stdout = Interrupting()
        order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.ask_price1)  # its notices
        sys.stdout = real
        outcome.append([order.status, order.volume_left] + next_updates(api))
        outcome.append(len(api.get_order()))
        api.close()
        api = darar2.ZvApi(auth=AUTH, backtest=darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)))
        sys.stdout = Interrupting()  # the report
        try:
            while True:
                api.wait_update()
        except BaseException as error:
            ended = type(error).__name__
        sys.stdout = real
        outcome.append([ended] + next_updates(api))
        print(json.dumps(outcome))
    """)
    assert outcome == [["made", "KeyboardInterrupt", "stepped"],
                       ["FINISHED", 0, "KeyboardInterrupt", "stepped"],
                       1,
                       ["BacktestFinished", "KeyboardInterrupt", "RuntimeError"]]


def test_local_order_ids_and_nameless_accounts_carry_no_address():
    first, second = darar2.ZvSim(), darar2.ZvSim()
    tag, number = first._account_key.rsplit("-", 1)
    assert second._account_key == f"{tag}-{int(number) + 1}"
    assert int(number) < 2**32


# Every public call with each argument replaced by values of the wrong type:
# whatever is raised names what was wrong, in a text Python can read, never
# the raw conversion text.
ARGUMENT_SWEEP = """
import datetime, json
import darar2
from api_support import AUTH, COPPER, MOCK_NANO

BAD = {"object": object(), "None": None, "surrogate": "\\ud800", "NUL": "a\\x00b", "float": 1.5, "huge": 2**70,
       "list": [object()], "returns None": lambda *a: None, "returns str": lambda *a: "x", "not UTF-8": b"\\xff\\xfe"}

api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
quote = api.get_quote(COPPER)
sim = darar2.ZvSim(account_id="sweep")
order = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit)
day = datetime.date(2021, 12, 15)

def fake(name, **members):
    return type(name, (), members)()

CALLS = [
    ("wait_update", api.wait_update, dict(deadline=0.01)),
    ("get_quote", api.get_quote, dict(symbol=COPPER)),
    ("get_quote_list", api.get_quote_list, dict(symbols=[COPPER])),
    ("get_tick_serial", api.get_tick_serial, dict(symbol=COPPER, data_length=2)),
    ("get_kline_serial", api.get_kline_serial, dict(symbol=COPPER, duration_seconds=60, data_length=2)),
    ("insert_order", api.insert_order, dict(symbol=COPPER, direction="BUY", offset="OPEN", volume=1,
                                            limit_price=quote.lower_limit, account=None, trading_unit=0)),
    ("cancel_order", api.cancel_order, dict(order_or_order_id=order, account=None)),
    ("get_account", api.get_account, dict(account=None, trading_unit=0)),
    ("get_position", api.get_position, dict(symbol=COPPER, account=None, trading_unit=0)),
    ("get_order", api.get_order, dict(order_id=order.order_id, account=None, trading_unit=0)),
    ("get_trade", api.get_trade, dict(trade_id="t", account=None, trading_unit=0)),
    ("_delete_trading_unit", api._delete_trading_unit, dict(trading_unit=1)),
    ("query_symbol_info", api.query_symbol_info, dict(symbol=COPPER)),
    ("query_quotes", api.query_quotes, dict(ins_class="FUTURE", exchange_id="SHFE", product_id="cu",
                                            expired=False, has_night=True)),
    ("query_cont_quotes", api.query_cont_quotes, dict(exchange_id="SHFE", product_id="cu", has_night=True)),
    ("query_options", api.query_options, dict(underlying_symbol=COPPER, option_class="CALL", exercise_year=2022,
                                              exercise_month=1, strike_price=70000.0, expired=False, has_A=False)),
    ("query_all_level_options", api.query_all_level_options,
     dict(underlying_symbol=COPPER, underlying_price=70000.0, option_class="CALL", exercise_year=2022,
          exercise_month=1, has_A=False)),
    ("get_margin_rates", api.get_margin_rates, dict(symbol=COPPER, account=None)),
    ("ZvSim.set_margin", sim.set_margin, dict(symbol=COPPER, margin=1.0)),
    ("ZvSim.get_margin", sim.get_margin, dict(symbol=COPPER)),
    ("ZvSim.set_commission", sim.set_commission, dict(symbol=COPPER, commission=1.0, type="ALL")),
    ("ZvSim.get_commission", sim.get_commission, dict(symbol=COPPER, type="ALL")),
    ("TargetPosTask", darar2.TargetPosTask, dict(api=api, symbol=COPPER, price="ACTIVE", offset_priority="今昨,开",
                                                 account=None, trading_unit=0)),
    ("TargetPosTask.set_target_volume", darar2.TargetPosTask(api, COPPER).set_target_volume, dict(volume=0)),
    ("ZvMarketMaker.cancel", darar2.ZvMarketMaker(api, COPPER).cancel, dict(reason="done")),
    ("ZvBacktest", darar2.ZvBacktest, dict(start_dt=day, end_dt=day)),
    ("ZvAuth", darar2.ZvAuth, dict(user_name="alice", password="pw")),
    ("ZvSim", darar2.ZvSim, dict(init_balance=1.0, account_id="x")),
    ("ZvAccount", darar2.ZvAccount, dict(broker_id="b", account_id="a", password="p", default_trading_unit=0)),
    ("ZvCtp", darar2.ZvCtp, dict(td_url="", broker_id="", app_id="", auth_code="", user_name="", password="",
                                 default_trading_unit=0)),
    ("ZvApi", darar2.ZvApi, dict(account=None, auth=AUTH, backtest=None, debug=False, disable_print=True)),
    ("Quote._get_last_price", quote._get_last_price, dict(prev=True)),
    ("Orders.__getitem__", api.get_order().__getitem__, dict(key=order.order_id)),
    ("is_changing", lambda obj, field: api.is_changing(obj, field), dict(obj=quote, field="last_price")),
    ("is_changing list", lambda obj, fields: api.is_changing(obj, fields), dict(obj=quote, fields=["last_price"])),
    ("ZvMarketMaker.set_market_maker", lambda **kw: darar2.ZvMarketMaker(api, COPPER).set_market_maker(**kw),
     dict(quote_spread=1, quote_volume=1, time_range=[("090000", "100000")], hedge_instrument_id=COPPER)),
]

# Objects whose class names say record, with members of the wrong type.
FAKES = [fake(name, **members) for name, members in [
    ("Quote", dict(_key=5)), ("Account", dict(_user_key=5, _key=5)), ("Order", dict(_user_key="x", unit_id="x")),
    ("Position", dict(_user_key=5)), ("Order", dict(order_id=5)),
    ("Quote", dict(_key=COPPER, _get_last_price=lambda self, prev: 1.0 if prev else None)),
]]

found = []

def attempt(label, call, args, kwargs):
    try:
        call(*args, **kwargs)
    except Exception as e:
        text = f"{type(e).__name__}: {e}"
        # A refusal without a text is one whose text Python could not decode.
        textless = not str(e) and not isinstance(e, KeyError)
        if "Unable to cast" in text or isinstance(e, (SystemError, UnicodeError)) or textless:
            found.append(f"{label}: {text}")

for label, call, good in CALLS:
    for name in good:
        for shown, value in BAD.items():
            attempt(f"{label}({name}={shown})", call, (), dict(good, **{name: value}))
for obj in FAKES:
    attempt(f"is_changing({type(obj).__name__} {vars(type(obj))})", api.is_changing, (obj, "last_price"), {})
attempt("is_changing(fake)", api.is_changing, (fake("Quote", _key=5),), {})
attempt("cancel_order(fake Order)", api.cancel_order, (fake("Order", order_id=5),), {})

# A price callable whose result is no number fails in the step that asks it.
for shown in ("returns None", "returns str"):
    task = darar2.TargetPosTask(api, "SHFE.au2206", price=BAD[shown])
    task.set_target_volume(1)
    for _ in range(3):
        attempt(f"price {shown}", api.wait_update, (), {})

api.close()
stock = darar2.ZvApi(darar2.ZvJxStock(), auth="frank,pw", disable_print=True, _mock_date_time=MOCK_NANO)
for name, good in (("_insert_stock_order", dict(symbol="SSE.600000", direction="BUY", volume=100, limit_price=10.0)),
                   ("_cancel_stock_order", dict(order_or_order_id="x")),
                   ("_get_stock_position", dict(symbol="SSE.600000")), ("_get_stock_order", dict(order_id="x")),
                   ("_get_stock_trade", dict(trade_id="x"))):
    for arg in good:
        for shown, value in BAD.items():
            attempt(f"{name}({arg}={shown})", getattr(stock, name), (), dict(good, **{arg: value}))
print(json.dumps(found))
"""


def test_no_public_call_shows_the_raw_conversion_text():
    assert run_child(ARGUMENT_SWEEP, timeout=300) == []


def test_named_errors_of_the_former_raw_conversions(make_api):
    api = make_api()
    task = darar2.TargetPosTask
    with pytest.raises(RuntimeError, match=r"^参数 price 应为 str, None 或返回价格的函数, 收到 无法按 UTF-8 编码的 str"):
        task(api, COPPER, price="\ud800")
    with pytest.raises(ValueError, match=r'price "a\\x00b" 错误'):
        task(api, COPPER, price="a\x00b")
    with pytest.raises(ValueError, match=r'offset_priority "今\\x00" 错误'):
        task(api, "SHFE.au2206", offset_priority="今\x00")
    with pytest.raises(RuntimeError, match=r"^参数 symbol 应为 合约代码 \(str\) 或其列表, 收到 无法按 UTF-8"):
        api.query_symbol_info(["\ud800"])
    with pytest.raises(RuntimeError, match=r"^参数 obj\._key 应为 str, 收到 int\.$"):
        api.is_changing(type("Quote", (), {"_key": 5})(), "last_price")


# Text arguments given as bytes that are not UTF-8, at every kind of place a
# text enters: refused before the call stores anything, with the bytes shown.
NOT_UTF8 = b"SHFE.\xff\xfe"
TEXT_CALLS = [
    ("symbol", lambda api, t: api.get_quote(t)),
    ("symbols[1]", lambda api, t: api.get_quote_list([COPPER, t])),
    ("symbol", lambda api, t: api.get_tick_serial(t)),
    ("symbol", lambda api, t: api.get_kline_serial(t, 60)),
    ("symbol", lambda api, t: api.insert_order(t, "BUY", "OPEN", 1)),
    ("direction", lambda api, t: api.insert_order(COPPER, t, "OPEN", 1)),
    ("offset", lambda api, t: api.insert_order(COPPER, "BUY", t, 1)),
    ("order_or_order_id", lambda api, t: api.cancel_order(t)),
    ("order_or_order_id.order_id", lambda api, t: api.cancel_order(type("Order", (), {"order_id": t})())),
    ("symbol", lambda api, t: api.get_position(t)),
    ("order_id", lambda api, t: api.get_order(t)),
    ("trade_id", lambda api, t: api.get_trade(t)),
    ("symbol", lambda api, t: api.query_symbol_info(t)),
    ("ins_class", lambda api, t: api.query_quotes(ins_class=t)),
    ("product_id", lambda api, t: api.query_cont_quotes(product_id=t)),
    ("underlying_symbol", lambda api, t: api.query_options(t)),
    ("option_class", lambda api, t: api.query_all_level_options(COPPER, 70000.0, t)),
    ("symbol", lambda api, t: api.get_margin_rates(t)),
    ("symbol", lambda api, t: api._insert_stock_order(t, "BUY", 100, 10.0)),
    ("symbol", lambda api, t: darar2.TargetPosTask(api, t)),
    ("price", lambda api, t: darar2.TargetPosTask(api, COPPER, price=t)),
    ("offset_priority", lambda api, t: darar2.TargetPosTask(api, COPPER, offset_priority=t)),
    ("symbol", lambda api, t: darar2.ZvMarketMaker(api, t)),
    ("hedge_instrument_id", lambda api, t: darar2.ZvMarketMaker(api, COPPER).set_market_maker(hedge_instrument_id=t)),
    ("_md_url", lambda api, t: darar2.ZvApi(auth=AUTH, _md_url=t)),
    ("debug", lambda api, t: darar2.ZvApi(auth=AUTH, debug=t)),
    ("account_id", lambda api, t: darar2.ZvSim(account_id=t)),
    ("symbol", lambda api, t: darar2.ZvSim().set_commission(t, 1.0)),
    ("type", lambda api, t: darar2.ZvSim().set_commission(COPPER, 1.0, t)),
    ("#1", lambda api, t: api.get_position()[t]),
    ("#1", lambda api, t: darar2.Positions().__setitem__(t, api.get_position(COPPER))),
]


def test_text_that_is_not_utf8_is_refused_with_its_bytes_shown_before_anything_is_stored(make_api):
    api = make_api()
    positions = api.get_position()
    for name, call in TEXT_CALLS:
        for text in (NOT_UTF8, bytearray(NOT_UTF8)):
            shown = f'参数 {name} 应为 UTF-8 文本, 收到 {type(text).__name__} "SHFE.\\xff\\xfe".'
            with pytest.raises(ValueError) as raised:
                call(api, text)
            assert str(raised.value) == shown
    # The mappings hold no entry of a refused call and stay readable.
    assert list(positions.keys()) == [COPPER]  # the one the last row asked for
    assert repr(positions).startswith("Positions{") and len(list(positions.items())) == 1
    # Valid UTF-8 in bytes is a text as before; a long refused one is cut.
    assert api.get_quote(COPPER.encode()).instrument_id == COPPER.split(".")[1]
    with pytest.raises(ValueError, match=r'^参数 symbol 应为 UTF-8 文本, 收到 bytes "(\\xff){64}\.\.\." \(共 100000 字节\)\.$'):
        api.get_quote(b"\xff" * 100_000)


@pytest.mark.parametrize("name, call", [
    ("password", lambda t: darar2.ZvAuth("alice", t)),
    ("password", lambda t: darar2.ZvAccount("b", "a", t)),
    ("auth_code", lambda t: darar2.ZvCtp(auth_code=t)),
    ("auth", lambda t: darar2.ZvApi(auth=t)),
])
def test_a_secret_that_is_not_utf8_is_refused_without_its_bytes(name, call):
    with pytest.raises(ValueError) as raised:
        call(NOT_UTF8)
    assert str(raised.value) == f"参数 {name} 应为 UTF-8 文本, 收到 不是 UTF-8 的 bytes (7 字节, 不显示)."
