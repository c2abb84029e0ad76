/*
 * Tests the binary encoding by checking exact bytes, decoding them back and checking the exact
 * error text when decoding fails. Records list their members in byte order through a static
 * fields(self, f) hook, and encode, encoded_size and decode walk that list. The layout the tests
 * pin down uses little-endian fixed-width numbers, 8-byte length prefixes, a 1-byte tag for
 * optionals, a 4-byte index for enums and variants, and arrays written as a version byte,
 * dimensions, element count and row-major data. A replaced global operator new records the largest
 * single request, so the tests can show that inflated lengths fail without a huge allocation. The
 * Files fixture gives each save_file/load_file test a fresh temporary directory, so the tests can
 * check which entries a save leaves behind.
 */
#include "core/base/encoding.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "kernels/device.hpp"

// ---- allocation probe ----------------------------------------------------------
// The largest single request to the global operator new since the last reset,
// to show that an inflated length never turns into one huge allocation.
namespace {
// Atomic so that allocations on any thread can raise it; tests reset it to 0, run a decode, then
// read the peak.
std::atomic<std::size_t> largest_allocation{0};
}

// The loop raises the stored maximum. On failure compare_exchange_weak reloads `seen`, so the loop
// ends once n <= seen or once n has been stored. A request of 0 asks malloc for 1 byte, so a
// successful call never returns null, and a failed malloc becomes bad_alloc as operator new
// requires.
[[gnu::noinline]] void* operator new(std::size_t n) {
    std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
    while (n > seen && !largest_allocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Both deletes free with std::free to match the malloc in operator new, and the sized form is
// replaced too so that no memory from this allocator goes to the default delete.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmoran::encoding {
namespace test_types {

// The enum is written as its 4-byte underlying value, so Green encodes as 01 00 00 00.
enum class Color : std::uint32_t { Red = 0, Green = 1 };

}  // namespace test_types

// The decoder takes the number of valid indexes from this count: index 2 is refused with "expected
// variant index 0 <= i < 2".
template <>
struct EnumVariants<test_types::Color> {
    static constexpr std::uint32_t count = 2;
};

namespace {

using test_types::Color;
using Bytes = std::vector<std::uint8_t>;

// "00 01 ff" -> {0x00, 0x01, 0xff}; blanks are ignored.
Bytes hex(std::string_view text) {
    // `half` holds the pending high nibble, or -1 when none is pending. For "0a": half = 0, then 0
    // * 16 + 10 pushes 10. Any character that is not a hex digit is skipped, and an odd trailing
    // digit is dropped after the expectation fails.
    Bytes out;
    int half = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (half < 0) {
            half = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(half * 16 + v));
            half = -1;
        }
    }
    EXPECT_LT(half, 0) << "odd number of hex digits";
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Byte i holds bits 8i..8i+7, so le64(258) gives 02 01 00 00 00 00 00 00.
Bytes le64(std::uint64_t v) {
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

template <class T>
std::string error_text(const Result<T>& r) {
    // The "<ok>" marker makes an EXPECT_EQ against an error message fail visibly when decoding
    // wrongly succeeds.
    if (r.ok()) return "<ok>";
    return r.error().text;
}

// ---- test records ---------------------------------------------------------------

struct Inner {
    std::int32_t a = 0;
    bool b = false;
    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        // This order is the byte order: a 4-byte int, then a 1-byte bool, 5 bytes in all.
        f(self.a, self.b);
    }
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::optional<Array1<double>> weights;
    std::vector<std::int64_t> ids;
    std::string name;
    bool flag = false;
    std::uint64_t count = 0;
    double scale = 0.0;
    Color color = Color::Red;
    std::variant<double, std::string> payload;

    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        // The argument order here is exactly the order of the blocks in sample_bytes(). Reordering
        // it changes every offset constant below.
        f(self.weights, self.ids, self.name, self.flag, self.count, self.scale, self.color, self.payload);
    }
    bool operator==(const Sample&) const = default;
};

// Shaped like the StandardScaler state record.
struct ScalerLike {
    // When unfitted, each absent optional is one 00 tag, so the record is 3 + 8 (count) + 2
    // (flags) = 13 bytes.
    std::optional<Array1<double>> mean, var, scale;
    std::uint64_t n_samples_seen = 0;
    bool with_mean = true;
    bool with_std = true;
    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        f(self.mean, self.var, self.scale, self.n_samples_seen, self.with_mean, self.with_std);
    }
    bool operator==(const ScalerLike&) const = default;
};

// Shaped like the MinMaxScaler state record.
struct MinMaxLike {
    std::optional<Array1<double>> data_min, data_max, scale, min;
    // A fixed-size std::array is written as its two doubles with no length prefix. That is why the
    // unfitted record is 4 tags + 16 = 20 bytes, ending in 1.0 = 00 .. F0 3F.
    std::array<double, 2> feature_range{0.0, 1.0};
    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        f(self.data_min, self.data_max, self.scale, self.min, self.feature_range);
    }
};

