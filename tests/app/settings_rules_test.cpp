// The settings page's decisions: folder names from a choice, the checks before a family's library
// changes, the Linux places a library must not go, the drive picker's entries and the disk bar.
#include <gtest/gtest.h>

#include <app/settings/SettingsRules.h>

using namespace SettingsRules;

namespace
{
Places fixedPlaces()
{
    Places places;
    places.home = juce::File ("/home/ann");
    places.dataFolder = juce::File ("/home/ann/.local/share/Tavro");
    places.desktop = juce::File ("/home/ann/Desktop");
    places.userFolders = { juce::File ("/home/ann/Documents"), juce::File ("/home/ann/Music"),
                           juce::File ("/home/ann/Desktop") };
    places.temporaryFolders = { juce::File ("/home/ann/.cache/Tavro/tmp") };
    for (auto name : { "/usr", "/etc", "/bin", "/sbin", "/lib", "/lib64", "/boot", "/proc", "/sys", "/dev", "/var" })
        places.systemFolders.add (juce::File (name));
    for (auto name : { "/run", "/media", "/mnt", "/opt" })
        places.mountAreas.add (juce::File (name));
    places.driveRoots = { juce::File ("/home/ann"), juce::File ("/run/media/ann/Big"), juce::File ("/data") };
    return places;
}
} // namespace

TEST (SettingsRules, FolderNamesFromAChoice)
{
    EXPECT_EQ (userFolderFromChoice (juce::File ("/data/my user content")), juce::File ("/data/my user content"));
    EXPECT_EQ (userFolderFromChoice (juce::File ("/data")), juce::File ("/data/Tavro User Content"));
    EXPECT_EQ (libraryFolderFromChoice (juce::File ("/data/vintrel stuff"), "VINTREL"), juce::File ("/data/vintrel stuff"));
    EXPECT_EQ (libraryFolderFromChoice (juce::File ("/run/media/ann/Big"), "VINTREL"),
               juce::File ("/run/media/ann/Big/VINTREL library"));
}

TEST (SettingsRules, UnsuitablePlacesOnLinux)
{
    const auto places = fixedPlaces();

    struct Case { const char* path; bool refused; };
    const Case cases[] = {
        { "/", true },
        { "/home/ann", true },                         // the home folder itself
        { "/home/ann/Documents", true },               // an XDG user folder itself
        { "/home/ann/Documents/VINTREL library", false },
        { "/home/ann/Music/Libraries", false },
        { "/home/ann/Desktop/lib", true },             // inside the desktop
        { "/home/ann/.local/share/Tavro", true },      // the data folder
        { "/home/ann/.local/share/Tavro/x", true },
        { "/home/ann/.cache/Tavro/tmp/x", true },
        { "/usr/share/VINTREL library", true },
        { "/etc", true },
        { "/lib64/x", true },
        { "/library/VINTREL", false },                 // a name that only starts like /lib
        { "/var/lib/VINTREL library", true },
        { "/proc/self", true },
        { "/run/media/ann/Big", true },                // a whole drive
        { "/run/media/ann/Big/Tavro/VINTREL library", false },
        { "/run/media/ann/Other/x", true },            // under /run but on no listed drive
        { "/mnt/x", true },
        { "/opt/Tavro", true },
        { "/data", true },
        { "/data/VINTREL library", false },
        { "/home/ann2/VINTREL library", false },       // a sibling of home, not inside it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (isUnsuitablePlace (juce::File (c.path), places), c.refused);
    }
}

