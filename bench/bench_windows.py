"""Benchmark of the tick and K-line windows as a script sees them.

Prints, from one run:
- a K-line strategy loop (two moving averages over the close of a 1-minute
  window): steps per second of CPU time, split into wait_update and the
  script's own pandas work, and steps per second of wall time, which the
  local market holds at its two ticks a second;
- the refresh cost of a window per wait_update step against its length
  (100, 200, 1,000 and 10,000 rows): a tick window slides (the kept rows
  moved at once, only the new tick read), a K-line window shifts (moved by
  the id advance, only new or changed bars read); each is set against a
  plain numpy copy of the same bytes, and the K-line step with 10,000 rows
  against the one with 200;
- the cost of the windows whose series did not change: a step with 20
  K-line windows of which one changed against a step with that one window
  alone;
- the wall time of opening 20 K-line windows of 200 bars.

Run: PYTHONPATH=build/python .venv/bin/python bench/bench_windows.py [steps]

Between two market ticks the benchmark polls wait_update with a deadline in
the past instead of sleeping in it: on a machine whose caches go cold while a
thread sleeps, a step after a sleep costs many times its own work, and that
would drown what is measured here. Only steps that brought something count.

The refresh cost is measured on eight windows of eight symbols at once: the
CPU time of the calling thread in a step with them, less that in a step with
eight one-row windows of the same symbols (the core's own work cancels),
divided by eight. The plain copy is timed right after each of those steps, on
eight arrays of the windows' size, so it meets the caches as the refresh does.
Medians over the steps.

The local market moves every series at each tick, so a step in which only
some windows' series changed is one that brought something else: an order
injected through the test module (`_kplib_script`) between two ticks. Such a
step with 20 windows, less the same step with one window, is what the 19
unchanged windows cost; added to a tick step of the one window alone, it gives
the step with 20 windows of which one changed. The step measured is the second
of two injected in a row: in a run where one window of 20 changes at a time,
the step before left the other 19 untouched too, while right after a tick that
rebuilt all 20 the step would pay for the caches that rebuild took, a cost of
the tick and not of the unchanged windows.
"""

import contextlib
import io
import os
import statistics
import sys
import time

# numpy's threads would spin on other cores and blur the CPU times.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import _kplib_script  # noqa: E402
import darar2  # noqa: E402

MOCK_NANO = 1639533600 * 10**9  # 2021-12-15 10:00:00 at UTC+8
SYMBOLS = ["SHFE.cu2201", "SHFE.au2206", "DCE.m2205", "INE.sc2202", "CFFEX.IF2201", "CFFEX.IF2202",
           "SHFE.al2202", "SHFE.zn2202"]
# Twenty symbols for the 20-window measurements: the main and index
# contracts of ten products.
PRODUCTS = ["SHFE.cu", "SHFE.au", "SHFE.ag", "SHFE.rb", "SHFE.al", "SHFE.zn", "INE.sc", "DCE.m", "DCE.i", "CZCE.SR"]
TWENTY = [kind + product for product in PRODUCTS for kind in ("KQ.m@", "KQ.i@")]
LENGTHS = (100, 200, 1_000, 10_000)
STEPS = int(sys.argv[1]) if len(sys.argv) > 1 else 30


def make_api():
    with contextlib.redirect_stdout(io.StringIO()):  # the disclaimer line
        return darar2.ZvApi(auth="bench,bench", disable_print=True, _mock_date_time=MOCK_NANO)


def next_step(api):
    """Polls wait_update until a step brings something; returns the CPU
    seconds of that step."""
    while True:
        start = time.thread_time_ns()
        if api.wait_update(1.0):  # a deadline long past: the step never waits
            return (time.thread_time_ns() - start) / 1e9


def strategy_loop(steps):
    api = make_api()
    klines = api.get_kline_serial(SYMBOLS[0], 60, 200)
    api.wait_update()
    update_cpu = script_cpu = wall = 0.0
    crossings, above = 0, None
    for _ in range(steps):
        wall_start = time.perf_counter()
        update_cpu += next_step(api)
        cpu_start = time.thread_time()
        short = klines.close.iloc[-5:].mean()
        long = klines.close.iloc[-20:].mean()
        crossings += above is not None and (short > long) != above
        above = short > long
        script_cpu += time.thread_time() - cpu_start
        wall += time.perf_counter() - wall_start
    api.close()
    return steps / (update_cpu + script_cpu), update_cpu / steps, script_cpu / steps, steps / wall


