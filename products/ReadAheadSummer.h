#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace product
{
// The CRC-32C of a list of files, read one after another by a thread of its own while the caller sums
// what was read before: reading and summing overlap, and the next file is announced to the kernel
// ahead of time (a cold drive has more than one read in flight). Memory is fixed whatever the sizes:
// a few chunks of chunkSize.
//
// The caller asks for the files in list order (any may be left out); sum() waits for that file's
// chunks only. The reader reads a file only when its size is the one listed.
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
    };

    static constexpr size_t chunkSize = size_t (256) << 10;
    static constexpr int chunkCount = 8;

    explicit ReadAheadSummer (std::vector<Entry> files);
    ~ReadAheadSummer();

    // The entry's CRC, its chunks summed as they arrive. shouldStop is asked after each chunk.
    Outcome sum (size_t index, const std::function<bool()>& shouldStop);

private:
    struct Chunk
    {
        size_t index = 0;
        size_t buffer = 0;
        int64_t size = 0;
        bool last = false;  // the file's end (or its failure)
        bool failed = false;
    };

    void readAll();
    bool waitForFreeBuffer (size_t& buffer);
    void publish (const Chunk& chunk);
    void release (size_t buffer);
    void announce (size_t index);

    const std::vector<Entry> files;
    std::vector<std::vector<unsigned char>> buffers;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chunk> ready;        // in reading order
    std::vector<size_t> freeBuffers;
    bool stopping = false;
    bool readerDone = false;

    std::thread reader;
};
} // namespace product
