#include "HungMount.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tavrotest
{
namespace
{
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

    if (got < (ssize_t) (sizeof (fuse_in_header) + sizeof (fuse_init_in)))
        return false;

    fuse_in_header header {};
    fuse_init_in init {};
    std::memcpy (&header, request.data(), sizeof header);
    std::memcpy (&init, request.data() + sizeof header, sizeof init);

    if (header.opcode != FUSE_INIT)
        return false;

    struct
    {
        fuse_out_header header;
        fuse_init_out init;
    } answer {};

    answer.header.len = sizeof answer;
    answer.header.unique = header.unique;
    answer.init.major = FUSE_KERNEL_VERSION;
    answer.init.minor = juce::jmin ((uint32_t) FUSE_KERNEL_MINOR_VERSION, init.minor);
    answer.init.max_readahead = init.max_readahead;
    answer.init.max_write = 65536;

    return ::write (fd, &answer, sizeof answer) == (ssize_t) sizeof answer;
}
} // namespace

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
        reason = "a FUSE file system may not be mounted here (" + errorText ("mount") + ")";
        ::close (device);
        return;
    }

    fd = device;

    if (! answerHandshake (fd))
    {
        reason = "the FUSE handshake failed";
        end();
    }
}

HungMount::~HungMount()
{
    end();
}

void HungMount::end()
{
    if (fd < 0)
        return;

    // Detached first, so that nothing new finds it; closing the last descriptor of the connection then
    // aborts it, which ends every request still waiting.
    ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    ::close (fd);
    fd = -1;
}
} // namespace tavrotest
