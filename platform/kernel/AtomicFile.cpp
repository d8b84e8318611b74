#include "platform/kernel/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/Com.h"

namespace kernel {

namespace {

constexpr size_t kBufferSize = size_t(256) * 1024;
constexpr int kMaxLinkHops = 40;   // as the system's own limit on symbolic-link chains
constexpr int64_t kMaxTransfer = int64_t(1) << 30;
const char* const kNotRegularFile = "Not a regular file";

std::string ErrorText(int err)
{
    const char* text = strerrordesc_np(err);
    return text ? text : rtl::Format("Error %d", err);
}

// The folder part of a path with its trailing '/', or empty for a bare name.
std::string FolderPrefix(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links to the file they finally name, which need not exist
// yet (a dangling link is written through and so creates its target). Answers
// an errno value, 0 on success.
int ResolveLinks(std::string& path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        std::string link(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= link.size())
            return ENAMETOOLONG;
        link.resize(static_cast<size_t>(n));
        if (link.empty())
            return ENOENT;
        path = link.front() == '/' ? link : FolderPrefix(path) + link;
    }
    return ELOOP;
}

// Removes temporary files that a killed save left in the folder: only ours by
// name, only plain files of this user, only when older than a day (a save
// running in another process at this moment keeps its file).
void RemoveStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!TAtomicFileStream::IsOwnTemporaryName(name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (now - st.st_mtime > TAtomicFileStream::kStaleAgeSeconds)
            (void)::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

std::string RandomTag()
{
    static const char kDigits[] = "0123456789abcdef";
    const std::array<uint8_t, 16> bytes = UniqueBytes();
    std::string tag;
    for (size_t i = 0; i < 8; ++i) {
        tag += kDigits[bytes[i] >> 4];
        tag += kDigits[bytes[i] & 15];
    }
    return tag;
}

}  // namespace

bool TAtomicFileStream::IsOwnTemporaryName(const std::string& baseName)
{
    static const std::string kPrefix = ".klemmo-";
    static const std::string kSuffix = ".tmp";
    if (baseName.size() < kPrefix.size() + kSuffix.size() + 8 || baseName.size() > kPrefix.size() + kSuffix.size() + 32)
        return false;
    if (baseName.compare(0, kPrefix.size(), kPrefix) != 0 ||
        baseName.compare(baseName.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    for (size_t i = kPrefix.size(); i < baseName.size() - kSuffix.size(); ++i) {
        const char c = baseName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

TAtomicFileStream::TAtomicFileStream(const std::string& target) { Open(target); }

TAtomicFileStream::TAtomicFileStream(const std::u16string& target) { Open(rtl::WideToUtf8(target)); }

TAtomicFileStream::~TAtomicFileStream() { Discard(); }

void TAtomicFileStream::Fail(const char* what, int err) { Fail(what, ErrorText(err)); }

void TAtomicFileStream::Fail(const char* what, const std::string& reason)
{
    throw rtl::EFCreateError(rtl::Format("Cannot create file \"%s\". %s", what, reason.c_str()));
}

void TAtomicFileStream::Open(const std::string& target)
{
    FShownName = target;
    // A NUL inside the name would silently name another file.
    if (target.empty() || target.find('\0') != std::string::npos)
        Fail(target.c_str(), ENOENT);
    FTarget = target;
    if (const int err = ResolveLinks(FTarget))
        Fail(FShownName.c_str(), err);

    struct stat st {};
    if (::stat(FTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Fail(FShownName.c_str(), EISDIR);
        // Only a regular file is replaced. A pipe, a device or a socket is no
        // document: the rename would put a plain file in its place (a pipe
        // another program reads, a device node gone).
        if (!S_ISREG(st.st_mode))
            Fail(FShownName.c_str(), kNotRegularFile);
        // A read-only file is not replaced: the user may not write it, or it is
        // marked read-only for everyone (which binds the administrator too,
        // who may otherwise write anything).
        if (::access(FTarget.c_str(), W_OK) != 0)
            Fail(FShownName.c_str(), errno);
        if ((st.st_mode & 0222) == 0)
            Fail(FShownName.c_str(), EACCES);
    }

    FFolder = FolderPrefix(FTarget);
    RemoveStaleTemporaries(FFolder);
    for (int attempt = 0; attempt < 16 && FHandle < 0; ++attempt) {
        FTemporary = FFolder + ".klemmo-" + RandomTag() + ".tmp";
        do
            FHandle = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (FHandle < 0 && errno == EINTR);
        if (FHandle < 0 && errno != EEXIST)
            break;
    }
    if (FHandle < 0) {
        const int err = errno;
        FTemporary.clear();
        Fail(FShownName.c_str(), err);
    }
    FBuffer.reserve(kBufferSize);
}

bool TAtomicFileStream::FlushBuffer()
{
    const bool ok = WriteThrough(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
    return ok;
}

bool TAtomicFileStream::WriteThrough(const char* data, size_t count)
{
    if (FFailed || FHandle < 0)
        return false;
    size_t done = 0;
    while (done < count) {
        const size_t part = std::min<size_t>(count - done, static_cast<size_t>(kMaxTransfer));
        const ssize_t n = ::write(FHandle, data + done, part);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {   // a full disk, a quota, an I/O error
            FFailed = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    FFlushed += static_cast<int64_t>(count);
    return true;
}

int64_t TAtomicFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    if (FFailed || FHandle < 0 || FCommitted)
        return 0;
    const auto* p = static_cast<const char*>(buffer);
    if (FBuffer.size() + static_cast<size_t>(count) > kBufferSize) {
        if (!FlushBuffer())
            return 0;
    }
    if (static_cast<size_t>(count) >= kBufferSize) {
        // Large blocks (an attachment's data) go straight to the file: no
        // second copy of them in memory, and the buffer keeps its size.
        if (!WriteThrough(p, static_cast<size_t>(count)))
            return 0;
    } else {
        FBuffer.append(p, static_cast<size_t>(count));
    }
    FPosition += count;
    return count;
}

int64_t TAtomicFileStream::Read(void*, int64_t) { return 0; }

int64_t TAtomicFileStream::Seek(int64_t offset, rtl::TSeekOrigin origin)
{
    // Where the writer stands is answered without touching the file.
    if (offset == 0 && (origin == rtl::soCurrent || (origin == rtl::soEnd && FPosition == GetSize())))
        return FPosition;
    if (!FlushBuffer())
        return -1;
    const int whence = origin == rtl::soCurrent ? SEEK_CUR : origin == rtl::soEnd ? SEEK_END : SEEK_SET;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (r < 0)
        return -1;
    FFlushed = FPosition = static_cast<int64_t>(r);
    return FPosition;
}

int64_t TAtomicFileStream::GetSize()
{
    struct stat st {};
    const int64_t onDisk = FHandle >= 0 && ::fstat(FHandle, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    return std::max(onDisk, FFlushed + static_cast<int64_t>(FBuffer.size()));
}

void TAtomicFileStream::Commit()
{
    if (FCommitted)
        return;
    bool ok = FlushBuffer();
    if (ok) {
        // The replaced file keeps its permission bits (best effort: some file
        // systems keep no modes).
        struct stat st {};
        if (::stat(FTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            (void)::fchmod(FHandle, st.st_mode & 07777);
        // The data reaches the disk before the name does, so that a crash
        // after the rename never leaves an empty or partial file.
        int r;
        do
            r = ::fsync(FHandle);
        while (r != 0 && errno == EINTR);
        ok = r == 0;
    }
    if (::close(FHandle) != 0)
        ok = false;
    FHandle = -1;
    if (!ok) {
        Discard();
        throw rtl::EWriteError();
    }
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
        const int err = errno;
        Discard();
        Fail(FShownName.c_str(), err);
    }
    FCommitted = true;
    FTemporary.clear();
    // The new folder entry reaches the disk too. The file is already in place:
    // a folder that cannot be synchronised (some file systems refuse) does not
    // undo a finished save.
    const int dirFd = ::open(FFolder.empty() ? "." : FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
}

void TAtomicFileStream::Discard()
{
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (!FCommitted && !FTemporary.empty()) {
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
    }
    FBuffer.clear();
    FFailed = true;
}

}  // namespace kernel
