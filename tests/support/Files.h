#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
/** A socket's entry at the path (the socket itself is closed again); false when it could not be made. */
inline bool makeSocketAt (const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    if (path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    if (fd >= 0)
        ::close (fd);

    return bound;
}

/** What a test puts where a program's list names a file the program did not make, for the tables of
    everything that opens one: nothing of it may be waited on, written through or taken for the file. */
enum class NotTheFile { fifo, linkToFifo, socket, linkOut, folder };

inline constexpr NotTheFile everyNotTheFile[] = { NotTheFile::fifo, NotTheFile::linkToFifo, NotTheFile::socket,
                                                 NotTheFile::linkOut, NotTheFile::folder };

inline const char* describe (NotTheFile kind)
{
    switch (kind)
    {
        case NotTheFile::fifo:       return "a FIFO";
        case NotTheFile::linkToFifo: return "a link to a FIFO";
        case NotTheFile::socket:     return "a socket";
        case NotTheFile::linkOut:    return "a link to a file outside";
        case NotTheFile::folder:     return "a folder";
    }

    return "?";
}

/** Puts one at the path (its folder must exist); the targets of links go in the folder outside, a file
    there holding linkedBytes. The FIFO a blocked reader would wait on (for a PipeWatch), or empty; false
    in `made` when it could not be put there. */
inline std::string putInPlaceOfFile (NotTheFile kind, const std::string& path, const std::string& outside, bool& made,
                                     const std::string& linkedBytes = "outside")
{
    // One target for each path and kind.
    const auto target = outside + "/" + std::to_string ((int) kind) + "-" + std::to_string (std::hash<std::string>() (path));
    made = false;

    switch (kind)
    {
        case NotTheFile::fifo:
            made = ::mkfifo (path.c_str(), 0600) == 0;
            return path;

        case NotTheFile::linkToFifo:
            made = ::mkfifo (target.c_str(), 0600) == 0 && ::symlink (target.c_str(), path.c_str()) == 0;
            return target;

        case NotTheFile::socket:
            made = makeSocketAt (path);
            return {};

        case NotTheFile::linkOut:
        {
            const int fd = ::open (target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            made = fd >= 0 && ::write (fd, linkedBytes.data(), linkedBytes.size()) == (ssize_t) linkedBytes.size();

            if (fd >= 0)
                ::close (fd);

            made = made && ::symlink (target.c_str(), path.c_str()) == 0;
            return {};
        }

        case NotTheFile::folder:
            made = ::mkdir (path.c_str(), 0755) == 0;
            return {};
    }

    return {};
}
} // namespace tavrotest
