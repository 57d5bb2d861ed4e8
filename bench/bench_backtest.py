"""Bars per CPU second of a backtest: darar2's replay against two reference
backtest libraries (backtrader in its next() mode, and backtesting.py),
running the same two-moving-average rule over the same one-minute bars; the
replay alone (no rule) with a 200-row and a 10,000-row window, and with the
200-row window and the instrument's quote; and, given the builds of other
commits (--baseline, once or more), the replay alone of each build, with and
without the quote, in CPU time and, with --instructions, in instructions a
bar (callgrind).

    PYTHONPATH=build/python:python .venv/bin/python bench/bench_backtest.py \
        [--baseline OTHER/build/python ...] [--instructions]

The darar2 side runs the rule three times: twice reading the window's close
column as a numpy array taken once (the window's buffer never moves), with
the two averages as two sums and with their difference as one dot product,
and once written with pandas as a user would (klines.close.iloc[-n:].mean()). The bars it replayed are exported to a CSV
file, which the reference library reads in a virtual environment of the
benchmark's own (made on the first run, with the libraries pinned; they are
never dependencies of darar2). Every side counts its fills; they must agree,
or the benchmark says why.
"""
import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import venv
from concurrent.futures import ThreadPoolExecutor
from datetime import date
from pathlib import Path

import numpy as np

from darar2 import BacktestFinished, ZvApi, ZvBacktest, ZvSim

SYMBOL = "SHFE.cu2103"
FAST, SLOW = 10, 30
START, END = date(2021, 1, 4), date(2021, 3, 5)  # 45 trading days, about 21,000 bars
REFERENCES = ["backtrader==1.9.78.123", "backtesting==0.6.6"]
ROOT = Path(__file__).resolve().parent.parent


def new_api(end=None):
    return ZvApi(ZvSim(init_balance=10_000_000, account_id="bench"), backtest=ZvBacktest(START, end or END),
                 auth="bench,bench", disable_print=True)


def filled(orders):
    return sum(1 for order in orders if order.volume_left == 0)


def follow(api, quote, position, above, orders):
    """Holds one lot while `above`, none otherwise; returns the order sent, if any.
    A limit at the day's limit price fills at the next quote's best price."""
    order = None
    if above and position.pos_long == 0:
        order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.upper_limit)
    elif not above and position.pos_long > 0:
        offset = "CLOSETODAY" if position.pos_long_today else "CLOSE"
        order = api.insert_order(SYMBOL, "SELL", offset, 1, quote.lower_limit)
    if order is not None:
        orders.append(order)
    return order


def averages_by_sums(close):
    # ndarray.sum() / n: np.mean's own call costs about three times as much.
    return close[-FAST:].sum() / FAST > close.sum() / SLOW


# mean(last FAST) > mean(all SLOW)  <=>  (SLOW - FAST) * sum(last FAST) - FAST * sum(the others) > 0:
# one numpy call in place of two, and with integer weights a tick price gives
# exactly the sign the two averages give.
DOT_WEIGHTS = np.array([-FAST] * (SLOW - FAST) + [SLOW - FAST] * FAST, dtype=float)


def averages_by_dot(close):
    return close.dot(DOT_WEIGHTS) > 0


def run_numpy(above_average=averages_by_sums):
    api = new_api()
    klines = api.get_kline_serial(SYMBOL, 60, SLOW)
    close = klines["close"].to_numpy()
    stamp = klines["datetime"].to_numpy()
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    orders, order, seen, bars = [], None, stamp[-1], 0
    started = time.process_time()
    try:
        while True:
            api.wait_update()
            if stamp[-1] == seen:
                continue
            seen = stamp[-1]
            bars += 1
            if order is not None and order.status == "ALIVE":
                continue
            above = above_average(close)
            order = follow(api, quote, position, above, orders) or order
    except BacktestFinished:
        elapsed = time.process_time() - started
    return {"bars": bars, "seconds": elapsed, "trades": filled(orders), "orders": orders}


def run_pandas():
    api = new_api()
    klines = api.get_kline_serial(SYMBOL, 60, SLOW)
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    orders, order, seen, bars = [], None, klines.datetime.iloc[-1], 0
    started = time.process_time()
    try:
        while True:
            api.wait_update()
            if klines.datetime.iloc[-1] == seen:
                continue
            seen = klines.datetime.iloc[-1]
            bars += 1
            if order is not None and order.status == "ALIVE":
                continue
            above = klines.close.iloc[-FAST:].mean() > klines.close.iloc[-SLOW:].mean()
            order = follow(api, quote, position, above, orders) or order
    except BacktestFinished:
        elapsed = time.process_time() - started
    return {"bars": bars, "seconds": elapsed, "trades": filled(orders), "orders": orders}


