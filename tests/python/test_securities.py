"""Securities trading end to end on the local securities simulator."""
import math
import re

import pytest

import darar2
from api_support import ALIASES, COPPER, make_api, rebinding, wait_until  # noqa: F401

BANK = "SSE.600000"
KEY = "frank-sim-securities"
CASH = 10_000_000
# 2021-12-15 17:59:56 at UTC+8: four seconds before the next trading day opens.
EVENING_NANO = 1639562396 * 10**9


@pytest.fixture
def make_stock_api(make_api, rebinding):
    def make(**kwargs):
        return make_api(account=darar2.ZvJxStock(), auth="frank,pw", **kwargs)
    return make


def fee(amount, sell):
    commission = max(5.0, round(amount * 0.00025, 2))
    return commission + round(amount * 0.001, 2) if sell else commission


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
    assert funds.buy_balance_today == 0 and funds.asset_his == funds.asset
    sale = api.insert_order(BANK, "SELL", 100, quote.lower_limit)
    assert (sale.status, sale.volume_left) == ("FINISHED", 0)
    trade = api.get_trade(sorted(api.get_trade())[-1])
    assert (trade.direction, trade.order_id) == ("SELL", sale.order_id)
    assert trade.fee == pytest.approx(fee(100 * trade.price, True))  # with the stamp duty
    assert (position.volume, position.sell_volume_today) == (100, 100)
    assert funds.sell_fee_today == trade.fee
    assert_identity(funds)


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
