"""Benchmark of is_changing as a script calls it in its wait_update loop.

Prints, from one run:
- the cost of is_changing(quote, "last_price") after a step that changed the
  quote (the view lookup and the three reads of the field);
- the cost of is_changing(order) with 10 and with 10,000 orders in the store,
  after a step that changed only that order, and the ratio of the two: the
  call walks the orders changed in the last step, not the store, so the ratio
  stays near 1.

Run: PYTHONPATH=build/python bench/bench_is_changing.py [calls]

The orders are written into the local core's store through the test-only
scripting module built next to the package (_kplib_script). Each figure is the
median over five rounds of `calls` calls, in nanoseconds of wall time a call.
"""

import contextlib
import io
import statistics
import sys
import time

import darar2
import _kplib_script as script

MOCK_NANO = 1639533600 * 10**9  # 2021-12-15 10:00:00 at UTC+8
SYMBOL = "SHFE.cu2201"
CALLS = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
ROUNDS = 5


def make_api():
    with contextlib.redirect_stdout(io.StringIO()):  # the disclaimer line
        return darar2.ZvApi(auth="bench,bench", disable_print=True, _mock_date_time=MOCK_NANO)


def step_until(api, condition):
    while not condition():
        api.wait_update(1.0)  # a deadline long past: the step never waits


def ns_per_call(call):
    rounds = []
    for _ in range(ROUNDS):
        start = time.perf_counter_ns()
        for _ in range(CALLS):
            call()
        rounds.append((time.perf_counter_ns() - start) / CALLS)
    return statistics.median(rounds)


def order_cost(api, orders, count):
    """Fills the store up to `count` injected orders, then changes only the
    first one in a step of its own and times is_changing on it."""
    for i in range(len(orders), count):
        script.inject_order("ZVSIM", f"bench{i}", "SHFE", "cu2201", volume=5)
    step_until(api, lambda: len(orders) == count)
    order = orders["bench0"]
    left = order.volume_left - 1 if order.volume_left > 1 else 5
    script.inject_order("ZVSIM", "bench0", "SHFE", "cu2201", volume=5, volume_left=left)
    step_until(api, lambda: order.volume_left == left)
    assert api.is_changing(order)
    return ns_per_call(lambda: api.is_changing(order))


def main():
    api = make_api()
    quote = api.get_quote(SYMBOL)
    step_until(api, lambda: api.is_changing(quote))
    print(f"is_changing(quote, \"last_price\"): {ns_per_call(lambda: api.is_changing(quote, 'last_price')):.0f} ns")

    orders = api.get_order()
    small = order_cost(api, orders, 10)
    large = order_cost(api, orders, 10_000)
    print(f"is_changing(order), 10 orders in the store: {small:.0f} ns")
    print(f"is_changing(order), 10,000 orders in the store: {large:.0f} ns")
    print(f"ratio 10,000 / 10: {large / small:.2f}")
    api.close()


if __name__ == "__main__":
    main()
