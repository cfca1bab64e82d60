#include "JsonFile.h"
#include <core/JsonParse.h>
#include "JsonPointer.h"

#include <core/platform/PathUtils.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
JsonFile::JsonFile (const juce::String& path) : JsonFile (juce::File (path)) {}

JsonFile::JsonFile (const juce::File& f) { setFile (f); }

void JsonFile::setFile (const juce::File& newFile)
{
    file = newFile;
    load();
}

void JsonFile::load()
{
    data = juce::var (new juce::DynamicObject());

    if (! file.existsAsFile())
        return;

    juce::var parsed;

    if (Tavro::parseJson (stripJsonComments (file.loadFileAsString()), parsed).wasOk()
        && parsed.getDynamicObject() != nullptr)
        data = parsed;
}

bool JsonFile::save()
{
    if (file == juce::File() || data.getDynamicObject() == nullptr)
        return false;

    file.getParentDirectory().createDirectory();
    return writeFileInPlace (file, juce::JSON::toString (data, false, 15));
}

void JsonFile::clear()
{
    data = juce::var (new juce::DynamicObject());
}

juce::String JsonFile::getString (const juce::String& path, const juce::String& defaultValue) const
{
    return jsonPointerGet (data, path, defaultValue).toString();
}

bool JsonFile::getBool (const char* path, bool defaultValue) const
{
    return (bool) jsonPointerGet (data, path, defaultValue);
}

juce::int64 JsonFile::getInt64 (const char* path, juce::int64 defaultValue) const
{
    return (juce::int64) jsonPointerGet (data, path, defaultValue);
}

int JsonFile::getInt (const char* path, int defaultValue) const
{
    return (int) jsonPointerGet (data, path, defaultValue);
}

std::string JsonFile::getStdString (const char* path, const char* defaultValue) const
{
    return jsonPointerGet (data, path, juce::String::fromUTF8 (defaultValue)).toString().toStdString();
}

void JsonFile::setStdString (const char* path, const std::string& value)
{
    jsonPointerSet (data, path, juce::String::fromUTF8 (value.data(), (int) value.size()));
}
} // namespace Tavro

// ---------------------------------------------------------------------------------------------------
// Writing a file safely

namespace
{
// The file a path finally names, following symbolic links (relative ones against their folder), so
// that a link is written through and never replaced by a plain file. Empty for a link loop.
std::string resolveLinks (std::string path)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st;

        if (::lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return path;

        std::string target (4096, '\0');
        const auto n = ::readlink (path.c_str(), target.data(), target.size());

        if (n <= 0 || (size_t) n >= target.size())
            return {};

        target.resize ((size_t) n);

        if (target.front() == '/')
            path = target;
        else
            path = path.substr (0, path.rfind ('/') + 1) + target;
    }

    return {};
}

class FileDescriptor
{
public:
    explicit FileDescriptor (int f) : fd (f) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isValid() const { return fd >= 0; }

    bool close()
    {
        const int f = fd;
        fd = -1;
        return f < 0 || ::close (f) == 0;
    }

    void reset (int newFd = -1)
    {
        close();
        fd = newFd;
    }

private:
    int fd;
};
} // namespace

bool writeFileInPlace (const juce::File& file, const void* bytes, size_t size)
{
    if (file == juce::File() || (bytes == nullptr && size > 0))
        return false;

    const auto target = resolveLinks (file.getFullPathName().toStdString());
    const auto slash = target.rfind ('/');

    if (target.empty() || slash == std::string::npos)
        return false;

    const auto folder = slash == 0 ? std::string ("/") : target.substr (0, slash);
    const auto name = target.substr (slash + 1);

    if (name.empty() || name == "." || name == "..")
        return false;

    FileDescriptor dir (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! dir.isValid())
        return false;

    struct stat old;
    const bool exists = ::fstatat (dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;

    // Only a regular file is replaced, and only one we may write: a read-only file stays protected.
    if (exists && (! S_ISREG (old.st_mode) || ::faccessat (dir.get(), name.c_str(), W_OK, AT_EACCESS) != 0))
        return false;

    // A temporary file beside the target; the name is kept short enough for any target name.
    std::string tempName;
    FileDescriptor temp (-1);
    juce::Random random;

    for (int attempt = 0; attempt < 100 && ! temp.isValid(); ++attempt)
    {
        tempName = ".~" + name.substr (0, 200) + "." + juce::String::toHexString (random.nextInt()).toStdString();
        temp.reset (::openat (dir.get(), tempName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              exists ? 0600 : 0666));

        if (! temp.isValid() && errno != EEXIST)
            return false;
    }

    if (! temp.isValid())
        return false;

    bool ok = true;

    if (exists)
    {
        // The new file takes the old one's owner where we may give it, and its mode.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void) ::fchown (temp.get(), old.st_uid, old.st_gid);

        ok = ::fchmod (temp.get(), old.st_mode & 07777) == 0;
    }

    ok = ok && Tavro::platform::writeAll (temp.get(), bytes, size);
    ok = ok && ::fsync (temp.get()) == 0;
    ok = temp.close() && ok;
    ok = ok && ::renameat (dir.get(), tempName.c_str(), dir.get(), name.c_str()) == 0;

    if (! ok)
    {
        ::unlinkat (dir.get(), tempName.c_str(), 0);
        return false;
    }

    (void) ::fsync (dir.get()); // makes the rename itself durable
    return true;
}

bool writeFileInPlace (const juce::File& file, const juce::MemoryBlock& block)
{
    return writeFileInPlace (file, block.getData(), block.getSize());
}

bool writeFileInPlace (const juce::File& file, const juce::String& text,
                       bool asUTF16, bool writeUTF16ByteOrderMark, const char* lineEndings)
{
    juce::MemoryOutputStream out;

    if (! out.writeText (text, asUTF16, writeUTF16ByteOrderMark, lineEndings))
        return false;

    return writeFileInPlace (file, out.getData(), out.getDataSize());
}

// ---------------------------------------------------------------------------------------------------
// Comments in JSON

juce::String stripJsonComments (const juce::String& text)
{
    if (! text.contains ("//") && ! text.contains ("/*"))
        return text;

    const std::string in = text.toStdString();
    std::string out;
    out.reserve (in.size());

    enum class State { normal, string, lineComment, blockComment };
    auto state = State::normal;

    for (size_t i = 0; i < in.size(); ++i)
    {
        const char c = in[i];
        const char next = i + 1 < in.size() ? in[i + 1] : '\0';

        switch (state)
        {
            case State::normal:
                if (c == '"')
                {
                    out += c;
                    state = State::string;
                }
                else if (c == '/' && next == '/')
                {
                    ++i;
                    state = State::lineComment;
                }
                else if (c == '/' && next == '*')
                {
                    ++i;
                    state = State::blockComment;
                }
                else
                {
                    out += c;
                }
                break;

            case State::string:
                out += c;

                if (c == '\\' && i + 1 < in.size())
                    out += in[++i]; // escaped: never ends the string
                else if (c == '"')
                    state = State::normal;
                break;

            case State::lineComment:
                if (c == '\n')
                {
                    out += c;
                    state = State::normal;
                }
                break;

            case State::blockComment:
                if (c == '*' && next == '/')
                {
                    ++i;
                    state = State::normal;
                }
                break;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
