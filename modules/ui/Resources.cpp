/*
 * Turns icon names into drawables and into outlines fitted to a box. A name starting "inline:"
 * carries its own SVG text after the first "/"; any other name is looked up among the embedded
 * binary resources by a name derived from its file name. getIconPath insets the requested area,
 * loads and fits the drawable, and keeps the outline in a singleton cache keyed by the inline id
 * or the full name, rebuilding it only when the box or placement changes. The Icons strings are
 * inline icons in that format.
 */
#include <ui/Resources.h>

#include <TavroBinaryData.h>

namespace Tavro
{
namespace Icons
{
// Shapes from Bootstrap Icons (MIT licence, see resources/licenses), view boxes cropped to the shapes.
const juce::String clock = "inline:clock/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
                           "<path d=\"M8 3.5a.5.5 0 0 0-1 0V9a.5.5 0 0 0 .252.434l3.5 2a.5.5 0 0 0 .496-.868L8 8.71V3.5z"
                           "M8 16A8 8 0 1 0 8 0a8 8 0 0 0 0 16zm7-8A7 7 0 1 1 1 8a7 7 0 0 1 14 0z\"/></svg>";

const juce::String deleteIcon = "inline:delete/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"4.5 4.5 7 7\">"
                                "<path d=\"M4.646 4.646a.5.5 0 0 1 .708 0L8 7.293l2.646-2.647a.5.5 0 0 1 .708.708"
                                "L8.707 8l2.647 2.646a.5.5 0 0 1-.708.708L8 8.707l-2.646 2.647a.5.5 0 0 1-.708-.708"
                                "L7.293 8 4.646 5.354a.5.5 0 0 1 0-.708z\"/></svg>";

const juce::String loginSignUp = "inline:login-sign-up/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 2 16 12\">"
                                 "<path d=\"M1 14s-1 0-1-1 1-4 6-4 6 3 6 4-1 1-1 1H1zm5-6a3 3 0 1 0 0-6 3 3 0 0 0 0 6z"
                                 "M13.5 5a.5.5 0 0 1 .5.5V7h1.5a.5.5 0 0 1 0 1H14v1.5a.5.5 0 0 1-1 0V8h-1.5a.5.5 0 0 1 0-1"
                                 "H13V5.5a.5.5 0 0 1 .5-.5z\"/></svg>";

const juce::String loginKey = "inline:login-key/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 4.5 15.5 7\">"
                              "<path d=\"M3.5 11.5a3.5 3.5 0 1 1 3.163-5H14L15.5 8 14 9.5l-1-1-1 1-1-1-1 1-1-1-1 1"
                              "H6.663a3.5 3.5 0 0 1-3.163 2zM2.5 9a1 1 0 1 0 0-2 1 1 0 0 0 0 2z\"/></svg>";

// The maker's mark: a rounded square with a T cut out of it.
const juce::String modalLogo = "inline:modal-tavro-logo/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 800\">"
                               "<path d=\"M180 0H620A180 180 0 0 1 800 180V620A180 180 0 0 1 620 800H180"
                               "A180 180 0 0 1 0 620V180A180 180 0 0 1 180 0Z"
                               "M170 190V300H345V640H455V300H630V190Z\"/></svg>";
} // namespace Icons

const char* findEmbeddedResource (const char* resourceName, int& size)
{
    // Size is cleared first so that every early return, and every lookup that fails, reports 0
    // bytes.
    size = 0;

    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;

    // The generated lookup compares the 31-multiplier hash of the name alone.
    const char* data = TavroBinaryData::getNamedResource (resourceName, size);

    // A null result must not leave a stale size from the generated lookup.
    if (data == nullptr)
        size = 0;

    return data;
}

juce::String makeResourceName (const juce::String& fileName)
{
    // For example, "login-key.svg" becomes "loginkey_svg": the hyphens go first, then each "."
    // becomes "_".
    return fileName.removeCharacters ("-").replaceCharacter ('.', '_');
}

std::unique_ptr<juce::Drawable> loadIconDrawable (const juce::String& iconName)
{
    juce::String svgText;

    if (iconName.startsWith ("inline:"))
    {
        // Only the first "/" counts, so the SVG text itself may contain further slashes.
        const auto slash = iconName.indexOfChar ('/');

        if (slash < 0)
            return nullptr;

        // The id between "inline:" and the slash is ignored here; only the text after it is
        // parsed.
        svgText = iconName.substring (slash + 1);
    }
    else
    {
        int size = 0;
        const auto* data = findEmbeddedResource (makeResourceName (iconName).toRawUTF8(), size);

        // Binary resources (the PNG icon) are not SVG text.
        if (data == nullptr || size <= 0 || ! juce::CharPointer_UTF8::isValidString (data, size))
            return nullptr;

        // The byte count bounds the conversion, since embedded data carries no terminating zero.
        svgText = juce::String::fromUTF8 (data, size);
    }

    // Text that is not well-formed XML or not SVG gives a null drawable, which the caller treats
    // as "cannot be loaded".
    if (auto xml = juce::XmlDocument::parse (svgText))
        return juce::Drawable::createFromSVG (*xml);

    return nullptr;
}

namespace
{
// The inset box and placement the path was fitted to, compared on each lookup to decide whether it
// can be reused.
struct CachedIconPath
{
    juce::Rectangle<float> area;
    juce::RectanglePlacement placement;
    juce::Path path;
};

// One entry per icon key, for the whole run: repaints at an unchanged size take the stored path.
class IconPathCache : private juce::DeletedAtShutdown
{
public:
    // Clearing the singleton pointer at shutdown keeps a later getInstance from returning a
    // deleted cache.
    ~IconPathCache() override { clearSingletonInstance(); }