struct Nested {
    std::vector<std::string> names;
    std::vector<bool> flags;
    std::vector<Inner> inners;
    std::optional<std::vector<double>> maybe;
    std::pair<std::uint8_t, std::int16_t> pair{};
    std::variant<std::int64_t, Inner> either;
    Array2<float> matrix;
    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        f(self.names, self.flags, self.inners, self.maybe, self.pair, self.either, self.matrix);
    }
    bool operator==(const Nested&) const = default;
};

// A record decoded apart from its neighbours in a sequence, whose rebuild after
// decoding refuses a negative `a` with an exception, as a damaged tree does.
struct Apart {
    std::int32_t a = 0;
    std::optional<bool> b;
    std::vector<double> values;
    // This flag marks the type for element-by-element decoding of a sequence. The last test checks
    // that this gives the same values and the same first failure as a read in order.
    static constexpr bool decoded_apart = true;
    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        f(self.a, self.b, self.values);
    }
    // The message carries -a, so a test that writes -i into element i can tell which element's
    // rebuild threw.
    void after_decode() const {
        if (a < 0) throw std::runtime_error("rebuild of element " + std::to_string(-a));
    }
    bool operator==(const Apart&) const = default;
};

std::vector<Apart> apart_elements() {
    std::vector<Apart> out;
    // The elements vary in size: b is absent when i % 3 == 0, and `values` holds i % 5 copies of
    // i. Offsets therefore have to be computed and cannot be assumed.
    for (int i = 0; i < 40; ++i)
        out.push_back({i, i % 3 == 0 ? std::nullopt : std::optional<bool>(i % 2 == 0), std::vector<double>(i % 5, i)});
    return out;
}

// Where element i of apart_elements() starts in the encoded sequence.
std::size_t apart_offset(std::size_t i) {
    // The encoded size of the first i elements as a vector includes the 8-byte length prefix, so
    // it is exactly the offset of element i inside the full sequence's bytes.
    std::vector<Apart> before = apart_elements();
    before.resize(i);
    return encoded_size(before);
}

Sample sample() {
    Sample s;
    s.weights = Array1<double>({2}, {1.0, -2.0});
    s.ids = {1, -1};
    // These bytes are "hé" in UTF-8, 3 bytes, so the string length prefix is 3.
    s.name = "h\xC3\xA9";
    s.flag = true;
    // 258 = 0x0102, written as 02 01 followed by six zero bytes.
    s.count = 258;
    s.scale = 0.5;
    s.color = Color::Green;
    s.payload = std::string("x");
    return s;
}

// Offsets of single bytes in the encoding of sample().
constexpr std::size_t kWeightsTag = 0, kArrayVersion = 1, kArrayDim = 2, kFlag = 69, kColor = 86, kPayload = 90;

// Byte offsets of the blocks: weights header 0..17 and data 18..33, ids 34..57, the name's length
// 58..65 and its bytes 66..68. Then come flag 69, count 70..77, scale 78..85, color 86..89, and
// the payload index 90..93, its length 94..101 and 'x' at 102, 103 bytes in all.
Bytes sample_bytes() {
    return concat({
        hex("01"),                                                // weights present
        hex("01"),                                                // array version
        hex("02 00 00 00 00 00 00 00"),                           // dimension
        hex("02 00 00 00 00 00 00 00"),                           // element count
        hex("00 00 00 00 00 00 F0 3F  00 00 00 00 00 00 00 C0"),  // 1.0, -2.0
        hex("02 00 00 00 00 00 00 00"),                           // ids length
        hex("01 00 00 00 00 00 00 00  FF FF FF FF FF FF FF FF"),  // 1, -1
        hex("03 00 00 00 00 00 00 00  68 C3 A9"),                 // "hé"
        hex("01"),                                                // flag
        hex("02 01 00 00 00 00 00 00"),                           // 258
        hex("00 00 00 00 00 00 E0 3F"),                           // 0.5
        hex("01 00 00 00"),                                       // Green
        hex("01 00 00 00  01 00 00 00 00 00 00 00  78"),          // payload: string "x"
    });
}

// ---- byte form ------------------------------------------------------------------

TEST(Encoding, SampleRecordBytes) {
    Bytes expected = sample_bytes();
    ASSERT_EQ(expected.size(), 103u);
    EXPECT_EQ(expected[kFlag], 1);
    EXPECT_EQ(expected[kColor], 1);
    EXPECT_EQ(expected[kPayload], 1);
    // Encoding is checked byte for byte against the hand-written layout, not only by round trip.
    EXPECT_EQ(encode(sample()), expected);
    EXPECT_EQ(encoded_size(sample()), 103u);

    auto back = decode<Sample>(expected);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, sample());
    // The decoder gives back arrays in C order whatever order was encoded.
    EXPECT_EQ(back->weights->order, MemoryOrder::c);
}

