import gc
import json
import math
import re

import darar2  # before the fixture, which hands out darar2's classes
import _record_fixture as fixture
import pytest

MAPPINGS = [
    ("Orders", "Order"),
    ("Trades", "Trade"),
    ("Positions", "Position"),
    ("SecurityPositions", "SecurityPosition"),
    ("SecuritiesOrders", "SecuritiesOrder"),
    ("SecuritiesTrades", "SecuritiesTrade"),
]

by_mapping = pytest.mark.parametrize("name, kind", MAPPINGS, ids=[m for m, _ in MAPPINGS])


def filled(name, kind, entries):
    """A new mapping of class `name` with a node per key; each node's
    `latest` and `snapshot` hold the given fields."""
    mapping = getattr(darar2, name)()
    for key, fields in entries.items():
        mapping[key] = fixture.node(kind, latest=fields, snapshot=fields)
    return mapping


@by_mapping
def test_empty_mapping(name, kind):
    mapping = getattr(darar2, name)()
    assert (len(mapping), bool(mapping), mapping._keys, mapping._unit_id, mapping._user_key) == (0, False, [], 0, "")
    assert (str(mapping), repr(mapping)) == ("{}", name + "{}")
    assert list(mapping) == list(mapping.keys()) == list(mapping.values()) == list(mapping.items()) == []


@by_mapping
def test_class_and_views(name, kind):
    mapping = getattr(darar2, name)()
    for view, prefix in ((mapping.keys(), "KeysView"), (mapping.values(), "ValuesView"),
                         (mapping.items(), "ItemsView")):
        assert type(view).__name__ == f"{prefix}[{name}]"
        assert getattr(darar2, f"{prefix}[{name}]") is type(view)
    assert isinstance(mapping._keys, list) and not isinstance(mapping.keys(), list)
    py_class = getattr(darar2, name)
    assert py_class._user_key.__doc__ == "多账户中用于区分用户"
    assert py_class.__bool__.__doc__.endswith("Check whether the map is nonempty\n")
    assert py_class.__repr__.__doc__.endswith("Return the canonical string representation of this map.\n")
    assert getattr(py_class, "__module__") == "darar2"


@by_mapping
def test_key_order_and_first_entry(name, kind):
    mapping = getattr(darar2, name)()
    for key, unit, user in (("b", 5, "Ub"), ("a", 4, "Ua"), ("B", 3, "UB")):
        # `_unit_id` reads `latest`, `_user_key` reads `snapshot`.
        mapping[key] = fixture.node(kind, latest={"unit_id": unit, "user_key": "latest"},
                                    snapshot={"unit_id": 9, "user_key": user})
    assert list(mapping) == mapping._keys == list(mapping.keys()) == ["B", "a", "b"]
    assert [k for k, _ in mapping.items()] == ["B", "a", "b"]
    assert (mapping._unit_id, mapping._user_key) == (3, "UB")
    assert re.fullmatch(r"\{'B': \{.*\}, 'a': \{.*\}, 'b': \{.*\}\}", str(mapping))
    assert re.fullmatch(name + r"\{B: 0x[0-9a-f]+, a: 0x[0-9a-f]+, b: 0x[0-9a-f]+\}", repr(mapping))


@pytest.mark.parametrize("unit, shown", [(-1, 0), (3, 3), (0, 0), (-2, -2)])
def test_unit_id_of_first_entry(unit, shown):
    assert filled("Positions", "Position", {"k": {"unit_id": unit}})._unit_id == shown


@by_mapping
def test_first_entry_without_its_slot(name, kind):
    mapping = getattr(darar2, name)()
    mapping["a"] = fixture.node(kind, snapshot={"unit_id": 3, "user_key": "U"})
    mapping["b"] = fixture.node(kind, latest={"unit_id": 4, "user_key": "V"}, snapshot={"unit_id": 4})
    assert (mapping._unit_id, mapping._user_key) == (0, "U")
    del mapping["a"]
    assert (mapping._unit_id, mapping._user_key) == (4, "")
    assert str(mapping).startswith("{'b': {")
    mapping["0"] = fixture.node(kind, latest={"unit_id": 4})
    assert str(mapping).startswith("{'0': null, 'b': {")


def test_str_text():
    mapping = filled("Orders", "Order", {
        "it's": {"order_id": "1", "limit_price": math.nan},
        "k2": {"order_id": "2", "limit_price": 1.5}})
    first = repr(mapping["it's"])
    second = repr(mapping["k2"])
    assert str(mapping) == "{'it's': " + first + ", 'k2': " + second + "}"
    assert '"limit_price":NaN' in first
    assert json.loads(second)["order_id"] == "2"


