#include "core/base/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/os_file.hpp"

namespace velmoran {

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::move(fd).error();
    Status status = write_every_byte(*fd, bytes);
    ::close(*fd);  // an error of the close is not reported
    return status;
}

Status write_onnx_placeholder(const std::string& path) {
    static constexpr char text[] = "ONNX_DUMMY_BINARY_DATA";
    return write_whole_file(path, {reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1});
}

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
    VM_TRY(check_path(path));
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary = format("{}.velmoran-{}-{}.tmp", directory, static_cast<std::int64_t>(::getpid()),
                                   static_cast<std::uint64_t>(std::random_device{}()));
    auto fd = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) return std::move(fd).error();
    return ReplacingFile(path, std::move(temporary), *fd);
}

ReplacingFile::ReplacingFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);  // an error of the close is not reported
    if (!committed_) ::unlink(temporary_.c_str());
}

Status ReplacingFile::write(std::span<const std::uint8_t> bytes) { return write_every_byte(fd_, bytes); }

Status ReplacingFile::commit() {
    ::close(std::exchange(fd_, -1));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return os_error(errno);
    committed_ = true;
    return {};
}

}  // namespace velmoran
