// The pure rules behind the main component: the dialog's default button, placeholders, every action
// string (well-formed and malformed), percent-decoding, the agreement's version and the addresses.
#include <gtest/gtest.h>

#include <app/views/MainModel.h>

using namespace MainModel;

namespace
{
// Builds a juce::String from UTF-8 bytes, so escaped multi-byte sequences reach the functions
// under test as code points and not as separate bytes.
juce::String utf8 (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}
} // namespace

// Each row pairs a '|'-separated button list and a requested index with the index expected.
// Destructive-sounding pairs fall back to 0 and others to the last button. A request inside the
// range wins, so 1 stays 1. A request outside it is ignored, so 7 falls back to the rule's 0.
TEST (MainModel, DestructiveConfirmationsDefaultToTheirSafeButton)
{
    struct Case
    {
        const char* buttons;
        int requested;
        int expected;
    };

    // With three harmless buttons the last index, 2, is chosen. A single button gives 0, and an
    // empty string gives no buttons and so -1.
    const Case cases[] = {
        { " Keep | Uninstall ", -1, 0 },
        { " Continue | Stop ", -1, 0 },
        { " Continue | Exit ", -1, 0 },
        { " Stop | I understand ", -1, 0 },
        { " Keep | Uninstall All ", -1, 0 },
        { "Login again | Exit", -1, 0 },
        { " Continue | Reload ", 0, 0 },
        // Nothing destroyed: the last button stays the default.
        { " Decline | Proceed ", -1, 1 },
        { " Quit | Reset ", -1, 1 },
        { " Cancel | Install required | Install all ", -1, 2 },
        { "OK", -1, 0 },
        { " Exit ", -1, 0 },
        { " Continue", -1, 0 },
        { "", -1, -1 },
        // A caller's own choice wins when it names a button.
        { " Keep | Uninstall ", 1, 1 },
        { " Decline | Proceed ", 0, 0 },
        { " Keep | Uninstall ", 7, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chooseDefaultButton (splitButtons (c.buttons), c.requested), c.expected) << "\"" << c.buttons << "\" " << c.requested;

    // Splitting cuts only at '|' and keeps the padding, so the default-button rule above must
    // recognise labels such as " Uninstall " with their spaces.
    EXPECT_EQ (splitButtons (" Continue | Exit "), juce::StringArray (" Continue ", " Exit ")) << "blanks stay for the dialog to trim";
    // An empty string gives an empty array, not one empty label, which is what makes the "" row
    // come out as -1.
    EXPECT_TRUE (splitButtons ("").isEmpty());
}

// Keys are matched exactly and case-sensitively inside braces in one left-to-right pass, so
// inserted text is never scanned again. For example, "{size}{name}" with the values swapped gives
// "{name}{size}".
TEST (MainModel, PlaceholdersAreReplacedInOnePass)
{
    struct Case
    {
        const char* text;
        Replacements map;
        const char* expected;
    };

    // In "{{file}}" only the inner "{file}" matches, so the outer braces stay and give "{f}". An
    // unclosed "{" is copied as is, and "{}" is looked up as the empty key.
    const Case cases[] = {
        { "No write access to *{file}*.", { { "file", "/home/u/Documents/Tavro" } }, "No write access to */home/u/Documents/Tavro*." },
        { "{a} and {a}", { { "a", "x" } }, "x and x" },
        { "nothing {here}", { { "file", "x" } }, "nothing {here}" },
        // A value that looks like a placeholder stays as it is.
        { "Uninstall {name} ({size})?", { { "name", "{size}" }, { "size", "3 MB" } }, "Uninstall {size} (3 MB)?" },
        { "{size}{name}", { { "name", "{size}" }, { "size", "{name}" } }, "{name}{size}" },
        { "{{file}}", { { "file", "f" } }, "{f}" },
        { "open { brace", { { "file", "f" } }, "open { brace" },
        { "{}", { { "", "empty" } }, "empty" },
        { "case {File}", { { "file", "f" } }, "case {File}" },
        { "{file}", {}, "{file}" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (replacePlaceholders (c.text, c.map), juce::String (c.expected)) << c.text;
}

// Each row is one incoming message with everything parseAction must return. Fields that a kind
// does not use must stay empty, false or zero.
TEST (MainModel, EveryActionStringIncludingMalformedOnes)
{
    using K = Action::Kind;

    struct Case
    {
        juce::String message;
        // Only exact tags count: a trailing space, another case or an extra suffix gives none.
        // "install:finished:230447" still counts as finished, while "install:" alone does not.
        K kind;
        juce::String text;
        juce::String folder;
        bool failed;
        // Set only by firstrun:status and clamped to 0..1, so 1.5 gives 1 and -0.5 gives 0. Text
        // that is empty, not a number, nan, overflowing (1e999) or followed by junk gives 0, not
        // 1.
        double fraction;
    };

    // Carries colons, blank lines and a non-ASCII character, to show that everything after the
    // encoded folder and its colon is kept verbatim as the text.
    const auto message = utf8 ("Failed to download *Caf\xc3\xa9 Keys*.\n\nTavro Pellar can not create files in */data/a:b %c*.\n\nEnsure you have write access to this folder and try again.");

    // "verifycontent:fail:" sets failed and trims the folder's leading space. A permission_error
    // folder runs to the first colon and is percent-decoded, and invalid escapes there stay
    // literal.
    const Case cases[] = {
        { "show_login", K::showLogin, {}, {}, false, 0 },
        { "hide_login", K::hideLogin, {}, {}, false, 0 },
        { "logout", K::logout, {}, {}, false, 0 },
        { "load_data", K::loadData, {}, {}, false, 0 },
        { "verifycontent:ok", K::verifyContent, {}, {}, false, 0 },
        { "verifycontent:fail: /data/lib", K::verifyContent, {}, "/data/lib", true, 0 },
        { "verifycontent:", K::verifyContent, {}, {}, false, 0 },
        { "permission_error:/data/a%3Ab %25c:" + message, K::permissionError, message, "/data/a:b %c", false, 0 },
        { "permission_error:C%3A/Music:msg: with colons", K::permissionError, "msg: with colons", "C:/Music", false, 0 },
        { "permission_error:/only/folder", K::permissionError, {}, "/only/folder", false, 0 },
        { "permission_error:", K::permissionError, {}, {}, false, 0 },
        { "permission_error:/bad%zz%4:m", K::permissionError, "m", "/bad%zz%4", false, 0 },
        { "install:start:Deep House: Vol 2", K::installStart, "Deep House: Vol 2", {}, false, 0 },
        { "install:start:", K::installStart, {}, {}, false, 0 },
        { "install:finished", K::installFinished, {}, {}, false, 0 },
        { "install:finished:230447", K::installFinished, {}, {}, false, 0 },
        { "firstrun:start", K::firstRunStart, {}, {}, false, 0 },
        { "firstrun:end", K::firstRunEnd, {}, {}, false, 0 },
        { "firstrun:status:0.25", K::firstRunStatus, {}, {}, false, 0.25 },
        { "firstrun:status:1", K::firstRunStatus, {}, {}, false, 1.0 },
        { "firstrun:status:1.5", K::firstRunStatus, {}, {}, false, 1.0 },
        { "firstrun:status:-0.5", K::firstRunStatus, {}, {}, false, 0.0 },
        { "firstrun:status:abc", K::firstRunStatus, {}, {}, false, 0.0 },
        { "firstrun:status:", K::firstRunStatus, {}, {}, false, 0.0 },
        { "firstrun:status:nan", K::firstRunStatus, {}, {}, false, 0.0 },
        { "firstrun:status:1e999", K::firstRunStatus, {}, {}, false, 0.0 },
        { "firstrun:status:0.5x", K::firstRunStatus, {}, {}, false, 0.0 },
        // Exact tests are exact; strings without a handler are nothing.
        { "show_login ", K::none, {}, {}, false, 0 },
        { "SHOW_LOGIN", K::none, {}, {}, false, 0 },
        { "load_data:1", K::none, {}, {}, false, 0 },
        { "firstrun:started", K::none, {}, {}, false, 0 },
        { "firstrun:end ", K::none, {}, {}, false, 0 },
        { "install:", K::none, {}, {}, false, 0 },
        { "flash:queued:230447", K::none, {}, {}, false, 0 },
        { "data_loaded", K::dataLoaded, {}, {}, false, 0 },
        { "", K::none, {}, {}, false, 0 },
    };

    for (const auto& c : cases)
    {
        const auto a = parseAction (c.message);
        EXPECT_EQ (a.kind, c.kind) << c.message;
        EXPECT_EQ (a.text, c.text) << c.message;
        EXPECT_EQ (a.folder, c.folder) << c.message;
        EXPECT_EQ (a.failed, c.failed) << c.message;
        EXPECT_DOUBLE_EQ (a.fraction, c.fraction) << c.message;
    }
}

// Only complete %XX escapes are decoded, and the bytes they produce are read as UTF-8. Decoding is
// a single pass, so "%2525" gives "%25". A trailing "%", a cut-off "%4" or "%zz" is copied
// unchanged.
TEST (MainModel, PercentDecodingTakesOnlyWholeEscapes)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = { { "a%3Ab", "a:b" }, { "%25", "%" }, { "%2525", "%25" }, { "%C3%A9t%C3%A9", "\xc3\xa9t\xc3\xa9" },
                           { "100%", "100%" }, { "%4", "%4" }, { "%zz", "%zz" }, { "plain", "plain" }, { "", "" } };

    for (const auto& c : cases)
        EXPECT_EQ (percentDecode (c.in), utf8 (c.out)) << c.in;
}

// The hash starts at 0 and adds each code point as h * 31 + c, so "ab" gives 97 * 31 + 98 = 3105.
// The two-byte input counts as one code point.
TEST (MainModel, AgreementVersionIsTheThirtyOneHashOverCodePoints)
{
    EXPECT_EQ (agreementHash (""), 0);
    EXPECT_EQ (agreementHash ("a"), 97);
    EXPECT_EQ (agreementHash ("ab"), 97 * 31 + 98);
    EXPECT_EQ (agreementHash (utf8 ("\xc3\xa9")), 233) << "code points, not UTF-8 bytes";

    // Long texts wrap around in 32 bits, as the framework's own string hash does.
    const auto text = juce::String::repeatedString (utf8 ("# Licence \xe2\x80\x94 terms\n"), 500);
    // Five hundred repeats overflow 32 bits many times, and matching hashCode shows the
    // wrap-around is the same. Appending a single space must still change the value.
    EXPECT_EQ (agreementHash (text), text.hashCode());
    EXPECT_NE (agreementHash (text), agreementHash (text + " "));
}

// hostOf drops the scheme, port and path, and returns a bare host unchanged. The tooltip puts '#'
// before every line after the first.
TEST (MainModel, TextsAndAddresses)
{
    EXPECT_EQ (avatarTooltip ("jo@example.com", "studio"), "Tavro account\n#jo@example.com\n#studio");
    EXPECT_EQ (connectionFailedText ("tavro.example"), "Unable to connect to tavro.example");
    EXPECT_EQ (hostOf ("https://127.0.0.1:8443/t/abc"), "127.0.0.1");
    EXPECT_EQ (hostOf ("https://www.tavro.example"), "www.tavro.example");
    EXPECT_EQ (hostOf ("tavro.example"), "tavro.example");
    EXPECT_EQ (manualAddress ("https://www.tavro.example/", "3.1.2"), "https://www.tavro.example/pellar/manual/3");
    EXPECT_EQ (manualAddress ("https://h/t/x/manual", "10.0.1"), "https://h/t/x/manual/pellar/manual/1");
}
