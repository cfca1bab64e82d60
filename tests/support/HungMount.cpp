/*
 * Mounts a FUSE file system by opening /dev/fuse and calling mount(2) itself, and answers only the
 * kernel's INIT request, so every later request below the mount waits. With a backing folder, the
 * answering constructor also starts serve() on its own thread. serve() reads requests from the
 * shared descriptor fd, can hold them while released is false, and replies read-only from that
 * folder through one answer helper. end() is the way down: it detaches the mount, stops and joins
 * the server, then closes fd. HungMountWatchdog calls end() from its own thread when finish() has
 * not come within its bound.
 */
#include "HungMount.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace tavrotest
{
namespace
{
// Reads errno at call time, so it must run before anything else can change errno.
juce::String errorText (const char* what)
{
    return juce::String (what) + ": " + juce::String (std::strerror (errno));
}

// Reads the kernel's first request, which the mount queues at once, and answers it when it is the
// handshake: from then on the file system counts as up, and every request after it waits for an
// answer that never comes.
bool answerHandshake (int fd)
{
    // The kernel refuses reads into a smaller buffer.
    std::vector<char> request (FUSE_MIN_READ_BUFFER);
    const auto got = ::read (fd, request.data(), request.size());

    // A failed read (-1), or one shorter than the header plus the INIT body, fails the handshake
    // before any bytes are copied out.
    if (got < (ssize_t) (sizeof (fuse_in_header) + sizeof (fuse_init_in)))
        return false;

    fuse_in_header header {};
    fuse_init_in init {};
    // The bytes are copied into local structs rather than cast in place, so how the vector's bytes
    // are aligned does not matter.
    std::memcpy (&header, request.data(), sizeof header);
    std::memcpy (&init, request.data() + sizeof header, sizeof init);

    if (header.opcode != FUSE_INIT)
        return false;

    struct
    {
        fuse_out_header header;
        fuse_init_out init;
    } answer {};

    // The length covers the header and the body together, and unique echoes the request's, which
    // pairs the reply with it.
    answer.header.len = sizeof answer;
    answer.header.unique = header.unique;
    answer.init.major = FUSE_KERNEL_VERSION;
    // The reply uses the lower of this side's minor version and the kernel's.
    answer.init.minor = juce::jmin ((uint32_t) FUSE_KERNEL_MINOR_VERSION, init.minor);
    answer.init.max_readahead = init.max_readahead;
    answer.init.max_write = 65536;

    // Succeeds only when the whole reply went out in one write.
    return ::write (fd, &answer, sizeof answer) == (ssize_t) sizeof answer;
}
} // namespace

HungMount::HungMount (const juce::File& folder, const Answering& answering)
    : HungMount (folder)
{
    // When the mount failed, no server starts; fd stays -1 and end() does nothing.
    if (! isMounted())
        return;

    // This is set before the thread starts, so the first request the server reads already sees
    // whether answers are held.
    released = ! answering.holdAnswers;
    // The lambda captures this, so the thread must be joined (end() does it) before the object
    // goes.
    server = std::thread ([this, backing = answering.backing] { serve (backing); });
}

HungMount::HungMount (const juce::File& folder)
    : mountPoint (folder)
{
    if (! mountPoint.createDirectory())
    {
        reason = "cannot make the mount point " + mountPoint.getFullPathName();
        return;
    }

    // Not handed to children: the connection ends when this process closes its only descriptor.
    const int device = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);

    if (device < 0)
    {
        reason = "no FUSE device here (" + errorText ("/dev/fuse") + "), so no mount that never answers";
        return;
    }

    const auto options = "fd=" + juce::String (device) + ",rootmode=40000,user_id=" + juce::String ((int) ::getuid())
                         + ",group_id=" + juce::String ((int) ::getgid());

    if (::mount ("tavro-hung", mountPoint.getFullPathName().toRawUTF8(), "fuse.tavro-hung", MS_NOSUID | MS_NODEV,
                 options.toRawUTF8()) != 0)
    {
        // The device is closed here because fd was never set, so end() would skip it.
        reason = "a FUSE file system may not be mounted here (" + errorText ("mount") + ")";
        ::close (device);
        return;
    }

    // fd is set before the handshake so that end() can undo the mount if the handshake fails.
    fd = device;

    if (! answerHandshake (fd))
    {
        reason = "the FUSE handshake failed";
        // end() detaches and closes, so a failed handshake leaves isMounted() false with its
        // reason kept.
        end();
    }
}

