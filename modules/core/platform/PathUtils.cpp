#include "PathUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <cstdio>
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace Tavro::platform::detail
{
std::string normalisePath (const std::string& path)
{
    const bool absolute = ! path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size())
    {
        const auto next = path.find ('/', i);
        const auto part = path.substr (i, next == std::string::npos ? std::string::npos : next - i);
        if (part == "..")
        {
            if (! parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (! absolute)
                parts.push_back (part);
        }
        else if (! part.empty() && part != ".")
        {
            parts.push_back (part);
        }
        if (next == std::string::npos)
            break;
        i = next + 1;
    }

    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k)
        out += (k == 0 ? "" : "/") + parts[k];
    return out.empty() ? "." : out;
}

std::string realPath (const std::string& path)
{
    char* resolved = realpath (path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string out (resolved);
    std::free (resolved);
    return out;
}

namespace
{
constexpr size_t keptCopies = 3; // the newest kept files of one path that stay, besides the oldest

// The (time, number) a kept name of the file carries ("<name>.<time>[-<number>].bad"), or none for any
// other name: only names placeAside makes are ever pruned.
std::optional<std::pair<std::string, int>> keptStamp (const std::string& name, const std::string& base)
{
    const std::string suffix (".bad");
    const auto prefix = base + ".";

    if (name.size() < prefix.size() + 15 + suffix.size() || name.compare (0, prefix.size(), prefix) != 0
        || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;

    const auto middle = name.substr (prefix.size(), name.size() - prefix.size() - suffix.size());

    for (size_t i = 0; i < 15; ++i)
        if (i == 8 ? middle[i] != 'T' : (middle[i] < '0' || middle[i] > '9'))
            return std::nullopt;

    int number = 0;

    if (middle.size() > 15)
    {
        if (middle[15] != '-' || middle.size() < 17 || middle.size() > 24)
            return std::nullopt;

        for (size_t i = 16; i < middle.size(); ++i)
        {
            if (middle[i] < '0' || middle[i] > '9')
                return std::nullopt;

            number = number * 10 + (middle[i] - '0');
        }
    }

    return std::make_pair (middle.substr (0, 15), number);
}

using KeptName = std::pair<std::pair<std::string, int>, std::string>; // (time, number), name

// The kept files of the path in its folder, newest first.
std::vector<KeptName> keptNames (const std::string& folder, const std::string& base)
{
    std::vector<KeptName> kept;

    if (DIR* dir = opendir (folder.c_str()))
    {
        while (const auto* entry = readdir (dir))
            if (auto stamp = keptStamp (entry->d_name, base))
                kept.emplace_back (std::move (*stamp), entry->d_name);

        closedir (dir);
    }

    std::sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    return kept;
}

std::pair<std::string, std::string> splitPath (const std::string& file)
{
    const auto slash = file.find_last_of ('/');
    if (slash == std::string::npos)
        return { ".", file };
    return { slash == 0 ? std::string ("/") : file.substr (0, slash), file.substr (slash + 1) };
}

// Removes all but the newest few kept files of the path and the oldest, often the user's only original
// after a reset (links among them as links, never their targets; a kept folder stays).
void pruneKept (const std::string& file)
{
    const auto [folder, base] = splitPath (file);
    const auto kept = keptNames (folder, base);

    for (size_t i = keptCopies; i + 1 < kept.size(); ++i)
        unlinkat (AT_FDCWD, (folder + "/" + kept[i].second).c_str(), 0);
}

// Tries `place` on "<file>.<local time>.bad", then "-1", "-2" ... behind the time while the name is
// taken; the name it placed the file under, or empty. A number goes past every kept file of the same
// second, so that names sort as they were made even after older ones were pruned. The newest few kept
// files of the path and the oldest stay.
template <typename Place>
std::string placeAside (const std::string& file, Place&& place)
{
    char stamp[32] = {};
    const auto now = ::time (nullptr);
    struct tm local {};
    if (localtime_r (&now, &local) == nullptr || strftime (stamp, sizeof (stamp), "%Y%m%dT%H%M%S", &local) == 0)
        return {};

    const auto [folder, base] = splitPath (file);
    int first = 0;
    for (const auto& kept : keptNames (folder, base))
        if (kept.first.first == stamp)
            first = std::max (first, kept.first.second + 1);

    for (int i = first; i < first + 100; ++i)
    {
        const auto aside = file + "." + stamp + (i == 0 ? std::string() : "-" + std::to_string (i)) + ".bad";

        if (place (aside))
        {
            pruneKept (file);
            return aside;
        }

        if (errno != EEXIST)
            return {};
    }

    return {};
}
} // namespace

std::string keepAside (const std::string& file)
{
    // The entry itself moves, whatever it is: a link is renamed as a link, and whatever it points at,
    // inside our folders or not, is never touched.
    return placeAside (file, [&file] (const std::string& aside)
    {
        if (renameat2 (AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;

        if (errno == EEXIST)
            return false;

        // A file system without the no-replace flag: look first, within our own folders.
        const bool noFlag = errno == EINVAL || errno == ENOSYS;
        struct stat taken {};
        if (noFlag && lstat (aside.c_str(), &taken) != 0 && errno == ENOENT && rename (file.c_str(), aside.c_str()) == 0)
            return true;

        errno = 0; // any other failure ends the search
        return false;
    });
}

std::string keepCopyAside (const std::string& path, const void* data, size_t size)
{
    return placeAside (path, [&] (const std::string& aside)
    {
        // A fresh file: never an existing one, nor through a link someone put in its place.
        const int fd = open (aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;

        const bool written = writeAll (fd, data, size) && fsync (fd) == 0;
        if (close (fd) == 0 && written)
            return true;

        unlink (aside.c_str());
        errno = 0;
        return false;
    });
}

std::string canonicalPath (const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return normalisePath (path);

    std::string head = path;
    std::string tail;
    for (;;)
    {
        const auto resolved = realPath (head);
        if (! resolved.empty())
            return normalisePath (resolved + "/" + tail);

        const auto slash = head.find_last_of ('/');
        if (head == "/" || slash == std::string::npos)
            return normalisePath (path);

        tail = head.substr (slash + 1) + (tail.empty() ? "" : "/" + tail);
        head = slash == 0 ? "/" : head.substr (0, slash);
    }
}

bool pathContains (const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty())
        return false;
    if (folder == "/")
        return path[0] == '/';
    return path == folder || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
                              && path[folder.size()] == '/');
}

std::string readLink (const std::string& path)
{
    std::string buffer (PATH_MAX, '\0');
    const auto n = readlink (path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || (size_t) n >= buffer.size())
        return {};
    buffer.resize ((size_t) n);
    return buffer;
}

std::optional<std::string> readSmallFile (const std::string& path, size_t limit)
{
    const int fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::string out;
    char buffer[8192];
    for (;;)
    {
        const auto n = read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out.size() + (size_t) n > limit)
        {
            close (fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append (buffer, (size_t) n);
    }
    close (fd);
    return out;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto n = write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

std::uint32_t randomBits()
{
    std::uint32_t value = 0;

    if (getrandom (&value, sizeof (value), GRND_NONBLOCK) == (ssize_t) sizeof (value))
        return value;

    // The kernel's pool is not ready yet (early boot): the time, the thread id and a counter still keep
    // the names of live threads and processes apart.
    static std::atomic<std::uint32_t> counter { 0 };
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (std::uint32_t) now.tv_nsec ^ ((std::uint32_t) gettid() * 2654435761u) ^ (counter.fetch_add (1) * 40503u);
}
} // namespace Tavro::platform::detail
