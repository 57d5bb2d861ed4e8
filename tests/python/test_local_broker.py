"""What the local futures broker behind ZvSim trades: contracts only, at
prices on the tick; options with their premium; and fills only at prices that
the quotes showed."""
from datetime import date, datetime

import pytest

from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvBacktest, ZvMarketMaker, ZvSim
from api_support import AUTH, COPPER, UTC8, live, make_api, wait_until  # noqa: F401

STOCK = "SSE.600519"


def price_text(price):
    return "%.10g" % price


REFUSALS = [
    ("a stock", STOCK, "BUY", lambda q: q.last_price,
     lambda p: "合约 SSE.600519 为证券, 期货账户不能交易, 请使用证券账户 ZvJxStock."),
    ("a stock sold short", STOCK, "SELL", lambda q: q.last_price,
     lambda p: "合约 SSE.600519 为证券, 期货账户不能交易, 请使用证券账户 ZvJxStock."),
    ("an index", "KQ.i@SHFE.cu", "BUY", lambda q: q.last_price,
     lambda p: "合约 KQ.i@SHFE.cu 为指数/连续合约, 不能交易, 请交易具体月份的合约."),
    ("a continuous symbol", "KQ.m@SHFE.cu", "SELL", lambda q: q.last_price,
     lambda p: "合约 KQ.m@SHFE.cu 为指数/连续合约, 不能交易, 请交易具体月份的合约."),
    ("a price off the tick", COPPER, "BUY", lambda q: q.ask_price1 + 5,
     lambda p: "委托价格 %s 不是最小变动价位 10 的整数倍." % price_text(p)),
]


