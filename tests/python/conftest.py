"""Shows the mocked year of the live tests (DARAR2_TEST_YEAR, read by
api_support) in the session header."""
import api_support


def pytest_report_header():
    return f"darar2 live tests mocked to {api_support.MOCK_NANO // 10**9} s (year {api_support.TEST_YEAR})"


def pytest_collection_finish(session):
    """Starts the children of the selected tests whose module runs long waits
    in the background (start_in_background), so those waits pass beside the
    rest of the run instead of after it."""
    for item in session.items:
        start = getattr(getattr(item, "module", None), "start_in_background", None)
        if start is not None:
            start(item.originalname)
