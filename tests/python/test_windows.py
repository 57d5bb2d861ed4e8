"""Tick and K-line frames end to end on the local market: one buffer per
window, refreshed in place by wait_update and never copied."""
import gc
import json
import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import darar2
from api_support import AUTH, COPPER, MOCK_NANO, make_api  # noqa: F401


def address(frame):
    return frame.to_numpy(copy=False).__array_interface__["data"][0]


def test_tick_rows_shift_in_the_same_memory(make_api):
    api = make_api()
    ticks = api.get_tick_serial(COPPER, 50)
    assert ticks.shape == (50, 30)
    assert (ticks._key, ticks._df_type) == (COPPER, "tick")
    start = address(ticks)
    last_price = ticks.last_price  # a Series taken once
    newest = ticks.id.iloc[-1]
    for _ in range(3):
        for _ in range(10):
            api.wait_update()
            assert address(ticks) == start
            if ticks.id.iloc[-1] > newest:
                break
        assert ticks.id.iloc[-1] > newest, "the market brought no tick"
        newest = ticks.id.iloc[-1]
        assert list(ticks.id) == list(range(int(newest) - 49, int(newest) + 1))
        assert last_price.iloc[-1] == ticks.last_price.iloc[-1]
    assert np.shares_memory(last_price.to_numpy(), ticks.to_numpy(copy=False))
    assert (last_price._key, last_price._df_type) == (COPPER, "tick")


def test_kline_last_bar_updates_in_place_and_new_bars_shift_the_rows(make_api):
    api = make_api()
    # Three-second bars: six ticks revise each bar before the next one opens.
    bars = api.get_kline_serial(COPPER, 3, 20)
    key = COPPER + "3"
    assert bars.shape == (20, 10)
    assert (bars._key, bars._df_type) == (key, "kline")
    assert (bars.close._key, bars["volume"]._df_type, bars.iloc[-1]._key) == (key, "kline", key)
    assert set(bars.duration) == {3.0}
    start = address(bars)
    close = bars.close
    in_place = shifted = False
    for _ in range(40):
        ids, last = bars.id.to_numpy().copy(), bars.iloc[-1].copy()
        api.wait_update()
        assert address(bars) == start
        if bars.id.iloc[-1] == ids[-1] and not bars.iloc[-1].equals(last):
            in_place = True
            assert list(bars.id) == list(ids)
        elif bars.id.iloc[-1] == ids[-1] + 1:
            shifted = True
            assert list(bars.id[:-1]) == list(ids[1:])
        assert close.iloc[-1] == bars.close.iloc[-1]
        if in_place and shifted:
            return
    pytest.fail(f"seen in 40 steps: last bar revised {in_place}, new bar {shifted}")


def test_a_second_call_gives_a_frame_over_the_same_window(make_api):
    api = make_api()
    ticks = api.get_tick_serial(COPPER, 30)
    again = api.get_tick_serial(COPPER, 80)
    assert again is not ticks
    assert len(again) == 30
    assert address(again) == address(ticks)

    bars = api.get_kline_serial(COPPER, 60, 10)
    bars_again = api.get_kline_serial(COPPER, 60, 99)
    assert len(bars_again) == 10
    assert address(bars_again) == address(bars)
    assert bars_again._key == COPPER + "60"
    other = api.get_kline_serial(COPPER, 300, 10)
    assert other._key == COPPER + "300"
    assert not np.shares_memory(other.to_numpy(copy=False), bars.to_numpy(copy=False))


def test_defaults(make_api):
    api = make_api()
    assert api.get_tick_serial(COPPER).shape == (200, 30)
    bars = api.get_kline_serial(COPPER)
    assert bars.shape == (200, 10)
    assert bars._key == COPPER + "60"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda api: api.get_tick_serial(COPPER, 0), "Tick 数据序列长度 0 错误, 请检查序列长度是否填写正确."),
        (lambda api: api.get_tick_serial(COPPER, -5), "Tick 数据序列长度 -5 错误, 请检查序列长度是否填写正确."),
        (lambda api: api.get_kline_serial(COPPER, 0, 0), "K 线数据序列长度错误, 请检查参数是否填写正确."),
        (lambda api: api.get_kline_serial(COPPER, 60, 0), "K 线数据序列长度错误, 请检查参数是否填写正确."),
        (lambda api: api.get_kline_serial(COPPER, 0, 10), "K 线数据周期 0 错误, 请检查参数是否填写正确."),
        (lambda api: api.get_kline_serial(COPPER, 86401, 10), "K 线数据周期 86401 错误, 请检查参数是否填写正确."),
        (lambda api: api.get_tick_serial("SHFE.xx0000", 10),
         "合约代码 SHFE.xx0000 不存在, 请检查合约代码是否填写正确."),
    ],
)
def test_symbols_lengths_and_durations_are_checked(make_api, call, message):
    api = make_api()
    with pytest.raises(ValueError) as raised:
        call(api)
    assert str(raised.value) == message
    # Nothing was made: the next call with good arguments opens the window.
    assert len(api.get_tick_serial(COPPER, 7)) == 7
    assert len(api.get_kline_serial(COPPER, 60, 7)) == 7


