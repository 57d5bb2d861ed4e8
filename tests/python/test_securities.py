"""Securities trading end to end on the local securities simulator."""
import collections
import datetime
import math
import re
from decimal import ROUND_HALF_UP, Decimal

import pytest

import darar2
from api_support import ALIASES, COPPER, UTC8, make_api, rebinding, wait_until  # noqa: F401

BANK = "SSE.600000"
OTHER = "SZSE.000001"
KEY = "frank-sim-securities"
CASH = 10_000_000
# 2021-12-15 17:59:56 at UTC+8: four seconds before the next trading day opens.
EVENING_NANO = 1639562396 * 10**9


@pytest.fixture
def make_stock_api(make_api, rebinding):
    def make(**kwargs):
        return make_api(account=darar2.ZvJxStock(), auth="frank,pw", **kwargs)
    return make


CENT = Decimal("0.01")
COMMISSION_RATE, DUTY_RATE, MIN_COMMISSION = Decimal("0.00025"), Decimal("0.001"), Decimal("5.00")


def money(value):
    """A money figure as the decimal its repr writes, which must be whole
    cents: no binary dust such as 8619.999999999998."""
    shown = Decimal(repr(value))
    assert shown == shown.quantize(CENT), f"{value!r} is not whole cents"
    return shown


def half_up(value):
    return value.quantize(CENT, rounding=ROUND_HALF_UP)


def commission(amount):
    return max(MIN_COMMISSION, half_up(amount * COMMISSION_RATE))


def duty(amount, rate=DUTY_RATE):
    return half_up(amount * rate)


def fee(amount, sell, duty_rate=DUTY_RATE):
    """The fee of a one-fill order of `amount` (a float price times a volume)."""
    amount = half_up(Decimal(repr(amount)))
    return float(commission(amount) + (duty(amount, duty_rate) if sell else 0))


def assert_identity(funds):
    cash = (funds.available_his + funds.deposit - funds.withdraw + funds.sell_balance_today - funds.sell_fee_today
            - funds.buy_balance_today - funds.buy_fee_today)
    assert funds.asset == cash + funds.market_value
    assert funds.available == cash - funds.buy_frozen_balance - funds.buy_frozen_fee


def test_a_buy_fills_and_shows_in_order_trade_position_and_account(make_stock_api):
    api = make_stock_api()
    for name, stock_name in ALIASES.items():
        assert darar2.ZvApi.__dict__[name] is darar2.ZvApi.__dict__[stock_name]
    quote = api.get_quote(BANK)
    orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
    assert [type(m).__name__ for m in (orders, trades, positions)] == \
        ["SecuritiesOrders", "SecuritiesTrades", "SecurityPositions"]
    assert api.get_account().available == CASH

    limit = quote.ask_price1 + 0.05
    order = api.insert_order(BANK, "BUY", 300, limit)
    assert isinstance(order, darar2.SecuritiesOrder)
    assert (order.status, order.status_msg, order.volume_orign, order.volume_left, order.direction,
            order.price_type, order.user_id) == ("FINISHED", "全部成交", 300, 0, "BUY", "LIMIT", KEY)
    assert api.get_order(order.order_id) is order
    assert list(orders) == [f"{KEY}|{order.order_id}"] and orders._user_key == KEY
    assert str(orders).startswith(f"{{'{KEY}|{order.order_id}': {{\"user_id\":\"{KEY}\",")

    (trade,) = trades.values()
    assert api.get_trade(trade.trade_id) is trade
    assert list(trades) == [trade.trade_id]
    assert (trade.order_id, trade.volume, trade.direction) == (order.order_id, 300, "BUY")
    assert trade.price <= limit
    amount = 300 * trade.price
    assert trade.fee == pytest.approx(fee(amount, False))
    assert trade.balance == pytest.approx(amount + trade.fee)

    position = api.get_position(BANK)
    assert positions[f"{KEY}|{BANK}"] is position
    assert (position.symbol, position.volume, position.volume_his, position.buy_volume_today) == (BANK, 300, 0, 300)
    assert position.cost == pytest.approx(trade.balance)

    funds = api.get_account()
    assert isinstance(funds, darar2.SecurityAccount)
    assert_identity(funds)
    assert funds.available == pytest.approx(CASH - trade.balance)
    assert (funds.buy_balance_today, funds.buy_fee_today) == (pytest.approx(amount), trade.fee)
    for _ in range(2):  # at the fill, and revalued by a later tick
        assert funds.market_value == position.market_value == position.volume * position.last_price
        assert_identity(funds)
        api.wait_update()


