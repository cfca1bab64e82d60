#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrotest
{
/** The permission bits of the path itself (a link is not followed), or -1 when nothing is there. */
inline int modeOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
}

/** The whole content of a file as bytes; empty when it cannot be read. */
inline std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    return f.loadFileAsData (block) && ! block.isEmpty() ? std::string ((const char*) block.getData(), block.getSize()) : std::string();
}

/** Whether a file of mode 000 and a pipe, outside the program's folders and named by links put in place
    of its stored files, are as they were: the file's mode and bytes kept, the pipe still a pipe. */
inline bool outsideUntouched (const juce::File& outside, const std::string& bytes, const juce::File& pipe)
{
    struct stat st {};
    return modeOf (outside) == 0 && bytesOf (outside) == bytes
        && ::lstat (pipe.getFullPathName().toRawUTF8(), &st) == 0 && S_ISFIFO (st.st_mode);
}

/** A row of a table of stored files that cannot be read: what it is, its bytes, and the reason the log
    gives for it (the start of the reason; empty where any reason will do). */
struct UnreadableStoredBytes
{
    std::string name;
    std::string bytes;
    const char* why;
};

/** The dated copies an unreadable stored file was kept as beside its path ("<name>.<time>.bad"), by name. */
inline juce::Array<juce::File> keptAsideOf (const juce::File& f)
{
    auto found = f.getParentDirectory().findChildFiles (juce::File::findFiles, false, f.getFileName() + ".*.bad",
                                                        juce::File::FollowSymlinks::no);
    found.sort();
    return found;
}

/** Bounds a piece of work that must not hang on a pipe (FIFO) put in place of a file: if the work is not
    done within a generous bound, the watch marks it hung and opens the pipes for reading and writing
    until it is, which releases a reader blocked on them, so that a hang fails the test instead of
    stopping it. */
class PipeWatch
{
public:
    explicit PipeWatch (std::vector<std::string> pipesToRelease, std::chrono::seconds bound = std::chrono::seconds (120))
        : pipes (std::move (pipesToRelease)),
          watcher ([this, bound]
          {
              std::unique_lock<std::mutex> lock (mutex);

              if (changed.wait_for (lock, bound, [this] { return done; }))
                  return;

              hung = true;

              while (! done)
              {
                  for (const auto& pipe : pipes)
                      if (const int fd = ::open (pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                          ::close (fd);

                  changed.wait_for (lock, std::chrono::milliseconds (50), [this] { return done; });
              }
          })
    {
    }

    ~PipeWatch() { finish(); }

    /** Ends the watch; true when the work finished within the bound. */
    bool finish()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }

        changed.notify_all();

        if (watcher.joinable())
            watcher.join();

        return ! hung;
    }

private:
    std::vector<std::string> pipes;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, hung = false;
    std::thread watcher;
};
} // namespace tavrotest
