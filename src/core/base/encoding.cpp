/*
 * Holds the out-of-line parts of the state encoding: the buffered file reader, the error values
 * decoding returns, the UTF-8 check of decoded strings and the replacing file write.
 * FileSource::get copies from its 64 KiB buffer and calls refill only when it is drained, so one
 * read may span several refills.
 */
#include "core/base/encoding.hpp"

#include <cstring>

#include "core/base/file_write.hpp"
#include "core/base/format.hpp"
#include "core/base/os_file.hpp"

namespace velmoran::encoding {
namespace {

Error io_error(std::string text) { return Error::encoding("io error: " + text); }

}  // namespace

Error ByteSource::end_of_data() { return io_error("unexpected end of file"); }

Error FileSource::end_of_data() { return io_error("failed to fill whole buffer"); }

// Runs only once the buffer is drained. A read of zero bytes means the file has ended; otherwise
// the buffer then holds [0, got).
Status FileSource::refill() {
    auto got = read_some(fd_, buffer_);
    if (!got) return io_error(got.error().text);
    if (*got == 0) return end_of_data();
    begin_ = 0;
    end_ = *got;
    return {};
}

// A request for 100000 bytes from an empty buffer takes at least two refills. If the file ends
// first, the error returns with part of out already written.
Status FileSource::get(void* out, std::size_t n) {
    auto dest = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        if (begin_ == end_) VM_TRY(refill());
        std::size_t take = std::min(n, end_ - begin_);
        std::memcpy(dest, buffer_.data() + begin_, take);
        begin_ += take;
        dest += take;
        n -= take;
    }
    return {};
}

Error unexpected_tag(std::uint8_t tag) { return Error::encoding(format("tag for enum is not valid, found {}", tag)); }

Error invalid_bool(std::uint8_t byte) {
    return Error::encoding(format("invalid u8 while decoding bool, expected 0 or 1, found {}", byte));
}

Error invalid_variant(std::uint32_t index, std::uint32_t count) {
    return Error::encoding(format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count));
}

Error unknown_array_version(std::uint8_t version) {
    return Error::encoding(format("unknown array version: {}", version));
}

Error array_size_mismatch() { return Error::encoding("data and dimension must match in size"); }

Status check_utf8(std::string_view text) {
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte (rules out
        // overlong forms, surrogates and code points above U+10FFFF).
        std::size_t width = 0;
        // E0 80 would be an overlong form, so E0 needs A0..BF next. ED stops at 9F to shut out
        // surrogates, and F4 stops at 8F to stay at or below U+10FFFF. Lead bytes 80..C1 and
        // F5..FF keep width 0 and fail with valid 1.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            width = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            width = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            width = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // Count the bytes that form a valid prefix of a sequence.
        std::size_t valid = 1;
        if (width > 0 && i + 1 < n && bytes[i + 1] >= lo && bytes[i + 1] <= hi) {
            valid = 2;
            while (valid < width && i + valid < n && (bytes[i + valid] & 0xC0) == 0x80) ++valid;
        }
        if (width > 0 && valid == width) {
            i += width;
            continue;
        }
        // A valid prefix that reaches the end of the text, such as E2 82 as its last two bytes, is
        // incomplete. The same bytes followed by a non-continuation byte are an invalid sequence
        // of 2 bytes.
        if (width > 0 && i + valid == n)
            return Error::encoding(format("string is not valid utf8: incomplete utf-8 byte sequence from index {}", i));
        return Error::encoding(
            format("string is not valid utf8: invalid utf-8 sequence of {} bytes from index {}", valid, i));
    }
    return {};
}

Status write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes) {
    auto file = ReplacingFile::create(path);
    if (!file) return std::move(file).error();
    // Commit is reached only after every byte was written. A write error is rewrapped with its
    // errno and path kept.
    if (Status written = file->write(bytes); !written.ok()) {
        const Error& e = written.error();
        return Error::os("io error: " + e.text, e.os_errno, e.path);
    }
    return file->commit();
}

}  // namespace velmoran::encoding
