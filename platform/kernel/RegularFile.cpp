/*
 * Reads regular files through a descriptor whose kind is checked only after opening, and caps
 * every read at the size recorded at that moment. Open closes any earlier file, opens without
 * blocking, and rejects whatever fstat does not report as a regular file. It then clears
 * O_NONBLOCK; Read and EndsAtSize work from the size and position Open set. ReadRegularFile opens
 * a TRegularFile on the stack and reads Size() bytes in one call.
 */
#include "platform/kernel/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/SysUtils.h"

namespace kernel {

TRegularFile::~TRegularFile() { Close(); }

bool TRegularFile::Open(const std::string& fileName) {
    Close();
    // An embedded NUL would make c_str() name a shorter path, so such names are refused before any
    // system call.
    if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    // The kind is checked on the open handle, so a file swapped in between
    // a check by name and the open cannot slip through.
    const int handle = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat st {};
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        return false;
    }
    const int flags = ::fcntl(handle, F_GETFL);
    // Reads from a regular file do not block anyway; the flag is cleared so later reads are plain
    // reads. If F_GETFL fails, the flag simply stays set.
    if (flags >= 0) ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    FHandle = handle;
    FSize = static_cast<int64_t>(st.st_size);
    FPosition = 0;
    return true;
}

bool TRegularFile::Open(const std::u16string& fileName) { return Open(rtl::WideToUtf8(fileName)); }

int64_t TRegularFile::Read(void* buffer, int64_t count) {
    if (FHandle < 0 || count < 0) return -1;
    // The clamp holds a growing file to its opened size: with FSize 100 and FPosition 60, a
    // request for 1000 reads at most 40 bytes.
    if (count > FSize - FPosition) count = FSize - FPosition;
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;   // the file shrank while being read
        done += n;
    }
    FPosition += done;
    return done;
}

bool TRegularFile::EndsAtSize() const {
    if (FHandle < 0) return false;
    char probe = 0;
    for (;;) {
        // pread at offset FSize leaves both the file offset and FPosition untouched. It answers 0
        // at the end of the file, 1 when the file has grown, and -1 on an error.
        const ssize_t n = ::pread(FHandle, &probe, 1, static_cast<off_t>(FSize));
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

void TRegularFile::Close() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    FSize = 0;
    FPosition = 0;
}

namespace {

bool ReadAll(TRegularFile& file, std::string& data) {
    data.clear();
    // The string is sized to the opened size so that Read writes straight into it; a shorter
    // result from a file that shrank is trimmed below.
    data.resize(static_cast<size_t>(file.Size()));
    const int64_t got = file.Read(data.data(), file.Size());
    if (got < 0) {
        data.clear();
        return false;
    }
    data.resize(static_cast<size_t>(got));
    return true;
}

}  // namespace

bool ReadRegularFile(const std::string& fileName, std::string& data) {
    TRegularFile file;
    if (!file.Open(fileName)) {
        data.clear();
        return false;
    }
    return ReadAll(file, data);
}

bool ReadRegularFile(const std::u16string& fileName, std::string& data) {
    return ReadRegularFile(rtl::WideToUtf8(fileName), data);
}

}  // namespace kernel