TEST (SettingsRules, ChecksBeforeALibraryChangesInTheirOrder)
{
    const auto places = fixedPlaces();
    const juce::File current ("/data/VINTREL library");

    auto change = [&] (const char* destination)
    {
        LibraryChange c;
        c.family = "VINTREL";
        c.current = current;
        c.currentExists = true;
        c.move = true;
        c.destination = destination[0] == 0 ? juce::File() : juce::File (destination);
        c.destinationFreeBytes = 1000;
        c.contentBytes = 500;
        return c;
    };

    struct Case
    {
        LibraryChange change;
        bool writable;
        LibraryAction action;
        juce::String message;
    };

    auto sameFolder = change ("/data/VINTREL library");
    auto inside = change ("/data/VINTREL library/sub");
    auto noRoom = change ("/run/media/ann/Big/VINTREL library");
    noRoom.destinationFreeBytes = 499;
    auto noRoomSameDrive = noRoom;
    noRoomSameDrive.sameDrive = true;   // decided by device id, whatever the free bytes say
    auto missing = change ("/data/VINTREL library/sub");
    missing.currentExists = false;      // a missing current folder is only re-pointed
    auto pointOnly = change ("/data/elsewhere/VINTREL library");
    pointOnly.move = false;
    auto otherName = change ("/data/x/VINTREL library");
    otherName.current = juce::File ("/data/samples");   // a folder without the family's name is not moved

    const Case cases[] = {
        { sameFolder, true, LibraryAction::refuse, "Content folder is already in this location." },
        { inside, true, LibraryAction::refuse, "Destination folder can not be inside source folder." },
        { noRoom, true, LibraryAction::refuse, "The destination drive does not have enough free space for the content folder." },
        { noRoomSameDrive, true, LibraryAction::move, {} },
        { change (""), true, LibraryAction::nothing, {} },
        { change ("/usr/VINTREL library"), true, LibraryAction::refuse,
          "Unable to set library to: '/usr/VINTREL library'. Not a suitable location for content." },
        { change ("/home/ann/Documents"), true, LibraryAction::refuse,
          "Unable to set library to: '/home/ann/Documents'. Not a suitable location for content." },
        { change ("/run/media/ann/Big/VINTREL library"), false, LibraryAction::refuse,
          "Unable to set library to: '/run/media/ann/Big/VINTREL library'. Unable to write to folder." },
        { change ("/run/media/ann/Big/VINTREL library"), true, LibraryAction::move, {} },
        { missing, true, LibraryAction::pointAt, {} },
        { pointOnly, true, LibraryAction::pointAt, {} },
        { otherName, true, LibraryAction::pointAt, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change.destination.getFullPathName());
        const auto decision = decideLibraryChange (c.change, places, c.writable);
        EXPECT_EQ (decision.action, c.action);
        EXPECT_EQ (decision.message, c.message);
    }
}

TEST (SettingsRules, DrivePickerEntries)
{
    const std::vector<DriveEntry> drives = {
        { juce::File ("/home/ann"), "", 1, 12345678901 },
        { juce::File ("/run/media/ann/Big"), "Big", 2, 2000000000 },
        { juce::File ("/run/media/ann/Big/inner"), "Inner", 3, 0 },
    };

    EXPECT_EQ (driveEntryText (drives[0]), "Local Disk (/home/ann) - 12.3 GB free");
    EXPECT_EQ (driveEntryText (drives[1]), "Big (/run/media/ann/Big) - 2 GB free");

    EXPECT_EQ (preselectedDrive (drives, juce::File ("/home/ann/lib")), 0);
    EXPECT_EQ (preselectedDrive (drives, juce::File ("/run/media/ann/Big/inner/lib")), 2);   // the last that holds it
    EXPECT_EQ (preselectedDrive (drives, juce::File ("/elsewhere")), 0);
}

TEST (SettingsRules, FamilyColoursOfOneBarStayFarApart)
{
    // The first family keeps the base green; every family up to the sixth differs from all before it by
    // at least a sixth of a turn of hue, whatever their names (the demo's "TORVANE" and "VINTREL" once
    // came out nearly the same).
    const auto base = juce::Colour (0xff01e789);
    EXPECT_NEAR (familyColour (0).getHue(), base.getHue(), 0.002f);

    const auto hueDistance = [] (float a, float b)
    {
        const auto d = std::fabs (a - b);
        return std::min (d, 1.0f - d);
    };

    for (int i = 0; i < 6; ++i)
    {
        const auto hue = familyColour (i).getHue();
        EXPECT_GE (hue, 0.0f);
        EXPECT_LT (hue, 1.0f);
        EXPECT_NEAR (familyColour (i).getSaturation(), base.getSaturation(), 0.01f);

        for (int j = 0; j < i; ++j)
            EXPECT_GE (hueDistance (hue, familyColour (j).getHue()), 1.0f / 6.0f - 0.01f) << i << " vs " << j;
    }

    // In a bar the places count every family of the drive, installed or not.
    const auto bar = layoutBar (1000, 400, { { "KESTRA", 0 }, { "TORVANE", 100 }, { "VINTREL", 250 } }, 0.0f, 100.0f);
    ASSERT_EQ (bar.segments.size(), 4u);
    EXPECT_EQ (bar.segments[0].colour, familyColour (1));
    EXPECT_EQ (bar.segments[1].colour, familyColour (2));
}