def available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    pytest.skip("the kernel tells no available memory")


@pytest.mark.parametrize("open_window, columns, message", [
    (lambda api, n: api.get_tick_serial(COPPER, n), 30, "Tick 数据序列长度 {} 错误, 请检查序列长度是否填写正确."),
    (lambda api, n: api.get_kline_serial(COPPER, 60, n), 10, "K 线数据序列长度错误, 请检查参数是否填写正确."),
])
def test_a_window_beyond_the_available_memory_is_refused_before_a_row_is_written(make_api, open_window, columns,
                                                                                 message):
    api = make_api()
    # Twice what the machine has available, so that memory freed meanwhile
    # cannot make it fit.
    length = 2 * available_bytes() // (8 * columns)
    if length > 2**31 - 1:
        pytest.skip("this machine could hold the longest window")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(ValueError) as raised:
        open_window(api, length)
    assert str(raised.value) == message.format(length)
    # Not one page of it was written.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 100 * 1024
    assert len(open_window(api, 7)) == 7


def test_arguments_of_the_wrong_type_are_refused(make_api):
    api = make_api()
    with pytest.raises(TypeError):
        api.get_tick_serial(COPPER, 1.5)
    with pytest.raises(TypeError):
        api.get_kline_serial(COPPER, 60.0, 10)


def test_a_frame_keeps_the_engine_alive():
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
    ticks = api.get_tick_serial(COPPER, 20)
    bars = api.get_kline_serial(COPPER, 60, 20)
    ids = list(ticks.id)
    del api
    gc.collect()
    assert list(ticks.id) == ids
    assert bars.close.iloc[-1] > 0


def test_frames_stay_readable_after_close(make_api):
    api = make_api()
    ticks = api.get_tick_serial(COPPER, 20)
    api.close()
    assert ticks.id.iloc[-1] >= 19
    with pytest.raises(RuntimeError):
        api.get_tick_serial(COPPER, 20)


def test_a_daily_window_longer_than_a_step_makes_is_whole_at_once(make_api):
    # The core makes a long history over several steps and shows it whole.
    api = make_api()
    bars = api.get_kline_serial(COPPER, 86400, 300)
    assert list(bars.id) == list(range(300))
    days = bars.datetime.to_numpy()
    assert (np.diff(days) > 0).all() and (bars.close > 0).all()
    assert bars.datetime.iloc[-1] <= MOCK_NANO < bars.datetime.iloc[-1] + 2 * 86400 * 10**9


def test_ctrl_c_during_a_long_daily_fill_is_raised_at_once():
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import json, signal, sys, time
        # A child started with SIGINT ignored (as a background job is) still hears it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import darar2
        from api_support import AUTH, COPPER, MOCK_NANO
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        print("filling", flush=True)
        try:
            api.get_kline_serial(COPPER, 86400, 20_000)
            ended = "filled"
        except KeyboardInterrupt:
            ended = "KeyboardInterrupt"
        raised = time.monotonic()
        sent = float(sys.stdin.readline())  # the parent's monotonic clock is the machine's
        print(json.dumps([ended, raised - sent]))
    """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        while (line := child.stdout.readline()) and line.strip() != "filling":
            pass  # the disclaimer
        assert line, child.stderr.read()
        time.sleep(0.2)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(f"{sent}\n", timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, stderr
    ended, latency = json.loads(stdout.strip().splitlines()[-1])
    # The fill checks for signals between the parts it makes, milliseconds
    # each; the bound leaves room for a busy machine and the sanitizers.
    assert ended == "KeyboardInterrupt"
    assert latency < 1.5
