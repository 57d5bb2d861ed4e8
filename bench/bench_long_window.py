"""Cost of a long daily K-line window's first fill, live.

Prints, from one run:
- the growth of the process's resident memory over get_kline_serial of
  8,964 daily rows, against that of a 200-row daily window: right after the
  fill, and after malloc_trim has given back the free heap (what stays then
  is what the window and its series hold);
- the wall time of the 8,964-row daily fill against that of 8,964 one-minute
  rows.

Each fill runs in a fresh process, so the heap and the core's caches start
as a script's do; before it the process opens a one-row daily window of
another symbol, so that what every first window costs (pandas, the frame
code) is not counted. Memory: medians (and the range) over the runs; time:
the best of the runs.

Run: PYTHONPATH=build/python:python .venv/bin/python bench/bench_long_window.py [runs]
"""

import json
import os
import statistics
import subprocess
import sys

SYMBOL = "SHFE.cu2701"
WARM_SYMBOL = "SHFE.al2701"
MOCK_NANO = 1_797_300_000 * 10**9  # 2026-12-15 10:00:00 at UTC+8
ROWS = 8_964
SHORT = 200
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 3

CHILD = """
import contextlib, ctypes, io, json, os, sys, time
import darar2

def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

symbol, warm, mock, duration, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
with contextlib.redirect_stdout(io.StringIO()):  # the disclaimer line
    api = darar2.ZvApi(auth="bench,bench", disable_print=True, _mock_date_time=mock)
api.get_kline_serial(warm, 86400, 1)
libc = ctypes.CDLL("libc.so.6")
libc.malloc_trim(0)
before = rss()
start = time.perf_counter()
window = api.get_kline_serial(symbol, duration, rows)
seconds = time.perf_counter() - start
assert len(window) == rows and window.id.iloc[0] >= 0, "the window is not full"
grown = rss() - before
libc.malloc_trim(0)
print(json.dumps({"seconds": seconds, "grown": grown, "kept": rss() - before}))
api.close()
"""


def fill(duration, rows):
    out = subprocess.run([sys.executable, "-c", CHILD, SYMBOL, WARM_SYMBOL, str(MOCK_NANO), str(duration), str(rows)],
                         check=True, capture_output=True, text=True, env=dict(os.environ))
    return json.loads(out.stdout.strip().splitlines()[-1])


def mib(value):
    return value / 2**20


def main():
    runs = {key: [fill(duration, rows) for _ in range(RUNS)]
            for key, duration, rows in (("daily", 86400, ROWS), ("short", 86400, SHORT), ("minute", 60, ROWS))}

    def median(key, field):
        return statistics.median(run[field] for run in runs[key])

    def spread(key, field):
        values = [mib(run[field]) for run in runs[key]]
        return f"{min(values):.1f} to {max(values):.1f}"

    print(f"{SYMBOL}, live, first fill of a K-line window ({RUNS} runs, each in a fresh process)")
    for field, what in (("grown", "right after the fill"), ("kept", "after malloc_trim")):
        daily, short = median("daily", field), median("short", field)
        print(f"process growth {what}:")
        print(f"  {ROWS:,} daily rows: {mib(daily):8.1f} MiB (runs: {spread('daily', field)})")
        print(f"  {SHORT:,} daily rows:   {mib(short):8.1f} MiB (runs: {spread('short', field)})")
        print(f"  ratio {ROWS:,} / {SHORT} daily rows: x{daily / max(short, 1):.1f}")
    daily = min(run["seconds"] for run in runs["daily"])
    minute = min(run["seconds"] for run in runs["minute"])
    print("fill time (best of the runs):")
    print(f"  {ROWS:,} daily rows:    {daily:7.3f} s")
    print(f"  {ROWS:,} one-minute rows: {minute:7.3f} s")
    print(f"  ratio daily / one-minute: x{daily / minute:.1f}")


if __name__ == "__main__":
    main()