@by_mapping
def test_lookup_errors_and_membership(name, kind):
    mapping = filled(name, kind, {"a": {}})
    with pytest.raises(KeyError) as error:
        mapping["absent"]
    assert error.value.args == ("",)
    with pytest.raises(KeyError):
        del mapping["absent"]
    assert "a" in mapping and "absent" not in mapping
    assert 1 not in mapping and None not in mapping
    keys = mapping.keys()
    assert "a" in keys and 1 not in keys and len(keys) == len(mapping.values()) == len(mapping.items()) == 1


@by_mapping
def test_setitem_refuses_none_and_other_records(name, kind):
    mapping = filled(name, kind, {"a": {}})
    before = mapping["a"]
    with pytest.raises(TypeError, match=rf"^{name}\['a'\]: expected {kind}, got None$"):
        mapping["a"] = None
    with pytest.raises(TypeError, match=rf"^{name}\['b'\]: expected {kind}, got None$"):
        mapping["b"] = None
    with pytest.raises(TypeError, match="incompatible function arguments"):
        mapping["a"] = fixture.node("Quote")
    assert mapping._keys == ["a"] and mapping["a"] is before


def test_empty_node_entry():
    mapping = darar2.Trades()
    fixture.put_empty(mapping, "a")
    mapping["b"] = fixture.node("Trade", latest={"unit_id": 2}, snapshot={"user_key": "U"})
    assert mapping["a"] is None
    assert list(mapping.values())[0] is None
    assert (mapping._unit_id, mapping._user_key) == (0, "")
    assert str(mapping).startswith("{'a': null, 'b': {")


@by_mapping
def test_changing_the_map_while_iterating(name, kind):
    # A walk goes over the keys as they were when it began, skips those that
    # left the map meanwhile, never reads a removed entry and shows the entry
    # a key holds when the walk reaches it.
    for walk in ("mapping", "keys", "values", "items"):
        mapping = getattr(darar2, name)()
        nodes = {key: fixture.node(kind, latest={}) for key in "abcd"}
        for key, node in nodes.items():
            mapping[key] = node
        iterable = mapping if walk == "mapping" else getattr(mapping, walk)()
        seen = []
        for entry in iterable:
            seen.append(entry)
            if len(seen) == 1:
                del mapping["b"]
                del mapping["a"]
                nodes["c"] = mapping["c"] = fixture.node(kind, latest={})
                mapping["e"] = fixture.node(kind, latest={})
                gc.collect()
        expected = {"mapping": ["a", "c", "d"], "keys": ["a", "c", "d"],
                    "values": [nodes[k] for k in "acd"], "items": [(k, nodes[k]) for k in "acd"]}[walk]
        assert len(seen) == 3
        for got, want in zip(seen, expected):
            if walk == "items":
                assert got[0] == want[0] and got[1] is want[1]
            else:
                assert got is want if walk == "values" else got == want


@by_mapping
def test_values_share_nodes_and_outlive_entries(name, kind):
    mapping = filled(name, kind, {"a": {"unit_id": 1}})
    first = mapping["a"]
    assert mapping["a"] is first
    assert next(iter(mapping.values())) is first
    del mapping["a"]
    fixture.set_slot(first, "latest", {"unit_id": 5})
    assert len(first) == 1 and type(first).__name__ == kind


def test_live_map_shows_updates_and_keeps_lists_apart():
    mapping = filled("Orders", "Order", {"a": {}})
    keys = mapping._keys
    view = mapping.keys()
    mapping["b"] = fixture.node("Order", latest={})
    assert keys == ["a"] and len(mapping) == 2 and len(view) == 2 and "b" in view


def test_views_and_iterators_keep_the_mapping_alive():
    mapping = filled("Positions", "Position", {"a": {"exchange_id": "SHFE", "instrument_id": "cu2201"}})
    items = mapping.items()
    walk = iter(mapping.values())
    del mapping
    gc.collect()
    assert [(k, v.symbol) for k, v in items] == [("a", "SHFE.cu2201")]
    assert next(walk).symbol == "SHFE.cu2201"
    with pytest.raises(StopIteration):
        next(walk)


def test_dict_of_mapping():
    mapping = filled("SecuritiesTrades", "SecuritiesTrade", {"x": {"volume": 2}})
    assert {k: v.volume for k, v in dict(mapping).items()} == {"x": 2}
