#pragma once

#include <string>
#include <vector>

namespace tavrotest
{
/** A target for a link in place of a stored JSON file: what it is and its bytes. */
struct LinkTarget
{
    std::string name;
    std::string bytes;
};

/** Targets for a link in place of a stored JSON file that a user may keep elsewhere, none of them what
    the program writes there: another program's settings (an object, or for a file that holds a list,
    a list of objects), JSON that shares key names with the file (`shared`), the file's own JSON (`own`,
    which opens with "{" or "[ {") with a comment in it, a number past 64 bits (`big`), an array of
    texts. */
inline std::vector<LinkTarget> foreignJsonTargets (const std::string& own, const std::string& shared, const std::string& big)
{
    const bool list = own.find ('[') < own.find ('{');
    const std::string otherProgram = "{\n  \"theme\": \"dark\",\n  \"recentFiles\": [ \"/home/u/Music/set list 1.txt\" ]\n}";
    auto commented = own;
    commented.insert (commented.find ('{') + 1, " // kept by hand\n");

    return {
        { "another program's settings", list ? "[ { \"title\": \"Set list\", \"path\": \"/home/u/Music\" } ]" : otherProgram },
        { "JSON sharing its key names", shared },
        { "its own JSON with a comment", commented },
        { "a number past 64 bits", big },
        { "an array of texts", "[\"/home/u/Music/set list 1.txt\", \"/home/u/Music/set list 2.txt\"]" },
    };
}
} // namespace tavrotest
