"""get_trading_status and the TradingStatus class, on the core's own status
server and on loopback test servers that play faults."""
import gc
import json
import os
import signal
import threading
import time
from datetime import date

import pytest

import darar2
import _kplib_script as script
import _ws_test_server as ws
from api_support import (AUTH, COPPER, MOCK_NANO, child_result, core_time, live, make_api, run_child,  # noqa: F401
                         start_child)

LOG_DIR = "/tmp/darar2/logs"
GOLD = live("SHFE.au2206")
PEEK = '{"aid":"peek_message"}'
RECONNECT_PAUSE = 0.05  # seconds, for the test servers
IDLE_LIMIT = 1.0  # seconds, in place of the client's own when a test hangs its server
READ_LIMIT = 16 * 2**20


def status_text(symbol, status, size=0):
    """The status text of one symbol, padded by a member of its own to `size` bytes."""
    text = json.dumps({"aid": "rtn_data", "data": [{"trading_status": {symbol: {"symbol": symbol,
                                                                                "trade_status": status}}}]})
    pad = size - len(text) - len(',"pad":""')
    return text if pad < 0 else text[:-1] + ',"pad":"' + "x" * pad + '"}'


def threads():
    """The ids of this process's threads. Tests compare sets, not counts: a thread
    of an earlier test's object may end at any time, and must not count."""
    gc.collect()
    return set(os.listdir("/proc/self/task"))