def test_shares_bought_today_sell_from_the_next_trading_day(make_stock_api):
    api = make_stock_api(_mock_date_time=EVENING_NANO)
    quote = api.get_quote(BANK)
    api.insert_order(BANK, "BUY", 200, quote.upper_limit)
    position = api.get_position(BANK)
    assert (position.volume, position.volume_his) == (200, 0)

    early = api.insert_order(BANK, "SELL", 100, quote.lower_limit)
    assert early.status == "FINISHED"
    assert early.status_msg == "可卖股数不足, 可卖 0 股, 委托 100 股 (今日买入的 200 股下一交易日起可卖)."
    assert position.volume == 200

    assert wait_until(api, lambda: position.volume_his == 200, updates=30)  # 18:00 opens the next day
    funds = api.get_account()
    # The day opens at the close before: what the shares moved since is the day's.
    assert funds.buy_balance_today == 0 and funds.asset_his == funds.asset - funds.profit_today
    sale = api.insert_order(BANK, "SELL", 100, quote.lower_limit)
    assert (sale.status, sale.volume_left) == ("FINISHED", 0)
    trade = api.get_trade(sorted(api.get_trade())[-1])
    assert (trade.direction, trade.order_id) == ("SELL", sale.order_id)
    assert trade.fee == pytest.approx(fee(100 * trade.price, True))  # with the stamp duty
    assert (position.volume, position.sell_volume_today) == (100, 100)
    assert funds.sell_fee_today == trade.fee
    assert_identity(funds)


# 2021-12-17 17:59:56 at UTC+8, a Friday: its evening is Monday 12-20's trading day.
FRIDAY_EVENING_NANO = 1639735196 * 10**9


def test_a_holding_opens_each_day_at_the_close_before(make_stock_api, make_api):
    api = make_stock_api(_mock_date_time=EVENING_NANO + 86400 * 10**9)  # Thursday 12-16, 17:59:56
    funds = api.get_account()
    cash = Decimal(CASH)

    def buy(symbol, volume):
        quote = api.get_quote(symbol)
        order = api.insert_order(symbol, "BUY", volume, quote.upper_limit)
        [trade] = [t for t in api.get_trade().values() if t.order_id == order.order_id]
        return half_up(Decimal(repr(volume * trade.price))) + money(trade.fee)

    def value(volume, price):
        return half_up(Decimal(repr(volume * price)))

    def expect_day(holdings, cash):
        """Each holding opens at its quote's previous close: the day's figures
        are the moves from there, less what was paid today."""
        opening = total = Decimal(0)
        for symbol, held, paid in holdings:
            quote, p = api.get_quote(symbol), api.get_position(symbol)
            base = value(held, quote.pre_close)
            profit = value(p.volume, quote.last_price) - base - paid
            assert (money(p.market_value_his), money(p.profit_today), money(p.float_profit_today)) == \
                (base, profit, profit), symbol  # nothing sold
            assert p.profit_rate_today == pytest.approx(float(profit / (base + paid)))
            opening += base
            total += profit
        assert (money(funds.asset_his), money(funds.profit_today)) == (cash + opening, total)
        assert_identity(funds)

    paid = buy(BANK, 1000)
    cash -= paid
    bank, position = api.get_quote(BANK), api.get_position(BANK)
    assert wait_until(api, lambda: position.volume_his == 1000, updates=30)  # Friday 12-17 opens at 18:00
    # Bought at 8.59 on Thursday, which closed at 8.58; Friday's first price is 8.60.
    assert (paid, bank.pre_close, bank.last_price) == (8590 + 5, 8.58, 8.60)
    assert (position.market_value_his, position.float_profit_today, funds.asset_his) == (8580, 20, 9_999_985)
    expect_day([(BANK, 1000, 0)], cash)

    # Late on Friday another stock is bought; Monday opens at Friday's closes.
    make_api(_mock_date_time=FRIDAY_EVENING_NANO)
    assert wait_until(api, lambda: bank.datetime >= "2021-12-17 17:59:56", updates=30)
    paid = buy(OTHER, 100)
    expect_day([(BANK, 1000, 0), (OTHER, 0, paid)], cash)
    cash -= paid
    assert wait_until(api, lambda: api.get_position(OTHER).volume_his == 100, updates=30)
    assert bank.datetime.startswith("2021-12-17 18:00")  # Monday's trading day
    expect_day([(BANK, 1000, 0), (OTHER, 100, 0)], cash)


