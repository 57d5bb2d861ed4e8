import darar2


def test_version():
    assert darar2.__version__ == "2.0.1"
