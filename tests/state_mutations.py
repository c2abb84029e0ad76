"""Damaged copies of a valid state record, for the decoders to refuse safely.

Each mutation is a (label, bytes) pair; the label says how to rebuild it when a
case fails. Everything is drawn from a seeded generator, so a run repeats.
"""

import math
import random
import struct

# Lengths, counts and dimensions are 8-byte little-endian fields; these replace
# them. The large ones must never turn into a reservation or a read that size.
INFLATED_LENGTHS = (2**64 - 1, 2**63, 2**32 + 1, 2**31)

# The numbers inside records' arrays are 8 bytes wide (float64, int64, uint64).
ELEMENT_SIZE = 8
# What a grown array is padded with; read as an index it is far out of range.
FILLER = struct.pack("<d", 1.0)

# Records up to this size are cut at every length, longer ones at sampled lengths.
CUT_EVERY_LENGTH_UP_TO = 512


def truncations(record, rng, count):
    n = len(record)
    if n <= CUT_EVERY_LENGTH_UP_TO:
        lengths = range(n)
    else:
        lengths = sorted(set(range(64)) | set(rng.sample(range(n), min(count, n))))
    return [(f"cut to {k} bytes", record[:k]) for k in lengths]


def bit_flips(record, rng, count):
    out = []
    for _ in range(count if record else 0):
        pos, bit = rng.randrange(len(record)), rng.randrange(8)
        mutated = bytearray(record)
        mutated[pos] ^= 1 << bit
        out.append((f"bit {bit} of byte {pos} flipped", bytes(mutated)))
    return out


def inflated_lengths(record):
    """Every 8-byte window that reads as a plausible length (1 to the record's
    size) is set to huge values, to zero and to one more and one less than it says."""
    out = []
    for pos in range(len(record) - 7):
        value = int.from_bytes(record[pos : pos + 8], "little")
        if not 0 < value <= len(record):
            continue
        for new in (*INFLATED_LENGTHS, 0, value + 1, value - 1):
            mutated = record[:pos] + new.to_bytes(8, "little") + record[pos + 8 :]
            out.append((f"length {value} at byte {pos} set to {new}", mutated))
    return out


def u64(record, pos):
    return int.from_bytes(record[pos : pos + 8], "little")


def array_headers(record):
    """(position, dimensions) of every stretch that reads as an array: version
    byte 1, one or two dimensions, their product as the element count, and room
    for the elements."""
    for pos in range(len(record)):
        if record[pos] != 1:
            continue
        for ndim in (1, 2):
            start = pos + 1 + 8 * (ndim + 1)
            dims = [u64(record, pos + 1 + 8 * k) for k in range(ndim)]
            count = u64(record, start - 8)
            # A dimension longer than the record itself is a false match (an
            # empty "array" beside a huge axis), and resizing it would not fit in memory.
            plausible = all(d <= len(record) for d in dims)
            if plausible and start <= len(record) and math.prod(dims) == count and start + count * ELEMENT_SIZE <= len(record):
                yield pos, dims


def resized_array(record, pos, dims, new_dims):
    """The record with the array at `pos` cut or padded to `new_dims`, its
    header kept consistent, so that only the fields around it disagree."""
    start = pos + 1 + 8 * (len(dims) + 1)
    cells = [record[start + k * ELEMENT_SIZE : start + (k + 1) * ELEMENT_SIZE] for k in range(math.prod(dims))]
    cols, new_cols = (dims[1], new_dims[1]) if len(dims) == 2 else (1, 1)
    new_cells = [
        cells[i * cols + j] if i < dims[0] and j < cols else FILLER
        for i in range(new_dims[0])
        for j in range(new_cols)
    ]
    header = b"\x01" + b"".join(d.to_bytes(8, "little") for d in (*new_dims, math.prod(new_dims)))
    return record[:pos] + header + b"".join(new_cells) + record[start + len(cells) * ELEMENT_SIZE :]


def resized_arrays(record):
    """Each array with one axis one shorter, one longer and empty: decodable
    records whose parts no longer fit together."""
    out = []
    for pos, dims in array_headers(record):
        for axis, size in enumerate(dims):
            for new_size in {max(size - 1, 0), size + 1, 0}:
                new_dims = dims[:axis] + [new_size] + dims[axis + 1 :]
                out.append((f"array at byte {pos} resized from {dims} to {new_dims}", resized_array(record, pos, dims, new_dims)))
    return out