TEST (SettingsRules, DiskBarSegmentsLegendAndTooltip)
{
    // Two families on one drive of 1000 bytes, 100 px wide; one family has nothing installed.
    const std::map<juce::String, juce::int64> sizes { { "TORVANE", 100 }, { "VINTREL", 250 }, { "ZED", 0 } };
    const auto bar = layoutBar (1000, 400, sizes, 10.0f, 100.0f);

    ASSERT_FALSE (bar.unknown);
    ASSERT_EQ (bar.segments.size(), 4u);   // two families, other, free: no segment for ZED
    EXPECT_EQ (bar.segments[0].name, "TORVANE");
    EXPECT_FLOAT_EQ (bar.segments[0].x, 10.0f);
    EXPECT_FLOAT_EQ (bar.segments[0].width, 10.0f);
    EXPECT_EQ (bar.segments[1].name, "VINTREL");
    EXPECT_FLOAT_EQ (bar.segments[1].width, 25.0f);
    EXPECT_EQ (bar.segments[2].kind, BarSegment::Kind::other);
    EXPECT_FLOAT_EQ (bar.segments[2].width, 25.0f);   // 1000 - 400 - 350
    EXPECT_EQ (bar.segments[3].kind, BarSegment::Kind::free);
    EXPECT_FLOAT_EQ (bar.segments[3].x, 70.0f);
    EXPECT_FLOAT_EQ (bar.segments[3].width, 40.0f);
    EXPECT_EQ (bar.freeText, "400 B");

    EXPECT_EQ (barTooltip (1000, 400, sizes), "TORVANE: 100 B\nVINTREL: 250 B\nZED: 0 B\nOther Files: 250 B\nFree Space: 400 B");

    // A tiny family still shows 2 px; the families' sum above the used space gives no negative "other".
    const auto crowded = layoutBar (1000, 900, { { "VINTREL", 1 }, { "ZED", 500 } }, 0.0f, 100.0f);
    EXPECT_FLOAT_EQ (crowded.segments[0].width, 2.0f);
    EXPECT_EQ (crowded.otherBytes, 0);
    EXPECT_FLOAT_EQ (crowded.segments[2].width, 0.0f);
    float sum = 0;
    for (const auto& s : crowded.segments)
    {
        EXPECT_GE (s.width, 0.0f);
        sum += s.width;
    }
    EXPECT_FLOAT_EQ (sum, 100.0f);
    EXPECT_EQ (barTooltip (1000, 900, { { "ZED", 500 } }), "ZED: 500 B\nOther Files: 0 B\nFree Space: 900 B");

    // A drive whose size reads 0: an empty bar that says so, in the tooltip too.
    const auto unknown = layoutBar (0, 0, sizes, 0.0f, 100.0f);
    EXPECT_TRUE (unknown.unknown);
    ASSERT_EQ (unknown.segments.size(), 1u);
    EXPECT_EQ (unknown.segments[0].kind, BarSegment::Kind::free);
    EXPECT_EQ (unknown.freeText, "unknown");
    EXPECT_EQ (barTooltip (0, 0, { { "VINTREL", 5 } }), "VINTREL: 5 B\nOther Files: unknown\nFree Space: unknown");
}

TEST (SettingsRules, FamilyRowStateLine)
{
    // From what the workers found: the folder itself is never asked here.
    const juce::File library ("/nowhere/VINTREL library");
    const auto path = library.getFullPathName();
    const juce::Colour plain (0x6694aac2), red (0xb2ff0000);

    const struct
    {
        RowState state;
        juce::String text;
        juce::Colour colour;
    } cases[] = {
        { familyRowState (library, FolderFacts { true, true }), path, plain },
        { familyRowState (library, FolderFacts { true, false }), "No write access: " + path, red },
        { familyRowState (library, FolderFacts { false, false }), "Folder does not exist: " + path, red },
        { familyRowState (library, LibraryCheck::checking), "Being checked: " + path, plain },
        { familyRowState (library, LibraryCheck::available), path, plain },
        { familyRowState (library, LibraryCheck::unavailable), "Not available: " + path, red },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.state.text, c.text);
        EXPECT_EQ (c.state.colour, c.colour) << c.text;
    }
}