HungMount::~HungMount()
{
    end();
}

void HungMount::end()
{
    // A second call, or a call after a failed mount, returns here.
    if (fd < 0)
        return;

    // Detached first, so that nothing new finds it; closing the last descriptor of the connection then
    // aborts it, which ends every request still waiting.
    ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    // The server polls with a 50 ms time-out and waits out held requests in 20 ms steps, so it
    // sees this flag within about that time.
    stopping = true;

    // The join comes before the close, so the server never reads or writes fd after it is closed.
    if (server.joinable())
        server.join();

    ::close (fd);
    // -1 makes isMounted() false, and any later end() returns at once.
    fd = -1;
}

void HungMount::release()
{
    released = true;
}

namespace
{
void fillAttr (fuse_attr& attr, const struct stat& st, uint64_t node)
{
    // The node number stands in as the inode, and times keep both seconds and nanoseconds. blksize
    // is fixed at 4096, whatever the backing file system reports.
    attr.ino = node;
    attr.size = (uint64_t) st.st_size;
    attr.blocks = (uint64_t) st.st_blocks;
    attr.atime = (uint64_t) st.st_atim.tv_sec;
    attr.mtime = (uint64_t) st.st_mtim.tv_sec;
    attr.ctime = (uint64_t) st.st_ctim.tv_sec;
    attr.atimensec = (uint32_t) st.st_atim.tv_nsec;
    attr.mtimensec = (uint32_t) st.st_mtim.tv_nsec;
    attr.ctimensec = (uint32_t) st.st_ctim.tv_nsec;
    attr.mode = st.st_mode;
    attr.nlink = (uint32_t) st.st_nlink;
    attr.uid = st.st_uid;
    attr.gid = st.st_gid;
    attr.blksize = 4096;
}

// The answering side: node numbers stand for paths below the backing folder (1 is its root).
struct Nodes
{
    // The two maps are kept in step: paths gives a node's path relative to the backing root, and
    // ids gives the node of a path. Both start with the root's empty path.
    std::map<uint64_t, std::string> paths { { FUSE_ROOT_ID, std::string() } };
    std::map<std::string, uint64_t> ids { { std::string(), FUSE_ROOT_ID } };

    uint64_t idOf (const std::string& path)
    {
        if (const auto found = ids.find (path); found != ids.end())
            return found->second;

        // New numbers follow the count of known paths: with only the root (1) known, the first new
        // path gets 2 and the next gets 3. Asking again for a known path returns its existing
        // number.
        const auto id = (uint64_t) paths.size() + 1;
        paths[id] = path;
        ids[path] = id;
        return id;
    }
};
} // namespace

