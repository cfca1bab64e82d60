#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Stored paths (file lists, catalogue lists) name places on this machine through a leading placeholder
// such as "$vintrel$" or "$tmp$". They come from the network, so a path is only ever turned into a
// file after it has been checked to stay inside the folder its placeholder names.
namespace product
{
// Placeholder -> folder, in the order registered. The message thread replaces entries while job
// threads expand paths, so the table is published as an immutable snapshot.
//
// "$tmp$" and "$app$" are fixed: they name the program's own folders, so nothing the catalogue
// registers (a family called "TMP", say) may take their place.
class PlaceholderTable
{
public:
    using Entries = std::vector<std::pair<juce::String, juce::String>>;

    PlaceholderTable() = default;

    static bool isFixed (const juce::String& placeholder);

    // Adds or replaces an entry; false, and nothing changes, for a fixed placeholder. An empty folder
    // is not registered: it would expand to the file system's root.
    bool set (const juce::String& placeholder, const juce::String& folder);

    // Registers a fixed placeholder, once; false for any other name or when it is already registered.
    bool setFixed (const juce::String& placeholder, const juce::String& folder);

    // Removes every entry but the fixed ones.
    void clear();

    std::shared_ptr<const Entries> snapshot() const;
    juce::String lookup (const juce::String& placeholder) const;   // empty when not registered

private:
    mutable std::mutex lock;
    std::shared_ptr<const Entries> entries = std::make_shared<const Entries>();
};

// Replaces every registered placeholder (case-sensitive). A text without "$" comes back unchanged; a
// result that still begins with "$" names no place here and gives the empty text.
juce::String expandPlaceholders (const juce::String& text, const PlaceholderTable::Entries& entries);

struct StoredPathCheck
{
    bool ok = false;
    juce::String path;          // with "\" turned into "/" (empty for an empty stored path)
    juce::String placeholder;   // the leading placeholder, "$name$"
    juce::String reason;        // why it was refused
};

// The form a stored path must have, whatever is registered: empty (names no place), or a leading
// placeholder followed by nothing or by "/" and components that are neither ".." nor hold a colon,
// and no control character anywhere.
StoredPathCheck checkStoredPath (const juce::String& stored);

struct ConfinedPath
{
    bool refused = false;       // the path is hostile or escapes its root (reason says why)
    juce::String path;          // the expanded full path; empty when refused or when it names no place
    juce::String reason;
};

// checkStoredPath, then expansion, then the result must be the root its placeholder names or lie
// inside it. An unregistered placeholder is not a refusal: the path simply names no place (empty).
ConfinedPath confineStoredPath (const juce::String& stored, const PlaceholderTable::Entries& entries);

// A bare name that becomes one folder name (family names): not empty, not "." or "..", and without
// "/", "\", ":", NUL or control characters.
bool isSafeBareName (const juce::String& name);

// A folder named in a settings file, the legacy value or the registry: only a full path names one. A
// "~" path is not one (it would mean whoever's home the program runs in), nor is a relative path.
juce::File folderFromText (const juce::String& text);

// A path or name from the service for a log line, escaped as every outside text is (names::shownText).
juce::String printableForLog (const juce::String& text);
} // namespace product
