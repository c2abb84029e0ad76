/*
 * Wraps the POSIX open, read and write calls so that calls interrupted by a signal are retried and
 * failures become Error values carrying the errno text and the path. open_file runs check_path
 * before the system sees the name, and OpenFile::open builds on open_file, adding a directory
 * check. write_all reports raw codes, which write_every_byte turns into a Status.
 */
#include "core/base/os_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/format.hpp"

namespace velmoran {

std::string os_error_text(int code) { return format("{} (os error {})", std::string(std::strerror(code)), code); }

Error os_error(int code, const std::string& path) { return Error::os(os_error_text(code), code, path); }

Status check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return Error::os("file name contained an unexpected NUL byte", EINVAL, path);
    return {};
}

Result<int> open_file(const std::string& path, int flags, int mode) {
    VM_TRY(check_path(path));
    int fd;
    do {
        // O_CLOEXEC is added to every caller's flags, so the descriptor is closed in any program
        // this process later execs.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno, path);
    return fd;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
        else if (wrote == 0) return -1;
        else if (errno != EINTR) return errno;
    }
    return 0;
}

Status write_every_byte(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
    const int failure = write_all(fd, bytes);
    if (failure == -1) return Error::os("failed to write whole buffer", 0, path);
    if (failure != 0) return os_error(failure, path);
    return {};
}

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return os_error(errno, {});
    }
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OpenFile> OpenFile::open(const std::string& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::move(fd).error();
    // The descriptor is wrapped before fstat, so the guard closes it when the directory check
    // returns an error.
    OpenFile file(*fd);
    struct stat st {};
    // A failing fstat is not an error here: the file is returned as opened.
    if (::fstat(file.fd(), &st) == 0 && S_ISDIR(st.st_mode)) return os_error(EISDIR, path);
    return file;
}

}  // namespace velmoran