# 2023-08-24 10:00 at UTC+8.
LIMITS_MORNING_NANO = 1692842400 * 10**9


def test_a_stocks_limits_are_its_close_before_plus_minus_the_ratio_to_the_cent_half_up(make_stock_api):
    api = make_stock_api(_mock_date_time=LIMITS_MORNING_NANO)
    # 7.88 x 1.1 = 8.668 and x 0.9 = 7.092; 1,613.45 x 1.1 = 1,774.795 and x 0.9 = 1,452.105.
    for symbol, pre_close, upper, lower in [(BANK, 7.88, 8.67, 7.09), ("SSE.600519", 1613.45, 1774.80, 1452.11)]:
        quote = api.get_quote(symbol)
        assert (quote.pre_close, quote.pre_settlement, quote.upper_limit, quote.lower_limit) == \
            (pre_close, pre_close, upper, lower), symbol
    for symbol in ("SZSE.000001", "SZSE.300750"):
        quote = api.get_quote(symbol)
        ratio = Decimal("0.2") if symbol == "SZSE.300750" else Decimal("0.1")
        close = Decimal(repr(quote.pre_close))
        assert quote.pre_settlement == quote.pre_close, symbol
        assert (Decimal(repr(quote.upper_limit)), Decimal(repr(quote.lower_limit))) == \
            (half_up(close * (1 + ratio)), half_up(close * (1 - ratio))), symbol
    order = api.insert_order(BANK, "BUY", 100, 8.67)
    assert (order.status, order.status_msg) == ("FINISHED", "全部成交")


# 2023-08-25 17:59:56 at UTC+8, a Friday: its evening is Monday 08-28's
# trading day, and from 08-28 on the stamp duty is halved.
HALVING_EVE_NANO = 1692957596 * 10**9
HALVED_MORNING_NANO = 1693188000 * 10**9  # 2023-08-28 10:00 at UTC+8


def test_a_sale_pays_the_stamp_duty_of_its_trade_date(make_stock_api, make_api):
    api = make_stock_api(_mock_date_time=HALVING_EVE_NANO)
    quote = api.get_quote(BANK)
    api.insert_order(BANK, "BUY", 200, quote.upper_limit)
    position = api.get_position(BANK)
    assert wait_until(api, lambda: position.volume_his == 200, updates=30)
    sales = [api.insert_order(BANK, "SELL", 100, quote.lower_limit)]
    # The mocked clock is the process's: a later engine moves it for both.
    make_api(_mock_date_time=HALVED_MORNING_NANO)
    assert wait_until(api, lambda: quote.datetime >= "2023-08-28 10:00", updates=30)
    sales.append(api.insert_order(BANK, "SELL", 100, quote.lower_limit))
    trades = {t.order_id: t for t in api.get_trade().values()}
    for sale, date, rate in zip(sales, ("2023-08-25", "2023-08-28"), (Decimal("0.001"), Decimal("0.0005"))):
        trade = trades[sale.order_id]
        assert (sale.status, sale.volume_left) == ("FINISHED", 0)
        traded = datetime.datetime.fromtimestamp(trade.trade_date_time / 1e9, UTC8)
        assert traded.date().isoformat() == date
        assert trade.fee == fee(100 * trade.price, True, rate)
    assert trades[sales[0].order_id].fee > trades[sales[1].order_id].fee


def cents(value):
    return round(value, 2)