def run_replay(length, end=None, quoted=False):
    """The replay alone: every bar of the backtest (to `end`) with a window of
    `length` rows and nothing done with it; `quoted`: the quote of the
    instrument is shown as well, at every step."""
    api = new_api(end)
    klines = api.get_kline_serial(SYMBOL, 60, length)
    if quoted:
        api.get_quote(SYMBOL)
    stamp = klines["datetime"].to_numpy()
    seen, bars = stamp[-1], 0
    started = time.process_time()
    try:
        while True:
            api.wait_update()
            if stamp[-1] != seen:
                seen = stamp[-1]
                bars += 1
    except BacktestFinished:
        elapsed = time.process_time() - started
    return {"bars": bars, "seconds": elapsed}


REPLAY_SCRIPT = r'''
import json, os, sys
from datetime import date
sys.path[:0] = sys.argv[1:2]
import bench_backtest
print(json.dumps(bench_backtest.run_replay(int(sys.argv[2]), date.fromisoformat(sys.argv[3]), sys.argv[4] == "quoted")),
      flush=True)
os._exit(0)  # the interpreter's teardown is no part of the replay
'''


def replay_command(build_python, length, end=None, quoted=False):
    """The command and environment of run_replay in a fresh interpreter that
    imports darar2 from `build_python` (the python folder of a build)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(build_python), str(ROOT / "python"),
                                                         str(Path(__file__).resolve().parent)]))
    return [sys.executable, "-c", REPLAY_SCRIPT, str(build_python), str(length), (end or END).isoformat(),
            "quoted" if quoted else "bars"], env


def baseline_replay(build_python, length, quoted=False):
    """run_replay with another commit's build."""
    command, env = replay_command(build_python, length, quoted=quoted)
    done = subprocess.run(command, capture_output=True, text=True, check=True, env=env)
    return json.loads(done.stdout.strip().splitlines()[-1])


# The instructions of a bar: the replay alone to two ends, each under
# callgrind, the difference over the bars between them, so that start-up
# does not count. Instructions do not change with the machine's load, as
# CPU time does. glibc is told to copy memory with vector loops: callgrind
# counts every byte of a `rep movsb` copy as an instruction.
SHORT_END, LONG_END = date(2021, 1, 8), date(2021, 1, 22)


def instructions_per_bar(build_python, length=200, quoted=False):
    def counted(end):
        command, env = replay_command(build_python, length, end, quoted)
        env.update(OPENBLAS_NUM_THREADS="1", GLIBC_TUNABLES="glibc.cpu.x86_rep_movsb_threshold=1000000000")
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "callgrind.out"
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                                  capture_output=True, text=True, check=True, env=env)
            totals = next(line for line in out.read_text().splitlines() if line.startswith("totals:"))
        return json.loads(done.stdout.strip().splitlines()[-1])["bars"], int(totals.split()[1])

    with ThreadPoolExecutor(2) as pool:
        (short_bars, short), (long_bars, long) = pool.map(counted, (SHORT_END, LONG_END))
    return (long - short) / (long_bars - short_bars)


def export_bars(path):
    """Writes the window's first rows (the history before the start) and every
    bar the replay finishes, as the strategy sees them."""
    api = new_api()
    klines = api.get_kline_serial(SYMBOL, 60, SLOW)
    columns = ["datetime", "open", "high", "low", "close", "volume"]
    rows = [tuple(row) for row in klines[columns].to_numpy()]
    stamp = klines["datetime"].to_numpy()
    seen = stamp[-1]
    try:
        while True:
            api.wait_update()
            if stamp[-1] != seen:
                seen = stamp[-1]
                rows.append(tuple(klines.iloc[-1][columns]))
    except BacktestFinished:
        pass
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["datetime", "open", "high", "low", "close", "volume"])
        for ns, o, h, l, c, v in rows:
            # Bar start at UTC+8 as text: the reference reads naive times.
            stamp_text = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ns / 1e9 + 8 * 3600))
            writer.writerow([stamp_text, o, h, l, c, int(v)])
    return len(rows)