def log_records(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def answer_after(feed, count, text):
    """Pushes `text` from another thread once the server holds `count` texts,
    so that a blocking get_trading_status gets its first status."""
    def run():
        if feed.wait_for_texts(count, 10.0):
            feed.push(text)
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def step_until(api, condition, seconds=5.0):
    # Queued statuses are applied by a step that brought news: a quote's ticks.
    api.get_quote(COPPER)
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        api.wait_update(core_time() + 0.5)
    return condition()


@pytest.fixture(scope="module")
def ca():
    return ws.TestCa("darar2 test CA")


@pytest.fixture
def route():
    """route(url, ca_file, reconnect_pause, idle_limit): every websocket connection goes there,
    trusting the test CA."""
    def set_route(url, ca_file="", reconnect_pause=None, idle_limit=None):
        script.route_websockets(url, ca_file, reconnect_pause, idle_limit)
    yield set_route
    script.route_websockets(None)


@pytest.fixture
def feed(ca, route):
    """A TLS test server that the engines' trading-status feed reaches, and
    reaches again soon after a connection ended."""
    server = ws.Server(ca.issue("IP:127.0.0.1"))
    route(server.url(), ca.certificate_file, RECONNECT_PAUSE)
    return server


def connected(api, feed, symbol=COPPER, status="CONTINOUS"):
    texts = len(feed.texts())
    thread = answer_after(feed, texts + 1, status_text(symbol, status))
    record = api.get_trading_status(symbol)
    thread.join()
    # The status is answered by a peek: wait for it, so that a test counting
    # the texts after this one never takes it for the answer to its own.
    assert feed.wait_for_texts(texts + 2)
    return record


def pushed_and_applied(api, feed, text, condition):
    """Pushes a status text, steps until `condition`, and waits for the peek that answers it."""
    texts = len(feed.texts())
    feed.push(text)
    applied = step_until(api, condition)
    return feed.wait_for_texts(texts + 1) and applied


# The core's own status server.

def test_local_feed_follows_the_trading_periods_by_the_core_clock(make_api):
    # 10:14:56 on a weekday: copper breaks at 10:15, the index future trades on.
    api = make_api(_mock_date_time=MOCK_NANO + (14 * 60 + 56) * 10**9)
    copper = api.get_trading_status(COPPER)
    index = api.get_trading_status(live("CFFEX.IF2201"))
    assert (copper.symbol, copper.trade_status) == (COPPER, "CONTINOUS")
    assert index.trade_status == "CONTINOUS"
    assert api.get_trading_status(COPPER) is copper
    assert step_until(api, lambda: copper.trade_status == "NOTRADING", seconds=10)
    assert index.trade_status == "CONTINOUS"


def test_in_a_backtest_the_status_follows_the_replay_clock():
    api = darar2.ZvApi(backtest=darar2.ZvBacktest(date(2021, 1, 4), date(2021, 1, 4)), auth=AUTH,
                       disable_print=True)
    quotes = [api.get_quote("SHFE.cu2103"), api.get_quote("CFFEX.IF2101")]
    statuses = [api.get_trading_status("SHFE.cu2103"), api.get_trading_status("CFFEX.IF2101")]
    # The replay starts at the trading day's opening, on Friday evening.
    seen = {"start": tuple(s.trade_status for s in statuses)}
    with pytest.raises(darar2.BacktestFinished):
        while True:
            api.wait_update()
            # Each step visits the last tick of a minute in which one of the two trades.
            seen.setdefault(max(q.datetime for q in quotes), tuple(s.trade_status for s in statuses))
    assert seen["start"] == ("NOTRADING", "NOTRADING")
    assert tuple(s.trade_status for s in statuses) == ("NOTRADING", "NOTRADING")  # at the close
    expected = {
        "2021-01-01 21:00:59.500000": ("CONTINOUS", "NOTRADING"),  # copper's night session
        "2021-01-04 09:27:59.500000": ("CONTINOUS", "AUCTIONORDERING"),
        "2021-01-04 10:20:59.500000": ("NOTRADING", "CONTINOUS"),  # copper's morning break
        "2021-01-04 14:59:59.500000": ("CONTINOUS", "CONTINOUS"),
    }
    assert {time: seen.get(time) for time in expected} == expected


def test_trading_status_is_a_read_only_class_without_constructor(make_api):
    with pytest.raises(TypeError, match="No constructor defined!"):
        darar2.TradingStatus()
    status = make_api().get_trading_status(COPPER)
    with pytest.raises(AttributeError):
        status.trade_status = "CONTINOUS"
    with pytest.raises(AttributeError):
        status.other = 1
    assert darar2.TradingStatus.symbol.__doc__.startswith("合约代码")
    doc = darar2.TradingStatus.trade_status.__doc__
    assert doc.startswith("交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.")
    assert doc.index("AUCTIONORDERING") < doc.index("CONTINOUS") < doc.index("NOTRADING")


# A scripted server.

def test_statuses_arrive_and_change_with_the_server(make_api, feed):
    api = make_api()
    copper = connected(api, feed)
    assert copper.trade_status == "CONTINOUS"
    subscription, first_peek = feed.texts()
    assert json.loads(subscription) == {"aid": "subscribe_trading_status", "ins_list": COPPER}
    assert first_peek == PEEK
    (handshake,) = feed.handshakes()
    assert handshake["agent"] == "darar2" and handshake["authorization"].startswith("Bearer ")

    feed.push(status_text(COPPER, "AUCTIONORDERING"))
    assert step_until(api, lambda: copper.trade_status == "AUCTIONORDERING")

    # Neither a malformed text nor a status of a symbol never subscribed changes anything.
    for text in ["{not json", '{"data":{}}', '{"data":[{"trading_status":{"' + COPPER + '":{"trade_status":7}}}]}',
                 status_text(GOLD, "CONTINOUS")]:
        feed.push(text)
    assert feed.wait_for_texts(3 + 4)  # each answered with a peek
    api.wait_update(core_time() + 1)
    api.wait_update(core_time() + 1)
    assert copper.trade_status == "AUCTIONORDERING"
    # So gold has no record yet: its first status is the one that answers its subscription.
    gold = connected(api, feed, GOLD, "NOTRADING")
    assert gold.trade_status == "NOTRADING"
    assert json.loads(feed.texts()[-2])["ins_list"] == GOLD + "," + COPPER


def test_texts_nested_without_end_are_ignored_and_the_next_good_one_applies():
    # In a child: were the stack to overflow, the child would end, not the run.
    applied = run_child("""
        import json
        import darar2
        import _kplib_script as script
        import _ws_test_server as ws
        from api_support import AUTH, COPPER, MOCK_NANO
        from test_trading_status import connected, status_text, step_until

        ca = ws.TestCa("darar2 test CA")
        feed = ws.Server(ca.issue("IP:127.0.0.1"))
        script.route_websockets(feed.url(), ca.certificate_file)
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        copper = connected(api, feed)
        depth = 10**6
        objects = '{"x":' * depth + "1" + "}" * depth
        deep = ["[" * depth + "]" * depth, objects,
                '{"aid":"rtn_data","data":[{"trading_status":' + objects + "}]}"]
        applied = []
        for text, status in zip(deep, ["AUCTIONORDERING", "NOTRADING", "CONTINOUS"]):
            answered = len(feed.texts()) + 2  # a peek for each text
            feed.push(text)
            feed.push(status_text(COPPER, status))
            applied.append(feed.wait_for_texts(answered) and step_until(api, lambda: copper.trade_status == status))
        api.close()
        print(json.dumps(applied))
    """)
    assert applied == [True, True, True]


NOT_UTF8 = status_text(COPPER, "@@").encode().replace(b"@@", b"\xff\xfe")
AFTER_NUL = status_text(COPPER, "AUCTIONORDERING") + "\0garbage{["
# Each would set copper's status were it applied, pushed as (text, binary);
# None: the server drops the connection instead.
INVALID = {
    "not UTF-8": (NOT_UTF8, False),
    "over the read limit": (status_text(COPPER, "AUCTIONORDERING", size=READ_LIMIT + 1), False),
    "bytes after a NUL": (AFTER_NUL, False),
    "a closed connection": None,
    "binary, not UTF-8": (NOT_UTF8, True),
    "binary, bytes after a NUL": (AFTER_NUL, True),
}


def test_the_feed_outlives_invalid_texts_and_closed_connections(make_api, feed):
    api = make_api()
    copper = connected(api, feed)
    gold = connected(api, feed, GOLD, "NOTRADING")
    assert pushed_and_applied(api, feed, status_text(GOLD, "AUCTIONORDERING", size=8 * 10**6),  # well within the limit
                              lambda: gold.trade_status == "AUCTIONORDERING")

    subscription = json.dumps({"aid": "subscribe_trading_status", "ins_list": ",".join(sorted([COPPER, GOLD]))})
    seen = {}
    for i, (case, text) in enumerate(INVALID.items()):
        texts, handshakes = len(feed.texts()), len(feed.handshakes())
        if text is None:
            feed.drop()
        else:
            feed.push(*text)
        # Answered with a peek, or the connection is opened again and told every symbol.
        assert feed.wait_for_texts(texts + 1), case
        reply = feed.texts()[texts]
        status = ["NOTRADING", "CONTINOUS"][i % 2]
        applied = pushed_and_applied(api, feed, status_text(GOLD, status), lambda: gold.trade_status == status)
        seen[case] = (len(feed.handshakes()) - handshakes, reply == PEEK or json.loads(reply), applied,
                      copper.trade_status)
    reopened = (1, json.loads(subscription), True, "CONTINOUS")
    ignored = (0, True, True, "CONTINOUS")
    assert seen == {"not UTF-8": reopened, "over the read limit": reopened, "bytes after a NUL": ignored,
                    "a closed connection": reopened, "binary, not UTF-8": reopened,
                    "binary, bytes after a NUL": ignored}


# What the server sends as it hangs: nothing, or a text the client answers with its close.
HANGS = {"stops answering pings": None, "leaves the close unanswered": NOT_UTF8}


@pytest.mark.parametrize("hang", HANGS)
def test_a_server_that_stops_answering_is_left_within_the_idle_limit_and_dialled_again(ca, route, hang):
    feed = ws.Server(ca.issue("IP:127.0.0.1"))
    pause = 0.3
    route(feed.url(), ca.certificate_file, pause, IDLE_LIMIT)
    name = "trading-status-hang-%d.log" % os.getpid()
    path = os.path.join(LOG_DIR, name)
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO, debug=name)
    try:
        copper = connected(api, feed)
        texts = len(feed.texts())
        start = time.monotonic()
        feed.stop_answering()  # the connection stays open: only the pings can tell
        if HANGS[hang] is not None:
            feed.push(HANGS[hang])
        assert feed.wait_for_texts(texts + 1, 3 * IDLE_LIMIT + pause), "no new connection"
        elapsed = time.monotonic() - start
        assert len(feed.handshakes()) == 2
        assert json.loads(feed.texts()[texts]) == {"aid": "subscribe_trading_status", "ins_list": COPPER}
        assert pause <= elapsed < IDLE_LIMIT + pause + 1.5
        assert copper.trade_status == "CONTINOUS"
        feed.push(status_text(COPPER, "AUCTIONORDERING"))
        assert step_until(api, lambda: copper.trade_status == "AUCTIONORDERING")
        warnings = [(r["msg"], r.get("pause_ms")) for r in log_records(path) if r["level"] == "warning"]
        assert warnings == [("websocket connection closed", None), ("websocket reconnecting", 300)]
    finally:
        api.close()
        del api  # a failure's traceback would keep the engine and its feed thread for the next tests
        os.remove(path)