@pytest.mark.parametrize("case, symbol, direction, price_of, message_of", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_what_no_futures_exchange_takes_is_refused_with_its_reason(make_api, capsys, case, symbol, direction,
                                                                    price_of, message_of):
    api = make_api(disable_print=False)
    quote = api.get_quote(symbol)
    assert wait_until(api, lambda: quote.last_price == quote.last_price)
    capsys.readouterr()
    price = price_of(quote)
    order = api.insert_order(symbol, direction, "OPEN", 1, price)
    message = message_of(price)
    assert (order.status, order.volume_left, order.last_msg) == ("FINISHED", 1, message)
    assert order.order_id in api.get_order()
    notice = capsys.readouterr().out
    assert "下单失败, 委托单编号:%s, %s" % (order.order_id, message) in notice
    assert len(api.get_trade()) == 0 and api.get_position(symbol).pos == 0
    funds = api.get_account()
    assert (funds.margin, funds.frozen_margin, funds.available) == (0, 0, 10_000_000)


def over_volume_limit(volume, market, most):
    return f"报单数量 {volume} 手超过交易所{'市价单' if market else '限价单'}每笔最大下单手数 {most} 手."


def main_contract(api, product):
    exchange_id, product_id = product.split(".")
    return api.query_cont_quotes(exchange_id=exchange_id, product_id=product_id)[0]


# Limit orders on two exchanges, and market orders on two that take them.
@pytest.mark.parametrize("product, market, most", [
    ("SHFE.rb", False, 500), ("CFFEX.IF", False, 20), ("DCE.m", True, 1000), ("CZCE.SR", True, 1000)])
def test_an_order_over_the_exchanges_volume_limit_per_order_is_refused_naming_both_numbers(make_api, product,
                                                                                           market, most):
    api = make_api()
    symbol = main_contract(api, product)
    quote, funds = api.get_quote(symbol), api.get_account()
    assert (quote.max_market_order_volume if market else quote.max_limit_order_volume) == most
    for volume in (most + 1, most, most - 1):
        # A limit order rests at the lower limit; a market order meets the book at once.
        order = api.insert_order(symbol, "BUY", "OPEN", volume, None if market else quote.lower_limit)
        if volume > most:
            assert (order.status, order.volume_left, order.last_msg) == (
                "FINISHED", volume, over_volume_limit(volume, market, most))
            assert (funds.frozen_margin, funds.frozen_commission, funds.margin) == (0, 0, 0)
        elif market:  # filled as far as the book went
            assert (order.status, order.last_msg) in {("FINISHED", "全部成交"),
                                                      ("FINISHED", "已撤单: 即时成交指令未成交部分自动撤销")}
        else:
            assert order.status == "ALIVE" and funds.frozen_margin > 0
            api.cancel_order(order)


def test_a_quote_over_the_volume_limit_is_refused_when_set_and_a_target_goes_in_orders_within_it(make_api):
    api = make_api()
    symbol = main_contract(api, "SHFE.rb")
    maker = ZvMarketMaker(api, symbol)
    with pytest.raises(RuntimeError, match=f"^做市参数 quote_volume 的值 501 超过合约 {symbol} 每笔限价单的最大下单手数 500 "):
        maker.set_market_maker(quote_spread=2, quote_volume=501, time_range=[("000000", "480000")])
    maker.cancel()
    before, position = set(api.get_order()), api.get_position(symbol)
    TargetPosTask(api, symbol).set_target_volume(-600)
    assert wait_until(api, lambda: position.pos == -600, 20)
    assert max(o.volume_orign for order_id, o in api.get_order().items() if order_id not in before) <= 500


def expect_funds_identity(funds):
    assert funds.balance == pytest.approx(
        funds.pre_balance + funds.deposit - funds.withdraw + funds.close_profit + funds.position_profit
        - funds.commission + funds.premium + funds.market_value, abs=1e-6)
    assert funds.available == pytest.approx(
        funds.balance - funds.margin - funds.frozen_margin - funds.frozen_premium - funds.frozen_commission
        - funds.market_value, abs=1e-6)


def test_an_option_is_bought_with_premium_and_sold_against_margin(make_api):
    api = make_api()
    underlying = api.get_quote(live("SHFE.cu2202"))
    calls = api.query_options(live("SHFE.cu2202"), "CALL", expired=False)
    option = calls[len(calls) // 2]
    quote = api.get_quote(option)
    assert wait_until(api, lambda: quote.ask_price1 == quote.ask_price1 and underlying.last_price > 0)
    funds = api.get_account()
    multiple = quote.volume_multiple
    expect_funds_identity(funds)

    # A buy below the ask freezes its premium, not margin.
    resting = api.insert_order(option, "BUY", "OPEN", 2, quote.ask_price1 - 20 * quote.price_tick)
    assert resting.status == "ALIVE"
    assert funds.frozen_premium == pytest.approx(2 * resting.limit_price * multiple)
    assert funds.frozen_margin == 0
    expect_funds_identity(funds)
    api.cancel_order(resting)
    api.wait_update()
    assert funds.frozen_premium == 0

    def traded(order):
        return sum(t.price * t.volume for t in api.get_trade().values() if t.order_id == order.order_id) * multiple

    # One lot at marketable prices: options show few lots, and the live market
    # may tick before an order arrives.
    bought = api.insert_order(option, "BUY", "OPEN", 1, quote.ask_price1 + 5 * quote.price_tick)
    assert bought.status == "FINISHED" and bought.volume_left == 0
    paid = traded(bought)
    position = api.get_position(option)
    assert (position.pos_long, funds.margin, position.margin_long) == (1, 0, 0)
    assert funds.premium == pytest.approx(-paid)
    assert funds.market_value == pytest.approx(position.market_value_long)
    expect_funds_identity(funds)
    for _ in range(4):
        api.wait_update()
        expect_funds_identity(funds)
        assert funds.market_value == position.market_value_long == pytest.approx(quote.last_price * multiple)
        # An option's gain shows in its market value, never as position profit.
        assert position.position_profit == position.position_profit_long == funds.position_profit == 0
        assert position.float_profit_long == pytest.approx(position.market_value_long - paid)

    sold = api.insert_order(option, "SELL", "CLOSETODAY", 1, quote.bid_price1 - 5 * quote.price_tick)
    # The best bid may show a single lot that an earlier order took: the next quote fills it.
    assert wait_until(api, lambda: sold.status == "FINISHED") and sold.volume_left == 0
    received = traded(sold)
    assert funds.premium == pytest.approx(received - paid)
    assert (funds.market_value, funds.close_profit) == (0, 0)
    expect_funds_identity(funds)

    # Writing the option receives the premium and posts margin.
    written = api.insert_order(option, "SELL", "OPEN", 1, quote.bid_price1 - 5 * quote.price_tick)
    assert wait_until(api, lambda: written.status == "FINISHED") and written.volume_left == 0
    assert funds.premium == pytest.approx(received - paid + traded(written))
    assert funds.margin > quote.last_price * multiple
    assert funds.margin == position.margin_short
    assert funds.market_value == pytest.approx(-position.market_value_short)
    expect_funds_identity(funds)
    api.wait_update()
    expect_funds_identity(funds)
    assert position.position_profit == position.position_profit_short == 0
    covered = api.insert_order(option, "BUY", "CLOSETODAY", 1, quote.ask_price1 + 5 * quote.price_tick)
    assert wait_until(api, lambda: covered.status == "FINISHED")
    assert (funds.margin, funds.market_value) == (0, 0)
    expect_funds_identity(funds)


def test_an_order_through_the_market_trades_only_at_asks_the_quotes_showed():
    api = ZvApi(backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 5)), auth=AUTH, disable_print=True)
    symbol = "SHFE.cu2103"
    api.get_kline_serial(symbol, 60, 10)
    quote = api.get_quote(symbol)
    for _ in range(6):
        api.wait_update()
    order = api.insert_order(symbol, "BUY", "OPEN", 30, quote.upper_limit)
    trades = api.get_trade()
    fills = []
    try:
        while order.status == "ALIVE":
            seen = set(trades)
            api.wait_update()
            fills += [(trades[k].price, trades[k].volume, quote.ask_price1, quote.ask_volume1)
                      for k in trades if k not in seen]
    except BacktestFinished:
        pass
    assert order.volume_left == 0 and len(fills) > 1
    for price, volume, ask, ask_volume in fills:
        assert price == ask and volume <= ask_volume
        assert price < quote.upper_limit - 100 * quote.price_tick
    api.close()


