"""The backtest example, with the orders left to a target-position task:
two moving averages over one-minute bars of copper (SHFE.cu2103) from 4 to
22 January 2021.

Hold one lot while the fast average of the closes is above the slow one,
hold nothing while it is below. The script only says which position it
wants; the task places the orders (closing today's lots before history
ones, then opening), chases them when the price moves away and keeps at
most one working order. At the end the engine prints the trades, the funds
of every trading day and the summary figures, then raises BacktestFinished.
"""
from datetime import date

from darar2 import BacktestFinished, TargetPosTask, ZvApi, ZvAuth, ZvBacktest, ZvSim

SYMBOL = "SHFE.cu2103"
FAST, SLOW = 15, 60  # bars in each average


def main():
    api = ZvApi(ZvSim(init_balance=1_000_000, account_id="backtest"),
                backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 22)),
                auth=ZvAuth("demo", "demo"))
    klines = api.get_kline_serial(SYMBOL, 60, SLOW)
    # Numpy views over the window's own buffer, which wait_update rewrites in
    # place: they always show the newest bars.
    close = klines["close"].to_numpy()
    bar_time = klines["datetime"].to_numpy()
    # "ACTIVE": buy at the ask and sell at the bid, so targets are reached at once.
    task = TargetPosTask(api, SYMBOL, price="ACTIVE")
    seen = 0
    try:
        while True:
            api.wait_update()
            if bar_time[-1] == seen:
                continue  # the step only moved the replay clock
            seen = bar_time[-1]
            above = close[-FAST:].sum() / FAST > close.sum() / SLOW
            task.set_target_volume(1 if above else 0)
    except BacktestFinished:
        print("Backtest finished: the report is above.")


if __name__ == "__main__":
    main()
