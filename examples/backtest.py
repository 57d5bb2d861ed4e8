"""A backtest on the built-in local market: two moving averages over
one-minute bars of copper (SHFE.cu2103) from 4 to 22 January 2021.

Hold one lot while the fast average of the closes is above the slow one,
hold nothing while it is below. The replay moves one finished bar at a
time through the contract's trading periods; an order fills only at prices
that come after the bar it was placed on. At the end the engine prints the
trades, the funds of every trading day and the summary figures, then raises
BacktestFinished.

README.md shows this file whole, below its docstring, and a test keeps the
two the same.
"""
from datetime import date
from darar2 import BacktestFinished, ZvApi, ZvAuth, ZvBacktest, ZvSim

SYMBOL = "SHFE.cu2103"
FAST, SLOW = 15, 60  # bars in each average
api = ZvApi(ZvSim(init_balance=1_000_000, account_id="backtest"),
            backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 22)), auth=ZvAuth("demo", "demo"))
klines = api.get_kline_serial(SYMBOL, 60, SLOW)
# Fast: numpy arrays over the window's buffer, taken once (the buffer never moves and
# wait_update rewrites it in place), and sums: pandas indexing on every bar costs more
# than the replay step itself, and np.mean's call about three times ndarray.sum()'s.
close, bar_time = klines["close"].to_numpy(), klines["datetime"].to_numpy()
position, quote = api.get_position(SYMBOL), api.get_quote(SYMBOL)
order = None
try:
    # The first step shows the market as it stood before the range, at the limits of a
    # day already settled: trade from the range's first new bar on.
    api.wait_update()
    seen = bar_time[-1]
    while True:
        api.wait_update()
        if bar_time[-1] == seen:
            continue  # the step only moved the replay clock
        seen = bar_time[-1]
        if order is not None and order.status == "ALIVE":
            continue  # the last order may still be part-filled: send nothing beside it
        above = close[-FAST:].sum() / FAST > close.sum() / SLOW
        # A limit at the day's limit price fills at the next quote's best price.
        if above and position.pos_long == 0:
            order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
        elif not above and position.pos_long > 0:
            offset = "CLOSETODAY" if position.pos_long_today else "CLOSE"  # SHFE tells them apart
            order = api.insert_order(SYMBOL, "SELL", offset, 1, quote.lower_limit)
except BacktestFinished:
    print("Backtest finished: the report is above.")
