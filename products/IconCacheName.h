#pragma once

#include <juce_core/juce_core.h>

// The one rule that maps an icon address to its file in the icon cache; the product details service and
// the views share it. An icon's file name is "<prefix>_<name>_<stamp>.<ext>", where the stamp is the
// icon's modification time in seconds since 1970. Only the stamp is dropped, so a newer stamp of the same
// icon replaces the cached file, while two products' icons that share a name ("12_logo" and "13_logo")
// never share one.

// The cache file name of the address ("…/12_logo_1700.png" gives "12_logo.png"), or an empty text when
// the address names nothing that may become a file name here (empty, ".", "..", a separator, a colon or
// a control character).
juce::String iconCacheFileName (const juce::String& address);

// The stamp of the address's file name: the digits between its last "_" and its extension ("…_1700.png"
// gives 1700); 0 when the name carries none.
juce::int64 iconCacheStamp (const juce::String& address);
