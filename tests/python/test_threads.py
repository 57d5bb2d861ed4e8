"""Two Python threads on one ZvApi take turns at stepping its core."""
import threading
import time

import pytest

from api_support import COPPER, make_api, run_child  # noqa: F401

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


def test_ctrl_c_ends_a_wait_for_another_threads_turn():
    # A thread holds the engine for a minute (a status that never comes); the
    # main thread waits for its turn, first in wait_update, then in get_quote.
    outcome = run_child("""
        import json, os, signal, threading, time
        # A child started with SIGINT ignored (as a background job is) still hears it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        holding = threading.Event()

        def hold():
            holding.set()
            try:
                api.get_trading_status("NOPE.X")
            except RuntimeError:
                pass

        threading.Thread(target=hold, daemon=True).start()
        holding.wait()
        time.sleep(0.5)
        answers = []
        for call in (lambda: api.wait_update(time.time() + 1), lambda: api.get_quote(COPPER)):
            threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
            start = time.monotonic()
            try:
                call()
                answers.append(["no interrupt", 0])
            except KeyboardInterrupt:
                answers.append(["KeyboardInterrupt", time.monotonic() - start - 1.0])
        print(json.dumps(answers), flush=True)
        os._exit(0)  # the holder still waits
    """)
    for ended, late in outcome:
        assert ended == "KeyboardInterrupt" and late < 1.0


@pytest.mark.parametrize("threads, shared", [(2, True), (4, True), (4, False)])
def test_first_frames_made_together_before_numpy_is_imported(threads, shared):
    # Nothing in the child has imported numpy: the first frames import it
    # while other threads ask for theirs. A finder that sleeps on the first
    # look for numpy holds that import open long enough for every thread to
    # arrive. A hang fails by the time-out.
    made = run_child(f"""
        import json, sys, threading, time
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO
        assert "numpy" not in sys.modules

        class SlowNumpy:
            looked = False

            @classmethod
            def find_spec(cls, name, path=None, target=None):
                if name == "numpy" and not cls.looked:
                    cls.looked = True
                    time.sleep(1.0)
                return None

        sys.meta_path.insert(0, SlowNumpy)

        def engine():
            return darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)

        shared = engine() if {shared} else None
        apis = [shared or engine() for _ in range({threads})]
        start = threading.Barrier({threads})
        shapes = []

        def first_frame(i):
            start.wait()
            if i % 2:
                frame = apis[i].get_tick_serial(COPPER, 20 + i)
            else:
                frame = apis[i].get_kline_serial(COPPER, 60 * (i + 1), 20 + i)
            shapes.append(len(frame) > 0)

        workers = [threading.Thread(target=first_frame, args=(i,)) for i in range({threads})]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        print(json.dumps(shapes), flush=True)
    """, timeout=60)
    assert made == [True] * threads
