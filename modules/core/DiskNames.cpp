#include "DiskNames.h"

#include "JsonParse.h"

#include <cstring>

namespace Tavro::names
{
std::optional<juce::String> decode (const std::string& bytes)
{
    if (bytes.empty())
        return juce::String();

    if (! isDecodable (bytes))
        return std::nullopt;

    return textFromUtf8 (bytes.data(), bytes.size());
}

bool isDecodable (const std::string& bytes)
{
    return bytes.find ('\0') == std::string::npos && isValidUtf8 (bytes.data(), bytes.size());
}

std::optional<juce::File> fileOf (const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath[0] != '/')
        return std::nullopt;

    const auto text = decode (absolutePath);

    if (! text)
        return std::nullopt;

    // The framework tidies a path (".." and "." parts, a trailing "/"); a path it would change names
    // another file than the bytes do.
    juce::File file (*text);

    if (file.getFullPathName().toStdString() != absolutePath)
        return std::nullopt;

    return file;
}

juce::String shown (const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve (bytes.size() + 16);

    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = p + bytes.size();

    while (p < end)
    {
        const auto length = *p == 0 ? 0 : utf8SequenceLength (p, (size_t) (end - p));

        if (length == 0 || *p < 0x20 || *p == 0x7f)
        {
            out += "\\x";
            out += hex[*p >> 4];
            out += hex[*p & 15];
            ++p;
            continue;
        }

        out.append (reinterpret_cast<const char*> (p), length);
        p += length;
    }

    return textFromUtf8 (out.data(), out.size());
}

std::string bytesOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

std::string join (const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;

    return folder == "/" ? "/" + name : folder + "/" + name;
}
juce::String LeftFiles::describe (const juce::String& what) const
{
    if (paths.empty())
        return {};

    auto text = what + " left " + (paths.size() == 1 ? juce::String ("this file where it is, since its name is")
                                                      : juce::String ("these files where they are, since their names are"))
                + " not UTF-8 text:";

    for (const auto& path : paths)
        text << "\n" << shown (path);

    return text;
}
} // namespace Tavro::names
