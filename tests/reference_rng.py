"""An independent Python model of the engine's seeded generator: PCG32 outputs
fill a xoshiro256++ state, with the draws the estimators take from it. Tests
compare the engine's seeded results with computations driven by this stream."""

MASK = (1 << 64) - 1


class SeededStream:
    def __init__(self, seed):
        words, s = [], seed
        for _ in range(8):
            s = (s * 6364136223846793005 + 11634580027462260723) & MASK
            xorshifted = (((s >> 18) ^ s) >> 27) & 0xFFFFFFFF
            rot = s >> 59
            words.append(((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & 0xFFFFFFFF)
        self.s = [words[2 * i] | (words[2 * i + 1] << 32) for i in range(4)]

    def next(self):
        s = self.s
        rotl = lambda x, k: ((x << k) | (x >> (64 - k))) & MASK  # noqa: E731
        result = (rotl((s[0] + s[3]) & MASK, 23) + s[0]) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def bounded64(self, m):
        zone = ((m << (64 - m.bit_length())) & MASK) - 1
        while True:
            product = self.next() * m
            if product & MASK <= zone:
                return product >> 64

    def bounded32(self, m):
        zone = ((m << (32 - m.bit_length())) & 0xFFFFFFFF) - 1
        while True:
            product = (self.next() >> 32) * m
            if product & 0xFFFFFFFF <= zone:
                return product >> 32

    def unit(self):
        return (self.next() >> 11) * 2.0**-53

    def shuffle(self, items):
        """Fisher-Yates from the back, in place."""
        for p in range(len(items) - 1, 0, -1):
            j = self.bounded32(p + 1)
            items[p], items[j] = items[j], items[p]
