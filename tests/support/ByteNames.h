#pragma once

// File names that are bytes rather than UTF-8, as archives made on other systems and old drives leave
// them, and a byte-exact picture of a folder tree to compare before and after an operation.
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrotest
{
struct ByteName
{
    const char* what;
    std::string name;
};

// One of each way a name can fail to be UTF-8. The cut-off sequence is kept for a folder's name, where it
// ends a path component.
inline const std::vector<ByteName>& byteNames()
{
    static const std::vector<ByteName> names {
        { "lone continuation byte, long tail", std::string ("\x80") + std::string (240, 'a') },
        { "over-long slash",                   "a\xC0\xAF" "b.vxs" },
        { "over-long dot",                     "x\xC0\xAE" "vxs" },
        { "byte FF",                           "\xFF" },
        { "Latin-1 e acute",                   "caf\xE9" },
        { "Latin-1 degree",                    "\xB0" },
        { "only continuation bytes",           "\x80\x81\xBF" },
    };
    return names;
}

// A folder name that ends in a cut-off three-byte sequence.
inline std::string cutOffFolderName() { return "dir\xE0\xA0"; }

inline std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

inline std::string joinBytes (const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Writes a file (and its folders) at a path of bytes.
inline bool writeBytesFile (const std::string& path, const std::string& content)
{
    for (size_t slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        ::mkdir (path.substr (0, slash).c_str(), 0755);

    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const bool ok = ::write (fd, content.data(), content.size()) == (ssize_t) content.size();
    ::close (fd);
    return ok;
}

inline std::string readBytesFile (const std::string& path)
{
    std::string out;
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return "<unreadable>";

    char buffer[4096];

    for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
        out.append (buffer, (size_t) got);

    ::close (fd);
    return out;
}

// The tree below a folder by relative path of bytes: "d" for a folder, "l:" + text for a link, "f:" +
// content for a file. Written with the system's own calls, apart from the code under test.
using ByteTree = std::map<std::string, std::string>;

// What a file stands for in a tree (its content when none is given), from its path and lstat.
using FileValue = std::function<std::string (const std::string& path, const struct stat& info)>;

inline void addByteTree (const std::string& root, const std::string& relative, ByteTree& tree, const FileValue& fileValue = {})
{
    const auto folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir (folder.c_str());

    if (dir == nullptr)
        return;

    std::vector<std::string> names;

    while (auto* e = ::readdir (dir))
        if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
            names.emplace_back (e->d_name);

    ::closedir (dir);

    for (const auto& name : names)
    {
        const auto rel = relative.empty() ? name : relative + "/" + name;
        const auto path = root + "/" + rel;
        struct stat st {};

        if (::lstat (path.c_str(), &st) != 0)
            continue;

        if (S_ISDIR (st.st_mode))
        {
            tree[rel] = "d";
            addByteTree (root, rel, tree, fileValue);
        }
        else if (S_ISLNK (st.st_mode))
        {
            char text[4096];
            const auto n = ::readlink (path.c_str(), text, sizeof (text));
            tree[rel] = "l:" + std::string (text, n > 0 ? (size_t) n : 0);
        }
        else
        {
            tree[rel] = "f:" + (fileValue != nullptr ? fileValue (path, st) : readBytesFile (path));
        }
    }
}

inline ByteTree byteTree (const std::string& root, const FileValue& fileValue = {})
{
    ByteTree tree;
    addByteTree (root, {}, tree, fileValue);
    return tree;
}

inline ByteTree byteTree (const juce::File& root) { return byteTree (pathOf (root)); }

// The tree with every key put under a prefix ("" keeps it), to compare a moved tree with its source.
inline ByteTree underPrefix (const ByteTree& tree, const std::string& prefix)
{
    ByteTree out;

    for (const auto& [k, v] : tree)
        out[prefix.empty() ? k : prefix + "/" + k] = v;

    return out;
}

// A printable form of bytes for test messages.
inline std::string printable (const std::string& bytes)
{
    std::string out;
    static const char hex[] = "0123456789ABCDEF";

    for (unsigned char c : bytes)
    {
        if (c >= 0x20 && c < 0x7f)
            out += (char) c;
        else
        {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }

    return out;
}

inline std::string printable (const ByteTree& tree)
{
    std::string out;

    for (const auto& [k, v] : tree)
        out += printable (k) + " = " + printable (v.substr (0, 40)) + "\n";

    return out;
}
} // namespace tavrotest
