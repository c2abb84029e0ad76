"""Reading and writing the tree state records in tests: the nodes' hidden fields
(value, n_samples, nan_go_left, left categories) are only visible through them,
and damaged records can only be made by hand."""

import struct
from dataclasses import dataclass, field

LEAF = 2**64 - 1


@dataclass
class Node:
    feature_idx: int = 0
    threshold: float = 0.0
    is_categorical: bool = False
    left_categories: list = field(default_factory=list)
    left: int = LEAF
    right: int = LEAF
    value: list = field(default_factory=list)
    n_samples: int = 0
    nan_go_left: bool = False


def _read_optional(buf, off):
    if buf[off] == 0:
        return None, off + 1
    return struct.unpack_from("<Q", buf, off + 1)[0], off + 9


def _read_floats(buf, off):
    (count,) = struct.unpack_from("<Q", buf, off)
    return list(struct.unpack_from(f"<{count}d", buf, off + 8)), off + 8 + 8 * count


def _read_node(buf, off):
    feature, threshold, is_cat = struct.unpack_from("<Qd?", buf, off)
    cats, off = _read_floats(buf, off + 17)
    left, right = struct.unpack_from("<QQ", buf, off)
    value, off = _read_floats(buf, off + 16)
    n_samples, nan_left = struct.unpack_from("<Q?", buf, off)
    return Node(feature, threshold, is_cat, cats, left, right, value, n_samples, nan_left), off + 9


def nodes_of(model):
    """The node vector of a fitted tree, decoded from its state."""
    buf = model.__getstate__()
    off = _read_optional(buf, 0)[1] + 16
    off = _read_optional(buf, off)[1]
    off = _read_optional(buf, off)[1]
    (count,) = struct.unpack_from("<Q", buf, off)
    off += 8
    nodes = []
    for _ in range(count):
        node, off = _read_node(buf, off)
        nodes.append(node)
    return nodes


def encode_node(n):
    return (
        struct.pack("<Qd?Q", n.feature_idx, n.threshold, n.is_categorical, len(n.left_categories))
        + struct.pack(f"<{len(n.left_categories)}d", *n.left_categories)
        + struct.pack("<QQQ", n.left, n.right, len(n.value))
        + struct.pack(f"<{len(n.value)}d", *n.value)
        + struct.pack("<Q?", n.n_samples, n.nan_go_left)
    )


def regressor_state(nodes):
    """A regressor record with default settings around the given nodes."""
    head = b"\x00" + struct.pack("<QQ", 2, 1) + b"\x00\x00" + struct.pack("<Q", len(nodes))
    return head + b"".join(encode_node(n) for n in nodes) + struct.pack("<Q?Q", 0, False, 256)


def classifier_state(nodes, classes):
    head = b"\x00" + struct.pack("<QQ", 2, 1) + b"\x00\x00" + struct.pack("<Q", len(nodes))
    tail = struct.pack("<QQ", len(classes), len(classes)) + struct.pack(f"<{len(classes)}d", *classes)
    return head + b"".join(encode_node(n) for n in nodes) + tail + struct.pack("<Q", 0)


def split(feature, threshold, left, right, value, nan_go_left=False, categories=None):
    return Node(
        feature_idx=feature,
        threshold=0.0 if categories else threshold,
        is_categorical=bool(categories),
        left_categories=list(categories or []),
        left=left,
        right=right,
        value=list(value),
        nan_go_left=nan_go_left,
    )


def leaf(*value):
    return Node(value=list(value))
