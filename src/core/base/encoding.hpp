// The state encoding: the byte form of a model's state for pickling and
// checkpoint files. Fields in declaration order, no names, no padding; integers,
// sizes and floats little-endian and fixed-width; bool as one byte 0/1; an
// optional as a tag byte then the value; a sequence or string as an 8-byte length
// then its elements; an enumeration as a 4-byte variant index then its fields; an
// n-dimensional array as version byte 1, the dimensions, the element count and
// the elements in row-major order.
//
// A record declares its fields once, for both directions:
//
//     template <class Self, class Fields>
//     static void fields(Self& self, Fields&& f) { f(self.mean, self.scale, self.count); }
//
// and `encode`, `encoded_size`, `decode`, `save_file` and `load_file` do the rest.
// A record that keeps more than its fields (tables made from them) rebuilds it
// in `void after_decode()`, which decoding calls once the fields are read.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/os_file.hpp"
#include "core/base/parallel.hpp"
#include "core/base/result.hpp"

namespace velmoran::encoding {

static_assert(std::endian::native == std::endian::little, "the state encoding assumes a little-endian host");

// Plain enumerations declare their number of variants by specialising this.
template <class E>
struct EnumVariants;

template <class T>
concept Record = requires(T& t) { T::fields(t, [](auto&...) {}); };

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires { EnumVariants<E>::count; };

// ---- sinks and sources -------------------------------------------------------

// Sequences never reserve more than this many bytes ahead of what was read,
// whatever length the input claims, or, from a source that can tell, this many
// times the bytes it has left, when that is more.
inline constexpr std::size_t kReserveCapBytes = 1 << 20;
inline constexpr std::size_t kReservePerByteLeft = 4;

class ByteSink {
public:
    explicit ByteSink(std::size_t reserve) { bytes.reserve(reserve); }
    void put(const void* p, std::size_t n) {
        auto b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<std::uint8_t> bytes;
};

class SizeSink {
public:
    void put(const void*, std::size_t n) { size += n; }
    std::size_t size = 0;
};

// Reads from a byte buffer; running out gives "io error: unexpected end of file".
class ByteSource {
public:
    explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Inline: a record's fields are read a few bytes at a time, millions of them
    // for a large forest.
    [[gnu::always_inline]] Status get(void* out, std::size_t n) {
        if (n > bytes_.size() - pos_) return end_of_data();
        if (n > 0) std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return {};
    }
    // Whether at least n more bytes exist, when the source can tell.
    bool may_hold(std::size_t n) const { return n <= bytes_.size() - pos_; }
    // The most bytes a sequence read from here may reserve ahead.
    std::size_t reserve_cap() const { return std::max(kReserveCapBytes, kReservePerByteLeft * (bytes_.size() - pos_)); }
    static Error end_of_data();

