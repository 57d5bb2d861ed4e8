"""One hash over everything a short backtest shows: every one-minute bar of
SHFE.cu2103 over three weeks, every quote, position and funds record after
each step, and the printed report. Changes meant to make the replay faster
must leave it unchanged.

    PYTHONPATH=build/python:python .venv/bin/python bench/replay_digest.py
"""
import contextlib
import hashlib
import io
from datetime import date

from bench_backtest import SYMBOL, follow
from darar2 import BacktestFinished, ZvApi, ZvAuth, ZvBacktest, ZvSim

FAST, SLOW = 5, 20


def run(digest):
    api = ZvApi(ZvSim(init_balance=1_000_000, account_id="digest"),
                backtest=ZvBacktest(date(2021, 1, 4), date(2021, 1, 22)), auth=ZvAuth("digest", "digest"))
    klines = api.get_kline_serial(SYMBOL, 60, SLOW)
    quote = api.get_quote(SYMBOL)
    position = api.get_position(SYMBOL)
    account = api.get_account()
    order = None
    steps = bars = 0
    seen = 0
    try:
        while True:
            api.wait_update()
            steps += 1
            for record in (quote, position, account):
                digest.update(repr(record).encode())
            row = klines.iloc[-1]
            if row["datetime"] == seen:
                continue
            seen = row["datetime"]
            bars += 1
            digest.update(klines.to_csv(index=False).encode() if bars % 97 == 0 else row.to_json().encode())
            if order is not None and order.status == "ALIVE":
                continue
            close = klines["close"].to_numpy()
            order = follow(api, quote, position, close[-FAST:].mean() > close.mean(), []) or order
    except BacktestFinished:
        pass
    return steps, bars


def main():
    digest = hashlib.sha256()
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        steps, bars = run(digest)
    digest.update(printed.getvalue().encode())
    print(f"steps {steps} bars {bars} report {len(printed.getvalue())} chars")
    print(digest.hexdigest())


if __name__ == "__main__":
    main()
