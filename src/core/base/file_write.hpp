// Writing a small whole file: created or truncated (mode 0666 before the umask),
// every failure reported as an operating-system error "{text} (os error {n})".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

namespace velmoran {

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The stand-in for an ONNX export: the 22 bytes "ONNX_DUMMY_BINARY_DATA", whatever the model.
Status write_onnx_placeholder(const std::string& path);

// A file written under a temporary name in the directory of the file `path`
// names, its symbolic links followed (a short name of its own, so a target name
// near the length limit still works), and renamed over that file by `commit`,
// with the mode of the file it replaces. Dropped before that, it is removed: a
// failed save never destroys an earlier file and leaves no temporary behind. A
// target the process may not write, or marked read-only, is refused
// (PermissionError); a device, pipe or socket is written straight through; a
// directory is refused.
class ReplacingFile {
public:
    static Result<ReplacingFile> create(const std::string& path);
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ~ReplacingFile();

    Status write(std::span<const std::uint8_t> bytes);
    Status commit();

private:
    ReplacingFile(std::string path, std::string temporary, int fd);
    std::string path_;       // the final target, symbolic links followed
    std::string temporary_;  // empty when writing straight through
    int fd_;
    bool committed_ = false;
};

}  // namespace velmoran