    // Moves past n bytes; false, staying put, when fewer remain.
    bool skip(std::size_t n) {
        if (n > bytes_.size() - pos_) return false;
        pos_ += n;
        return true;
    }
    std::size_t position() const { return pos_; }
    // The next n bytes, left unread; null when fewer remain.
    const std::uint8_t* peek(std::size_t n) const { return n <= bytes_.size() - pos_ ? bytes_.data() + pos_ : nullptr; }
    // The bytes [begin, end) of this source's buffer, as a source of their own.
    ByteSource part(std::size_t begin, std::size_t end) const { return ByteSource(bytes_.subspan(begin, end - begin)); }
    void move_to(std::size_t position) { pos_ = position; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Reads from an open file descriptor through a small buffer, on demand;
// running out gives "io error: failed to fill whole buffer".
class FileSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    Status get(void* out, std::size_t n);
    bool may_hold(std::size_t) const { return true; }
    std::size_t reserve_cap() const { return kReserveCapBytes; }
    static Error end_of_data();

private:
    Status refill();
    int fd_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 16);  // on the heap, off the caller's stack
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

Error unexpected_tag(std::uint8_t tag);
Error invalid_bool(std::uint8_t byte);
Error invalid_variant(std::uint32_t index, std::uint32_t count);
Error unknown_array_version(std::uint8_t version);
Error array_size_mismatch();
// The UTF-8 check of decoded strings; the error text describes the first bad sequence.
Status check_utf8(std::string_view text);

// ---- codecs ------------------------------------------------------------------

template <class T>
struct Codec;

template <class Sink, class T>
void write(Sink& sink, const T& value) {
    Codec<T>::write(sink, value);
}

template <class Source, class T>
[[gnu::always_inline]] inline Status read(Source& source, T& value) {
    return Codec<T>::read(source, value);
}

template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
    template <class Sink>
    static void write(Sink& sink, T value) {
        sink.put(&value, sizeof value);
    }
    template <class Source>
    [[gnu::always_inline]] static Status read(Source& source, T& value) {
        return source.get(&value, sizeof value);
    }
    static bool skip(ByteSource& source) { return source.skip(sizeof(T)); }
};

template <>
struct Codec<bool> {
    template <class Sink>
    static void write(Sink& sink, bool value) {
        std::uint8_t byte = value ? 1 : 0;
        sink.put(&byte, 1);
    }
    template <class Source>
    [[gnu::always_inline]] static Status read(Source& source, bool& value) {
        std::uint8_t byte = 0;
        VM_TRY(source.get(&byte, 1));
        if (byte > 1) return invalid_bool(byte);
        value = byte == 1;
        return {};
    }
    static bool skip(ByteSource& source) { return source.skip(1); }
};

template <DeclaredEnum E>
struct Codec<E> {
    template <class Sink>
    static void write(Sink& sink, E value) {
        encoding::write(sink, static_cast<std::uint32_t>(value));
    }
    template <class Source>
    static Status read(Source& source, E& value) {
        std::uint32_t index = 0;
        VM_TRY(encoding::read(source, index));
        if (index >= EnumVariants<E>::count) return invalid_variant(index, EnumVariants<E>::count);
        value = static_cast<E>(index);
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    template <class Sink>
    static void write(Sink& sink, const std::optional<T>& value) {
        std::uint8_t tag = value ? 1 : 0;
        sink.put(&tag, 1);
        if (value) encoding::write(sink, *value);
    }
    template <class Source>
    static Status read(Source& source, std::optional<T>& value) {
        std::uint8_t tag = 0;
        VM_TRY(source.get(&tag, 1));
        if (tag == 0) {
            value.reset();
            return {};
        }
        if (tag != 1) return unexpected_tag(tag);
        T inner{};
        VM_TRY(encoding::read(source, inner));
        value = std::move(inner);
        return {};
    }
    static bool skip(ByteSource& source);
};

// Walks over one encoded value without keeping it, reading only the lengths and
// tags that fix where it ends: how a sequence decoded on the worker pool finds
// where each element starts. False where that layout runs past the bytes or a tag
// is neither 0 nor 1; the values themselves are checked when they are decoded.
// Types without a walk of their own are decoded and dropped.
template <class T>
bool skip(ByteSource& source) {
    if constexpr (requires { Codec<T>::skip(source); }) {
        return Codec<T>::skip(source);
    } else {
        T value{};
        return read(source, value).ok();
    }
}

template <class T>
bool Codec<std::optional<T>>::skip(ByteSource& source) {
    std::uint8_t tag = 0;
    if (!source.get(&tag, 1).ok() || tag > 1) return false;
    return tag == 0 || encoding::skip<T>(source);
}

// Records that decode apart from their neighbours, each a whole tree say, declare
// `static constexpr bool decoded_apart = true`: a sequence of them is decoded on
// the worker pool when it lies in memory.
template <class T>
concept DecodedApart = T::decoded_apart;

namespace detail {

// Reads `count` elements, growing the vector as they arrive instead of trusting
// the count for one large reservation.
template <class Source, class T>
Status read_elements(Source& source, std::uint64_t count, std::vector<T>& out) {
    out.clear();
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        if (count > 0 && !source.may_hold(count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T)))
            return source.end_of_data();
        constexpr std::size_t chunk = kReserveCapBytes / sizeof(T);
        while (out.size() < count) {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count - out.size(), chunk));
            std::size_t at = out.size();
            out.resize(at + take);
            VM_TRY(source.get(out.data() + at, take * sizeof(T)));
        }
    } else {
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, source.reserve_cap() / sizeof(T))));
        for (std::uint64_t i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<T, bool>) {
                bool element = false;
                VM_TRY(encoding::read(source, element));
                out.push_back(element);
            } else {
                // In place; on a failure the caller drops the whole vector.
                VM_TRY(encoding::read(source, out.emplace_back()));
            }
        }
    }
    return {};
}

