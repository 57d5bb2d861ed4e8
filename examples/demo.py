"""A first strategy on the built-in local market.

It follows the main contract of the CSI 300 index future with a short moving
average: buy one lot when the last price climbs above the average of the
recent prices, sell it again when the price falls back below. It runs for
about a minute of market time (the local market ticks twice a second), or
until it has traded a few times, then closes what it holds and stops.
"""
from collections import deque

from darar2 import ZvApi, ZvAuth, ZvSim

CONTINUOUS = "KQ.m@CFFEX.IF"  # the product's continuous quote names its main contract
AVERAGE_OF = 8                # prices in the moving average
MAX_UPDATES = 120             # about a minute of ticks
MAX_TRADES = 6


def say(quote, text):
    print(f"{quote.datetime[11:19]}  {text}")


def trade(api, quote, direction, offset):
    """Sends a limit order at the opposite best price, which fills at once."""
    price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
    order = api.insert_order(quote.symbol, direction, offset, 1, limit_price=price)
    say(quote, f"{direction:4} {offset:5} 1 lot at {price:.1f}: {order.status.lower()}, {order.last_msg}")
    return order


def main():
    # Offline, any user name and password log in; the account is a local
    # simulated one with 10,000,000 to trade with.
    api = ZvApi(ZvSim(account_id="demo"), auth=ZvAuth("demo", "demo"), disable_print=True)
    symbol = api.get_quote(CONTINUOUS).underlying_symbol
    quote = api.get_quote(symbol)
    position = api.get_position(symbol)
    print(f"Trading {symbol} ({quote.instrument_name}), last price {quote.last_price:.1f}")
    print(f"Rule: hold one lot while the price is above its average of the last {AVERAGE_OF} ticks.\n")

    prices = deque(maxlen=AVERAGE_OF)
    trades = 0
    last_tick = None
    for _ in range(MAX_UPDATES):
        api.wait_update()
        if quote.datetime == last_tick:
            continue  # no new tick of this contract in this update
        last_tick = quote.datetime
        prices.append(quote.last_price)
        if len(prices) < AVERAGE_OF:
            continue
        average = sum(prices) / len(prices)
        if position.pos == 0 and quote.last_price > average:
            say(quote, f"price {quote.last_price:.1f} rose above the average {average:.2f}")
            trade(api, quote, "BUY", "OPEN")
            trades += 1
        elif position.pos > 0 and quote.last_price < average:
            say(quote, f"price {quote.last_price:.1f} fell below the average {average:.2f}")
            trade(api, quote, "SELL", "CLOSE")
            trades += 1
        if trades >= MAX_TRADES:
            break

    if position.pos > 0:
        say(quote, "time is up, closing the position")
        trade(api, quote, "SELL", "CLOSE")
    funds = api.get_account()
    print(f"\n{len(api.get_trade())} fills; balance {funds.balance:,.2f}, "
          f"closed profit {funds.close_profit:,.2f}, commission {funds.commission:,.2f}")
    api.close()


if __name__ == "__main__":
    main()
