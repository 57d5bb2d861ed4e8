"""Waits for what never comes cost no CPU: they block on the core's events or
sleep between checks, and still keep their written limits. Each wait runs in
a child interpreter started as soon as the run is collected (see conftest), so
its long wait passes beside the rest of the run."""
from api_support import child_result, start_child

# The child prints [CPU seconds, wall seconds, what the wait ended with].
WAITS = {
    "test_cancel_waits_for_a_resting_order_without_spinning": """
        import json, time
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        quote = api.get_quote(COPPER)
        resting = api.insert_order(COPPER, "BUY", "OPEN", 1, quote.lower_limit)
        maker = darar2.ZvMarketMaker(api, COPPER)
        cpu, wall = time.process_time(), time.monotonic()
        maker.cancel()
        print(json.dumps([time.process_time() - cpu, time.monotonic() - wall, resting.status]))
    """,
    "test_a_status_wait_in_a_backtest_sleeps_until_its_limit": """
        import json, time
        from datetime import date
        import darar2
        from api_support import AUTH
        backtest = darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 5))
        api = darar2.ZvApi(auth=AUTH, backtest=backtest, disable_print=True)
        cpu, wall = time.process_time(), time.monotonic()
        try:
            api.get_trading_status("NOPE.X")
            ended = "returned"
        except RuntimeError as error:
            ended = str(error)
        print(json.dumps([time.process_time() - cpu, time.monotonic() - wall, ended]))
    """,
}
_children = {}


def start_in_background(test_name):
    if test_name in WAITS and test_name not in _children:
        _children[test_name] = start_child(WAITS[test_name])


def measured(test_name):
    start_in_background(test_name)
    return child_result(_children[test_name], timeout=300)


def test_cancel_waits_for_a_resting_order_without_spinning():
    cpu, wall, status = measured("test_cancel_waits_for_a_resting_order_without_spinning")
    # The whole 30 s limit for an order that stays alive, nearly all of it asleep.
    assert status == "ALIVE" and wall >= 30
    assert cpu < 0.1 * wall


def test_a_status_wait_in_a_backtest_sleeps_until_its_limit():
    cpu, wall, ended = measured("test_a_status_wait_in_a_backtest_sleeps_until_its_limit")
    assert ended == "接收数据超时，请检查客户端及网络是否正常." and wall >= 60
    assert cpu < 0.1 * wall