// Decodes each of `count` elements from its own bytes on the worker pool, once a
// walk over the layout has found where each one starts. Gives nothing, having read
// nothing, where the walk fails: read in order, the elements then meet the same
// first error. Otherwise the outcome is that of the first element that failed, as
// in order.
template <class T>
std::optional<Status> read_apart(ByteSource& source, std::uint64_t count, std::vector<T>& out) {
    ByteSource walk = source;
    std::vector<std::size_t> starts{walk.position()};  // grows with the walk, never with the claimed count
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!encoding::skip<T>(walk)) return std::nullopt;
        starts.push_back(walk.position());
    }
    out.clear();
    out.resize(static_cast<std::size_t>(count));
    std::vector<Status> outcomes(out.size());
    std::vector<std::exception_ptr> faults(out.size());
    parallel_for_each(0, out.size(), [&](std::size_t i) {
        ByteSource element = source.part(starts[i], starts[i + 1]);
        try {
            outcomes[i] = encoding::read(element, out[i]);
        } catch (...) {
            faults[i] = std::current_exception();
        }
    });
    source.move_to(starts.back());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (faults[i]) std::rethrow_exception(faults[i]);
        if (!outcomes[i].ok()) return std::move(outcomes[i]);
    }
    return Status{};
}

}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
    template <class Sink>
    static void write(Sink& sink, const std::vector<T>& values) {
        encoding::write(sink, static_cast<std::uint64_t>(values.size()));
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            sink.put(values.data(), values.size() * sizeof(T));
        } else {
            for (const T& v : values) encoding::write(sink, v);
        }
    }
    template <class Source>
    static Status read(Source& source, std::vector<T>& values) {
        std::uint64_t count = 0;
        VM_TRY(encoding::read(source, count));
        if constexpr (std::is_same_v<Source, ByteSource> && DecodedApart<T>) {
            if (count > 1 && pool_size() > 1)
                if (auto outcome = detail::read_apart(source, count, values)) return std::move(*outcome);
        }
        return detail::read_elements(source, count, values);
    }
    static bool skip(ByteSource& source) {
        std::uint64_t count = 0;
        if (!source.get(&count, sizeof count).ok()) return false;
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            return count <= SIZE_MAX / sizeof(T) && source.skip(static_cast<std::size_t>(count) * sizeof(T));
        } else {
            // Every element takes a byte at least.
            if (!source.may_hold(count > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(count))) return false;
            for (std::uint64_t i = 0; i < count; ++i)
                if (!encoding::skip<T>(source)) return false;
            return true;
        }
    }
};

template <>
struct Codec<std::string> {
    template <class Sink>
    static void write(Sink& sink, const std::string& text) {
        encoding::write(sink, static_cast<std::uint64_t>(text.size()));
        sink.put(text.data(), text.size());
    }
    template <class Source>
    static Status read(Source& source, std::string& text) {
        std::vector<char> bytes;
        VM_TRY(encoding::read(source, bytes));
        text.assign(bytes.begin(), bytes.end());
        return check_utf8(text);
    }
};

// Fixed-size arrays: the elements back to back, no length.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    template <class Sink>
    static void write(Sink& sink, const std::array<T, N>& values) {
        for (const T& v : values) encoding::write(sink, v);
    }
    template <class Source>
    static Status read(Source& source, std::array<T, N>& values) {
        for (T& v : values) VM_TRY(encoding::read(source, v));
        return {};
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    template <class Sink>
    static void write(Sink& sink, const std::pair<A, B>& p) {
        encoding::write(sink, p.first);
        encoding::write(sink, p.second);
    }
    template <class Source>
    static Status read(Source& source, std::pair<A, B>& p) {
        VM_TRY(encoding::read(source, p.first));
        return encoding::read(source, p.second);
    }
};

// Enumerations with fields: the variant index, then the active alternative.
template <class... Ts>
struct Codec<std::variant<Ts...>> {
    template <class Sink>
    static void write(Sink& sink, const std::variant<Ts...>& v) {
        encoding::write(sink, static_cast<std::uint32_t>(v.index()));
        std::visit([&](const auto& alternative) { encoding::write(sink, alternative); }, v);
    }
    template <class Source>
    static Status read(Source& source, std::variant<Ts...>& v) {
        std::uint32_t index = 0;
        VM_TRY(encoding::read(source, index));
        if (index >= sizeof...(Ts)) return invalid_variant(index, sizeof...(Ts));
        return read_alternative<0>(source, index, v);
    }

private:
    template <std::size_t I, class Source>
    static Status read_alternative(Source& source, std::uint32_t index, std::variant<Ts...>& v) {
        if constexpr (I < sizeof...(Ts)) {
            if (index != I) return read_alternative<I + 1>(source, index, v);
            std::variant_alternative_t<I, std::variant<Ts...>> alternative{};
            VM_TRY(encoding::read(source, alternative));
            v.template emplace<I>(std::move(alternative));
        }
        return {};
    }
};