TEST(Encoding, DefaultSampleBytes) {
    // An absent option tag, empty ids and name (length 0 each), flag 0, count 0, scale 0.0 (all
    // zero bytes), Red, then payload index 0 and the double 0.0: 50 bytes.
    Bytes expected = concat(
        {hex("00"), le64(0), le64(0), hex("00"), le64(0), le64(0), hex("00 00 00 00"), hex("00 00 00 00"), le64(0)});
    EXPECT_EQ(encode(Sample{}), expected);
    auto back = decode<Sample>(expected);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, Sample{});
}

TEST(Encoding, UnfittedScalerIs13Bytes) {
    EXPECT_EQ(encode(ScalerLike{}), hex("00 00 00  00 00 00 00 00 00 00 00  01 01"));
    EXPECT_EQ(encoded_size(ScalerLike{}), 13u);
}

TEST(Encoding, FittedScalerSize) {
    ScalerLike s;
    s.mean = Array1<double>({2}, {1.5, 2.5});
    s.var = Array1<double>({2}, {0.25, 4.0});
    s.scale = Array1<double>({2}, {0.5, 2.0});
    s.n_samples_seen = 3;
    s.with_std = false;
    Bytes bytes = encode(s);
    // Each present array is tag 1 + version 1 + dimension 8 + count 8 = 18 header bytes plus 16
    // data bytes. 3 * 34 + 8 + 1 + 1 = 112.
    EXPECT_EQ(bytes.size(), 3u * (18 + 8 * 2) + 10);  // three optional arrays of d values, a count and two flags
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 34), hex("01 01 02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"
                                                            "00 00 00 00 00 00 F8 3F  00 00 00 00 00 00 04 40"));
    // The tail is n_samples_seen = 3, then with_mean 01 and with_std 00.
    EXPECT_EQ(Bytes(bytes.end() - 10, bytes.end()), hex("03 00 00 00 00 00 00 00 01 00"));
    auto back = decode<ScalerLike>(bytes);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, s);
}

TEST(Encoding, UnfittedMinMaxIs20Bytes) {
    EXPECT_EQ(encode(MinMaxLike{}), hex("00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 F0 3F"));
}

TEST(Encoding, NestedContainersRoundTrip) {
    Nested n;
    n.names = {"", "abc", "\xF0\x9F\x98\x80"};
    n.flags = {true, false, true};
    n.inners = {{1, true}, {-2, false}};
    n.maybe = std::vector<double>{0.0, -0.0};
    n.pair = {7, -3};
    n.either = Inner{5, true};
    n.matrix = Array2<float>({2, 3}, {1, 2, 3, 4, 5, 6});
    Bytes bytes = encode(n);
    EXPECT_EQ(bytes.size(), encoded_size(n));
    auto back = decode<Nested>(bytes);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, n);
    // The comparison with == treats 0.0 and -0.0 as equal, so the sign bit is checked on its own
    // to show that the exact bits survive.
    EXPECT_TRUE(std::signbit(back->maybe->at(1)));

    // The flags as bytes, the pair back to back, the variant index before its record.
    EXPECT_EQ(encode(std::vector<bool>{true, false}), hex("02 00 00 00 00 00 00 00 01 00"));
    // A pair is its two members back to back with no header. -3 as int16 is FD FF.
    EXPECT_EQ(encode(std::pair<std::uint8_t, std::int16_t>{7, -3}), hex("07 FD FF"));
    // Index 1 as 4 bytes, then Inner as int32 5 and bool 1.
    EXPECT_EQ(encode(std::variant<std::int64_t, Inner>{Inner{5, true}}), hex("01 00 00 00 05 00 00 00 01"));
    EXPECT_EQ(encode(std::optional<std::int32_t>{}), hex("00"));
    EXPECT_EQ(encode(std::optional<std::int32_t>{-1}), hex("01 FF FF FF FF"));
}

TEST(Encoding, ArraysAreWrittenInRowMajorOrder) {
    Array2<double> c({2, 3}, {1, 2, 3, 4, 5, 6});
    // The data is given column by column, so this holds the same logical 2x3 matrix as `c`.
    Array2<double> f({2, 3}, {1, 4, 2, 5, 3, 6}, MemoryOrder::fortran);
    Bytes expected = concat({hex("01"), le64(2), le64(3), le64(6)});
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) {
        Bytes one(8);
        std::memcpy(one.data(), &v, 8);
        expected = concat({expected, one});
    }
    EXPECT_EQ(encode(c), expected);
    // Both memory orders encode to the same row-major bytes, so the stored bytes never depend on
    // how the array was laid out in memory.
    EXPECT_EQ(encode(f), expected);
    auto back = decode<Array2<double>>(encode(f));
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, c);

    // Three dimensions, either order.
    NdArray<std::int32_t, 3> c3({2, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7});
    // Fortran order: element (i, j, k) at i + 2j + 4k.
    NdArray<std::int32_t, 3> f3({2, 2, 2}, {0, 4, 2, 6, 1, 5, 3, 7}, MemoryOrder::fortran);
    EXPECT_EQ(encode(c3), encode(f3));
    auto back3 = decode<NdArray<std::int32_t, 3>>(encode(f3));
    ASSERT_TRUE(back3.ok()) << error_text(back3);
    EXPECT_EQ(*back3, c3);

    // Zero-sized arrays.
    EXPECT_EQ(encode(Array2<double>({0, 4}, std::vector<double>{})), concat({hex("01"), le64(0), le64(4), le64(0)}));
    auto empty = decode<Array2<double>>(concat({hex("01"), le64(3), le64(0), le64(0)}));
    ASSERT_TRUE(empty.ok()) << error_text(empty);
    // A decoded shape of 3x0 keeps the 3 even though there are no elements.
    EXPECT_EQ(empty->shape, (std::array<std::size_t, 2>{3, 0}));
}

