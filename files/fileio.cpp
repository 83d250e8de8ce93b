#include "files/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace kv {

namespace fs = std::filesystem;

namespace {

// What the kernel allows before ELOOP.
constexpr int kMaxLinks = 40;
// The temporary file's name keeps at most this many bytes of the target's name, so that it
// stays within the usual 255-byte limit of a name.
constexpr size_t kMaxNameInTemporary = 200;

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    return ec ? path : full.string();
}

std::string CannotCreate(const std::string& path) {
    std::string message = kCannotCreateFile;
    message.replace(message.find("%s"), 2, AbsolutePath(path));
    return message;
}

int Open(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all the bytes. A short write is continued; an error, or a write that makes no progress,
// fails. With SIGXFSZ ignored, a file-size limit shows here as EFBIG.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// close() may report a delayed write error (network file systems); EINTR leaves the descriptor
// closed on Linux, so it is not retried.
bool Close(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// `path` with a symbolic link in its last component replaced by what the link names (a relative
// link relative to the link's folder), repeatedly; a dangling link gives the name it points to.
// nullopt for a chain too long to be anything but a loop.
std::optional<fs::path> FollowLinks(fs::path path) {
    for (int i = 0; i <= kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) return path;  // the open below reports what is wrong with it
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

// A name in `folder` that no file has yet: "." + the target's name + "." + a unique suffix.
std::string TemporaryName(const fs::path& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    size_t keep = std::min(name.size(), kMaxNameInTemporary);
    while (keep < name.size() && keep > 0 && (static_cast<unsigned char>(name[keep]) >> 6) == 2)
        --keep;  // not inside a UTF-8 character
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%x.%x.%llx", static_cast<unsigned>(getpid()),
                  counter.fetch_add(1),
                  static_cast<unsigned long long>(
                      std::chrono::steady_clock::now().time_since_epoch().count()) &
                      0xFFFFFFu);
    return (folder / ("." + name.substr(0, keep) + suffix)).string();
}

enum class Outcome { kDone, kCannotCreate, kWriteFailed, kInPlace };

// Writes the bytes to a new temporary file beside `target` and renames it over `target`. `old`
// is the file being replaced, or null when there is none. kInPlace when the folder refuses the
// new file or the rename (a read-only folder; a sticky folder where the old file has another
// owner): nothing has changed then, and the old file may still be writable where it is.
Outcome Replace(const fs::path& target, const struct stat* old, const void* data, size_t size) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryName(folder, target.filename().string());
        // 0666 before the umask: the bits a new file gets from any program.
        fd = Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? Outcome::kInPlace
                                                                   : Outcome::kCannotCreate;

    bool ok = WriteAll(fd, data, size);
    if (ok && old) {
        // Without the old owner the set-user and set-group bits are not carried over.
        const bool owner_kept = ::fchown(fd, old->st_uid, old->st_gid) == 0;
        ok = ::fchmod(fd, old->st_mode & (owner_kept ? 07777 : 0777)) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = Close(fd) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return Outcome::kWriteFailed;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return error == EACCES || error == EPERM ? Outcome::kInPlace : Outcome::kCannotCreate;
    }
    // Makes the rename itself survive a crash; the new file is in place whatever this says.
    const int dir = Open(folder.string(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Outcome::kDone;
}

// Empties the open file (when it is a regular one) and writes the bytes into it.
Outcome WriteInPlace(int fd, const struct stat& st, const void* data, size_t size) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // a terminal, for instance
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return Outcome::kCannotCreate;
    }
    bool ok = WriteAll(fd, data, size);
    if (ok && S_ISREG(st.st_mode)) ok = ::fsync(fd) == 0;
    ok = Close(fd) && ok;
    return ok ? Outcome::kDone : Outcome::kWriteFailed;
}

}  // namespace

std::optional<std::string> WriteFileBytes(const std::string& path, const void* data, size_t size) {
    const std::optional<fs::path> target = FollowLinks(path);
    if (!target || target->filename().empty() || target->filename() == "." ||
        target->filename() == "..")
        return CannotCreate(path);

    // An existing file is opened first, for writing and without blocking, and its type is read
    // from the open descriptor: that proves the save may write it (a read-only file refuses it,
    // as a save in place would) and cannot be fooled by a swap after lstat. A FIFO or socket
    // seen by lstat is never opened at all: opening a FIFO waits for a reader.
    struct stat st {};
    int fd = -1;
    if (::lstat(target->c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return CannotCreate(path);
        fd = Open(target->string(), O_WRONLY | O_NONBLOCK);
        if (fd < 0 || ::fstat(fd, &st) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
            if (fd >= 0) ::close(fd);
            return CannotCreate(path);
        }
    } else if (errno != ENOENT) {
        return CannotCreate(path);
    }

    // Replace or write in place. A new name, or a regular file with one link, is replaced, so
    // that a failure part-way leaves the old content. A device is written in place: renaming
    // over /dev/null would swap the device for a file. A file with several hard links is too:
    // a replace would cut it off from its other names, which would keep the old content. Where
    // the folder refuses the temporary file or the rename (see Replace), the file is written in
    // place, so a save still succeeds wherever writing the file itself is allowed.
    Outcome outcome = Outcome::kInPlace;
    if (fd < 0 || (S_ISREG(st.st_mode) && st.st_nlink == 1))
        outcome = Replace(*target, fd >= 0 ? &st : nullptr, data, size);
    if (outcome == Outcome::kInPlace)
        outcome = fd >= 0 ? WriteInPlace(fd, st, data, size) : Outcome::kCannotCreate;
    else if (fd >= 0)
        ::close(fd);

    switch (outcome) {
        case Outcome::kDone: return std::nullopt;
        case Outcome::kWriteFailed: return std::string(kStreamWriteError);
        case Outcome::kCannotCreate:
        case Outcome::kInPlace: break;
    }
    return CannotCreate(path);
}

}  // namespace kv
