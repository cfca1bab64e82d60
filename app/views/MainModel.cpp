/*
 * Pure helpers for the main window. They split and choose dialog buttons, fill "{name}"
 * placeholders, decode percent escapes, and turn text messages into an Action. parseAction checks
 * exact words before prefixes; any other message returns a default-constructed Action. The rest
 * build short display strings and addresses.
 */
#include <app/views/MainModel.h>

#include <cmath>

namespace MainModel
{
juce::StringArray splitButtons (const juce::String& buttons)
{
    // No quote characters are given, and spaces are kept: " Keep | Uninstall " gives " Keep " and
    // " Uninstall ".
    return juce::StringArray::fromTokens (buttons, "|", "");
}

bool isDestructiveButton (const juce::String& text)
{
    static const juce::StringArray destructive { "Uninstall", "Uninstall All", "Stop", "Stop All", "Exit",
                                                 "I understand", "Delete", "Overwrite" };
    // The text is trimmed and then compared without regard to case.
    return destructive.contains (text.trim(), true);
}

int chooseDefaultButton (const juce::StringArray& buttons, int requested)
{
    const int count = buttons.size();

    if (count == 0)
        return -1;

    if (requested >= 0 && requested < count)
        return requested;

    // For example, Keep|Uninstall with requested 5 gives 0, because the last button is
    // destructive; Cancel|Verify gives 1; a single OK gives 0.
    return count > 1 && isDestructiveButton (buttons[count - 1]) ? 0 : count - 1;
}

juce::String replacePlaceholders (const juce::String& text, const Replacements& replacements)
{
    if (replacements.empty())
        return text;

    juce::String result;
    int pos = 0;

    for (;;)
    {
        // "Hi {name} {x}" with name → Bob gives "Hi Bob {x}". A "{" with no "}" after it leaves
        // the rest as written.
        const int open = text.indexOfChar (pos, '{');

        if (open < 0)
            break;

        const int close = text.indexOfChar (open + 1, '}');

        if (close < 0)
            break;

        const auto found = replacements.find (text.substring (open + 1, close));

        if (found != replacements.end())
        {
            result << text.substring (pos, open) << found->second;
            pos = close + 1;
        }
        else
        {
            // Not a placeholder we know: keep the brace and look again right after it.
            result << text.substring (pos, open + 1);
            // For "{a{b}" the key "a{b" is unknown, so "{" is kept and the search resumes at 1,
            // where "{b}" is found.
            pos = open + 1;
        }
    }

    return result + text.substring (pos);
}

juce::String percentDecode (const juce::String& text)
{
    const auto hex = [] (char c) -> int
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };

    const std::string in = text.toStdString();
    juce::MemoryOutputStream out;

    for (size_t i = 0; i < in.size(); ++i)
    {
        // A "%" is decoded only when two hex digits follow; "%zz" or a "%" at the very end is
        // copied as is.
        if (in[i] == '%' && i + 2 < in.size() && hex (in[i + 1]) >= 0 && hex (in[i + 2]) >= 0)
        {
            out.writeByte ((char) (hex (in[i + 1]) * 16 + hex (in[i + 2])));
            i += 2;
        }
        else
        {
            out.writeByte (in[i]);
        }
    }

    // The bytes are read back as UTF-8, so "%C3%A9" gives é.
    return juce::String::fromUTF8 ((const char*) out.getData(), (int) out.getDataSize());
}

double parseFraction (const juce::String& text)
{
    const auto number = text.fromLastOccurrenceOf (":", false, false).trim();

    // Reads after the last ":". "firstrun:status:0.5" gives 0.5 and "1.7" gives 1.0; empty text,
    // "-", or letters give 0.
    if (number.isEmpty() || ! number.containsOnly ("0123456789.+-eE")
        || ! number.containsAnyOf ("0123456789"))
        return 0.0;

    const double value = number.getDoubleValue();
    return std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 0.0;
}

Action parseAction (const juce::String& message)
{
    using Kind = Action::Kind;
    Action action;

    if (message == "show_login")
        action.kind = Kind::showLogin;
    else if (message == "hide_login")
        action.kind = Kind::hideLogin;
    else if (message == "logout")
        action.kind = Kind::logout;
    else if (message == "load_data")
        action.kind = Kind::loadData;
    else if (message == "data_loaded")
        action.kind = Kind::dataLoaded;
    else if (message.startsWith ("verifycontent:"))
    {
        action.kind = Kind::verifyContent;
        // "verifycontent:fail:/x" is failed with folder "/x"; without "fail:" the folder is empty.
        action.failed = message.contains ("fail:");
        action.folder = message.fromFirstOccurrenceOf ("fail:", false, false).trim();
    }
    else if (message.startsWith ("permission_error:"))
    {
        // The folder comes with ":" and "%" percent-encoded, so the first ":" ends it; the message
        // after it may hold colons of its own.
        const auto rest = message.substring (juce::String ("permission_error:").length());
        const int colon = rest.indexOfChar (':');
        action.kind = Kind::permissionError;
        // "permission_error:C%3A%5Cx:Denied: y" gives folder "C:\x" and text "Denied: y". With no
        // colon, the whole rest is the folder.
        action.folder = percentDecode (colon >= 0 ? rest.substring (0, colon) : rest);
        action.text = colon >= 0 ? rest.substring (colon + 1) : juce::String();
    }
    else if (message.startsWith ("install:start:"))
    {
        action.kind = Kind::installStart;
        action.text = message.fromFirstOccurrenceOf ("install:start:", false, false);
    }
    else if (message.startsWith ("install:finished"))
        action.kind = Kind::installFinished;
    else if (message == "firstrun:start")
        action.kind = Kind::firstRunStart;
    else if (message == "firstrun:end")
        action.kind = Kind::firstRunEnd;
    else if (message.startsWith ("firstrun:status:"))
    {
        action.kind = Kind::firstRunStatus;
        action.fraction = parseFraction (message);
    }

    return action;
}

int agreementHash (const juce::String& text)
{
    juce::uint32 h = 0;

    // Multiplies by 31 and adds each code point, wrapping modulo 2^32: "ab" gives 97 × 31 + 98 =
    // 3105, and empty text gives 0. The cast may make the result negative.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = 31u * h + (juce::uint32) p.getAndAdvance();

    return (int) h;
}

juce::String avatarTooltip (const juce::String& userName, const juce::String& hostName)
{
    return "Tavro account\n#" + userName + "\n#" + hostName;
}

juce::String connectionFailedText (const juce::String& domain)
{
    return "Unable to connect to " + domain;
}

juce::String hostOf (const juce::String& address)
{
    const auto afterScheme = address.fromFirstOccurrenceOf ("://", false, false);

    if (afterScheme.isEmpty())
        return address;

    return afterScheme.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf (":", false, false);
}

juce::String manualAddress (const juce::String& siteAddress, const juce::String& version)
{
    auto base = siteAddress;

    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    // Only the version's first character is used: "3.2.1" gives ".../pellar/manual/3". Trailing
    // slashes are removed first so the path has no double slash.
    return base + "/pellar/manual/" + version.substring (0, 1);
}
} // namespace MainModel
