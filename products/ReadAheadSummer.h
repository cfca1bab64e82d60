#pragma once

#include <core/FileDescriptors.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace product
{
// The CRC-32C of a list of files, read and summed by a few threads of their own, each taking whole files
// in list order, a bounded number of files ahead of the caller: a warm set is summed by several cores at
// once, and a cold drive has several reads in flight. Memory is fixed whatever the sizes: one chunk per
// reader.
//
// The caller asks for the files in list order (any may be left out); sum() waits for that file only.
// Files before the asked one are given up, and their handles closed. A reader reads a file only when its
// size is the one listed.
class ReadAheadSummer
{
public:
    struct Entry
    {
        std::string path;
        int64_t size = 0;
    };

    struct Outcome
    {
        int64_t bytesRead = 0;
        uint32_t crc = 0;
        bool stopped = false;   // shouldStop said so before the end of the file
        bool read = false;      // false: not opened, not a regular file of the listed size, or a read error
        int error = 0;          // the errno of a failed open or read

        // With read: the file that was summed, still open, so that what the caller does to the file
        // (its date set) is done to that one and not to whatever its path names by then.
        std::shared_ptr<const Tavro::descriptors::Fd> file;
    };

    static constexpr size_t chunkSize = size_t (1) << 20;

    // readers: 0 for the default (the cores there are, 2 to 4).
    explicit ReadAheadSummer (std::vector<Entry> files, int readers = 0);
    ~ReadAheadSummer();

    // The entry's CRC. shouldStop is asked while the file is still being read (every few milliseconds).
    Outcome sum (size_t index, const std::function<bool()>& shouldStop);

    static int defaultReaders();

private:
    enum class SlotState : unsigned char
    {
        waiting,
        reading,
        done
    };

    struct Slot
    {
        SlotState state = SlotState::waiting;
        Outcome outcome;
    };

    void readFiles();
    void readOne (size_t index, std::vector<unsigned char>& buffer);
    bool givenUp (size_t index);

    const std::vector<Entry> files;
    const size_t window;            // files a reader may take ahead of the one asked for

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Slot> slots;
    size_t next = 0;                // the next file a reader takes
    size_t asked = 0;               // files before this one are given up
    bool stopping = false;

    std::vector<std::thread> readers;
};
} // namespace product
