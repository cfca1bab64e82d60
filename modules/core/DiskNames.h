#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// On Linux a file name is any string of bytes but "/" and NUL. The framework reads malformed UTF-8 in
// more than one way (its text type sizes a buffer by one reading and fills it by another, and steps over
// a cut-off sequence by the length its lead byte claims), so a name from the disk becomes text only
// here, and only when it is well-formed UTF-8. Everything else keeps names as the bytes they are.
namespace Tavro::names
{
// The text of a name or path from the disk, or nothing when its bytes are not valid UTF-8 (or hold a
// NUL). The one route from a name on the disk to a juce::String.
std::optional<juce::String> decode (const std::string& bytes);

bool isDecodable (const std::string& bytes);

// The file an absolute path of bytes names, or nothing when the path cannot be text (see decode), is
// not absolute, or would not read back as the same bytes from the juce::File.
std::optional<juce::File> fileOf (const std::string& absolutePath);

// What a text for people keeps as it is beside ordinary characters: nothing; its line breaks (LF, and CR
// before LF) for texts of several lines; or, for Markdown that is rendered, line breaks, CR, tabs and
// a backslash before ASCII punctuation other than a backslash (Markdown's own escape, "\*"); every other
// backslash doubles there too, so that a typed "\x1B" reads apart from an escaped ESC.
enum class Keep
{
    nothing,
    lineBreaks,
    markdown
};

// The path, name or outside text for a person to read (logs, messages, views): its text where it is
// valid UTF-8; each byte that is not, and each C0 control and DEL, written as \xHH ("caf\xE9"); each C1
// control, line or paragraph separator, format character (General Category Cf: bidirectional controls,
// zero-width, invisible operators, interlinear annotation), other default-ignorable code point (U+034F,
// the Hangul fillers, variation selectors) and the braille blank U+2800 as \uHHHH ("\u202E"), past the
// basic plane as \UHHHHHHHH (tag characters); a backslash as "\\", so
// that no text reads like an escape it is not. Never empty for a non-empty name.
juce::String shown (const std::string& bytes, Keep keep = Keep::nothing);
juce::String shown (const juce::File& file);

// A text from the service (a product's name, a refusal's message, an error page's words), escaped as
// shown() escapes names: applied once, where the text enters the program.
juce::String shownText (const juce::String& text, Keep keep = Keep::nothing);

// A text that shownText escaped keeping its line breaks, for one log line: the breaks escaped as well,
// as Keep::nothing would have had them.
juce::String oneLine (const juce::String& shownLines);

// The bytes of a file's path, as the system calls take them.
std::string bytesOf (const juce::File& file);

// The files an operation left where they were because it could not handle their names, told to the
// user once per operation.
class LeftFiles
{
public:
    void add (const std::string& path) { paths.push_back (path); }
    bool empty() const noexcept { return paths.empty(); }
    const std::vector<std::string>& getPaths() const noexcept { return paths; }

    // "<what> left these files where they are, since their names are not UTF-8 text:" and one shown
    // path a line; empty when none was left.
    juce::String describe (const juce::String& what) const;

private:
    std::vector<std::string> paths;
};

// The child of a folder by one name, joined as bytes: the framework would read a name that starts
// with "~" as the home folder. juce::File() for an empty name, ".", "..", a name holding "/", or an
// invalid folder.
juce::File childOf (const juce::File& folder, const juce::String& name);

// folder + "/" + name, without doubling the root's "/"; a folder alone for an empty name.
std::string join (const std::string& folder, const std::string& name);
} // namespace Tavro::names