def test_every_fee_and_sum_of_fees_is_whole_cents(make_stock_api):
    # Shares of every stock bought just before 18:00, then sold the next
    # trading day in odd amounts at several prices: binary doubles do not keep
    # a sum of cents exact, so each fee must be rounded as a whole.
    api = make_stock_api(_mock_date_time=EVENING_NANO)
    stocks = ["SSE.600000", "SSE.600519", "SSE.601318", "SZSE.000001", "SZSE.000858", "SZSE.300750"]
    quotes = {symbol: api.get_quote(symbol) for symbol in stocks}
    for symbol, quote in quotes.items():
        api.insert_order(symbol, "BUY", 1000, quote.upper_limit)
    positions = {symbol: api.get_position(symbol) for symbol in stocks}
    # A buy takes what the best ask holds at each quote: the rest fills later.
    assert wait_until(api, lambda: all(p.volume_his == 1000 for p in positions.values()), updates=40)

    for volume in (37, 59, 113, 200, 7, 91):
        for symbol, quote in quotes.items():
            api.insert_order(symbol, "SELL", volume, quote.lower_limit)
        api.wait_update()
    sales = [t for t in api.get_trade().values() if t.direction == "SELL"]
    assert len(sales) >= 36
    for trade in sales:
        assert (trade.fee, trade.balance) == (cents(trade.fee), cents(trade.balance)), trade
    funds = api.get_account()
    assert funds.sell_fee_today == cents(sum(t.fee for t in sales))
    for symbol, position in positions.items():
        mine = [t.fee for t in sales if f"{t.exchange_id}.{t.instrument_id}" == symbol]
        assert (position.sell_fee_today, position.buy_fee_his) == (cents(sum(mine)), cents(position.buy_fee_his))
    assert_identity(funds)


STOCKS = ["SSE.600000", "SSE.600519", "SSE.601318", "SZSE.000001", "SZSE.000858", "SZSE.300750"]
# 18:00 at UTC+8 of the mocked evening: the next trading day opens.
DAY_CHANGE = EVENING_NANO + 4 * 10**9


def rounding(amount, rate):
    """How amount x rate rounds to the cent: "tie" (exactly half a cent,
    which goes up), "down", "up" or "exact"."""
    fraction = (amount * rate / CENT) % 1
    return "exact" if fraction == 0 else "tie" if fraction == Decimal("0.5") else "down" if fraction < 0.5 else "up"


def over_minimum(amount):
    return amount * COMMISSION_RATE > MIN_COMMISSION


# What each order of the table shows in the fee of a fill of `amount`; a
# partial order is one larger than the best level, priced through the market.
CASES = {
    "BUY": {"minimum commission": lambda a: not over_minimum(a),
            "commission half a cent, up": lambda a: over_minimum(a) and rounding(a, COMMISSION_RATE) == "tie",
            "commission rounded down": lambda a: over_minimum(a) and rounding(a, COMMISSION_RATE) == "down",
            "partial fills": None},
    "SELL": {"stamp duty half a cent, up": lambda a: rounding(a, DUTY_RATE) == "tie",
             "stamp duty rounded down": lambda a: rounding(a, DUTY_RATE) == "down",
             "commission half a cent, up": lambda a: over_minimum(a) and rounding(a, COMMISSION_RATE) == "tie",
             "minimum commission": lambda a: not over_minimum(a) and rounding(a, DUTY_RATE) != "exact",
             "partial fills": None},
}


