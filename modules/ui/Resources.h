#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Tavro
{
/** The bytes of an embedded resource and their size; null and 0 for a null, empty or unknown name.
    A resource's name is its file name with every "-" removed and every "." turned into "_"
    ("ellipsis-v.svg" is "ellipsisv_svg"). The bytes live for the whole run. */
const char* findEmbeddedResource (const char* resourceName, int& size);

/** The resource name for a file name, by the rule above. */
juce::String makeResourceName (const juce::String& fileName);

/** An icon as a drawable: an embedded SVG named by its file name ("ellipsis-v.svg"), or an inline
    text "inline:" + id + "/" + an SVG document. Null when it cannot be loaded. */
std::unique_ptr<juce::Drawable> loadIconDrawable (const juce::String& iconName);

/** The icon's outline fitted into the area shrunk by insetFraction × min (width, height) on every side.
    The path belongs to a cache (one entry per icon key) and stays valid until the next call for the
    same key: fill it at once. An icon that cannot be loaded gives an empty path. Message thread only. */
const juce::Path& getIconPath (const juce::String& iconName, juce::Rectangle<float> area,
                               juce::RectanglePlacement placement = juce::RectanglePlacement::centred,
                               float insetFraction = 0.0f);

/** The kit's own inline icons. */
namespace Icons
{
    extern const juce::String clock;        // search history rows
    extern const juce::String deleteIcon;   // search history delete buttons
    extern const juce::String loginSignUp;  // sign-in submit, as the application configures it
    extern const juce::String loginKey;     // sign-in submit by default
    extern const juce::String modalLogo;    // the logo in a modal panel's header
} // namespace Icons

} // namespace Tavro
