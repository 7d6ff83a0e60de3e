#include "ReadBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavrix_read {

namespace {

std::string systemError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

std::string tooLarge() { return "larger than the engine reads (over " + std::to_string(maxImageBytes) + " bytes)"; }

std::string notRegular(mode_t mode) {
    const char* kind = S_ISFIFO(mode)  ? "a named pipe"
                       : S_ISCHR(mode) ? "a character device"
                       : S_ISBLK(mode) ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "of an unknown kind";
    return std::string("not a regular file: ") + kind;
}

// Closes the descriptor on every way out of the function that opened it.
class OpenFile {
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads fd to its end. The buffer starts one byte over `expected`, so an input
// of the size it claimed fills it and then reads its end with no growth and no
// copy; only an input that turns out longer grows it, by doubling, and never
// past maxImageBytes + 1: holding that one byte more is how an endless or
// growing input is told apart from one at the limit.
bool readToEnd(int fd, std::size_t expected, const char* what, std::string& bytes, std::string& why) {
    bytes.assign(expected + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > maxImageBytes) {
                bytes = std::string();
                why = tooLarge();
                return false;
            }
            bytes.resize(std::min(maxImageBytes + 1, std::max<std::size_t>(2 * used, 64 * 1024)));
        }
        const ssize_t got = ::read(fd, &bytes[used], bytes.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            why = systemError(what, errno);
            bytes = std::string();
            return false;
        }
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return true;
}

}  // namespace

bool readFileBytes(const std::string& path, std::string& bytes, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = systemError("cannot open the file", errno);
        return false;
    }
    // Checked before opening, since opening alone may block (a named pipe) or
    // act (some devices do on open).
    if (!S_ISREG(st.st_mode)) {
        why = notRegular(st.st_mode);
        return false;
    }
    // The path may name something else by the time it is opened: O_NONBLOCK
    // keeps the open of a named pipe from waiting for a writer, and the fstat
    // below checks what was opened. It changes nothing for a regular file.
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0) {
        why = systemError("cannot open the file", errno);
        return false;
    }
    if (::fstat(file.fd(), &st) != 0) {
        why = systemError("cannot read the file", errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = notRegular(st.st_mode);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxImageBytes) {
        why = tooLarge();
        return false;
    }
    return readToEnd(file.fd(), static_cast<std::size_t>(st.st_size), "cannot read the file", bytes, why);
}

bool readStreamBytes(int fd, std::string& bytes, std::string& why) {
    // Redirected from a file, standard input says how much is left to read.
    std::size_t expected = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && st.st_size > at) {
            if (static_cast<unsigned long long>(st.st_size - at) > maxImageBytes) {
                why = tooLarge();
                return false;
            }
            expected = static_cast<std::size_t>(st.st_size - at);
        }
    }
    return readToEnd(fd, expected, "cannot read standard input", bytes, why);
}

}  // namespace kavrix_read
