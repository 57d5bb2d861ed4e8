"""Counts the instrument-days of a replay whose prices left the day's limit
prices: the main contracts of every product (fifteen), day by day over several
years, each day's highest and lowest (which bound its last and book prices)
against its limits, and each day's pre-settlement against the price the day
before closed at, which the broker settled at.

    PYTHONPATH=build/python:python .venv/bin/python bench/limit_scan.py [--start 2016-01-04] [--end 2026-06-30]
"""
import argparse
import math
import time
from datetime import date, timedelta

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim

PRODUCTS = ["SHFE.cu", "SHFE.au", "SHFE.ag", "SHFE.rb", "SHFE.al", "SHFE.zn", "INE.sc", "DCE.m", "DCE.i", "DCE.c",
            "CZCE.SR", "CZCE.CF", "CZCE.MA", "CFFEX.IF", "CFFEX.T"]


def stamp(day_start):
    """The date of a trading day from its day bar's start (18:00 of the trading evening before, UTC+8)."""
    day = date(1970, 1, 1) + timedelta(seconds=day_start / 1e9 + 8 * 3600 + 6 * 3600)
    while day.weekday() >= 5:
        day += timedelta(days=1)
    return day.isoformat()


def scan(start, end):
    api = ZvApi(ZvSim(account_id="scan"), backtest=ZvBacktest(start, end), auth="scan,scan", disable_print=True)
    symbols = [f"KQ.m@{product}" for product in PRODUCTS]
    quotes = {symbol: api.get_quote(symbol) for symbol in symbols}
    bars = {symbol: api.get_kline_serial(symbol, 86400, 2) for symbol in symbols}
    days = {symbol: {} for symbol in symbols}  # trading day -> the day's last quote fields
    try:
        while True:
            api.wait_update()
            for symbol, quote in quotes.items():
                if math.isnan(quote.last_price):
                    continue
                day = bars[symbol]["datetime"].iloc[-1]  # the trading day's bar, from its start
                # The day bar before today's closed at the last price the day before.
                first = days[symbol].get(day, (quote.underlying_symbol,))[0]
                days[symbol][day] = (first, quote.underlying_symbol, quote.highest, quote.lowest, quote.lower_limit,
                                     quote.upper_limit, quote.pre_settlement, bars[symbol]["close"].iloc[-2])
    except BacktestFinished:
        pass
    api.close()
    return days


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--start", type=date.fromisoformat, default=date(2016, 1, 4))
    parser.add_argument("--end", type=date.fromisoformat, default=date(2026, 6, 30))
    args = parser.parse_args()
    started = time.monotonic()
    days = scan(args.start, args.end)
    total = outside = unsettled = 0
    for symbol, by_day in days.items():
        before = None
        for day in sorted(by_day):
            first, underlying, high, low, lower, upper, pre_settlement, close_before = by_day[day]
            total += 1
            if not (lower <= low <= high <= upper):
                outside += 1
                print(f"outside: {symbol} ({underlying}) {stamp(day)}: high {high} low {low} limits [{lower}, {upper}]")
            # The same contract all the day before and this day: it closed
            # where this day's limits stand.
            if before == (underlying, underlying) and first == underlying and abs(close_before - pre_settlement) > 1e-9:
                unsettled += 1
                print(f"pre-settlement: {symbol} ({underlying}) {stamp(day)}: {pre_settlement}, closed at {close_before}")
            before = (first, underlying)
    print(f"{len(days)} main contracts, {args.start} to {args.end}: {total} instrument-days, "
          f"{outside} outside their limits, {unsettled} with a pre-settlement apart from the close before "
          f"({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
