/*
 * Checks stored paths and turns them into full paths that stay inside their placeholder's folder.
 * PlaceholderTable keeps its entries as a shared, immutable vector: each change builds a new
 * vector under the mutex and swaps the pointer, so readers work from a snapshot without holding
 * the lock. checkStoredPath checks only the form of a path. confineStoredPath runs that check,
 * expands the path with a snapshot's entries, then requires the result to lie under the folder its
 * own placeholder names.
 */
#include "StoredPaths.h"

#include <core/DiskNames.h>

namespace product
{
namespace
{
bool isControl (juce::juce_wchar c) noexcept
{
    return c < 0x20 || c == 0x7f;
}

bool holdsControl (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (isControl (p.getAndAdvance()))
            return true;

    return false;
}

enum class BadComponent { none, dotDot, colon };

// The first "/"-separated component of the text (empty ones count, as StringArray::addTokens gives
// them) that is ".." or, when colons are asked about, holds a colon. Paths are checked several times
// per file of a list of thousands, so no component is copied.
BadComponent firstBadComponent (const juce::String& text, bool colons)
{
    // Each pass reads one component up to the next "/". An empty text is one empty component, and
    // a trailing "/" gives an empty last one; both pass. For "/a/../b" the components are "", "a",
    // "..", so dotDot is returned.
    for (auto p = text.getCharPointer();;)
    {
        int length = 0;
        bool onlyDots = true, colon = false;

        while (! p.isEmpty() && *p != '/')
        {
            const auto c = p.getAndAdvance();
            ++length;
            onlyDots = onlyDots && c == '.';
            colon = colon || c == ':';
        }

        // Only exactly two dots count: "." and "..." pass.
        if (length == 2 && onlyDots)
            return BadComponent::dotDot;

        if (colons && colon)
            return BadComponent::colon;

        if (p.isEmpty())
            return BadComponent::none;

        ++p;
    }
}
} // namespace

//==============================================================================
bool PlaceholderTable::isFixed (const juce::String& placeholder)
{
    return placeholder == "$tmp$" || placeholder == "$app$";
}

bool PlaceholderTable::set (const juce::String& placeholder, const juce::String& folder)
{
    if (placeholder.isEmpty() || folder.isEmpty() || isFixed (placeholder))
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    // A copy is changed, not the shared vector, so a snapshot someone already holds never changes
    // under them.
    auto next = std::make_shared<Entries> (*entries);
    bool replaced = false;

    // Every entry with the name is replaced, not only the first.
    for (auto& entry : *next)
    {
        if (entry.first == placeholder)
        {
            entry.second = folder;
            replaced = true;
        }
    }

    if (! replaced)
        next->emplace_back (placeholder, folder);

    entries = std::move (next);
    return true;
}

bool PlaceholderTable::setFixed (const juce::String& placeholder, const juce::String& folder)
{
    if (! isFixed (placeholder) || folder.isEmpty())
        return false;

    const std::lock_guard<std::mutex> guard (lock);

    // Once registered, a fixed entry is never replaced: set refuses fixed names and clear keeps
    // them.
    for (const auto& entry : *entries)
        if (entry.first == placeholder)
            return false;

    auto next = std::make_shared<Entries> (*entries);
    next->emplace_back (placeholder, folder);
    entries = std::move (next);
    return true;
}

void PlaceholderTable::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    auto next = std::make_shared<Entries>();

    for (const auto& entry : *entries)
        if (isFixed (entry.first))
            next->push_back (entry);

    entries = std::move (next);
}

std::shared_ptr<const PlaceholderTable::Entries> PlaceholderTable::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries;
}

juce::String PlaceholderTable::lookup (const juce::String& placeholder) const
{
    const auto table = snapshot();

    for (const auto& entry : *table)
        if (entry.first == placeholder)
            return entry.second;

    return {};
}

