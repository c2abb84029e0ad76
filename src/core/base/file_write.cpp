#include "core/base/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/os_file.hpp"

namespace velmoran {

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::move(fd).error();
    int failure = write_all(*fd, bytes);
    ::close(*fd);  // an error of the close is not reported
    if (failure == -1) return Error::os("failed to write whole buffer", 0);
    if (failure != 0) return os_error(failure);
    return {};
}

Status write_onnx_placeholder(const std::string& path) {
    static constexpr char text[] = "ONNX_DUMMY_BINARY_DATA";
    return write_whole_file(path, {reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1});
}

}  // namespace velmoran