REFERENCE_SCRIPT = r'''
import json, sys, time
import backtrader as bt

path, fast, slow, history = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])


class TwoAverages(bt.Strategy):
    def __init__(self):
        self.fast = bt.indicators.SMA(self.data.close, period=fast)
        self.slow = bt.indicators.SMA(self.data.close, period=slow)
        self.order = None
        self.trades = 0
        self.bars = 0

    def notify_order(self, order):
        if order.status == order.Completed:
            self.trades += 1
        if order.status in (order.Completed, order.Canceled, order.Margin, order.Rejected):
            self.order = None

    def next(self):
        if len(self.data) <= history:
            return  # the bars before the backtest's start, as darar2's window holds them
        self.bars += 1
        if self.order is not None:
            return
        above = self.fast[0] > self.slow[0]
        if above and self.position.size == 0:
            self.order = self.buy(size=1)
        elif not above and self.position.size > 0:
            self.order = self.sell(size=1)


cerebro = bt.Cerebro(stdstats=False)
cerebro.adddata(bt.feeds.GenericCSVData(dataname=path, dtformat="%Y-%m-%d %H:%M:%S", datetime=0, open=1, high=2,
                                        low=3, close=4, volume=5, openinterest=-1,
                                        timeframe=bt.TimeFrame.Minutes, compression=1))
cerebro.addstrategy(TwoAverages)
cerebro.broker.setcash(10_000_000)
started = time.process_time()
strategy = cerebro.run(runonce=False)[0]
elapsed = time.process_time() - started
print(json.dumps({"bars": strategy.bars, "seconds": elapsed, "trades": strategy.trades}))
'''

# backtesting.py calls next() once its indicators are all defined, from the
# slow average's first full window on: the same first bar as backtrader's.
# Market orders fill at the next bar's open, as backtrader's do; a fill is
# seen as the position's change at the next call.
SECOND_REFERENCE_SCRIPT = r'''
import json, sys, time, warnings
import pandas as pd
from backtesting import Backtest, Strategy

path, fast, slow, history = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
warnings.filterwarnings("ignore")


def sma(values, n):
    return pd.Series(values).rolling(n).mean().to_numpy()


class TwoAverages(Strategy):
    def init(self):
        self.fast = self.I(sma, self.data.Close, fast)
        self.slow = self.I(sma, self.data.Close, slow)
        self.bars = 0
        self.fills = 0
        self.held = 0

    def next(self):
        size = self.position.size
        if size != self.held:
            self.fills += 1
            self.held = size
        if len(self.data) <= history:
            return
        self.bars += 1
        if self.orders:
            return
        above = self.fast[-1] > self.slow[-1]
        if above and size == 0:
            self.buy(size=1)
        elif not above and size > 0:
            self.sell(size=1)


data = pd.read_csv(path, index_col=0, parse_dates=True)
data.columns = ["Open", "High", "Low", "Close", "Volume"]
backtest = Backtest(data, TwoAverages, cash=10_000_000, commission=0.0)
started = time.process_time()
stats = backtest.run()
elapsed = time.process_time() - started
strategy = stats._strategy
print(json.dumps({"bars": strategy.bars, "seconds": elapsed, "trades": strategy.fills}))
'''


def reference_python(env_dir):
    python = env_dir / "bin" / "python"
    if not python.exists():
        print(f"making the reference's virtual environment in {env_dir} ...", flush=True)
        venv.EnvBuilder(with_pip=True).create(env_dir)
    check = subprocess.run([str(python), "-c", "import backtrader, backtesting"], capture_output=True)
    if check.returncode != 0:
        subprocess.run([str(python), "-m", "pip", "install", "-q", *REFERENCES], check=True)
    return python


