// Operating-system file primitives shared by checkpoint files and whole-file
// writes: opening with interrupted calls retried, writing every byte, and the
// "{text} (os error {n})" form of a failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

namespace velmoran {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);
// An OSError-kind error for errno `code`.
Error os_error(int code);

// Refuses a path holding a NUL character, which the system would cut short.
Status check_path(const std::string& path);

// The file descriptor of `path` opened with `flags` (and `mode` when creating);
// a path holding a NUL character is refused before the system sees it.
Result<int> open_file(const std::string& path, int flags, int mode = 0);

// Writes every byte, retrying interrupted writes. Returns 0 on success, the
// errno of a failed write, or -1 when the system took no byte.
int write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace velmoran
