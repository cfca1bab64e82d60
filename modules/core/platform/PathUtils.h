#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Small POSIX path and file helpers shared by the platform layer and the file code built on it (not part
// of the platform interface).
namespace Tavro::platform::detail
{
/** "/a//b/./c/../d/" -> "/a/b/d", purely textual; a relative path stays relative. */
std::string normalisePath (const std::string& path);

/** realpath(3), or empty when the path cannot be resolved. */
std::string realPath (const std::string& path);

/** The path with its longest existing leading part resolved through realpath and the rest normalised,
    so that links and ".." cannot make a path look as if it were inside another. */
std::string canonicalPath (const std::string& path);

/** True when the path is the folder itself or lies inside it (whole components only). */
bool pathContains (const std::string& folder, const std::string& path);

/** The target text of a symbolic link, or empty. */
std::string readLink (const std::string& path);

/** The whole content of a small file (procfs and sysfs files report no size); none when unreadable or
    larger than the limit. */
std::optional<std::string> readSmallFile (const std::string& path, size_t limit = 1024 * 1024);

/** Moves a file that cannot be read to a dated sibling ("registry.json.20250131T140509.bad"), never
    over another file, so that the user still has it and nothing acts on it again. The entry itself is
    moved, whatever it is: a link as a link, its target untouched. The oldest kept file of a path and
    the newest three stay, the others are removed. The new path, or empty when it could not be moved. */
std::string keepAside (const std::string& path);

/** Writes the bytes to a new dated sibling of the path itself ("settings.json.20250131T140509.bad",
    mode 0600, synced), created afresh and never through a link; the path and whatever it points at stay
    as they are. Older kept files are pruned as by keepAside. The new path, or empty when it could not be written. */
std::string keepCopyAside (const std::string& path, const void* data, size_t size);

/** write(2) until every byte is out, again after an interruption; false on any failure. */
bool writeAll (int fd, const void* data, size_t size);

/** 32 random bits for names of temporary and probe files: safe from any thread and different in a
    forked child, which JUCE's shared system generator is not (its state is unguarded). */
std::uint32_t randomBits();
} // namespace Tavro::platform::detail

namespace Tavro::platform
{
using detail::canonicalPath;
using detail::keepAside;
using detail::keepCopyAside;
using detail::normalisePath;
using detail::pathContains;
using detail::readLink;
using detail::readSmallFile;
using detail::randomBits;
using detail::realPath;
using detail::writeAll;
} // namespace Tavro::platform
