#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The component tree as a person would read it off the screen, as JSON: per component its class, id,
// name, accessible title, text (labels, buttons, editors, combo boxes, menu items), tooltip, screen
// bounds, visible, showing, enabled, focus and toggle state, and its children from back to front.
// Password editors give their masked text, never the password.
namespace harness
{
juce::var describeComponent (juce::Component& component);

// Every top-level window of the desktop, with a header: the request's sequence number, the process id,
// the service address and, when asked (a fixed list was given), the drive list the program sees.
juce::var describeDesktop (int sequence, bool withDrives);

// Writes beside the file and renames over it, so a reader sees the old dump or the new one.
bool writeAtomically (const juce::File& file, const juce::String& text);
} // namespace harness