    // 101 is the initial slot count of the hash map.
    juce::HashMap<juce::String, CachedIconPath> entries { 101 };

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (IconPathCache)
};

JUCE_IMPLEMENT_SINGLETON (IconPathCache)
} // namespace

const juce::Path& getIconPath (const juce::String& iconName, juce::Rectangle<float> area,
                               juce::RectanglePlacement placement, float insetFraction)
{
    // The inset is a fraction of the shorter side: a 20 × 10 area with insetFraction 0.1 gives d =
    // 1 and a box of 18 × 8 at (x + 1, y + 1).
    const auto d = juce::jmin (area.getWidth(), area.getHeight()) * insetFraction;
    const juce::Rectangle<float> box (area.getX() + d, area.getY() + d,
                                      juce::jmax (0.0f, area.getWidth() - 2.0f * d),
                                      juce::jmax (0.0f, area.getHeight() - 2.0f * d));

    const bool isInline = iconName.startsWith ("inline:");
    // Inline icons are keyed by "inline:" plus their id, so their long SVG text is not hashed on
    // each call. Other names are keyed by the whole string.
    const auto key = isInline ? iconName.upToFirstOccurrenceOf ("/", false, false) : iconName;

    auto& entries = IconPathCache::getInstance()->entries;

    if (entries.contains (key))
    {
        auto& cached = entries.getReference (key);

        // An empty cached path is never reused, so an icon that drew nothing is loaded again on
        // each call.
        if (! cached.path.isEmpty() && cached.area == box && cached.placement == placement)
            return cached.path;
    }

    juce::Path path;

    // An empty box would leave the drawable at its own size: it draws nothing instead.
    if (! box.isEmpty())
    {
        // A file-style name may carry a directory; only the part after its last "/" names the
        // resource, and the whole name is used when there is no "/".
        const auto name = isInline ? iconName : iconName.fromLastOccurrenceOf ("/", false, false);

        if (auto drawable = loadIconDrawable (name))
        {
            // Fitting scales and moves the drawable, so the outline is already in the caller's
            // coordinates.
            drawable->setTransformToFit (box, placement);
            path = drawable->getOutlineAsPath();
        }
    }

    // Assigning replaces any earlier entry for the key; a reference returned before for that key
    // then refers to the new path.
    auto& entry = entries.getReference (key);   // inserts when missing
    entry = { box, placement, std::move (path) };
    return entry.path;
}

} // namespace Tavro
