"""Benchmark of the memory that row views of a window frame keep.

A script that reads klines.iloc[-1] on every step takes one row view of the
same long-lived frame per step; pandas tracks each view of a frame's block,
and a version that never drops the dead ones grows with every step. Prints,
from one run: the numpy and pandas versions, the resident set size before the
views and after every tenth of them, the growth over the run, and the cost of
one view in nanoseconds of wall time. Flat memory is a growth within noise
(a few MB), whatever the count.

Run: PYTHONPATH=build/python .venv/bin/python bench/bench_frame_views.py [views]
(10,000,000 views by default; run it with each environment's interpreter to
compare numpy and pandas versions.)
"""

import contextlib
import gc
import io
import sys
import time

import numpy as np
import pandas as pd

import darar2

MOCK_NANO = 1639533600 * 10**9  # 2021-12-15 10:00:00 at UTC+8
VIEWS = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
PAGE = 4096


def rss_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 2**20


def main():
    with contextlib.redirect_stdout(io.StringIO()):  # the disclaimer line
        api = darar2.ZvApi(auth="bench,bench", disable_print=True, _mock_date_time=MOCK_NANO)
    klines = api.get_kline_serial("SHFE.cu2201", 60, 200)
    last = klines.iloc[-1]
    assert last._key == klines._key and np.shares_memory(last.to_numpy(), klines.to_numpy(copy=False))
    gc.collect()
    print(f"numpy {np.__version__}, pandas {pd.__version__}, {VIEWS:,} row views of a 200-row K-line frame")
    start_mb = rss_mb()
    print(f"  before: {start_mb:8.1f} MB")
    tenth = max(VIEWS // 10, 1)
    start = time.perf_counter_ns()
    done = 0
    while done < VIEWS:
        for _ in range(min(tenth, VIEWS - done)):
            klines.iloc[-1]
        done += min(tenth, VIEWS - done)
        print(f"  {done:>12,}: {rss_mb():8.1f} MB")
    elapsed = time.perf_counter_ns() - start
    print(f"  growth {rss_mb() - start_mb:+.1f} MB, {elapsed / VIEWS:.0f} ns a view")
    api.close()


if __name__ == "__main__":
    main()
