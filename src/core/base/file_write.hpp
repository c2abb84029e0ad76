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

}  // namespace velmoran
