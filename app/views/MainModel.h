#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

// The pure rules behind the main component's dialogs, action strings, licence check and menus, kept
// apart from the component so that they are checked as tables without a window.
namespace MainModel
{
using Replacements = std::unordered_map<juce::String, juce::String>;

// The button texts of a dialog request: split at "|", blanks kept (the dialog trims them); the empty
// text gives no button.
juce::StringArray splitButtons (const juce::String& buttons);

// Whether pressing this button (blanks ignored) destroys, cancels or overwrites something.
bool isDestructiveButton (const juce::String& text);

// The button Return presses: `requested` when it names a button; otherwise the first button when the
// last one is destructive (so that Return never destroys), else the last; -1 without buttons.
int chooseDefaultButton (const juce::StringArray& buttons, int requested = -1);

// Each "{key}" of the text whose key the map holds becomes its value, in one pass from left to right:
// text that a value brings in is never looked at again.
juce::String replacePlaceholders (const juce::String& text, const Replacements& replacements);

// "%" followed by two hexadecimal digits becomes that byte; the bytes are read as UTF-8. Anything else
// stays as it is.
juce::String percentDecode (const juce::String& text);

// An action string as the main component understands it.
struct Action
{
    enum class Kind
    {
        none,            // no handler ("flash:...", anything unknown)
        showLogin,
        hideLogin,
        logout,
        loadData,
        dataLoaded,      // a catalogue answer was handled (loaded or not)
        verifyContent,   // failed: "fail:" occurs in the string
        permissionError, // folder (decoded) and message
        installStart,    // text: the product name
        installFinished,
        firstRunStart,
        firstRunEnd,
        firstRunStatus   // fraction
    };

    Kind kind = Kind::none;
    juce::String text;
    juce::String folder;
    bool failed = false;
    double fraction = 0.0;
};

// The first rule that matches wins, in the order of the kinds above.
Action parseAction (const juce::String& message);

// The fraction of a "firstrun:status:" string: the number after its last ":", limited to 0..1; 0 when it
// is no number.
double parseFraction (const juce::String& text);

// The licence agreement's version: h := 31 * h + c over the text's code points, 32-bit with wrap-around.
int agreementHash (const juce::String& text);

// The avatar's tooltip: "Tavro account", "#" + the user name and "#" + the computer's name on three lines.
juce::String avatarTooltip (const juce::String& userName, const juce::String& hostName);

// The connection text of a sign-in that got no answer.
juce::String connectionFailedText (const juce::String& domain);

// The host of an address ("https://a.b:8/x" gives "a.b"); the address itself when it has none.
juce::String hostOf (const juce::String& address);

// The user manual's address: the web site's address, "/pellar/manual/" and the major version.
juce::String manualAddress (const juce::String& siteAddress, const juce::String& version);

// The entries of the user menu, by their item id.
enum MenuItem
{
    checkForUpdates = 1,
    showUserManual,
    showVersionHistory,
    showLogWindow,
    showLicensingInformation,
    logOut
};
} // namespace MainModel
