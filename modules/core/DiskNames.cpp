#include "DiskNames.h"

#include "JsonParse.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace Tavro::names
{
namespace
{
// The code point of a well-formed sequence of 1 to 4 bytes.
uint32_t codePointOf (const unsigned char* p, size_t length)
{
    switch (length)
    {
        case 1:  return p[0];
        case 2:  return ((uint32_t) (p[0] & 0x1f) << 6) | (p[1] & 0x3f);
        case 3:  return ((uint32_t) (p[0] & 0x0f) << 12) | ((uint32_t) (p[1] & 0x3f) << 6) | (p[2] & 0x3f);
        default: return ((uint32_t) (p[0] & 0x07) << 18) | ((uint32_t) (p[1] & 0x3f) << 12) | ((uint32_t) (p[2] & 0x3f) << 6) | (p[3] & 0x3f);
    }
}

// Ranges of code points escaped where a reader sees them, in order: the C1 controls, the line and
// paragraph separators, every format character of General Category Cf (Unicode 17: bidirectional
// controls, zero-width characters, invisible operators, interlinear annotation, musical and shorthand
// format controls), every other default-ignorable code point (fillers, variation selectors, the
// combining grapheme joiner, the whole tag and selector block and the unassigned code points kept for
// more of them) and the braille blank, which draws as nothing. Each ends a line, turns the text's
// direction or hides text where a reader sees it.
constexpr std::pair<uint32_t, uint32_t> hiddenRanges[] = {
    { 0x0080, 0x009f }, { 0x00ad, 0x00ad }, { 0x034f, 0x034f }, { 0x0600, 0x0605 }, { 0x061c, 0x061c },
    { 0x06dd, 0x06dd }, { 0x070f, 0x070f }, { 0x0890, 0x0891 }, { 0x08e2, 0x08e2 }, { 0x115f, 0x1160 },
    { 0x17b4, 0x17b5 }, { 0x180b, 0x180f }, { 0x200b, 0x200f }, { 0x2028, 0x202e }, { 0x2060, 0x206f },
    { 0x2800, 0x2800 }, { 0x3164, 0x3164 }, { 0xfe00, 0xfe0f }, { 0xfeff, 0xfeff }, { 0xffa0, 0xffa0 },
    { 0xfff0, 0xfffb }, { 0x110bd, 0x110bd }, { 0x110cd, 0x110cd }, { 0x13430, 0x1343f }, { 0x1bca0, 0x1bca3 },
    { 0x1d173, 0x1d17a }, { 0xe0000, 0xe0fff },
};

bool isHiddenControl (uint32_t code)
{
    const auto* const end = std::end (hiddenRanges);
    const auto* const range = std::lower_bound (std::begin (hiddenRanges), end, code,
                                                [] (const auto& r, uint32_t c) { return r.second < c; });
    return range != end && range->first <= code;
}

bool keepsAsItIs (const unsigned char* p, const unsigned char* end, Keep keep)
{
    if (keep == Keep::nothing)
        return false;

    switch (*p)
    {
        case '\n':  return true;
        case '\r':  return keep == Keep::markdown || (p + 1 < end && p[1] == '\n');
        case '\t':  return keep == Keep::markdown;
        // Markdown's own escape ("\*") stays single; before anything else a backslash doubles, so that a
        // typed "\x1B" never reads like the escape of an ESC.
        case '\\': return keep == Keep::markdown && p + 1 < end && p[1] != 0
                            && std::strchr ("!\"#$%&'()*+,-./:;<=>?@[]^_`{|}~", p[1]) != nullptr;
        default:    return false;
    }
}
} // namespace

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

juce::String shown (const std::string& bytes, Keep keep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve (bytes.size() + 16);

    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = p + bytes.size();

    const auto escape = [&out] (const char* prefix, uint32_t value, int digits)
    {
        out += prefix;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out += hex[(value >> shift) & 15];
    };

    while (p < end)
    {
        const auto length = *p == 0 ? 0 : utf8SequenceLength (p, (size_t) (end - p));

        if (length == 1 && keepsAsItIs (p, end, keep))
        {
            out += (char) *p++;
            continue;
        }

        if (length == 0 || *p < 0x20 || *p == 0x7f)
        {
            escape ("\\x", *p++, 2);
            continue;
        }

        // A backslash of the text itself doubles, so that "\x0A" in a name never reads as a line break.
        if (*p == '\\')
        {
            out += "\\\\";
            ++p;
            continue;
        }

        // Characters that end a line, turn the text's direction or hide where a reader sees them: a name
        // could forge a log line or show a name other than its own.
        if (const auto code = codePointOf (p, length); isHiddenControl (code))
        {
            if (code > 0xffff)
                escape ("\\U", code, 8);
            else
                escape ("\\u", code, 4);

            p += length;
            continue;
        }

        out.append (reinterpret_cast<const char*> (p), length);
        p += length;
    }

    return textFromUtf8 (out.data(), out.size());
}

juce::String shownText (const juce::String& text, Keep keep)
{
    return shown (text.toStdString(), keep);
}

juce::String oneLine (const juce::String& shownLines)
{
    return shownLines.replace ("\r", "\\x0D").replace ("\n", "\\x0A");
}

juce::String shown (const juce::File& file)
{
    return shown (bytesOf (file));
}

std::string bytesOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::File childOf (const juce::File& folder, const juce::String& name)
{
    // An invalid folder has no path: joined, it would name "/name".
    if (folder == juce::File() || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};

    return fileOf (join (bytesOf (folder), name.toStdString())).value_or (juce::File());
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