FAULTS = {
    "refused upgrade": lambda ca: ws.Server(ca.issue("IP:127.0.0.1"), refuse=True),
    "nothing listening": lambda ca: ws.closed_port_url(),
    "silent": lambda ca: ws.SilentServer(),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_refused_or_silent_server_fails_in_time_leaves_no_thread_and_can_be_retried(ca, route, fault):
    server = FAULTS[fault](ca)
    good = ws.Server(ca.issue("IP:127.0.0.1"))
    route(server if isinstance(server, str) else server.url(), ca.certificate_file)
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
    before = threads()
    start = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^连接交易状态服务器失败 \(wss://status\.orvane\.example/status\): "):
        api.get_trading_status(COPPER)
    assert time.monotonic() - start < 7.0  # the handshake gives up after 5 s
    assert threads() - before == set()

    route(good.url(), ca.certificate_file)
    assert connected(api, good).trade_status == "CONTINOUS"
    feed_thread = threads() - before
    assert len(feed_thread) == 1
    api.close()
    assert threads() - before == set()  # close() ends the feed


@pytest.mark.parametrize("subject, issuer", [("IP:127.0.0.1", "another CA"), ("DNS:other.example", "ours")])
def test_a_certificate_of_another_authority_or_host_is_refused(make_api, ca, route, subject, issuer):
    signer = ca if issuer == "ours" else ws.TestCa("another CA")
    server = ws.Server(signer.issue(subject))
    route(server.url(), ca.certificate_file)
    with pytest.raises(RuntimeError, match="tls: certificate verify failed"):
        make_api().get_trading_status(COPPER)
    assert server.texts() == []


def test_a_dropped_connection_is_reported_and_no_log_line_carries_the_token(ca, route):
    feed = ws.Server(ca.issue("IP:127.0.0.1"))
    route(feed.url(), ca.certificate_file, reconnect_pause=60)  # pending while the engine ends
    name = "trading-status-test-%d.log" % os.getpid()
    path = os.path.join(LOG_DIR, name)
    before = threads()
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO, debug=name)
    try:
        copper = connected(api, feed)
        feed.drop()

        assert step_until(api, lambda: any(r["msg"] == "websocket reconnecting" for r in log_records(path)))
        ended = [(r["level"], r["msg"]) for r in log_records(path)
                 if r["msg"].startswith("websocket") and r["level"] != "info"]
        assert ended == [("warning", "websocket connection closed"), ("warning", "websocket reconnecting")]
        assert copper.trade_status == "CONTINOUS"  # a record keeps its last status
        token = feed.handshakes()[0]["authorization"][len("Bearer "):]
        assert token and token not in open(path).read()
        assert "Bearer" not in open(path).read()

        start = time.monotonic()
        api.close()
        del api
        assert threads() - before == set()
        assert time.monotonic() - start < 2.0
    finally:
        os.remove(path)


def test_a_closed_engine_dials_no_more_even_inside_the_pause_after_a_drop(ca, route):
    feed = ws.Server(ca.issue("IP:127.0.0.1"))
    pause = 1.0
    route(feed.url(), ca.certificate_file, pause)
    api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
    before = threads()
    connected(api, feed)
    feed.drop()
    time.sleep(0.1)  # the feed has seen the drop and waits out its pause
    handshakes, texts = len(feed.handshakes()), len(feed.texts())
    api.close()
    assert threads() - before == set()
    # Three pauses, while the engine object lives on: nothing arrives.
    time.sleep(3 * pause)
    assert (len(feed.handshakes()), len(feed.texts())) == (handshakes, texts) == (1, 2)


def test_a_hung_handshake_sleeps_lets_other_threads_run_and_hears_ctrl_c():
    # A plain listener: its backlog takes the connection and nothing ever answers.
    child = start_child("""
        import json, signal, socket, threading, time
        # A child started with SIGINT ignored (as a background job is) still hears it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import darar2
        import _kplib_script as script
        import _ws_test_server as ws
        from api_support import AUTH, COPPER, MOCK_NANO
        from test_trading_status import connected

        listener = socket.create_server(("127.0.0.1", 0))
        script.route_websockets("ws://127.0.0.1:%d/status" % listener.getsockname()[1])
        api = darar2.ZvApi(auth=AUTH, disable_print=True, _mock_date_time=MOCK_NANO)
        ticks = []

        def tick():
            while True:
                ticks.append((time.monotonic(), time.process_time()))
                time.sleep(0.05)

        threading.Thread(target=tick, daemon=True).start()
        print("waiting", flush=True)
        start = time.monotonic()
        try:
            api.get_trading_status(COPPER)
            ended = "returned"
        except KeyboardInterrupt:
            ended = "KeyboardInterrupt"
        end = time.monotonic()
        stall = max(b[0] - a[0] for a, b in zip(ticks, ticks[1:] + [(end, 0)]) if b[0] > start)
        # The process's CPU while the wait is under way, past the attempt's setup.
        waiting = [t for t in ticks if start + 0.2 < t[0] < end]
        cpu = (waiting[-1][1] - waiting[0][1]) / (waiting[-1][0] - waiting[0][0])

        # The interrupted attempt left nothing behind: the next one connects.
        ca = ws.TestCa("darar2 test CA")
        feed = ws.Server(ca.issue("IP:127.0.0.1"))
        script.route_websockets(feed.url(), ca.certificate_file)
        status = connected(api, feed).trade_status
        print(json.dumps([ended, end, cpu, stall, status]))
    """)
    line = None
    while line not in ("waiting\n", ""):  # after the disclaimer
        line = child.stdout.readline()
    time.sleep(1.0)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    ended, end, cpu_share, stall, status = child_result(child, timeout=30)
    assert ended == "KeyboardInterrupt" and end - sent < 0.5
    assert stall < 0.5
    assert cpu_share < 0.1
    assert status == "CONTINOUS"
