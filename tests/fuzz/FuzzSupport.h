// What the harnesses share: a failed expectation that libFuzzer records as a
// crash, and a file whose contents each input replaces, for parsers that
// take a path rather than bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvfuzz {

// Aborts with a message when a property the callers of the parser rely on
// does not hold; libFuzzer then saves the input like any other crash.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "[fuzz] property violated: %s\n", property);
    std::abort();
}

// One in-memory file (memfd) for the life of the process, named through
// /proc so a loader opens it like any other file. Writing a fresh file per
// input would cost a directory entry each time and leave debris behind after
// a crash. Not thread-safe: libFuzzer runs one input at a time.
class InputFile {
public:
    InputFile() : m_fd(memfd_create("kavrix-fuzz-input", 0)) {
        if (m_fd < 0) fail("memfd_create");
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Makes the file hold exactly these bytes.
    void replace(const uint8_t* data, size_t size) {
        if (ftruncate(m_fd, 0) != 0) fail("ftruncate");
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) fail("pwrite");
            done += static_cast<size_t>(n);
        }
    }

    const std::string& path() const { return m_path; }

private:
    [[noreturn]] static void fail(const char* call) {
        std::perror(call);
        std::abort();
    }

    int m_fd;
    std::string m_path;
};

}  // namespace kvfuzz
