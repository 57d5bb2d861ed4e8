import os

import pytest

import darar2
import _kplib_script as script


def _mapped(name):
    """(device, inode, path) of every file called `name` mapped into this process."""
    found = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and os.path.basename(fields[5].strip()) == name:
                found.add((fields[3], fields[4], os.path.realpath(fields[5].strip())))
    return found


def test_loads_the_core_that_darar2_finds_next_to_itself():
    beside_darar2 = os.path.realpath(os.path.join(os.path.dirname(darar2.__file__), "libkplib.so"))
    mapped = _mapped("libkplib.so")
    assert {path for _, _, path in mapped} == {beside_darar2}
    assert len({(device, inode) for device, inode, _ in mapped}) == 1
    assert os.path.dirname(os.path.realpath(script.__file__)) == os.path.dirname(beside_darar2)


def test_record_operations_need_a_live_core():
    assert not script.has_live_core()
    with pytest.raises(RuntimeError, match="no live core"):
        script.inject_notice("broker|1", "hello")
    with pytest.raises(RuntimeError, match="no live core"):
        script.inject_order("sim", "1", "DCE", "m2205", status="FINISHED")
    with pytest.raises(RuntimeError, match="no live core"):
        script.inject_login_state("sim")
    with pytest.raises(RuntimeError, match="no live core"):
        script.clear_snapshot("login", "sim")


def test_bad_texts_are_refused_before_anything_is_queued():
    with pytest.raises(ValueError, match="record kind"):
        script.erase("trade", "sim|1")
    with pytest.raises(ValueError, match="direction"):
        script.inject_order("sim", "1", direction="buy")


def test_process_wide_settings_can_be_set_without_a_core():
    script.script_command(1, error_code=3, error_msg="拒绝")
    script.script_command(3, steps=4)
    script.script_command(4, never=True)
    script.clear_command_scripts()
    script.record_commands(True)
    assert script.commands() == []
    script.clear_commands()
    script.record_commands(False)
    script.refuse_identity_logins("账号或密码错误")
    script.refuse_identity_logins(None)
