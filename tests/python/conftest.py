"""Shows the mocked year of the live tests (DARAR2_TEST_YEAR, read by
api_support) in the session header."""
import api_support


def pytest_report_header():
    return f"darar2 live tests mocked to {api_support.MOCK_NANO // 10**9} s (year {api_support.TEST_YEAR})"