// ---- decoding failures ------------------------------------------------------------

TEST(Decoding, EveryTruncationIsEndOfFile) {
    Bytes full = sample_bytes();
    // This includes n == 0. A cut at any byte, whether inside a header, a number or a string,
    // reports the same end-of-file error with the encoding kind.
    for (std::size_t n = 0; n < full.size(); ++n) {
        auto r = decode<Sample>(std::span(full.data(), n));
        ASSERT_FALSE(r.ok()) << "prefix " << n;
        EXPECT_EQ(r.error().text, "io error: unexpected end of file") << "prefix " << n;
        EXPECT_EQ(r.error().kind, ErrorKind::encoding);
    }
}

TEST(Decoding, TrailingBytesAreIgnored) {
    Bytes bytes = concat({sample_bytes(), hex("FF 02 00 13")});
    auto r = decode<Sample>(bytes);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(*r, sample());
    // The ScalerLike bytes are the 13-byte unfitted record followed by two extra bytes, which are
    // also ignored.
    auto s = decode<ScalerLike>(hex("00 00 00 00 00 00 00 00 00 00 00 01 01 02 02"));
    ASSERT_TRUE(s.ok()) << error_text(s);
}

Result<Sample> decode_with(std::size_t offset, std::uint8_t byte) {
    Bytes bytes = sample_bytes();
    // `at` keeps a wrong offset constant from writing past the buffer silently.
    bytes.at(offset) = byte;
    return decode<Sample>(bytes);
}

TEST(Decoding, BadOptionTag) {
    // Only 0 and 1 are valid option tags, and the error names the byte that was found.
    auto r = decode_with(kWeightsTag, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "tag for enum is not valid, found 2");
    EXPECT_EQ(r.error().kind, ErrorKind::encoding);
    EXPECT_EQ(error_text(decode_with(kWeightsTag, 255)), "tag for enum is not valid, found 255");
}

TEST(Decoding, BadBool) {
    EXPECT_EQ(error_text(decode_with(kFlag, 2)), "invalid u8 while decoding bool, expected 0 or 1, found 2");
    EXPECT_EQ(error_text(decode<bool>(hex("80"))), "invalid u8 while decoding bool, expected 0 or 1, found 128");
    EXPECT_EQ(error_text(decode<bool>(Bytes{})), "io error: unexpected end of file");
}

TEST(Decoding, BadEnumIndex) {
    // Color's valid range comes from EnumVariants<Color>::count, so the largest uint32 is refused
    // as well.
    EXPECT_EQ(error_text(decode_with(kColor, 2)), "invalid value: integer `2`, expected variant index 0 <= i < 2");
    EXPECT_EQ(error_text(decode<Color>(hex("FF FF FF FF"))),
              "invalid value: integer `4294967295`, expected variant index 0 <= i < 2");
    auto green = decode<Color>(hex("01 00 00 00"));
    ASSERT_TRUE(green.ok());
    EXPECT_EQ(*green, Color::Green);
}

