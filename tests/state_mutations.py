"""Damaged copies of a valid state record, for the decoders to refuse safely.

Each mutation is a (label, bytes) pair; the label says how to rebuild it when a
case fails. Everything is drawn from a seeded generator, so a run repeats.
"""

import random

# Lengths, counts and dimensions are 8-byte little-endian fields; these replace
# them. The large ones must never turn into a reservation or a read that size.
INFLATED_LENGTHS = (2**64 - 1, 2**63, 2**32 + 1, 2**31)

# Records up to this size are cut at every length, longer ones at sampled lengths.
CUT_EVERY_LENGTH_UP_TO = 512


def truncations(record, rng, count):
    n = len(record)
    if n <= CUT_EVERY_LENGTH_UP_TO:
        lengths = range(n)
    else:
        lengths = sorted(set(range(64)) | set(rng.sample(range(n), count)))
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
    size) is set to huge values, to zero and to one more than it says."""
    out = []
    for pos in range(len(record) - 7):
        value = int.from_bytes(record[pos : pos + 8], "little")
        if not 0 < value <= len(record):
            continue
        for new in (*INFLATED_LENGTHS, 0, value + 1):
            mutated = record[:pos] + new.to_bytes(8, "little") + record[pos + 8 :]
            out.append((f"length {value} at byte {pos} set to {new}", mutated))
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
        *insertions(record, rng, 60 * rounds),
        *deletions(record, rng, 60 * rounds),
    ]
