#pragma once

#include <juce_graphics/juce_graphics.h>

// The fixed colours the application's views paint with. Several share a value but stand for different
// roles, so each role keeps its own constant.
namespace ViewColours
{
inline const juce::Colour sidebar { 0xff13161b };          // sidebar strip, frame beside it, progress track
inline const juce::Colour glow { 0xff143646 };             // centre of the background's and the modals' glow
inline const juce::Colour content { 0xff191f26 };          // page area, popup menus, outer colour of the glows
inline const juce::Colour scrollThumb { 0xff94aac2 };
inline const juce::Colour scrollBackground { 0x66000000 };
inline const juce::Colour buttonFill { 0xff252f3a };       // selected sidebar buttons, install button base
inline const juce::Colour sidebarText { 0xff94aac2 };
inline const juce::Colour text { 0xff94aac2 };             // the general text colour
inline const juce::Colour headerButtonFill { 0x26000000 }; // icon buttons of the view headers, search box
inline const juce::Colour headerIcon { 0xff94aac2 };
inline const juce::Colour pluginHeaderShade { 0x26000000 };
inline const juce::Colour settingsShade { 0x26000000 };
inline const juce::Colour queueButtonFill { 0xff0e1014 };  // the queue button at rest
} // namespace ViewColours