TEST(Decoding, BadVariantIndex) {
    // The payload variant has two alternatives, so index 2 is out of range. With three
    // alternatives the bound in the message becomes 3.
    EXPECT_EQ(error_text(decode_with(kPayload, 2)), "invalid value: integer `2`, expected variant index 0 <= i < 2");
    EXPECT_EQ(error_text(decode<std::variant<std::int64_t, Inner, double>>(hex("03 00 00 00"))),
              "invalid value: integer `3`, expected variant index 0 <= i < 3");
    // Index 0 selects int64, followed by 42 as 8 bytes.
    auto first = decode<std::variant<std::int64_t, Inner>>(hex("00 00 00 00 2A 00 00 00 00 00 00 00"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::get<0>(*first), 42);
}

TEST(Decoding, BadArrayVersion) {
    // Only version 1 is accepted, and 0 is refused too.
    EXPECT_EQ(error_text(decode_with(kArrayVersion, 2)), "unknown array version: 2");
    EXPECT_EQ(error_text(decode_with(kArrayVersion, 0)), "unknown array version: 0");
}

TEST(Decoding, ArraySizeMismatch) {
    // The dimension is changed while the element count stays 2. The decoder reads 2 elements by
    // the count, and only then finds that the product of the dimensions differs from it.
    EXPECT_EQ(error_text(decode_with(kArrayDim, 3)), "data and dimension must match in size");
    EXPECT_EQ(error_text(decode_with(kArrayDim, 1)), "data and dimension must match in size");
    // The elements are read before the sizes are compared: a short buffer is end of data.
    EXPECT_EQ(error_text(decode<Array1<double>>(concat({hex("01"), le64(3), le64(3), le64(0)}))),
              "io error: unexpected end of file");
    // Dimensions whose product overflows.
    EXPECT_EQ(error_text(decode<Array2<double>>(concat({hex("01"), le64(1ULL << 32), le64(1ULL << 32), le64(0)}))),
              "data and dimension must match in size");
    // Shape 0x5 holds no elements, but the count claims one (the last le64(0) is the double 0.0),
    // so the sizes differ.
    EXPECT_EQ(error_text(decode<Array2<double>>(concat({hex("01"), le64(0), le64(5), le64(1), le64(0)}))),
              "data and dimension must match in size");
    // A zero dimension next to one too large for the address space (ndarray's shape check).
    EXPECT_EQ(error_text(decode<Array2<double>>(concat({hex("01"), le64(0), le64(1ULL << 63), le64(0)}))),
              "data and dimension must match in size");
}

TEST(Decoding, InflatedLengthsFailFastWithoutHugeAllocation) {
    // 4 MiB is the bound that no decode below may reach in a single request.
    const std::size_t limit = 4u << 20;
    // The probe sees a large request.
    largest_allocation = 0;
    {
        // Self-check of the probe first: without it, the EXPECT_LT checks below would also pass if
        // the probe recorded nothing.
        std::vector<char> big(limit + 1);
        asm volatile("" : : "r"(big.data()) : "memory");  // clang drops an allocation nothing reads
    }
    ASSERT_GE(largest_allocation.load(), limit + 1);
    // 2^62 elements claimed in a 20-byte buffer.
    Bytes array_bytes = concat({hex("01"), le64(1ULL << 62), le64(1ULL << 62), hex("00 00 00")});
    ASSERT_EQ(array_bytes.size(), 20u);
    largest_allocation = 0;
    EXPECT_EQ(error_text(decode<Array1<double>>(array_bytes)), "io error: unexpected end of file");
    // The decode ran out of data before asking for more than 4 MiB, so storage is never sized from
    // the claimed count up front.
    EXPECT_LT(largest_allocation.load(), limit);

    // A count of 2^62 with only 12 bytes behind it. It is reused for strings, records and bools,
    // and each must reach end of data with no large request.
    Bytes vec_bytes = concat({le64(1ULL << 62), Bytes(12, 0)});
    largest_allocation = 0;
    EXPECT_EQ(error_text(decode<std::vector<double>>(vec_bytes)), "io error: unexpected end of file");
    EXPECT_EQ(error_text(decode<std::vector<std::uint8_t>>(concat({le64(UINT64_MAX), Bytes(12, 0)}))),
              "io error: unexpected end of file");
    EXPECT_EQ(error_text(decode<std::string>(concat({le64(UINT64_MAX), Bytes(12, 0)}))),
              "io error: unexpected end of file");
    EXPECT_EQ(error_text(decode<std::vector<std::string>>(vec_bytes)), "io error: unexpected end of file");
    EXPECT_EQ(error_text(decode<std::vector<Inner>>(vec_bytes)), "io error: unexpected end of file");
    EXPECT_EQ(error_text(decode<std::vector<bool>>(vec_bytes)), "io error: unexpected end of file");
    EXPECT_LT(largest_allocation.load(), limit);
}

// A sequence decoded on the pool, element by element, ends as a read in order
// does: the same values, and the failure of the first element that fails.
TEST(Decoding, SequencesDecodedApartEndAsInOrder) {
    const Bytes good = encode(apart_elements());
    auto back = decode<std::vector<Apart>>(good);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, apart_elements());

    // Element layout: int32 a at +0, the optional's tag at +4, and the bool byte at +5 when the
    // tag is 1.
    const std::size_t b_tag = 4;  // after the int32
    // Only used on elements with i % 3 != 0, whose b is present, so +5 really is the bool byte.
    auto bad_bool = [&](Bytes& bytes, std::size_t i) { bytes.at(apart_offset(i) + b_tag + 1) = 5; };
    auto throwing = [&](Bytes& bytes, std::size_t i) {
        const std::int32_t a = -static_cast<std::int32_t>(i);
        std::memcpy(&bytes.at(apart_offset(i)), &a, sizeof a);
    };
    const std::string bool_error = "invalid u8 while decoding bool, expected 0 or 1, found 5";

    Bytes bytes = good;
    // The damaged bool at 7 comes before the throwing rebuild at 11, so the decode error of
    // element 7 is returned and element 11's exception never shows.
    bad_bool(bytes, 7);
    throwing(bytes, 11);
    EXPECT_EQ(error_text(decode<std::vector<Apart>>(bytes)), bool_error);

    bytes = good;
    // Now the throwing rebuild at 3 comes first. The exception escapes decode instead of becoming
    // an error Result, and it wins over the bad bool at 7.
    throwing(bytes, 3);
    bad_bool(bytes, 7);
    EXPECT_THROW(
        {
            try {
                (void)decode<std::vector<Apart>>(bytes);
            } catch (const std::runtime_error& e) {
                // The message is checked before the rethrow, so EXPECT_THROW sees the exception
                // that element 3 raised.
                EXPECT_STREQ(e.what(), "rebuild of element 3");
                throw;
            }
        },
        std::runtime_error);

    // A tag the layout walk cannot pass: read in order, which stops there.
    bytes = good;
    // Tag 2 at element 5 makes the element's length unknown, so the sequence is read in order up
    // to there. Element 9, which would throw, is never rebuilt.
    bytes.at(apart_offset(5) + b_tag) = 2;
    throwing(bytes, 9);
    EXPECT_EQ(error_text(decode<std::vector<Apart>>(bytes)), "tag for enum is not valid, found 2");
    // A damaged value before the place where the bytes run out.
    bytes = good;
    bad_bool(bytes, 7);
    // The data now ends at the start of element 20. The damaged bool at 7 comes earlier, so its
    // error is reported instead of end of file.
    bytes.resize(apart_offset(20));
    EXPECT_EQ(error_text(decode<std::vector<Apart>>(bytes)), bool_error);
    // Prefixes in steps of 7, starting at 0, cut the sequence in its length prefix, its headers
    // and its values.
    for (std::size_t n = 0; n < good.size(); n += 7)
        EXPECT_EQ(error_text(decode<std::vector<Apart>>(std::span(good.data(), n))),
                  "io error: unexpected end of file");
}

