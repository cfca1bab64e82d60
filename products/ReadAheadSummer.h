#pragma once

#include <core/FileDescriptors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace product
{
// What a check finds of a list of files (each path's stat and, where asked, the CRC-32C of its bytes),
// found by a few threads of their own, each taking whole files in list order, a bounded number of files
// ahead of the caller: a warm set is summed by several cores at once, and a cold drive has several reads
// in flight. Memory is fixed whatever the sizes: one chunk per reader.
//
// The caller asks for the files in list order (any may be left out); sum() waits for that file only.
// Files before the asked one are given up, and their handles closed. A reader reads a file only when its
// size is the one listed.
//
// A drive that stops answering (a share whose server went) holds a reader in the kernel for as long as it
// hangs: the caller never waits for that. When no call of the readers has answered within the bound,
// sum() says the file's drive is not answering (so does every later sum()), and the readers still held
// are left to end by themselves when the drive answers at last, counted in getNumLeft(). While that many
// are left, a new summer starts no reader and every file of it is not answering: threads left on drives
// that hang stay under a fixed cap.
class ReadAheadSummer
{
public:
    struct Entry
    {
        std::string path;
        int64_t size = 0;
        bool readContent = true;    // false: only the path's stat is wanted
    };

    struct Outcome
    {
        int64_t bytesRead = 0;
        uint32_t crc = 0;
        bool stopped = false;   // shouldStop said so before the end of the file
        bool read = false;      // false: not opened, not a regular file of the listed size, or a read error
        int error = 0;          // the errno of a failed stat, open or read

        // With read: the file that was summed, still open, so that what the caller does to the file
        // (its date set) is done to that one and not to whatever its path names by then.
        std::shared_ptr<const Tavro::descriptors::Fd> file;

        // What the path names (following links; with read, the summed file's own); without statted,
        // statError says why, and folderMissing
        // whether its folder is no folder either (ENOENT and ENOTDIR only).
        bool statted = false;
        int statError = 0;
        struct stat info {};
        bool folderMissing = false;

        // No call on the drive answered within the bound: nothing above says anything.
        bool notAnswering = false;
    };

    static constexpr size_t chunkSize = size_t (1) << 20;
    static constexpr int maxLeft = 8;

    // readers: 0 for the default (the cores there are, 2 to 4).
    explicit ReadAheadSummer (std::vector<Entry> files, int readers = 0);
    // Gives the readers a moment to leave (none once a drive did not answer); those still held in a call
    // then are left.
    ~ReadAheadSummer();

    // The entry's outcome. shouldStop is asked while the file is still being read (every few
    // milliseconds). waiting is told the entry's folder once no call has answered for the notice time,
    // and an empty text once one answers again (or the wait ends that way).
    Outcome sum (size_t index, const std::function<bool()>& shouldStop,
                 const std::function<void (const std::string& folder)>& waiting = {});

    static int defaultReaders();
    // Readers left in a call that had not answered within its bound and that has not returned yet.
    static int getNumLeft();
    // The bound (ms) after which a drive counts as not answering; 0 restores the default.
    static void setBoundForTesting (int ms);

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    std::vector<std::thread> readers;
};
} // namespace product