# What a byte inside a text is replaced by: bytes UTF-8 never holds or holds only
# inside a character, the lead of a character cut short, and a NUL, which is text.
TEXT_BYTES = (b"\xff", b"\x80", b"\xc3", b"\x00")
# Sequences a UTF-8 decoder must refuse: an overlong NUL, a surrogate, a code
# point past U+10FFFF.
TEXT_SEQUENCES = (b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80")


def text_at(record, pos, allow_empty):
    """(length, bytes) of a text whose 8-byte length starts at `pos`, or None."""
    length = u64(record, pos)
    start = pos + 8
    if start > len(record) or not (allow_empty or length) or start + length > len(record):
        return None
    raw = record[start : start + length]
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return length, raw


def texts(record):
    """(position, bytes) of every stretch that reads as a non-empty text of
    printable UTF-8 (no control bytes, which numbers are full of)."""
    for pos in range(len(record) - 7):
        found = text_at(record, pos, allow_empty=False)
        if found and all(b >= 0x20 for b in found[1]):
            yield pos, found[1]


def text_lists(record):
    """(position, [(position, bytes), ...]) of every count followed by that many texts."""
    for pos in range(len(record) - 7):
        count = u64(record, pos)
        if not 0 < count <= len(record) // 8:
            continue
        items, at = [], pos + 8
        for _ in range(count):
            found = at + 8 <= len(record) and text_at(record, at, allow_empty=True)
            if not found:
                break
            items.append((at, found[1]))
            at += 8 + found[0]
        if len(items) == count:
            yield pos, items


def encoded_text(raw):
    return len(raw).to_bytes(8, "little") + raw


def damaged_texts(record):
    """Each text with a byte replaced (first, middle, last), with a sequence no
    decoder may accept, and grown, cut or emptied with its length kept right."""
    out = []
    for pos, raw in texts(record):
        start, end = pos + 8, pos + 8 + len(raw)

        def with_text(new, label):
            out.append((f"text at byte {pos} {label}", record[:pos] + encoded_text(new) + record[end:]))

        for k in sorted({0, len(raw) // 2, len(raw) - 1}):
            for b in TEXT_BYTES:
                mutated = record[: start + k] + b + record[start + k + 1 :]
                out.append((f"byte {k} of the text at byte {pos} set to {b.hex()}", mutated))
        for seq in TEXT_SEQUENCES:
            with_text(raw[:1] + seq, f"given {seq.hex()}")
        with_text(raw + b"~", "grown by a byte")
        with_text(raw + b"\xc3", "grown by a cut character")
        with_text(raw[:-1], "cut by a byte")
        with_text(b"", "emptied")
        with_text(raw * 64, "repeated 64 times")
    return out


def resized_text_lists(record):
    """Each list of texts one shorter, one longer (its last text again, or a new
    one), empty and reversed: decodable records of texts out of order, repeated
    or missing."""
    out = []
    for pos, items in text_lists(record):
        end = items[-1][0] + 8 + len(items[-1][1])
        raws = [raw for _, raw in items]
        for label, new in (
            ("without its last text", raws[:-1]),
            ("with its last text twice", raws + raws[-1:]),
            ("with a text after the others", raws + ["\uffff".encode() * 2]),
            ("emptied", []),
            ("reversed", raws[::-1]),
        ):
            body = len(new).to_bytes(8, "little") + b"".join(encoded_text(raw) for raw in new)
            out.append((f"list of {len(items)} texts at byte {pos} {label}", record[:pos] + body + record[end:]))
    return out


def insertions(record, rng, count):
    out = []
    for _ in range(count):
        pos = rng.randrange(len(record) + 1)
        extra = rng.randbytes(rng.randint(1, 8))
        out.append((f"{extra.hex()} inserted at byte {pos}", record[:pos] + extra + record[pos:]))
    return out


def deletions(record, rng, count):
    out = []
    for _ in range(count if record else 0):
        pos = rng.randrange(len(record))
        k = rng.randint(1, 8)
        out.append((f"{k} bytes deleted at byte {pos}", record[:pos] + record[pos + k :]))
    return out


def mutations(record, seed, rounds=1):
    """A few hundred damaged copies of `record` per round; trailing bytes,
    which decoders ignore, are among them."""
    rng = random.Random(seed)
    return [
        ("trailing bytes appended", record + rng.randbytes(16)),
        *truncations(record, rng, 200 * rounds),
        *bit_flips(record, rng, 150 * rounds),
        *inflated_lengths(record),
        *resized_arrays(record),
        *damaged_texts(record),
        *resized_text_lists(record),
        *insertions(record, rng, 60 * rounds),
        *deletions(record, rng, 60 * rounds),
    ]
