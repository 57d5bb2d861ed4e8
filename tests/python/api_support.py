"""What the ZvApi tests share: a mocked trading day and a factory of engines
that are closed after the test."""
import time

import pytest

import darar2

# 2021-12-15 10:00:00 at UTC+8, in nanoseconds: a weekday morning session.
MOCK_NANO = 1639533600 * 10**9
AUTH = "alice,pw"
COPPER = "SHFE.cu2201"
# A few busy symbols: one of them moves in almost every tick.
MOVERS = ["SHFE.cu2201", "SHFE.au2206", "DCE.m2205", "INE.sc2202", "CFFEX.IF2201", "CFFEX.IF2202",
          "SHFE.al2202", "SHFE.zn2202"]


@pytest.fixture
def make_api():
    """make_api(**kwargs) -> ZvApi on the local market, quiet and on the
    mocked clock unless told otherwise; every one made is closed at the end."""
    made = []

    def make(**kwargs):
        kwargs.setdefault("auth", AUTH)
        kwargs.setdefault("disable_print", True)
        kwargs.setdefault("_mock_date_time", MOCK_NANO)
        api = darar2.ZvApi(**kwargs)
        made.append(api)
        return api

    yield make
    for api in made:
        api.close()


def wait_until(api, condition, updates=10):
    """Steps the API until condition() holds; at most `updates` steps (ticks
    come twice a second). Returns whether it held."""
    for _ in range(updates):
        if condition():
            return True
        api.wait_update()
    return condition()


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start