TEST(Decoding, Utf8Errors) {
    // Wraps the body in an 8-byte length prefix so that only the UTF-8 check can fail.
    auto text = [](Bytes body) { return error_text(decode<std::string>(concat({le64(body.size()), body}))); };
    const std::string prefix = "string is not valid utf8: ";
    // A byte that cannot go on gives "invalid sequence of N bytes", where N counts the bytes
    // accepted before it, e.g. E2 82 28 gives 2. A sequence cut off by the end of the string gives
    // "incomplete" instead.
    EXPECT_EQ(text(hex("FF")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(text(hex("61 80")), prefix + "invalid utf-8 sequence of 1 bytes from index 1");
    EXPECT_EQ(text(hex("61 E2 82")), prefix + "incomplete utf-8 byte sequence from index 1");
    EXPECT_EQ(text(hex("E2")), prefix + "incomplete utf-8 byte sequence from index 0");
    EXPECT_EQ(text(hex("61 62 E2 28 A1")), prefix + "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(text(hex("E2 82 28")), prefix + "invalid utf-8 sequence of 2 bytes from index 0");
    EXPECT_EQ(text(hex("F0 90 80 28")), prefix + "invalid utf-8 sequence of 3 bytes from index 0");
    EXPECT_EQ(text(hex("F0 90 80")), prefix + "incomplete utf-8 byte sequence from index 0");
    // ED A0 would start a surrogate and F4 90 lies above U+10FFFF, so the second byte is already
    // refused and only the lead byte counts.
    EXPECT_EQ(text(hex("ED A0 80")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");     // surrogate
    EXPECT_EQ(text(hex("C0 80")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");        // overlong
    EXPECT_EQ(text(hex("E0 80 80")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");     // overlong
    EXPECT_EQ(text(hex("F4 90 80 80")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");  // > U+10FFFF
    EXPECT_EQ(text(hex("F5 80 80 80")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(text(hex("C2")), prefix + "incomplete utf-8 byte sequence from index 0");
    EXPECT_EQ(text(hex("C2 41")), prefix + "invalid utf-8 sequence of 1 bytes from index 0");

    // The accepted inputs sit at the edges of each length class: C2 80 and DF BF, E0 A0 80 and EF
    // BF BF, ED 9F BF and EE 80 80 on either side of the surrogates, and F4 8F BF BF as U+10FFFF.
    for (Bytes good : {hex(""), hex("00"), hex("7F"), hex("C2 80"), hex("DF BF"), hex("E0 A0 80"), hex("ED 9F BF"),
                       hex("EE 80 80"), hex("EF BF BF"), hex("F0 90 80 80"), hex("F4 8F BF BF"), hex("68 C3 A9")}) {
        auto r = decode<std::string>(concat({le64(good.size()), good}));
        ASSERT_TRUE(r.ok()) << error_text(r);
        EXPECT_EQ(*r, std::string(good.begin(), good.end()));
    }
    // The text inside a record; the error stops the record.
    Bytes bytes = sample_bytes();
    // Offset 58 + 8 is the first byte of the name and +2 is its third byte, so A9 becomes C3 and
    // the earlier C3 is followed by a byte that is not a continuation byte.
    bytes[58 + 8 + 2] = 0xC3;  // "h" C3 C3: the é loses its continuation byte
    EXPECT_EQ(error_text(decode<Sample>(bytes)), prefix + "invalid utf-8 sequence of 1 bytes from index 1");
}

// ---- DeviceKind -------------------------------------------------------------------

TEST(DeviceKindState, DecodesAndEncodesIndex) {
    using kernels::DeviceKind;
    // DeviceKind is written as a 4-byte index like Color. The trailing 99 is ignored, and a 3-byte
    // buffer is end of file.
    auto gpu = decode<DeviceKind>(hex("01 00 00 00"));
    ASSERT_TRUE(gpu.ok()) << error_text(gpu);
    EXPECT_EQ(*gpu, DeviceKind::Gpu);
    auto cpu = decode<DeviceKind>(hex("00 00 00 00 99"));
    ASSERT_TRUE(cpu.ok()) << error_text(cpu);
    EXPECT_EQ(*cpu, DeviceKind::Cpu);
    EXPECT_EQ(error_text(decode<DeviceKind>(hex("02 00 00 00"))),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
    EXPECT_EQ(error_text(decode<DeviceKind>(hex("01 00 00"))), "io error: unexpected end of file");
    EXPECT_EQ(encode(DeviceKind::Gpu), hex("01 00 00 00"));
    EXPECT_EQ(encode(DeviceKind::Cpu), hex("00 00 00 00"));
    EXPECT_EQ(encoded_size(DeviceKind::Gpu), 4u);
}

// ---- files ------------------------------------------------------------------------

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, which is why the buffer of `pattern` is passed and
    // then used as the directory.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmoran-enc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // Removes the directory with whatever a test left in it, including anything a failed save left
    // behind.
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // The tests compare this set with exactly the files they expect, so any temporary that a save
    // leaves behind shows up as an extra name.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }

    static Bytes read_all(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void write_all(const std::string& p, const Bytes& bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir;
};

TEST_F(Files, SaveThenLoadRoundTrip) {
    std::string p = path("model.bin");
    // The file must hold exactly sample_bytes(), and the directory must hold only model.bin.
    Status saved = save_file(sample(), p);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    EXPECT_EQ(read_all(p), sample_bytes());
    EXPECT_EQ(entries(), (std::set<std::string>{"model.bin"}));
    auto back = load_file<Sample>(p);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, sample());

    // Saving again replaces the file.
    ASSERT_TRUE(save_file(ScalerLike{}, p).ok());
    EXPECT_EQ(read_all(p), encode(ScalerLike{}));
    EXPECT_EQ(entries(), (std::set<std::string>{"model.bin"}));
}

TEST_F(Files, TargetNameNearTheLengthLimit) {
    // 255 bytes is the longest single name the test expects to save. With one more byte the save
    // fails with ENAMETOOLONG (36) and creates nothing.
    std::string name(255, 'n');
    Status saved = save_file(sample(), path(name));
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    EXPECT_EQ(entries(), (std::set<std::string>{name}));
    auto back = load_file<Sample>(path(name));
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, sample());
    Status too_long = save_file(sample(), path(name + "n"));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().text, "File name too long (os error 36)");
    EXPECT_EQ(entries(), (std::set<std::string>{name}));
}

TEST_F(Files, RelativePath) {
    fs::path old = fs::current_path();
    fs::current_path(dir);
    Status saved = save_file(sample(), "plain.bin");
    auto back = load_file<Sample>("plain.bin");
    // The working directory is restored before any ASSERT, because an early return would leave it
    // inside `dir`, which TearDown deletes.
    fs::current_path(old);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(entries(), (std::set<std::string>{"plain.bin"}));
}

TEST_F(Files, NewFileTakesModeFromUmask) {
    // With umask 022 a file created with mode 0666 ends up 0644. The umask is restored before the
    // ASSERT for the same early-return reason.
    mode_t old = ::umask(022);
    Status saved = save_file(ScalerLike{}, path("m"));
    ::umask(old);
    ASSERT_TRUE(saved.ok());
    struct stat st {};
    ASSERT_EQ(::stat(path("m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Files, LargeRecordCrossesTheReadBuffer) {
    Nested n;
    // 301 * 217 = 65317 floats plus 70001 flag bytes and 5000 strings give a file of a few hundred
    // kilobytes, read back in full through load_file.
    n.matrix = Array2<float>({301, 217}, 0.0f);
    for (std::size_t i = 0; i < n.matrix.data.size(); ++i) n.matrix.data[i] = static_cast<float>(i) * 0.5f;
    for (int i = 0; i < 5000; ++i) n.names.push_back(std::string(static_cast<std::size_t>(i % 23), 'a' + i % 26));
    n.flags.assign(70001, true);
    std::string p = path("big");
    ASSERT_TRUE(save_file(n, p).ok());
    EXPECT_EQ(read_all(p), encode(n));
    auto back = load_file<Nested>(p);
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, n);
}

TEST_F(Files, LoadIgnoresWhatFollowsAndReportsShortFiles) {
    std::string p = path("f");
    write_all(p, concat({sample_bytes(), hex("01 02 03")}));
    auto ok = load_file<Sample>(p);
    ASSERT_TRUE(ok.ok()) << error_text(ok);
    EXPECT_EQ(*ok, sample());

    Bytes full = sample_bytes();
    // Reading from a file reports a short input as "failed to fill whole buffer", not the
    // in-memory "unexpected end of file". The cases are empty, 1 byte, 20 bytes and one byte short
    // of the record.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{20}, full.size() - 1}) {
        write_all(p, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
        auto r = load_file<Sample>(p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text, "io error: failed to fill whole buffer") << n;
        EXPECT_EQ(r.error().kind, ErrorKind::encoding);
    }
    // The other decoding errors read the same from a file.
    Bytes bad = sample_bytes();
    bad[kFlag] = 2;
    write_all(p, bad);
    EXPECT_EQ(error_text(load_file<Sample>(p)), "invalid u8 while decoding bool, expected 0 or 1, found 2");
}

TEST_F(Files, InflatedLengthInFile) {
    std::string p = path("inflated");
    write_all(p, concat({hex("01"), le64(1ULL << 62), le64(1ULL << 62), hex("00 00 00")}));
    largest_allocation = 0;
    // The same 20-byte inflated array, now in a file: it fails when the file runs out, still below
    // the 4 MiB peak.
    EXPECT_EQ(error_text(load_file<Array1<double>>(p)), "io error: failed to fill whole buffer");
    EXPECT_LT(largest_allocation.load(), std::size_t{4} << 20);
}

TEST_F(Files, LoadErrors) {
    auto missing = load_file<Sample>(path("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::os);
    // Missing files keep the OS errno (2 = ENOENT) alongside the "(os error N)" text.
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().os_errno, 2);

    // The explicit length keeps the embedded NUL inside the string, which is refused with its own
    // message and no errno.
    auto nul = load_file<Sample>(std::string("a\0b", 3));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().kind, ErrorKind::os);
    EXPECT_EQ(nul.error().text, "file name contained an unexpected NUL byte");

    // A directory opens but is refused as one, like a save onto it.
    auto directory = load_file<Sample>(dir.string());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().kind, ErrorKind::os);
    EXPECT_EQ(directory.error().text, "Is a directory (os error 21)");
    EXPECT_EQ(directory.error().os_errno, EISDIR);
    EXPECT_EQ(directory.error().path, dir.string());
}

TEST_F(Files, SaveErrors) {
    Status nul = save_file(sample(), path(std::string("a\0b", 3)));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().kind, ErrorKind::os);
    EXPECT_EQ(nul.error().text, "file name contained an unexpected NUL byte");
    EXPECT_TRUE(entries().empty());

    Status missing_dir = save_file(sample(), path("no/such/dir/model.bin"));
    ASSERT_FALSE(missing_dir.ok());
    EXPECT_EQ(missing_dir.error().kind, ErrorKind::os);
    EXPECT_EQ(missing_dir.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(missing_dir.error().os_errno, 2);
    EXPECT_EQ(missing_dir.error().path, path("no/such/dir/model.bin"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(Files, FailedSaveLeavesTargetAndNoTemporary) {
    // The target is a directory: the rename fails, the directory stays, no temporary is left.
    fs::create_directory(dir / "target");
    write_all(path("target/inside"), hex("AA"));
    Status onto_dir = save_file(sample(), path("target"));
    ASSERT_FALSE(onto_dir.ok());
    EXPECT_EQ(onto_dir.error().kind, ErrorKind::os);
    EXPECT_EQ(onto_dir.error().text, "Is a directory (os error 21)");
    EXPECT_EQ(entries(), (std::set<std::string>{"target"}));
    EXPECT_EQ(read_all(path("target/inside")), hex("AA"));
}

TEST_F(Files, FailedWriteLeavesTargetAndNoTemporary) {
    // A file-size limit makes the write fail part way; done in a child process so that
    // the limit never touches the test runner's own files.
    std::string p = path("model.bin");
    write_all(p, hex("DE AD BE EF"));
    Nested big;
    big.flags.assign(100000, false);
    // The limit is set in a child so it never applies to the test runner's files. Exit codes
    // 10..13 tell which step failed, and 0 means all passed.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft limit 1000 bytes. The record is 8 + 100000 flag bytes, so the write must fail part
        // way.
        struct rlimit limit {
            1000, RLIM_INFINITY
        };
        // _exit skips gtest teardown and atexit handlers in the forked copy of the process.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        Status s = save_file(big, p);
        if (s.ok()) ::_exit(11);
        if (s.error().kind != ErrorKind::os || s.error().os_errno != EFBIG) ::_exit(12);
        if (s.error().text != "io error: File too large (os error 27)") ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old 4 bytes are still in place and no temporary remains, so a failed write never touched
    // the target.
    EXPECT_EQ(read_all(p), hex("DE AD BE EF"));
    EXPECT_EQ(entries(), (std::set<std::string>{"model.bin"}));
}

}  // namespace
}  // namespace velmoran::encoding
