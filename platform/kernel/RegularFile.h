// Reading a whole file that a user picked, safely: only regular files (links
// followed) are read, never devices, pipes, sockets or folders, and a file is
// read up to the size it had when it was opened. /dev/zero or a FIFO with no
// writer must never make a program run forever or attach an empty file.
#pragma once

#include <cstdint>
#include <string>

namespace kernel {

// An open regular file for reading; closes itself.
class TRegularFile {
public:
    TRegularFile() = default;
    ~TRegularFile();
    TRegularFile(const TRegularFile&) = delete;
    TRegularFile& operator=(const TRegularFile&) = delete;

    // Opens fileName (UTF-16 or UTF-8) for reading. Answers false, and stays
    // closed, when the file is missing, unreadable or not a regular file. The
    // open never blocks, also on a FIFO without a writer.
    bool Open(const std::u16string& fileName);
    bool Open(const std::string& fileName);
    bool IsOpen() const { return FHandle >= 0; }
    // The size the file had when it was opened.
    int64_t Size() const { return FSize; }
    // Reads up to count bytes from the current position, never past Size();
    // loops over partial reads. Answers the bytes read, -1 on a read error.
    int64_t Read(void* buffer, int64_t count);
    // True when a read at the size the file had when opened finds the end.
    // False for a file that has grown since, a read error, and the system's
    // pseudo files (/proc, which report size 0 and make their contents when
    // read): a caller that read "the whole file" may then hold nothing of it.
    bool EndsAtSize() const;
    void Close();

private:
    int FHandle = -1;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// The whole content of a regular file (up to its size when opened) into data.
// Answers false (data empty) when the file cannot be opened as a regular file
// or a read fails.
bool ReadRegularFile(const std::u16string& fileName, std::string& data);
bool ReadRegularFile(const std::string& fileName, std::string& data);

}  // namespace kernel
