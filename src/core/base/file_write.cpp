#include "core/base/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/os_file.hpp"

namespace velmoran {

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::move(fd).error();
    Status status = write_every_byte(*fd, bytes, path);
    ::close(*fd);  // an error of the close is not reported
    return status;
}

Status write_onnx_placeholder(const std::string& path) {
    static constexpr char text[] = "ONNX_DUMMY_BINARY_DATA";
    return write_whole_file(path, {reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1});
}

namespace {

// Symbolic links met on the way to a save's final target before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a save to `path` ends up in: the last component's symbolic links
// followed (a dangling one names the file to create).
Result<std::string> final_target(const std::string& path) {
    std::string target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return os_error(errno, path);
        link.resize(static_cast<std::size_t>(n));
        target = link.starts_with('/') ? link : directory_of(target) + link;
    }
    return os_error(ELOOP, path);
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
    VM_TRY(check_path(path));
    auto resolved = final_target(path);
    if (!resolved) return std::move(resolved).error();
    std::string target = std::move(resolved).value();
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return os_error(EISDIR, path);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket is written to as it is, never replaced.
        auto fd = open_file(target, O_WRONLY);
        if (!fd) return Error::os(fd.error().text, fd.error().os_errno, path);
        return ReplacingFile(std::move(target), {}, *fd);
    }
    // A file marked read-only (or that the process may not write) is not replaced.
    if (exists && ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return os_error(EACCES, path);
    std::string temporary = format("{}.velmoran-{}-{}.tmp", directory_of(target), static_cast<std::int64_t>(::getpid()),
                                   static_cast<std::uint64_t>(std::random_device{}()));
    auto fd = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) return Error::os(fd.error().text, fd.error().os_errno, path);
    ReplacingFile file(std::move(target), std::move(temporary), *fd);
    // The new file keeps the permissions of the one it replaces.
    if (exists && ::fchmod(*fd, st.st_mode & 07777) != 0) return os_error(errno, path);
    return file;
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
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

Status ReplacingFile::write(std::span<const std::uint8_t> bytes) { return write_every_byte(fd_, bytes, path_); }

Status ReplacingFile::commit() {
    ::close(std::exchange(fd_, -1));
    if (!temporary_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) return os_error(errno, path_);
    committed_ = true;
    return {};
}

}  // namespace velmoran
