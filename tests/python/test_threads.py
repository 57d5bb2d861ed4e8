"""Two Python threads on one ZvApi take turns at stepping its core."""
import threading
import time

from api_support import COPPER, make_api  # noqa: F401

RUN_SECONDS = 3


def test_orders_in_one_thread_while_another_waits_for_updates(make_api):
    api = make_api()
    quote = api.get_quote(COPPER)
    below = quote.bid_price1 - 50 * 10  # rests: well under the market
    stop = time.monotonic() + RUN_SECONDS
    failures, counts = [], {"orders": 0, "updates": 0}

    def trade():
        try:
            while time.monotonic() < stop:
                order = api.insert_order(COPPER, "BUY", "OPEN", 1, below)
                api.cancel_order(order)
                counts["orders"] += 1
        except BaseException as error:  # noqa: BLE001 - handed to the main thread
            failures.append(error)

    def update():
        try:
            while time.monotonic() < stop:
                # A deadline already past: steps as fast as they come, each
                # landing beside an order's wait.
                api.wait_update(1.0)
                counts["updates"] += 1
        except BaseException as error:  # noqa: BLE001
            failures.append(error)

    threads = [threading.Thread(target=trade), threading.Thread(target=update)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(RUN_SECONDS + 60)
    assert not any(thread.is_alive() for thread in threads), "a thread hangs"
    assert failures == []
    assert counts["orders"] > 0 and counts["updates"] > 0
    # The store is whole: every order the first thread sent is there, none left alive.
    orders = api.get_order()
    assert len(orders) == counts["orders"]
    assert all(order.status == "FINISHED" for order in orders.values())
