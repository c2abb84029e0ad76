#include "core/base/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/format.hpp"

namespace velmoran {
namespace {

Error os_error(int code) { return Error::os(format("{} (os error {})", std::string(std::strerror(code)), code), code); }

}  // namespace

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.find('\0') != std::string::npos) return Error::os("file name contained an unexpected NUL byte", 0);
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    Status status;
    std::size_t done = 0;
    while (status.ok() && done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
        else if (wrote == 0) status = Error::os("failed to write whole buffer", 0);
        else if (errno != EINTR) status = os_error(errno);
    }
    ::close(fd);  // an error of the close is not reported
    return status;
}

}  // namespace velmoran

namespace velmoran {

Status write_onnx_placeholder(const std::string& path) {
    static constexpr char text[] = "ONNX_DUMMY_BINARY_DATA";
    return write_whole_file(path, {reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1});
}

}  // namespace velmoran