template <class T, std::size_t N>
struct Codec<NdArray<T, N>> {
    template <class Sink>
    static void write(Sink& sink, const NdArray<T, N>& a) {
        encoding::write(sink, std::uint8_t{1});
        for (std::size_t d : a.shape) encoding::write(sink, static_cast<std::uint64_t>(d));
        encoding::write(sink, static_cast<std::uint64_t>(a.data.size()));
        if (N < 2 || a.order == MemoryOrder::c) {
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                sink.put(a.data.data(), a.data.size() * sizeof(T));
            } else {
                for (const T& v : a.data) encoding::write(sink, v);
            }
            return;
        }
        // Column-major data goes out in row-major logical order: walk the row-major
        // index (last dimension fastest) and keep the column-major offset beside it.
        if (a.data.size() != NdArray<T, N>::element_count(a.shape) || a.data.empty()) {
            for (const T& v : a.data) encoding::write(sink, v);  // nothing to reorder, or inconsistent
            return;
        }
        std::array<std::size_t, N> index{};
        std::array<std::size_t, N> stride{};  // column-major strides
        std::size_t s = 1;
        for (std::size_t k = 0; k < N; ++k) {
            stride[k] = s;
            s *= a.shape[k];
        }
        std::size_t offset = 0;
        for (std::size_t n = 0; n < a.data.size(); ++n) {
            encoding::write(sink, a.data[offset]);
            for (std::size_t k = N; k-- > 0;) {
                if (++index[k] < a.shape[k]) {
                    offset += stride[k];
                    break;
                }
                offset -= (a.shape[k] - 1) * stride[k];
                index[k] = 0;
            }
        }
    }
    template <class Source>
    static Status read(Source& source, NdArray<T, N>& a) {
        std::uint8_t version = 0;
        VM_TRY(source.get(&version, 1));
        if (version != 1) return unknown_array_version(version);
        std::array<std::uint64_t, N> dims{};
        for (auto& d : dims) VM_TRY(encoding::read(source, d));
        std::uint64_t count = 0;
        VM_TRY(encoding::read(source, count));
        VM_TRY(detail::read_elements(source, count, a.data));
        // As ndarray's shape check: the product of the nonzero dimensions must not
        // overflow nor exceed the largest signed size, and the product of all
        // dimensions must equal the element count.
        std::uint64_t nonzero = 1;
        bool any_zero = false;
        for (std::uint64_t d : dims) {
            if (d == 0) {
                any_zero = true;
                continue;
            }
            if (nonzero > static_cast<std::uint64_t>(PTRDIFF_MAX) / d) return array_size_mismatch();
            nonzero *= d;
        }
        if ((any_zero ? 0 : nonzero) != count) return array_size_mismatch();
        for (std::size_t i = 0; i < N; ++i) a.shape[i] = static_cast<std::size_t>(dims[i]);
        a.order = MemoryOrder::c;
        return {};
    }
};

// A record's fields one after the other. A record type may take a codec of its
// own that reads its common form faster and leaves the rest to this one.
template <Record T>
struct RecordCodec {
    template <class Sink>
    static void write(Sink& sink, const T& record) {
        T::fields(record, [&](const auto&... field) { (encoding::write(sink, field), ...); });
    }
    template <class Source>
    static Status read(Source& source, T& record) {
        Status status;
        // Stops at the first field that fails, keeping its error.
        auto read_into = [&](auto& field) __attribute__((always_inline)) {
            Status got = encoding::read(source, field);
            if (!got.ok()) status = std::move(got);
            return status.ok();
        };
        T::fields(record, [&](auto&... field) { (read_into(field) && ...); });
        if constexpr (requires { record.after_decode(); })
            if (status.ok()) record.after_decode();
        return status;
    }
    static bool skip(ByteSource& source) {
        static const T shape{};  // only its field types matter
        bool walked = false;
        T::fields(shape, [&](const auto&... field) {
            walked = (encoding::skip<std::remove_cvref_t<decltype(field)>>(source) && ...);
        });
        return walked;
    }
};

template <Record T>
struct Codec<T> : RecordCodec<T> {};

// ---- entry points --------------------------------------------------------------

template <class T>
std::size_t encoded_size(const T& value) {
    SizeSink sink;
    write(sink, value);
    return sink.size;
}

template <class T>
std::vector<std::uint8_t> encode(const T& value) {
    ByteSink sink(encoded_size(value));
    write(sink, value);
    return std::move(sink.bytes);
}

// Decodes one value from the start of `bytes`; what follows it is ignored.
template <class T>
Result<T> decode(std::span<const std::uint8_t> bytes) {
    ByteSource source(bytes);
    T value{};
    VM_TRY(read(source, value));
    return value;
}

// Replaces the file at `path` with the bytes (see ReplacingFile); a failed write
// of the bytes is an OSError-kind "io error: ...".
Status write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

template <class T>
Status save_file(const T& value, const std::string& path) {
    return write_file_replacing(path, encode(value));
}

// Reads exactly one record from the start of the file.
template <class T>
Result<T> load_file(const std::string& path) {
    auto file = OpenFile::open(path);
    if (!file) return std::move(file).error();
    FileSource source(file->fd());
    T value{};
    VM_TRY(read(source, value));
    return value;
}

}  // namespace velmoran::encoding