void HungMount::serve (juce::File backing)
{
    const auto root = backing.getFullPathName().toStdString();
    Nodes nodes;
    std::vector<char> request (FUSE_MIN_READ_BUFFER + 1024 * 1024);
    std::vector<char> reply;

    // One reply buffer is reused. On an error only the header goes out, with the errno negated
    // (ENOENT is sent as -ENOENT). The result of the write is not checked.
    const auto answer = [this, &reply] (uint64_t unique, int error, const void* data, size_t size)
    {
        reply.resize (sizeof (fuse_out_header) + (error == 0 ? size : 0));
        fuse_out_header header {};
        header.len = (uint32_t) reply.size();
        header.error = -error;
        header.unique = unique;
        std::memcpy (reply.data(), &header, sizeof header);

        if (error == 0 && size > 0)
            std::memcpy (reply.data() + sizeof header, data, size);

        [[maybe_unused]] const auto written = ::write (fd, reply.data(), reply.size());
    };

    // The backing path of a node is the root joined with its relative path, which begins with "/"
    // for every node except the root.
    const auto full = [&root, &nodes] (uint64_t node) { return root + nodes.paths[node]; };

    while (! stopping)
    {
        pollfd waiting { fd, POLLIN, 0 };

        // The 50 ms time-out lets the loop see stopping even when no request comes; a time-out or
        // a poll error just goes round again.
        if (::poll (&waiting, 1, 50) <= 0)
            continue;

        const auto got = ::read (fd, request.data(), request.size());

        // After EINTR, EAGAIN or ENOENT the loop reads again; any other failure, or a read too
        // short for a header, ends the server.
        if (got < (ssize_t) sizeof (fuse_in_header))
        {
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;

            break;
        }

        fuse_in_header in {};
        std::memcpy (&in, request.data(), sizeof in);
        const char* body = request.data() + sizeof in;

        // holdFromNextRead() takes effect at the first READ: released goes false here, so this
        // read and every later request wait until release().
        if (in.opcode == FUSE_READ && holdAtRead.exchange (false))
            released = false;

        // Held: the caller waits, as on a drive spinning up.
        while (! released && ! stopping)
        {
            // held is true only while a request waits, which is what hasHeldRequest() reports; the
            // 20 ms poll with no descriptors keeps the wait from spinning.
            held = true;
            pollfd none {};
            ::poll (&none, 0, 20);
        }

        held = false;

        // A request that was held when end() began is dropped unanswered; the detach and close end
        // its caller.
        if (stopping)
            break;

        switch (in.opcode)
        {
            // These are left without any answer.
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;

            case FUSE_LOOKUP:
            {
                // For example, with backing /b, a lookup of "x" under the root gives "" + "/" +
                // "x" = "/x", which is checked as /b/x; a lookup of "y" under that node gives
                // "/x/y". lstat describes a symbolic link as itself.
                const auto path = nodes.paths[in.nodeid] + "/" + std::string (body);
                struct stat st {};

                if (::lstat ((root + path).c_str(), &st) != 0)
                {
                    // The errno from lstat goes straight back, so a missing entry answers ENOENT.
                    answer (in.unique, errno, nullptr, 0);
                    break;
                }

                fuse_entry_out entry {};
                entry.nodeid = nodes.idOf (path);
                fillAttr (entry.attr, st, entry.nodeid);
                answer (in.unique, 0, &entry, sizeof entry);
                break;
            }

            case FUSE_GETATTR:
            {
                struct stat st {};

                if (::lstat (full (in.nodeid).c_str(), &st) != 0)
                {
                    answer (in.unique, errno, nullptr, 0);
                    break;
                }

                fuse_attr_out attr {};
                fillAttr (attr.attr, st, in.nodeid);
                answer (in.unique, 0, &attr, sizeof attr);
                break;
            }

            case FUSE_ACCESS:
            {
                fuse_access_in access {};
                std::memcpy (&access, body, sizeof access);
                // Any request for write access gets EROFS; read and execute checks pass without
                // looking at the file.
                answer (in.unique, (access.mask & W_OK) != 0 ? EROFS : 0, nullptr, 0);
                break;
            }

            case FUSE_OPEN:
            case FUSE_OPENDIR:
            {
                fuse_open_in open {};
                std::memcpy (&open, body, sizeof open);

                // An open for writing is refused before any file is touched.
                if ((open.flags & O_ACCMODE) != O_RDONLY)
                {
                    answer (in.unique, EROFS, nullptr, 0);
                    break;
                }

                // Only files get a backing descriptor, kept as the handle fh that READ and RELEASE
                // use. Directories get handle 0, and READDIR works from the node's path instead.
                const int file = in.opcode == FUSE_OPEN ? ::open (full (in.nodeid).c_str(), O_RDONLY | O_CLOEXEC) : 0;

                if (file < 0)
                {
                    answer (in.unique, errno, nullptr, 0);
                    break;
                }

                fuse_open_out opened {};
                opened.fh = (uint64_t) file;
                // Every read asks this side: none is served from the page cache past a failure.
                opened.open_flags = in.opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
                answer (in.unique, 0, &opened, sizeof opened);
                break;
            }

            case FUSE_READ:
            {
                fuse_read_in read {};
                std::memcpy (&read, body, sizeof read);

                // The error from failReadsWith() is loaded anew for each READ, so a change applies
                // from the next read on.
                if (const int error = readError.load(); error != 0)
                {
                    answer (in.unique, error, nullptr, 0);
                    break;
                }

                std::vector<char> data (read.size);
                const auto n = ::pread ((int) read.fh, data.data(), data.size(), (off_t) read.offset);
                // pread can return fewer bytes than asked near the end of a file; exactly n bytes
                // go back, and none go back with errno on failure.
                answer (in.unique, n < 0 ? errno : 0, data.data(), n < 0 ? 0 : (size_t) n);
                break;
            }

            case FUSE_READDIR:
            {
                fuse_read_in read {};
                std::memcpy (&read, body, sizeof read);
                std::vector<char> data;
                DIR* dir = ::opendir (full (in.nodeid).c_str());
                uint64_t index = 0;

                while (dir != nullptr)
                {
                    const auto* e = ::readdir (dir);

                    if (e == nullptr)
                        break;

                    // Entries are numbered from 1 in readdir order, and each one's off is its
                    // number. With offset 2, the first two are skipped and the third goes out with
                    // off 3.
                    if (++index <= read.offset)
                        continue;

                    const auto nameLength = std::strlen (e->d_name);
                    // Each entry is its fixed part plus its name, padded by FUSE_DIRENT_ALIGN;
                    // only FUSE_NAME_OFFSET bytes of the struct are copied, so the name follows
                    // them directly.
                    const auto size = FUSE_DIRENT_ALIGN (FUSE_NAME_OFFSET + nameLength);

                    // An entry that would take the reply past the kernel's size is left for the
                    // next call, which resumes after the last off sent.
                    if (data.size() + size > read.size)
                        break;

                    std::vector<char> one (size, 0);
                    fuse_dirent dirent {};
                    dirent.ino = e->d_ino;
                    dirent.off = index;
                    dirent.namelen = (uint32_t) nameLength;
                    dirent.type = e->d_type;
                    std::memcpy (one.data(), &dirent, FUSE_NAME_OFFSET);
                    std::memcpy (one.data() + FUSE_NAME_OFFSET, e->d_name, nameLength);
                    data.insert (data.end(), one.begin(), one.end());
                }

                if (dir != nullptr)
                    ::closedir (dir);

                // When opendir fails, or no entry is left past the offset, the reply carries no
                // entries.
                answer (in.unique, 0, data.data(), data.size());
                break;
            }

            case FUSE_RELEASE:
            {
                fuse_release_in release {};
                std::memcpy (&release, body, sizeof release);
                ::close ((int) release.fh);
                answer (in.unique, 0, nullptr, 0);
                break;
            }

            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
            case FUSE_FSYNCDIR:
                answer (in.unique, 0, nullptr, 0);
                break;

            case FUSE_STATFS:
            {
                // statvfs of the backing root fills the counts; if it fails they stay zero, since
                // vfs starts zeroed. namelen is fixed at 255.
                struct statvfs vfs {};
                ::statvfs (root.c_str(), &vfs);
                fuse_statfs_out out {};
                out.st.blocks = vfs.f_blocks;
                out.st.bfree = vfs.f_bfree;
                out.st.bavail = vfs.f_bavail;
                out.st.files = vfs.f_files;
                out.st.ffree = vfs.f_ffree;
                out.st.bsize = (uint32_t) vfs.f_bsize;
                out.st.frsize = (uint32_t) vfs.f_frsize;
                out.st.namelen = 255;
                answer (in.unique, 0, &out, sizeof out);
                break;
            }

            case FUSE_GETXATTR:
            case FUSE_LISTXATTR:
            case FUSE_LSEEK:
            case FUSE_POLL:
            case FUSE_IOCTL:
            case FUSE_FALLOCATE:
                // These answer ENOSYS rather than EROFS.
                answer (in.unique, ENOSYS, nullptr, 0);
                break;

            default:
                // Read-only: whatever would change it.
                answer (in.unique, EROFS, nullptr, 0);
                break;
        }
    }
}

//==============================================================================
HungMountWatchdog::HungMountWatchdog (HungMount& mount, int boundSeconds)
    : thread ([this, &mount, boundSeconds]
      {
          // The predicate form sees finished even when finish() ran before the wait began, and it
          // rides out spurious wake-ups.
          std::unique_lock<std::mutex> guard (lock);

          // The wait returns false only when the bound passed without finish(). Then fired is set,
          // and the mount is ended from this thread, which wakes whatever waits on it.
          if (! changed.wait_for (guard, std::chrono::seconds (boundSeconds), [this] { return finished; }))
          {
              fired = true;
              mount.end();
          }
      })
{
}

HungMountWatchdog::~HungMountWatchdog()
{
    finish();
}

bool HungMountWatchdog::finish()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // finished is set under the lock, so the watchdog cannot miss it between checking the
        // predicate and starting to wait.
        finished = true;
    }

    changed.notify_all();

    // The join waits until the watchdog thread has left, including any end() it started, so the
    // fired value returned is final.
    if (thread.joinable())
        thread.join();

    return fired;
}
} // namespace tavrotest