def plan(api, quotes, direction, shows, used):
    """(symbol, volume, limit) of an order whose fill at the best price shows
    `shows`, or None when no stock's book allows one now. Stocks in `used`
    come last: their best level may be partly taken already."""
    buy = direction == "BUY"
    for symbol, quote in sorted(quotes.items(), key=lambda item: (item[0] in used, item[1].ask_price1)):
        price, level = (quote.ask_price1, quote.ask_volume1) if buy else (quote.bid_price1, quote.bid_volume1)
        most, held = level, 0
        if not buy:
            position = api.get_position(symbol)
            held = position.volume_his - position.sell_volume_today if position else 0
            most = min(level, held)
        if shows is None:  # past the level, so that it fills in parts
            if buy and (level + 100) * price < 400_000:
                return symbol, (level // 100 + 1) * 100, quote.upper_limit
            if not buy and level + 1 <= held:
                return symbol, level + 1, quote.lower_limit
            continue
        for volume in range(100, most + 1, 100) if buy else range(1, most + 1):
            amount = volume * money(price)
            if amount > 400_000:
                break
            if shows(amount):
                return symbol, volume, price
    return None


def trade_orders(api, quotes, direction):
    """Places the table's orders of one direction, each until a fill shows
    what it is for (the book may move between reading it and the fill)."""
    shown, used = set(), set()
    for name, shows in CASES[direction].items():
        for _ in range(3):
            chosen = plan(api, quotes, direction, shows, used)
            assert chosen, f"no book for {direction} {name}"
            symbol, volume, limit = chosen
            used.add(symbol)
            order = api.insert_order(symbol, direction, volume, limit)
            wait_until(api, lambda: order.status == "FINISHED", updates=6)
            if order.status == "ALIVE":
                api.cancel_order(order)
            fills = [t for t in api.get_trade().values() if t.order_id == order.order_id]
            if shows is None:
                done = len(fills) > 1
            else:
                done = len(fills) == 1 and shows(fills[0].volume * money(fills[0].price))
            if done:
                shown.add(name)
                break
    assert shown == set(CASES[direction])


def expected_books(trades):
    """Per symbol, and for the account, every money figure the trades make,
    summed in decimal: fees per order (the commission on what the order
    traded so far, less what it paid), the average cost a sale releases
    rounded half up, and the day's figures split at the day change."""
    books = {}
    orders = {}  # order id -> traded so far, commission paid
    account = {"available_his": Decimal(CASH), "buy_balance_today": 0, "buy_fee_today": 0,
               "sell_balance_today": 0, "sell_fee_today": 0}
    for trade in sorted(trades, key=lambda t: int(t.trade_id)):
        symbol = f"{trade.exchange_id}.{trade.instrument_id}"
        book = books.setdefault(symbol, {"volume": 0, "cost": Decimal(0), "cost_his": Decimal(0),
                                         "real_profit_total_his": Decimal(0),
                                         **{f"{side}_{what}_{day}": Decimal(0) for side in ("buy", "sell")
                                            for what in ("balance", "fee") for day in ("his", "today")},
                                         "real_profit_today": Decimal(0)})
        sell, today = trade.direction == "SELL", trade.trade_date_time >= DAY_CHANGE
        amount = trade.volume * money(trade.price)
        traded, paid = orders.get(trade.order_id, (Decimal(0), None))
        owed = commission(traded + amount)
        expected_fee = owed - (paid or 0) + (duty(amount) if sell else 0)
        orders[trade.order_id] = (traded + amount, owed)
        assert money(trade.fee) == expected_fee, trade
        assert money(trade.balance) == (amount - expected_fee if sell else amount + expected_fee), trade
        day = "today" if today else "his"
        side = "sell" if sell else "buy"
        book[f"{side}_balance_{day}"] += amount
        book[f"{side}_fee_{day}"] += expected_fee
        if today:
            account[f"{side}_balance_today"] += amount
            account[f"{side}_fee_today"] += expected_fee
        else:
            account["available_his"] += (amount - expected_fee) if sell else -(amount + expected_fee)
        if sell:
            released = half_up(book["cost"] * trade.volume / book["volume"])
            book["cost"] -= released
            book["real_profit_today" if today else "real_profit_total_his"] += amount - expected_fee - released
            book["volume"] -= trade.volume
        else:
            book["cost"] += amount + expected_fee
            book["volume"] += trade.volume
        if not today:
            book["cost_his"] = book["cost"]
    return books, account


def test_every_fee_duty_and_money_field_is_the_decimal_sum_to_the_cent(make_stock_api):
    # Bought in the seconds before 18:00, sold the next trading day: each
    # order of the table lands on half a cent or below it, and every figure
    # must equal its sum in decimal, to the cent.
    api = make_stock_api(_mock_date_time=EVENING_NANO - 4 * 10**9)
    quotes = {symbol: api.get_quote(symbol) for symbol in STOCKS}
    # Shares of every stock to sell tomorrow, some 60,000 worth of each.
    for symbol, quote in quotes.items():
        api.insert_order(symbol, "BUY", max(100, round(600 / quote.ask_price1) * 100), quote.upper_limit)
    trade_orders(api, quotes, "BUY")
    positions = {symbol: api.get_position(symbol) for symbol in STOCKS}
    assert wait_until(api, lambda: all(p.volume_his for p in positions.values()), updates=40)
    trade_orders(api, quotes, "SELL")

    trades = list(api.get_trade().values())
    assert all(t.trade_date_time < DAY_CHANGE for t in trades if t.direction == "BUY")
    books, expected = expected_books(trades)
    funds = api.get_account()
    totals = collections.Counter()
    for symbol, book in books.items():
        p = positions[symbol]
        assert (p.volume, p.volume_his) == (book["volume"], p.volume + p.sell_volume_today)
        for field in ("cost", "cost_his", "real_profit_today", "real_profit_total_his", "buy_balance_today",
                      "buy_fee_today", "sell_balance_today", "sell_fee_today", "buy_balance_his", "buy_fee_his",
                      "sell_balance_his", "sell_fee_his"):
            assert money(getattr(p, field)) == book[field], (symbol, field)
        f = {field: money(getattr(p, field)) for field in (
            "market_value", "market_value_his", "hold_profit", "profit_today", "float_profit_today",
            "real_profit_total", "profit_total")}
        assert f["market_value"] == p.volume * money(p.last_price)
        assert f["market_value_his"] * 100 % p.volume_his == 0  # volume_his x a price on the cent
        assert f["hold_profit"] == f["market_value"] - book["cost"]
        assert f["profit_today"] == (f["market_value"] - f["market_value_his"] + book["sell_balance_today"]
                                     - book["sell_fee_today"] - book["buy_balance_today"] - book["buy_fee_today"])
        assert f["float_profit_today"] == f["profit_today"] - book["real_profit_today"]
        assert f["real_profit_total"] == book["real_profit_total_his"] + book["real_profit_today"]
        assert f["profit_total"] == f["real_profit_total"] + f["hold_profit"]
        totals.update({**f, "cost": book["cost"], "real_profit_today": book["real_profit_today"]})

    a = {field: money(getattr(funds, field)) for field in (
        "available", "available_his", "buy_frozen_balance", "buy_frozen_fee", "buy_balance_today", "buy_fee_today",
        "sell_balance_today", "sell_fee_today", "deposit", "withdraw", "drawable", "market_value", "asset",
        "asset_his", "cost", "hold_profit", "float_profit_today", "real_profit_today", "profit_today")}
    for field in ("available_his", "buy_balance_today", "buy_fee_today", "sell_balance_today", "sell_fee_today"):
        assert a[field] == expected[field], field
    for field in ("market_value", "cost", "hold_profit", "float_profit_today", "real_profit_today", "profit_today"):
        assert a[field] == totals[field], field
    cash = (a["available_his"] + a["deposit"] - a["withdraw"] + a["sell_balance_today"] - a["sell_fee_today"]
            - a["buy_balance_today"] - a["buy_fee_today"])
    assert a["buy_frozen_balance"] == a["buy_frozen_fee"] == 0
    assert a["available"] == a["drawable"] == cash
    assert a["asset"] == cash + a["market_value"]
    assert a["asset_his"] == a["available_his"] + totals["market_value_his"]


@pytest.mark.parametrize("symbol, direction, volume, price, message", [
    ("SSE.nope", "BUY", 0, 8.5, "下单股数 0 错误, 请检查 volume 是否填写正确."),
    ("SSE.nope", "sell", 100, math.nan, "合约代码 SSE.nope 不存在, 请检查合约代码是否填写正确."),
    (BANK, "sell", 100, math.nan, '下单方向 direction "sell" 错误, 请检查 direction 是否填写正确.'),
    (BANK, "", 100, 8.5, '下单方向 direction "" 错误, 请检查 direction 是否填写正确.'),
    (BANK, "BUY", 100, math.nan, "委托价格非法, 请检查价格是否填写正确."),
])
def test_argument_checks_in_their_order_send_nothing(make_stock_api, symbol, direction, volume, price, message):
    api = make_stock_api()
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        api.insert_order(symbol, direction, volume, price)
    assert len(api.get_order()) == 0


def test_a_quiet_engine_refuses_and_cancels_without_a_notice(make_stock_api, capsys):
    api = make_stock_api()
    quote = api.get_quote(BANK)
    capsys.readouterr()
    order = api.insert_order(BANK, "BUY", 150, quote.ask_price1)
    api.cancel_order("nope")
    assert (order.status, order.volume_left) == ("FINISHED", 150)
    assert "100 股的整数倍" in order.status_msg
    assert capsys.readouterr().out == ""


def test_a_refusal_reaches_the_status_message_and_a_notice(make_stock_api, capsys):
    api = make_stock_api(disable_print=False)
    quote = api.get_quote(BANK)
    cases = [(150, quote.ask_price1, "买入股数须为 100 股的整数倍, 委托 150 股."),
             (100, round(quote.upper_limit + 0.01, 2), "超出涨跌停板范围"),
             (100_000_000, quote.ask_price1, "可用资金不足")]
    capsys.readouterr()
    for count, (volume, price, message) in enumerate(cases, start=1):
        order = api.insert_order(BANK, "BUY", volume, price)
        assert (order.status, order.volume_left) == ("FINISHED", volume)
        assert message in order.status_msg
        assert re.fullmatch(r"darar2\|\d+\|" + str(count), order.order_id)
        lines = capsys.readouterr().out.splitlines()
        assert lines[-1].endswith(f" - 通知: 下单失败, 委托单ID:{order.order_id}, {order.status_msg}")
    assert api.get_account().available == CASH

    api.cancel_order("nope")
    assert capsys.readouterr().out.splitlines()[-1].endswith(" - 通知: 撤单失败, 委托单号:nope, 委托单 nope 不存在.")


def test_cancel_a_resting_order_by_itself_and_by_its_id(make_stock_api):
    api = make_stock_api()
    quote = api.get_quote(BANK)
    resting = [api.insert_order(BANK, "BUY", 100, quote.lower_limit) for _ in range(2)]
    assert [o.status for o in resting] == ["ALIVE", "ALIVE"]
    funds = api.get_account()
    assert funds.buy_frozen_balance == pytest.approx(200 * quote.lower_limit)
    api.cancel_order(resting[0])
    api.cancel_order(resting[1].order_id)
    assert [(o.status, o.status_msg) for o in resting] == [("FINISHED", "已撤单")] * 2
    assert (funds.buy_frozen_balance, funds.available) == (0, CASH)
    with pytest.raises(ValueError, match="^撤单失败, 委托或委托单号不能为空.$"):
        api.cancel_order()
    assert api.get_order("nope") is None and api.get_trade("nope") is None


def test_futures_and_securities_accounts_in_one_list(make_api):
    jx, sim, stock = darar2.ZvJx(), darar2.ZvSim(account_id="AAA"), darar2.ZvJxStock()
    api = make_api(account=[jx, sim, stock], auth="frank,pw")
    # Keyed "" before their logins, the two identity accounts both logged in.
    assert (jx._account_key, stock._account_key) == ("frank", KEY)
    assert darar2.ZvApi.__dict__["get_account"] is not darar2.ZvApi.__dict__["_get_stock_account"]
    assert api.get_account(account=jx).balance == CASH
    assert api.get_account(account=sim).balance == CASH
    # The securities calls belong to the securities account, though "AAA" comes first.
    assert api._get_stock_account().user_id == KEY
    quote = api.get_quote(BANK)
    order = api._insert_stock_order(BANK, "BUY", 100, quote.upper_limit)
    assert (order.status, order.status_msg, order.user_id) == ("FINISHED", "全部成交", KEY)
    assert api._get_stock_position(BANK).volume == 100
    assert api._get_stock_order(order.order_id) is order
    copper = api.get_quote(COPPER)
    futures = api.insert_order(COPPER, "BUY", "OPEN", 1, copper.upper_limit, account=jx)
    assert futures.status == "FINISHED" and futures._user_key == "frank"