def step_costs(kind, length, steps):
    """Median CPU seconds of a wait_update step that brought something, with a
    window of `length` rows on each symbol, and median seconds of plain copies
    of the same bytes made right after such a step."""
    api = make_api()
    frames = [api.get_tick_serial(s, length) if kind == "tick" else api.get_kline_serial(s, 60, length)
              for s in SYMBOLS]
    size = frames[0].to_numpy(copy=False).size
    copies = [(np.ones(size), np.empty(size)) for _ in SYMBOLS]
    api.wait_update()
    step_samples, copy_samples = [], []
    while len(step_samples) < steps:
        step_samples.append(next_step(api))
        start = time.perf_counter_ns()
        for source, target in copies:
            np.copyto(target, source)
        copy_samples.append((time.perf_counter_ns() - start) / 1e9)
    api.close()
    return statistics.median(step_samples), statistics.median(copy_samples), size * 8


def untouched_step_cost(count, steps):
    """Median CPU seconds of a step brought by an injected order between two
    ticks, right after another such step, with `count` K-line windows of 200
    bars whose series did not change."""
    api = make_api()
    for symbol in TWENTY[:count]:
        api.get_kline_serial(symbol, 60, 200)
    api.wait_update()
    samples = []
    for i in range(steps):
        next_step(api)  # a tick: the next one is half a second away
        _kplib_script.inject_order("bench", f"{i}a")
        api.wait_update(1.0)
        _kplib_script.inject_order("bench", f"{i}b")
        start = time.thread_time_ns()
        if api.wait_update(1.0):
            samples.append((time.thread_time_ns() - start) / 1e9)
    api.close()
    return statistics.median(samples)


def tick_step_cost(steps):
    """Median CPU seconds of a tick step with one K-line window of 200 bars."""
    api = make_api()
    api.get_kline_serial(TWENTY[0], 60, 200)
    api.wait_update()
    samples = [next_step(api) for _ in range(steps)]
    api.close()
    return statistics.median(samples)


def opening_time(count):
    """Wall seconds of opening `count` K-line windows of 200 bars."""
    api = make_api()
    start = time.perf_counter()
    for symbol in TWENTY[:count]:
        api.get_kline_serial(symbol, 60, 200)
    wall = time.perf_counter() - start
    api.close()
    return wall


def main():
    rate, update, script, wall_rate = strategy_loop(STEPS)
    print("K-line strategy loop, MA5 and MA20 over the close of a 1-minute window of 200 bars:")
    print(f"  {rate:,.0f} steps per CPU second: wait_update {update * 1e6:.0f} us, "
          f"the script's pandas work {script * 1e6:.0f} us a step")
    print(f"  {wall_rate:.2f} steps per wall second (the local market ticks twice a second)")
    print(f"  (medians and means over {STEPS} steps a measurement)")
    for kind, what in (("tick", "slide"), ("kline", "shift")):
        base, _, _ = step_costs(kind, 1, STEPS)
        print(f"\n{kind} window, {what} per step and window "
              f"(a step with eight 1-row windows: {base * 1e6:.0f} us of CPU):")
        steps = {}
        for length in LENGTHS:
            cost, copies, nbytes = step_costs(kind, length, STEPS)
            steps[length] = cost
            refresh = max(cost - base, 0.0) / len(SYMBOLS)
            copy = copies / len(SYMBOLS)
            print(f"  {length:>6} rows, {nbytes / 1024:7.1f} KiB: {refresh * 1e6:7.1f} us, "
                  f"x{refresh / copy:5.2f} a plain copy of its bytes ({copy * 1e6:.1f} us)")
        print(f"  a step with 10,000-row windows costs x{steps[10_000] / steps[200]:.2f} one with 200-row windows")

    one = tick_step_cost(STEPS)
    untouched = max(untouched_step_cost(20, STEPS) - untouched_step_cost(1, STEPS), 0.0)
    print(f"\n20 K-line windows of 200 bars of which one changed (medians of CPU per step):")
    print(f"  a tick step with the one window alone: {one * 1e6:.0f} us; "
          f"the 19 windows that did not change: {untouched * 1e6:.0f} us")
    print(f"  x{(one + untouched) / one:.2f} the step with the one window alone")
    wall = opening_time(20)
    print(f"\nopening 20 K-line windows of 200 bars: {wall:.2f} s of wall time")


if __name__ == "__main__":
    main()