def day_end_cancels(orders):
    return sum(1 for order in orders if order.status == "FINISHED" and order.volume_left == order.volume_orign)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--env", type=Path, default=ROOT / "build" / "bench-backtest-venv",
                        help="the reference library's virtual environment (made when missing)")
    parser.add_argument("--csv", type=Path, default=ROOT / "build" / "bench-backtest-bars.csv")
    parser.add_argument("--runs", type=int, default=3, help="runs of each side; the best counts")
    parser.add_argument("--baseline", type=Path, action="append", default=[],
                        help="the python folder of another commit's build, whose replay alone is raced too "
                             "(may be given more than once)")
    parser.add_argument("--instructions", action="store_true",
                        help="also count the instructions of a bar of the replay alone, of this build and of "
                             "--baseline, under callgrind (needs valgrind)")
    args = parser.parse_args()
    if args.instructions and shutil.which("valgrind") is None:
        parser.error("--instructions needs valgrind")

    rows = export_bars(args.csv)
    python = reference_python(args.env)

    def reference_run(script):
        done = subprocess.run([str(python), "-c", script, str(args.csv), str(FAST), str(SLOW), str(SLOW)],
                              capture_output=True, text=True, check=True)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def rate(run):
        return run["bars"] / run["seconds"]

    # The best of a few runs of each, taken in turn: a shared machine only
    # ever makes a run slower.
    sides = {
        "numpy": run_numpy,
        "numpy dot": lambda: run_numpy(averages_by_dot),
        "pandas": run_pandas,
        "backtrader": lambda: reference_run(REFERENCE_SCRIPT),
        "backtesting": lambda: reference_run(SECOND_REFERENCE_SCRIPT),
        "replay 200": lambda: run_replay(200),
        "replay 10000": lambda: run_replay(10_000),
        "replay quoted": lambda: run_replay(200, quoted=True),
    }
    for baseline in args.baseline:
        sides[f"{baseline} replay 200"] = lambda baseline=baseline: baseline_replay(baseline, 200)
        sides[f"{baseline} replay quoted"] = lambda baseline=baseline: baseline_replay(baseline, 200, True)
    runs = {name: [] for name in sides}
    for _ in range(args.runs):
        for name, run in sides.items():
            runs[name].append(run())
    best = {name: max(results, key=rate) for name, results in runs.items()}
    numpy_run, dot_run, pandas_run = best["numpy"], best["numpy dot"], best["pandas"]

    print(f"bars per CPU second of the loop (the process's own CPU time, the best of {args.runs} runs)")
    print(f"{SYMBOL}, one-minute bars from {START} to {END}: {numpy_run['bars']} bars replayed "
          f"({rows} in the CSV file with the {SLOW} bars before the start)")
    print(f"darar2, numpy columns  : {rate(numpy_run):12,.0f} bars/s  {numpy_run['trades']:5} fills")
    print(f"darar2, numpy, one dot : {rate(dot_run):12,.0f} bars/s  {dot_run['trades']:5} fills")
    print(f"darar2, pandas indexing: {rate(pandas_run):12,.0f} bars/s  {pandas_run['trades']:5} fills")
    for name in ("backtrader", "backtesting"):
        label = "backtrader, next()" if name == "backtrader" else "backtesting.py"
        print(f"{label:23}: {rate(best[name]):12,.0f} bars/s  {best[name]['trades']:5} fills")
    print(f"ratio numpy / backtrader next() : {rate(numpy_run) / rate(best['backtrader']):6.2f}")
    print(f"ratio numpy / backtesting.py    : {rate(numpy_run) / rate(best['backtesting']):6.2f}")
    print(f"ratio numpy dot / backtesting.py: {rate(dot_run) / rate(best['backtesting']):6.2f}")
    print(f"ratio pandas / backtrader next(): {rate(pandas_run) / rate(best['backtrader']):6.2f}")
    short, long = best["replay 200"], best["replay 10000"]
    print(f"replay alone, 200-row window   : {rate(short):12,.0f} bars/s")
    print(f"replay alone, 10,000-row window: {rate(long):12,.0f} bars/s  "
          f"(x{rate(short) / rate(long):.2f} the cost of a bar with 200 rows)")
    quoted = best["replay quoted"]
    print(f"replay with its quote, 200 rows: {rate(quoted):12,.0f} bars/s  "
          f"(x{rate(quoted) / rate(short):.2f} the replay alone)")
    for baseline in args.baseline:
        base, base_quoted = best[f"{baseline} replay 200"], best[f"{baseline} replay quoted"]
        print(f"replay alone, 200 rows, {baseline}: {rate(base):12,.0f} bars/s  "
              f"(this build x{rate(short) / rate(base):.2f})")
        print(f"replay with its quote, {baseline}: {rate(base_quoted):12,.0f} bars/s  "
              f"(x{rate(base_quoted) / rate(base):.2f} its replay alone; this build x{rate(quoted) / rate(base_quoted):.2f})")
    if args.instructions:
        builds = {"this build": ROOT / "build" / "python"}
        for baseline in args.baseline:
            builds[str(baseline)] = baseline
        with ThreadPoolExecutor(len(builds)) as pool:
            counts = dict(zip(builds, pool.map(instructions_per_bar, builds.values())))
        for name, count in counts.items():
            print(f"replay alone, 200 rows, {name}: {count:12,.0f} instructions a bar")
        for baseline in args.baseline:
            print(f"instructions a bar, {baseline} / this build: "
                  f"x{counts[str(baseline)] / counts['this build']:.2f}")
    for name in ("backtrader", "backtesting"):
        if numpy_run["bars"] != best[name]["bars"]:
            print(f"bars differ: darar2 {numpy_run['bars']}, {name} {best[name]['bars']}")
    fills = {numpy_run["trades"], dot_run["trades"], pandas_run["trades"], best["backtrader"]["trades"], best["backtesting"]["trades"]}
    if len(fills) == 1:
        print("fills agree")
    else:
        print(f"fills differ: an order placed on a trading day's last bar is cancelled at the day's close "
              f"in darar2 ({day_end_cancels(numpy_run['orders'])} such orders) and sent again on the next bar, "
              f"where the rule may have changed its mind; the references fill it at the next bar's open")


if __name__ == "__main__":
    sys.exit(main())