//==============================================================================
juce::String expandPlaceholders (const juce::String& text, const PlaceholderTable::Entries& entries)
{
    if (! text.containsChar ('$'))
        return text;

    auto result = text;

    // Entries are applied in registered order, each to the result of the ones before it.
    for (const auto& entry : entries)
        result = result.replace (entry.first, entry.second, false);

    // A leading placeholder left unexpanded was not registered, so the path names no place here.
    return result.startsWithChar ('$') ? juce::String() : result;
}

StoredPathCheck checkStoredPath (const juce::String& stored)
{
    StoredPathCheck check;
    // Backslashes become slashes before any check, so "\..\" is caught as a ".." component.
    check.path = stored.replaceCharacter ('\\', '/');

    if (check.path.isEmpty())
    {
        check.ok = true;
        return check;
    }

    if (holdsControl (check.path))
    {
        check.reason = "control character";
        return check;
    }

    // The search starts after the opening "$". "$$" gives close 1 and is refused. For "$tmp$/a",
    // close is 4, the placeholder is "$tmp$" and rest is "/a".
    const auto close = check.path.indexOfChar (1, '$');

    if (! check.path.startsWithChar ('$') || close < 2 || check.path.substring (1, close).containsChar ('/'))
    {
        check.reason = "no placeholder root";
        return check;
    }

    check.placeholder = check.path.substring (0, close + 1);
    const auto rest = check.path.substring (close + 1);

    if (rest.isNotEmpty() && ! rest.startsWithChar ('/'))
    {
        check.reason = "no separator after the placeholder";
        return check;
    }

    switch (firstBadComponent (rest, true))
    {
        case BadComponent::dotDot:
            check.reason = "\"..\" in path";
            return check;

        case BadComponent::colon:
            check.reason = "colon in path";
            return check;

        case BadComponent::none:
            break;
    }

    check.ok = true;
    return check;
}

ConfinedPath confineStoredPath (const juce::String& stored, const PlaceholderTable::Entries& entries)
{
    ConfinedPath result;
    const auto check = checkStoredPath (stored);

    if (! check.ok)
    {
        result.refused = true;
        result.reason = check.reason;
        return result;
    }

    if (check.path.isEmpty())
        return result;

    const auto expanded = expandPlaceholders (check.path, entries);

    // An unregistered placeholder yields an empty path without a refusal.
    if (expanded.isEmpty())
        return result;

    juce::String root;

    for (const auto& entry : entries)
        if (entry.first == check.placeholder)
            root = entry.second;

    // Trailing slashes go, but "/" itself is kept. "/Users/x/" becomes "/Users/x". Then
    // "/Users/x/a" is inside, while "/Users/xy" is refused because the prefix must end in "/".
    while (root.length() > 1 && root.endsWithChar ('/'))
        root = root.dropLastCharacters (1);

    const bool inside = root.isNotEmpty()
                        && juce::File::isAbsolutePath (root)
                        && (expanded == root || expanded.startsWith (root == "/" ? root : root + "/"));

    // Components are checked again after expansion because the registered folder itself may bring
    // in "..". Colons are not checked here, since the folder may hold them.
    if (! inside || firstBadComponent (expanded, false) == BadComponent::dotDot || holdsControl (expanded))
    {
        result.refused = true;
        result.reason = "outside its root";
        return result;
    }

    result.path = expanded;
    return result;
}

bool isSafeBareName (const juce::String& name)
{
    // "." and ".." would name the current or parent folder rather than a new one.
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    return ! (holdsControl (name) || name.containsAnyOf ("/\\:"));
}

juce::File folderFromText (const juce::String& text)
{
    // JUCE counts a leading "~" as an absolute path, so it is refused explicitly.
    return juce::File::isAbsolutePath (text) && ! text.startsWithChar ('~') ? juce::File (text) : juce::File();
}

juce::String printableForLog (const juce::String& text)
{
    return Tavro::names::shownText (text);
}
} // namespace product
