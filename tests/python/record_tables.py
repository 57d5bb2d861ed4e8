"""The record classes as the tests expect them: one row per property (name,
Python type, how its value follows from one record, docstring, reader,
missing-data value, slot), and record generators that fill every field a
class reads with a value distinct per field and per node slot."""

import math
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone

NAN = math.nan
DEFAULT = object()  # the type's missing value: NaN, 0, "" or False
EPOCH_TEXT = "1970-01-01 08:00:00.000000"
SLOTS = ("latest", "snapshot", "prev_snapshot")


def human_time(epoch_nano):
    """The instant as text at UTC+8 with microseconds, the remainder dropped."""
    seconds, nanos = divmod(epoch_nano, 1_000_000_000)
    moment = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=seconds)
    moment = moment.astimezone(timezone(timedelta(hours=8)))
    return moment.strftime("%Y-%m-%d %H:%M:%S") + ".%06d" % (nanos // 1000)


@dataclass(frozen=True)
class Prop:
    name: str
    kind: type
    source: object  # record field name, or a function of the record dict
    doc: str = ""
    reader: str = "plain"  # "plain": the rule reader; "own": a reader of its own; "none"
    missing: object = DEFAULT
    slot: str = "latest"

    def expected(self, record):
        return record[self.source] if isinstance(self.source, str) else self.source(record)

    def missing_value(self):
        if self.missing is not DEFAULT:
            return self.missing
        return {float: NAN, int: 0, str: "", bool: False}[self.kind]


def S(name, source, doc="", **kw):
    return Prop(name, str, source, doc, **kw)


def I(name, source, doc="", **kw):
    return Prop(name, int, source, doc, **kw)


def F(name, source, doc="", **kw):
    return Prop(name, float, source, doc, **kw)


def B(name, source, doc="", **kw):
    return Prop(name, bool, source, doc, **kw)


@dataclass
class RecordClass:
    name: str
    fields: dict  # record member -> "s", "i", "l" (64-bit), "f", "b", "block" or a tuple of enum codes
    props: list
    tail: list  # members after the properties
    repr_slot: str
    own_readers: dict = field(default_factory=dict)  # own reader -> value when its record is missing

    def members(self):
        # Every class refuses pickling and another class for its objects first.
        names = ["__reduce_ex__", "__reduce__", "__class__"]
        for prop in self.props:
            names.append(prop.name)
            if prop.reader != "none":
                names.append("_get_" + prop.name)
        return names + self.tail

    def prop(self, name):
        return next(p for p in self.props if p.name == name)


def same(a, b):
    """Equal values of the same type, NaN equal to NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


BLOCK_FIELDS = {
    "volume_yd": "i", "volume_today": "i", "volume_his": "i", "volume_frozen_today": "i",
    "volume_frozen_his": "i", "open_price": "f", "float_profit": "f", "position_price": "f",
    "position_profit": "f", "close_profit": "f", "margin": "f", "market_value": "f", "open_cost": "f",
    "position_cost": "f",
}


def field_value(kind, name, k, i):
    if kind == "s":
        return f"{name}-{i}"
    if kind == "i":
        return 7 * k + i + 1
    if kind == "l":
        return 1_700_000_000_123_456_789 + 1000 * k + 1_000_003 * i
    if kind == "f":
        return k + 0.25 + 1.5 * i
    if kind == "b":
        return i == 1
    if kind == "block":
        return {m: field_value(t, m, 31 * k + j, i) for j, (m, t) in enumerate(BLOCK_FIELDS.items())}
    return kind[(k + i) % len(kind)]


def make_record(cls, i):
    """The record of slot `i` (0 latest, 1 snapshot, 2 prev_snapshot)."""
    return {name: field_value(kind, name, k, i) for k, (name, kind) in enumerate(cls.fields.items())}


# Futures orders.

DIRECTION = {0: "BUY", 1: "SELL", 2: "INVALID"}
OFFSET = {0: "OPEN", 1: "CLOSE", 2: "CLOSETODAY", 3: "CLOSEYESTERDAY", 4: "OPENANDCLOSE", 5: "CLOSEANDOPEN",
          6: "INVALID"}
PRICE_TYPE = {0: "LIMIT", 1: "ANY", 2: "BEST", 3: "FIVELEVEL", 4: "INVALID"}
VOLUME_CONDITION = {0: "ANY", 1: "MIN", 2: "ALL", 3: "INVALID"}
TIME_CONDITION = {1: "IOC", 2: "GFS", 3: "GFD", 4: "GTD", 5: "GTC", 6: "GFA", 7: "INVALID"}
ORDER_STATUS = {0: "ALIVE", 1: "FINISHED"}

ORDER_ID_DOC = "\n".join([
    "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:",
    "",
    "        * :py:class:`~darar2.ZvSim` : 委托单号为自增长序列, 如 \"0\"、\"1\" ",
    "",
    "        * :py:class:`~darar2.ZvJx` : Jx模拟柜台, 委托单号规则为: **当前连接 session_id + 自增长序列 + "
    "交易单元编号**, 中间使用点号 \".\" 进行分割",
    "",
    "        * :py:class:`~darar2.ZvAccount` : 中继实盘同Jx模拟柜台 :py:class:`~darar2.ZvJx`",
    "",
    "        * :py:class:`~darar2.ZvCtp` : 直连 CTP 柜台, 委托单号规则为: **报单引用类型 + 连接 session_id + CTP "
    "前置编号**, 中间使用 \"|\" 进行分割 ",
    "",
    "        * :py:class:`~darar2.ZvRohon` : 融航资管柜台同直连 CTP 柜台 :py:class:`~darar2.ZvCtp` ",
    "     ",
])

ORDER = RecordClass(
    name="Order",
    fields={
        "user_key": "s", "investor_id": "s", "user_id": "s", "exchange_id": "s", "instrument_id": "s",
        "order_id": "s", "direction": (0, 1, 2), "offset": tuple(OFFSET), "price_type": tuple(PRICE_TYPE),
        "limit_price": "f", "volume_orign": "i", "volume_left": "i", "volume_condition": tuple(VOLUME_CONDITION),
        "time_condition": tuple(TIME_CONDITION), "status": (0, 1), "exchange_order_id": ("X1", ""),
        "insert_date_time": "l", "last_msg": "s", "unit_id": "i",
    },
    props=[
        S("order_id", "order_id", ORDER_ID_DOC),
        S("exchange_order_id", "exchange_order_id", "交易所单号."),
        S("exchange_id", "exchange_id", "交易所."),
        S("instrument_id", "instrument_id", "委托合约代码."),
        I("volume_orign", "volume_orign", "总报单手数."),
        I("volume_left", "volume_left", "未成交手数."),
        F("limit_price", "limit_price", "委托价格."),
        I("insert_date_time", "insert_date_time", "下单时间."),
        S("last_msg", "last_msg", "委托单状态信息."),
        S("investor_id", "investor_id", "投资者帐号."),
        I("unit_id", "unit_id", "交易单元."),
        S("_user_key", "user_key", "多账户中用于区分用户."),
        S("_key", lambda r: f"{r['user_key']}|{r['unit_id']}|{r['order_id']}", "委托单在 DaRar2 内部的唯一索引",
          reader="none"),
        S("direction", lambda r: DIRECTION[r["direction"]], "下单方向, BUY=买, SELL=卖.", reader="none"),
        S("offset", lambda r: OFFSET[r["offset"]], "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.",
          reader="none"),
        S("price_type", lambda r: PRICE_TYPE[r["price_type"]], "价格类型, ANY=市价, LIMIT=限价.", reader="none"),
        S("volume_condition", lambda r: VOLUME_CONDITION[r["volume_condition"]],
          "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.", reader="none"),
        S("time_condition", lambda r: TIME_CONDITION[r["time_condition"]],
          "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, GFA=集合竞价有效.",
          reader="none"),
        S("status", lambda r: ORDER_STATUS[r["status"]], reader="own"),
        B("is_dead", lambda r: r["status"] == 1,
          "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False 不代表委托单还存活，"
          "有可能交易所回来的信息还在路上或者丢掉了)", reader="none"),
        B("is_online", lambda r: r["status"] == 0 and r["exchange_order_id"] != "",
          "委托单是否确定已报入交易所并等待成交 (注意，返回 False 不代表确定未报入交易所，"
          "有可能交易所回来的信息还在路上或者丢掉了)", reader="none"),
        B("is_error", lambda r: r["status"] == 1 and r["exchange_order_id"] == "",
          "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False 不代表确定不是错单，"
          "有可能交易所回来的信息还在路上或者丢掉了)", reader="none"),
    ],
    tail=["__len__", "__repr__"],
    repr_slot="snapshot",
    own_readers={"_get_status": "ALIVE"},
)

# Futures trades.

TRADE = RecordClass(
    name="Trade",
    fields={
        "user_key": "s", "user_id": "s", "exchange_trade_id": "s", "exchange_id": "s", "instrument_id": "s",
        "order_id": "s", "direction": (0, 1, 2), "offset": tuple(OFFSET), "volume": "i", "price": "f",
        "trade_date_time": "l", "commission": "f",
    },
    props=[
        S("order_id", "order_id", "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的."),
        S("trade_id", "exchange_trade_id", "成交ID."),
        S("exchange_trade_id", "exchange_trade_id", "交易所成交编号."),
        S("exchange_id", "exchange_id", "交易所."),
        S("instrument_id", "instrument_id", "交易所内的合约代码."),
        F("price", "price", "成交价格."),
        I("volume", "volume", "成交手数."),
        S("_user_key", "user_key", "多账户中用于区分用户."),
        I("trade_date_time", "trade_date_time", "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.",
          reader="none"),
        S("direction", lambda r: DIRECTION[r["direction"]], "下单方向, BUY=买, SELL=卖.", reader="none"),
        S("offset", lambda r: OFFSET[r["offset"]], "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.",
          reader="none"),
    ],
    tail=["__len__", "__getitem__", "__repr__"],
    repr_slot="snapshot",
)

# Futures funds.

ACCOUNT_FLOATS = [
    "pre_balance", "deposit", "withdraw", "close_profit", "commission", "premium", "position_profit",
    "float_profit", "client_equity", "balance", "margin", "frozen_margin", "frozen_commission", "frozen_premium",
    "available", "risk_ratio", "market_value",
]

ACCOUNT = RecordClass(
    name="Account",
    fields={"user_key": "s", "user_id": "s", "currency": "s", **{f: "f" for f in ACCOUNT_FLOATS}, "unit_id": "i"},
    props=[
        S("currency", "currency", " 币种.", missing="CNY"),
        F("pre_balance", "pre_balance", "昨日账户权益(不包含期权)."),
        F("balance", "balance", "账户权益."),
        F("client_equity", "client_equity", "客户权益."),
        F("available", "available",
          "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - 期权市值）."),
        F("float_profit", "float_profit", "浮动盈亏."),
        F("position_profit", "position_profit", "持仓盈亏."),
        F("close_profit", "close_profit", "本交易日内平仓盈亏."),
        F("frozen_margin", "frozen_margin", "冻结保证金."),
        F("margin", "margin", "保证金占用."),
        F("frozen_commission", "frozen_commission", "冻结手续费."),
        F("commission", "commission", "本交易日内交纳的手续费."),
        F("frozen_premium", "frozen_premium", "冻结权利金."),
        F("premium", "premium", "权利金."),
        F("deposit", "deposit", "入金金额."),
        F("withdraw", "withdraw", "出金金额."),
        F("risk_ratio", "risk_ratio", "风险度."),
        F("market_value", "market_value", "期权市值."),
        F("ctp_balance", "balance", "期货公司返回的balance."),
        F("ctp_available", "available", "期货公司返回的available."),
        S("investor_id", "user_id", "投资者帐号."),
        S("_user_key", "user_key", "多账户中用于区分用户"),
        S("_key", lambda r: f"{r['user_key']}|{r['unit_id']}|CNY", "账户对象在 DaRar2 内部的唯一索引",
          reader="none"),
    ],
    tail=["__len__", "__repr__"],
    repr_slot="snapshot",
)

# Futures positions.


def long_a(member):
    return lambda r: r["long_a"][member]


def short_a(member):
    return lambda r: r["short_a"][member]


def side(r, a, b):
    return sum(r[block][m] for block in (a, b) for m in ("volume_today", "volume_his"))


def four_blocks(member):
    return lambda r: ((r["long_a"][member] + r["long_b"][member]) + r["short_a"][member]) + r["short_b"][member]


POSITION = RecordClass(
    name="Position",
    fields={
        "user_key": "s", "investor_id": "s", "exchange_id": "s", "instrument_id": "s", "last_price": "f",
        "long_a": "block", "long_b": "block", "short_a": "block", "short_b": "block", "unit_id": "i",
    },
    props=[
        S("exchange_id", "exchange_id", "交易所."),
        S("instrument_id", "instrument_id", "合约代码."),
        I("pos_long_his", long_a("volume_his"), "多头老仓手数."),
        I("pos_long_today", long_a("volume_today"), "多头今仓手数."),
        I("pos_short_his", short_a("volume_his"), "空头老仓手数."),
        I("pos_short_today", short_a("volume_today"), "空头今仓手数."),
        I("volume_long_today", long_a("volume_today"), "多头今仓手数."),
        I("volume_long_his", long_a("volume_his"), "多头老仓手数."),
        I("volume_long", lambda r: side(r, "long_a", "long_b"), "多头手数."),
        I("volume_long_frozen_today", long_a("volume_frozen_today"), "多头今仓冻结."),
        I("volume_long_frozen_his", long_a("volume_frozen_his"), "多头老仓冻结."),
        I("volume_short_today", short_a("volume_today"), "空头今仓手数."),
        I("volume_short_his", short_a("volume_his"), "空头老仓手数."),
        I("volume_short", lambda r: side(r, "short_a", "short_b"), "空头手数."),
        I("volume_short_frozen_today", short_a("volume_frozen_today"), "空头今仓冻结."),
        I("volume_short_frozen_his", short_a("volume_frozen_his"), "空头老仓冻结."),
        F("open_price_long", long_a("open_price"), "多头开仓均价."),
        F("open_price_short", short_a("open_price"), "空头开仓均价."),
        F("open_cost_long", long_a("open_cost"), "多头开仓成本."),
        F("open_cost_short", short_a("open_cost"), "空头开仓成本."),
        F("position_price_long", long_a("position_price"), "多头持仓均价."),
        F("position_price_short", short_a("position_price"), "空头持仓均价."),
        F("position_cost_long", long_a("position_cost"), "多头持仓成本."),
        F("position_cost_short", short_a("position_cost"), "空头持仓成本."),
        F("float_profit_long", long_a("float_profit"), "多头浮动盈亏."),
        F("float_profit_short", short_a("float_profit"), "空头浮动盈亏."),
        F("float_profit", four_blocks("float_profit"), "浮动盈亏."),
        F("position_profit_long", long_a("position_profit"), "多头持仓盈亏."),
        F("position_profit_short", short_a("position_profit"), "空头持仓盈亏."),
        F("position_profit", four_blocks("position_profit"),
          "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0."),
        F("margin_long", long_a("margin"), "多头占用保证金."),
        F("margin_short", short_a("margin"), "空头占用保证金."),
        F("margin", four_blocks("margin"), "占用保证金."),
        F("market_value_long", long_a("market_value"), "期权权利方市值."),
        F("market_value_short", short_a("market_value"), "期权义务方市值."),
        I("pos", lambda r: side(r, "long_a", "long_b") - side(r, "short_a", "short_b"), "净持仓手数."),
        I("pos_long", lambda r: side(r, "long_a", "long_b"), "多头手数."),
        I("pos_short", lambda r: side(r, "short_a", "short_b"), "空头手数."),
        S("investor_id", "investor_id", "投资者帐号."),
        F("close_profit", four_blocks("close_profit"), "平仓盈亏."),
        I("volume_long_yd", long_a("volume_yd"), "昨多仓手数."),
        I("volume_short_yd", short_a("volume_yd"), "昨多仓手数."),
        I("unit_id", "unit_id", "交易单元."),
        S("symbol", lambda r: f"{r['exchange_id']}.{r['instrument_id']}", "合约代码."),
        S("_user_key", "user_key", "多账户中用于区分用户"),
        S("_key", lambda r: f"{r['user_key']}|{r['unit_id']}|{r['exchange_id']}.{r['instrument_id']}",
          "持仓对象在 DaRar2 内部的唯一索引", reader="none"),
    ],
    tail=["__len__", "__repr__"],
    repr_slot="latest",
)

# Securities funds.

SECURITY_ACCOUNT_FLOATS = [
    ("available", "可用金额"), ("available_his", "期初可用"), ("buy_frozen_balance", "委托买入冻结金额"),
    ("buy_frozen_fee", "委托买入冻结费用"), ("buy_balance_today", "当日买入占用资金"),
    ("buy_fee_today", "当日买入费用"), ("sell_balance_today", "当日卖出释放资金"),
    ("sell_fee_today", "当日卖出交易费用金额"), ("deposit", "当日入今"), ("withdraw", "当日出金"),
    ("drawable", "可取资金"), ("market_value", "持仓市值"), ("asset", "总资产"), ("asset_his", "期初资产"),
    ("dividend_balance_today", "当日分红金额"), ("cost", "当前买入成本"), ("hold_profit", "持仓盈亏"),
    ("float_profit_today", "当日浮动盈亏"), ("real_profit_today", "当日实现盈亏"),
    ("profit_today", "当日盈亏"), ("profit_rate_today", "当日收益率"),
]

SECURITY_ACCOUNT = RecordClass(
    name="SecurityAccount",
    fields={"user_id": "s", "currency": "s", **{f: "f" for f, _ in SECURITY_ACCOUNT_FLOATS}},
    props=[
        S("user_id", "user_id", "资金账号."),
        S("currency", "currency", "币种", missing="CNY"),
        *[F(f, f, doc, missing=0.0) for f, doc in SECURITY_ACCOUNT_FLOATS],
    ],
    tail=["__len__", "__repr__"],
    repr_slot="latest",
)

# Securities positions.

SECURITY_POSITION_MEMBERS = [
    ("volume_his", int, "期初持仓数量"), ("volume", int, "当前数量"), ("last_price", float, "最新价"),
    ("buy_volume_today", int, "今买数量"), ("buy_balance_today", float, "今买金额"),
    ("buy_fee_today", float, "今买费用"), ("sell_volume_today", int, "今卖数量"),
    ("sell_balance_today", float, "今卖金额"), ("sell_fee_today", float, "今卖费用"),
    ("shared_volume_today", int, "今送股数量"), ("devidend_balance_today", float, "今红利金额"),
    ("buy_volume_his", int, "前买数量"), ("buy_balance_his", float, "前买金额"), ("buy_fee_his", float, "前买费用"),
    ("sell_volume_his", int, "前卖数量"), ("sell_balance_his", float, "前卖金额"),
    ("sell_fee_his", float, "前卖费用"), ("cost_his", float, "前买入成本"), ("cost", float, "当前成本"),
    ("market_value_his", float, "期初市值"), ("market_value", float, "持仓市值"),
    ("float_profit_today", float, "当日浮动盈亏"), ("real_profit_today", float, "当日实现盈亏"),
    ("profit_today", float, "当日盈亏"), ("profit_rate_today", float, "当日收益率"),
    ("hold_profit", float, "持仓盈亏"), ("real_profit_total", float, "累计实现盈亏"),
    ("real_profit_total_his", float, "期初累计实现盈亏"), ("profit_total", float, "总盈亏"),
    ("profit_rate_total", float, "累计收益率"),
]

SECURITY_POSITION = RecordClass(
    name="SecurityPosition",
    fields={
        "user_key": "s", "user_id": "s", "exchange_id": "s", "instrument_id": "s", "create_date": "s",
        **{m: "i" if t is int else "f" for m, t, _ in SECURITY_POSITION_MEMBERS}, "unit_id": "i",
    },
    props=[
        S("user_id", "user_id", "资金账号."),
        S("exchange_id", "exchange_id", "交易所代码"),
        S("instrument_id", "instrument_id", "证券代码"),
        S("symbol", lambda r: f"{r['exchange_id']}.{r['instrument_id']}", "证券代码"),
        S("create_date", "create_date", "建仓日期"),
        *[Prop(m, t, m, doc) for m, t, doc in SECURITY_POSITION_MEMBERS],
    ],
    tail=["__len__", "__repr__"],
    repr_slot="latest",
)

# Securities orders.

SECURITY_STATUS = {0: "ALIVE", 1: "FINISHED"}


def security_status_text(code):
    return SECURITY_STATUS.get(code, "Unknown ORDER_STATUS_TYPE")


SECURITIES_ORDER = RecordClass(
    name="SecuritiesOrder",
    fields={
        "user_key": "s", "user_id": "s", "exchange_id": "s", "instrument_id": "s", "order_id": "s",
        "direction": (0, 1), "volume_orign": "i", "price_type": (0, 1), "limit_price": "f",
        "insert_date_time": "l", "status": (0, 1, 2), "volume_left": "i", "status_msg": "s", "unit_id": "i",
    },
    props=[
        S("user_id", "user_id", "资金账户"),
        S("exchange_id", "exchange_id", "交易所"),
        S("instrument_id", "instrument_id", "证券代码"),
        S("order_id", "order_id", "委托单号"),
        I("volume_orign", "volume_orign", "委托手数."),
        I("volume_left", "volume_left", "未成交手数."),
        F("limit_price", "limit_price", "委托价格."),
        I("insert_date_time", "insert_date_time", "下单时间."),
        S("status_msg", "status_msg", "委托单状态信息."),
        S("direction", lambda r: "BUY" if r["direction"] == 0 else "SELL", "下单方向, BUY=买, SELL=卖.",
          reader="none"),
        S("price_type", lambda r: "ANY" if r["price_type"] == 1 else "LIMIT", "价格类型, ANY=市价, LIMIT=限价.",
          reader="none"),
        S("status", lambda r: security_status_text(r["status"]), reader="own"),
    ],
    tail=["__len__", "__repr__"],
    repr_slot="latest",
    own_readers={"_get_status": "ALIVE"},
)

# Securities trades.


def security_balance(r):
    if r["direction"] == 2:
        return NAN
    amount = float(r["volume"]) * r["price"]
    return amount + r["fee"] if r["direction"] == 0 else amount - r["fee"]


SECURITIES_TRADE = RecordClass(
    name="SecuritiesTrade",
    fields={
        "user_key": "s", "user_id": "s", "trade_id": "s", "exchange_id": "s", "instrument_id": "s",
        "order_id": "s", "exchange_trade_id": "s", "direction": (0, 1), "volume": "i", "price": "f", "fee": "f",
        "trade_date_time": "l", "unit_id": "i",
    },
    props=[
        S("user_id", "user_id", "资金账户"),
        S("trade_id", "exchange_trade_id", "成交合同编号"),
        S("exchange_id", "exchange_id", "交易所"),
        S("instrument_id", "instrument_id", "证券代码"),
        S("order_id", "order_id", "委托单号, 对应委托单的 order_id"),
        S("exchange_trade_id", "exchange_trade_id", "交易所成交编号"),
        F("price", "price", "成交价格"),
        I("volume", "volume", "成交手数"),
        F("balance", security_balance, "成交发生金额", missing=0.0),
        F("fee", "fee", "成交手续费", missing=0.0),
        S("direction", lambda r: "BUY" if r["direction"] == 0 else "SELL", "下单方向, BUY=买, SELL=卖.",
          reader="none"),
        I("trade_date_time", "trade_date_time", "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.",
          reader="none"),
    ],
    tail=["__len__", "__repr__"],
    repr_slot="latest",
)

# Quotes.

INS_CLASS = {1: "CONT", 2: "FUTURE", 4: "OPTION", 8: "COMBINE", 16: "INDEX", 32: "SPOT", 64: "STOCK", 128: "BOND",
             256: "FUND"}
NUMBERS = "一二三四五"

QUOTE = RecordClass(
    name="Quote",
    fields={
        "exchange_id": "s", "ins_class": tuple(INS_CLASS), "symbol": "s", "instrument_id": "s",
        "instrument_name": "s", "price_tick": "f", "price_decs": "i", "expired": "b", "volume_multiple": "f",
        "max_market_order_volume": "i", "max_limit_order_volume": "i", "expire_datetime": "l",
        "last_exercise_datetime": "l", "option_class": (1, 2, 0), "strike_price": "f", "exercise_type": (2, 1, 0),
        "delivery_year": "i", "delivery_month": "i", "product_id": "s", "margin": "f", "commission": "f",
        "datetime": "l",
        **{f"{side}_{kind}{n}": ("f" if kind == "price" else "i")
           for side in ("ask", "bid") for kind in ("price", "volume") for n in range(1, 6)},
        "last_price": "f", "highest": "f", "lowest": "f", "amount": "f", "volume": "i", "open_interest": "i",
        "pre_open_interest": "i", "pre_close": "f", "open": "f", "close": "f", "upper_limit": "f",
        "lower_limit": "f", "average": "f", "pre_settlement": "f", "settlement": "f",
    },
    props=[
        S("exchange_id", "exchange_id", "交易所代码."),
        S("symbol", "symbol", "合约代码."),
        F("last_price", "last_price", "最新价."),
        *[F(f"ask_price{n}", f"ask_price{n}", f"卖{NUMBERS[n - 1]}价.") for n in range(1, 6)],
        *[I(f"ask_volume{n}", f"ask_volume{n}", f"卖{NUMBERS[n - 1]}量.") for n in range(1, 6)],
        *[F(f"bid_price{n}", f"bid_price{n}", f"买{NUMBERS[n - 1]}价.") for n in range(1, 6)],
        *[I(f"bid_volume{n}", f"bid_volume{n}", f"买{NUMBERS[n - 1]}量.") for n in range(1, 6)],
        F("highest", "highest", "当日最高价."),
        F("lowest", "lowest", "当日最低价."),
        F("open", "open", "当日开盘价."),
        F("close", "close", "当日收盘价."),
        F("average", "average", "当日均价."),
        I("volume", "volume", "成交量."),
        F("amount", "amount", "成交额."),
        I("open_interest", "open_interest", "持仓量."),
        F("settlement", "settlement", "结算价."),
        F("upper_limit", "upper_limit", "涨停价."),
        F("lower_limit", "lower_limit", "跌停价."),
        I("pre_open_interest", "pre_open_interest", "昨持仓量."),
        F("pre_settlement", "pre_settlement", "昨结算价."),
        F("pre_close", "pre_close", "昨收盘价."),
        F("price_tick", "price_tick", "合约价格变动单位."),
        I("price_decs", "price_decs", "合约价格小数位数."),
        F("volume_multiple", "volume_multiple", "合约乘数.", missing=0.0),
        I("max_limit_order_volume", "max_limit_order_volume", "最大限价单手数."),
        I("max_market_order_volume", "max_market_order_volume", "最大市价单手数."),
        F("strike_price", "strike_price", "行权价."),
        S("instrument_id", "instrument_id", "合约代码."),
        S("instrument_name", "instrument_name", "合约中文名."),
        B("expired", "expired", "合约是否已下市."),
        I("delivery_year", "delivery_year", "期货交割日年份，只对期货品种有效."),
        I("delivery_month", "delivery_month", "期货交割日月份，只对期货品种有效."),
        S("product_id", "product_id", "品种代码."),
        F("margin", "margin", "预估单手保证金."),
        F("commission", "commission", "预估单手手续费."),
        S("_key", "symbol", "行情对象在 DaRar2 内部的唯一索引", reader="none"),
        S("underlying_symbol", lambda r: "", "主力合约.", reader="none", slot="snapshot"),
        F("expire_datetime", lambda r: r["expire_datetime"] / 1e9, "最后交易时间.", reader="none", missing=0.0,
          slot="snapshot"),
        Prop("trading_time", dict, lambda r: {"day": [], "night": []}, reader="none", missing={}, slot="snapshot"),
        S("datetime", lambda r: human_time(r["datetime"]), reader="none", missing=EPOCH_TEXT),
        S("ins_class", lambda r: INS_CLASS[r["ins_class"]], reader="none", slot="snapshot"),
        F("last_exercise_datetime", lambda r: r["last_exercise_datetime"] / 1e9, reader="none", slot="snapshot"),
        S("option_class", lambda r: "PUT" if r["option_class"] == 2 else "CALL", reader="none", missing="CALL",
          slot="snapshot"),
        S("exercise_type", lambda r: "E" if r["exercise_type"] == 2 else "A", reader="none", missing="A",
          slot="snapshot"),
    ],
    tail=["_get_underlying_symbol", "_get_datetime", "__repr__"],
    repr_slot="latest",
    own_readers={"_get_underlying_symbol": "", "_get_datetime": EPOCH_TEXT},
)

RECORD_CLASSES = [QUOTE, ORDER, TRADE, ACCOUNT, POSITION, SECURITY_ACCOUNT, SECURITY_POSITION, SECURITIES_ORDER,
                  SECURITIES_TRADE]
