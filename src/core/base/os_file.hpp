// Operating-system file primitives shared by checkpoint files and whole-file
// writes: opening, reading and writing with interrupted calls retried, and the
// "{text} (os error {n})" form of a failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "core/base/result.hpp"

namespace velmoran {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);
// An OSError-kind error for errno `code` on the file `path`.
Error os_error(int code, const std::string& path);

// Refuses a path holding a NUL character, which the system would cut short
// (EINVAL, "file name contained an unexpected NUL byte").
Status check_path(const std::string& path);

// The file descriptor of `path` opened with `flags` (and `mode` when creating);
// a path holding a NUL character is refused before the system sees it.
Result<int> open_file(const std::string& path, int flags, int mode = 0);

// Writes every byte, retrying interrupted writes. Returns 0 on success, the
// errno of a failed write, or -1 when the system took no byte.
int write_all(int fd, std::span<const std::uint8_t> bytes);
// The same as a result: a failed write as an OSError-kind error on `path`, and
// "failed to write whole buffer" (errno 0) when the system took no byte.
Status write_every_byte(int fd, std::span<const std::uint8_t> bytes, const std::string& path);

// Reads up to buffer.size() bytes, retrying interrupted reads: the count read,
// 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);

// Opens `path` read-only (a directory is refused with EISDIR); the file
// descriptor is closed by the returned guard.
class OpenFile {
public:
    static Result<OpenFile> open(const std::string& path);
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile();
    int fd() const { return fd_; }

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace velmoran
