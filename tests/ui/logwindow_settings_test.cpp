// The log window's own settings file is read as every stored file of the program: one that cannot be
// read is kept aside with its bytes and logged, and the window opens with its defaults; later saves
// leave the kept bytes alone. A good one still restores the window's place.
#include "modal_support.h"

#include <core/Logging.h>
#include <ui/LoggingWindow.h>
#include <ui/LookAndFeel.h>

#include "support/Files.h"
#include "support/ForeignJson.h"
#include "support/LogLines.h"

namespace
{
class LogWindowStoredSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settingsFile = Tavro::LoggingWindow::getSettingsFileFor (
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName());
        ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
        clear();
        Tavro::Logging::getInstance()->viewerLevel = 0;
    }

    void TearDown() override
    {
        clear();
        Tavro::Logging::getInstance()->viewerLevel = 0;
    }

    void clear()
    {
        settingsFile.deleteFile();

        for (auto& kept : tavrotest::keptAsideOf (settingsFile))
            kept.deleteFile();
    }

    static Tavro::LoggingWindow::Options options()
    {
        Tavro::LoggingWindow::Options o;
        o.scale = 1.0f;
        o.font = juce::Font (17.6f);
        o.createLookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<Tavro::LookAndFeel>()); };
        return o;
    }

    void write (const std::string& bytes) { ASSERT_TRUE (settingsFile.replaceWithData (bytes.data(), bytes.size())); }

    juce::File settingsFile;
    tavrotest::ScopedDisplayLock displayLock; // the windows shown here would take the focus of other tests
};

// A place on every display and a level other than the default, so that a file read in part shows.
const std::string storedLogWindowSettings = "{\r\n  \"/window_pos\": \"10 20 300 400\",\r\n  \"/log_level\": 3\r\n}";
const juce::Rectangle<int> logWindowDefaultBounds { 100, 100, 600, 800 };
} // namespace

TEST_F (LogWindowStoredSettings, AnUnreadableFileIsKeptAsideAndLoggedAndTheWindowOpensWithItsDefaults)
{
    const std::vector<tavrotest::UnreadableStoredBytes> cases = {
        { "cut short", storedLogWindowSettings.substr (0, storedLogWindowSettings.size() - 1), "not JSON" },
        { "not JSON", "window_pos = 10 20 300 400", "not JSON" },
        { "invalid UTF-8", "{ \"/window_pos\": \"10 20 300 400\", \"/log_level\": 3, \"note\": \"J\xfcrgen\" }", "not valid UTF-8" },
        { "an array", "[ \"10 20 300 400\" ]", "not a JSON object" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clear();
        Tavro::Logging::getInstance()->viewerLevel = 0;
        write (c.bytes);
        const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();
        juce::String state;

        {
            Tavro::LoggingWindow window (*Tavro::Logging::getInstance(), options());
            EXPECT_EQ (window.getBounds(), logWindowDefaultBounds);
            EXPECT_EQ (Tavro::Logging::getInstance()->viewerLevel, 0);

            const auto kept = tavrotest::keptAsideOf (settingsFile);
            ASSERT_EQ (kept.size(), 1);
            EXPECT_EQ (tavrotest::bytesOf (kept[0]), c.bytes);
            EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { settingsFile.getFullPathName() + " could not be read (" + c.why,
                                                              "kept as " + kept[0].getFullPathName() }), 1);
            EXPECT_FALSE (settingsFile.exists());

            // Shown and closed, the window stores its place anew.
            window.setVisible (true);
            window.closeButtonPressed();
            state = window.getStoredWindowState();
        }

        const auto kept = tavrotest::keptAsideOf (settingsFile);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (tavrotest::bytesOf (kept[0]), c.bytes) << "the kept bytes stay as they were";
        EXPECT_EQ (juce::JSON::parse (settingsFile).getProperty ("/window_pos", {}).toString(), state);
    }
}

TEST_F (LogWindowStoredSettings, AGoodFileRestoresThePlaceAndLevelAndIsKeptWhereItIs)
{
    write (storedLogWindowSettings);
    const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();

    {
        Tavro::LoggingWindow window (*Tavro::Logging::getInstance(), options());
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (10, 20, 300, 400));
        EXPECT_EQ (Tavro::Logging::getInstance()->viewerLevel, 3);
    }

    EXPECT_TRUE (tavrotest::keptAsideOf (settingsFile).isEmpty());
    EXPECT_EQ (tavrotest::bytesOf (settingsFile), storedLogWindowSettings);
    EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { "could not be read" }), 0);
}

// A link in place of the file: written through only to a file that reads as exactly these settings as
// the window writes them, which a user keeps elsewhere; a link to anything else (another program's
// settings, a comment, a number past 64 bits) is kept aside as a link and told once, and its target
// keeps its bytes.
TEST_F (LogWindowStoredSettings, ALinkIsWrittenThroughOnlyToSettingsOfItsKind)
{
    const auto outside = settingsFile.getSiblingFile ("elsewhere/target");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());

    struct Case
    {
        std::string name, bytes;
        bool through;
    };

    std::vector<Case> cases = {
        { "a user's notes", "My notes\n", false },
        { "settings of its kind", storedLogWindowSettings, true },
    };

    for (auto& target : tavrotest::foreignJsonTargets (storedLogWindowSettings, R"({ "/window_pos": [ 10, 20, 300, 400 ], "/log_level": 3 })",
                                                       R"({ "/log_level": 12345678901234567890 })"))
        cases.push_back ({ target.name, target.bytes, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clear();
        ASSERT_TRUE (outside.replaceWithData (c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE (outside.createSymbolicLink (settingsFile, true));
        const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();
        juce::String state;

        {
            Tavro::LoggingWindow window (*Tavro::Logging::getInstance(), options());
            window.setVisible (true);
            window.closeButtonPressed();
            state = window.getStoredWindowState();
        }

        EXPECT_EQ (settingsFile.isSymbolicLink(), c.through);
        EXPECT_EQ (juce::JSON::parse (settingsFile).getProperty ("/window_pos", {}).toString(), state);

        if (c.through)
            continue;

        EXPECT_EQ (tavrotest::bytesOf (outside), c.bytes);
        const auto kept = tavrotest::keptAsideOf (settingsFile);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (kept[0].getLinkedTarget(), outside);
        EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { settingsFile.getFullPathName() + " could not be read", "kept as" }), 1);
    }

    clear();
    outside.getParentDirectory().deleteRecursively();
}