def short_margin(option_class, strike, multiple, futures_margin, price, underlying_price):
    """One lot sold: option price x multiple + the larger of the futures margin
    less half the out-of-the-money amount and half the futures margin."""
    out = max(strike - underlying_price if option_class == "CALL" else underlying_price - strike, 0)
    return price * multiple + max(futures_margin - out * multiple / 2, futures_margin / 2)


def test_an_options_margin_is_what_one_lot_sold_needs_at_the_settlements(make_api):
    # 2021-01-27 10:00 at UTC+8: SHFE.cu2103 settled at 66,200 the day before.
    sim = ZvSim()
    api = make_api(account=sim, _mock_date_time=int(datetime(2021, 1, 27, 10, tzinfo=UTC8).timestamp()) * 10**9)
    underlying = api.get_quote("SHFE.cu2103")
    assert underlying.pre_settlement == 66200 and underlying.margin == 34000
    assert sim.get_margin("SHFE.cu2103C66000") == 34000  # the rule's futures margin, which a setting replaces
    assert api.get_quote("SHFE.cu2103C66000").margin == 1676 * 5 + 34000  # in the money: the whole margin
    sides = set()
    for option_class in ("CALL", "PUT"):
        for symbol in api.query_options("SHFE.cu2103", option_class, expired=False):
            quote = api.get_quote(symbol)
            out = (quote.strike_price - underlying.pre_settlement) * (1 if option_class == "CALL" else -1)
            sides.add((option_class, "out" if out > 1000 else "in" if out < -1000 else "at",
                       out * 5 / 2 > 34000 / 2))  # far enough out that half the margin is the floor
            assert quote.margin == pytest.approx(short_margin(
                option_class, quote.strike_price, 5, 34000, quote.pre_settlement, underlying.pre_settlement)), symbol
    assert {(c, s) for c, s, _ in sides} == {(c, s) for c in ("CALL", "PUT") for s in ("in", "at", "out")}
    assert {floor for _, _, floor in sides} == {True, False}

    # The broker freezes by the same rule at the prices of the moment, which
    # is the quote's figure once they stand at the settlements.
    api.wait_update()
    put = api.get_quote("SHFE.cu2103P66000")
    order = api.insert_order("SHFE.cu2103P66000", "SELL", "OPEN", 1, put.upper_limit)
    assert order.status == "ALIVE"
    funds = api.get_account()
    assert funds.frozen_margin == pytest.approx(
        short_margin("PUT", 66000, 5, 34000, put.last_price, underlying.last_price))
    assert short_margin("PUT", 66000, 5, 34000, put.pre_settlement, underlying.pre_settlement) == put.margin
