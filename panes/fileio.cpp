#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "panes/imagefile.h"

namespace kv {

namespace {

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.string();
}

}  // namespace

std::optional<std::string> WriteFileBytes(const std::string& path, const void* data, size_t size) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        std::string message = kCannotCreateFile;
        message.replace(message.find("%s"), 2, AbsolutePath(path));
        return message;
    }

    // A short write is continued; an error, or a write that makes no progress, ends it with
    // what was written so far left in the file. With SIGXFSZ ignored, a file-size limit shows
    // here as EFBIG.
    const auto* p = static_cast<const char*>(data);
    bool failed = false;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    // close() may report a delayed write error (network file systems); EINTR leaves the
    // descriptor closed on Linux, so it is not retried.
    if (::close(fd) != 0 && errno != EINTR) failed = true;
    if (failed) return std::string(kStreamWriteError);
    return std::nullopt;
}

}  // namespace kv
