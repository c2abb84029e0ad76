#include "core/base/encoding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/base/format.hpp"
#include "core/base/os_file.hpp"

namespace velmoran::encoding {
namespace {

Error io_error(std::string text) { return Error::encoding("io error: " + text); }

}  // namespace

Status ByteSource::get(void* out, std::size_t n) {
    if (n > bytes_.size() - pos_) return end_of_data();
    if (n > 0) std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return {};
}

Error ByteSource::end_of_data() { return io_error("unexpected end of file"); }

Error FileSource::end_of_data() { return io_error("failed to fill whole buffer"); }

Status FileSource::refill() {
    for (;;) {
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got > 0) {
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            return {};
        }
        if (got == 0) return end_of_data();
        if (errno != EINTR) return io_error(os_error_text(errno));
    }
}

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
    return Error::encoding(
        format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count));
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
        if (width > 0 && i + valid == n)
            return Error::encoding(format("string is not valid utf8: incomplete utf-8 byte sequence from index {}", i));
        return Error::encoding(
            format("string is not valid utf8: invalid utf-8 sequence of {} bytes from index {}", valid, i));
    }
    return {};
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OpenFile> OpenFile::open(const std::string& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::move(fd).error();
    return OpenFile(*fd);
}

Status write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes) {
    VM_TRY(check_path(path));
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary = format("{}.velmoran-{}-{}.tmp", directory, static_cast<std::int64_t>(::getpid()),
                                   static_cast<std::uint64_t>(std::random_device{}()));
    auto fd = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) return std::move(fd).error();

    Status status;
    int failure = write_all(*fd, bytes);
    ::close(*fd);  // an error of the close is not reported
    if (failure == -1) status = io_error("failed to write whole buffer");
    else if (failure != 0) status = io_error(os_error_text(failure));
    if (status.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) status = os_error(errno);
    if (!status.ok()) ::unlink(temporary.c_str());
    return status;
}

}  // namespace velmoran::encoding
