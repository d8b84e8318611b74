// Atomic replacement of a file: both engines save through it.
//
// The new content goes, buffered, straight into a temporary file in the folder
// of the file being replaced (the same file system, so the final rename is
// atomic). Only when every write, the flush to disk and the close succeeded is
// the temporary file renamed over the target; otherwise it is removed and the
// target keeps its old bytes. A killed process leaves at most a temporary file
// of our own naming, which a later save to that folder removes once it is old.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"

namespace kernel {

class TAtomicFileStream : public rtl::TStream {
public:
    // Prepares the temporary file for `target` (UTF-8 or UTF-16 name).
    // A symbolic link is followed to the file it points to: that file is
    // replaced and its folder holds the temporary file; the link stays a link.
    // Raises rtl::EFCreateError "Cannot create file \"%s\". %s" when the target
    // is a folder or anything else that is not a regular file (a pipe, a
    // device, a socket), is read-only (the user may not write it, or it
    // carries no write permission for anyone), or the temporary file cannot
    // be made. Nothing is created or opened for writing then.
    explicit TAtomicFileStream(const std::string& target);
    explicit TAtomicFileStream(const std::u16string& target);
    // Without a successful Commit the temporary file is removed.
    ~TAtomicFileStream() override;

    // Writes are buffered; a failed flush answers 0 (so WriteBuffer raises
    // rtl::EWriteError) and makes every later write and Commit fail.
    int64_t Write(const void* buffer, int64_t count) override;
    // The stream only writes: reading answers 0.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t GetSize() override;

    // Flushes, gives the file the replaced file's permission bits, forces it to
    // disk, closes it, renames it over the target and forces the folder entry
    // to disk. Raises rtl::EWriteError (or rtl::EFCreateError when the rename
    // fails) after removing the temporary file; the target is then unchanged.
    void Commit();
    // Gives up: removes the temporary file (also what the destructor does).
    void Discard();

    // The file that is replaced (the target with its links followed), UTF-8.
    const std::string& TargetName() const { return FTarget; }
    const std::string& TemporaryName() const { return FTemporary; }

    // Name pattern of our temporary files: ".klemmo-" + 8 to 32 letters or
    // digits + ".tmp". Exposed for the tests and the stale-file sweep.
    static bool IsOwnTemporaryName(const std::string& baseName);
    // Temporary files older than this (seconds) are taken as left by a killed save.
    static constexpr int64_t kStaleAgeSeconds = 24 * 60 * 60;

private:
    void Open(const std::string& target);
    bool FlushBuffer();
    bool WriteThrough(const char* data, size_t count);   // writes all of data, unbuffered
    [[noreturn]] void Fail(const char* what, int err);
    [[noreturn]] void Fail(const char* what, const std::string& reason);

    std::string FTarget;      // resolved target
    std::string FShownName;   // the name as the caller gave it, for messages
    std::string FFolder;      // folder of FTarget ("." when none)
    std::string FTemporary;
    std::string FBuffer;
    int FHandle = -1;
    int64_t FFlushed = 0;     // bytes already in the file
    int64_t FPosition = 0;    // logical write position
    bool FFailed = false;
    bool FCommitted = false;
};

}  // namespace kernel
