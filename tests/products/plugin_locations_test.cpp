/*
 * Tests how PluginLocations works out, for a product family and a display name, which plug-in
 * formats are expected, where each file lies, whether it is present and what version it shows, and
 * which files an uninstall hands to an ElevatedFileCopy batch. Helpers set up the disk: tiny PE
 * images with a version, native files without one, a recorded version in the family settings file,
 * and a machine VST folder in the registry store file. The fixture clears all of these before each
 * test. The table tests call SetUp again before each case, so no case sees another's files.
 */
#include <gtest/gtest.h>

#include <products/PluginLocations.h>
#include <products/ProductManager.h>

#include <core/ElevatedFileCopy.h>
#include <core/Logging.h>
#include <core/platform/Folders.h>
#include <core/platform/Registry.h>

#include "core/fixtures/platform/TinyPe.h"
#include "support/TestEnvironment.h"

#include <functional>

namespace
{
// vst2 and registryFolder lie under this home. The test at 481 and 482 expects the platform's vst3
// and aax folders to resolve to .vst3 and .aax under the same home.
juce::File userHome() { return juce::File (juce::String (tavrotest::homeFolder())); }

// The VST2 folder is handed to PluginLocations as its VST2 setting, while the VST3 and AAX folders
// come from the platform calls below.
juce::File vst2() { return userHome().getChildFile (".vst"); }
juce::File vst3() { return Tavro::platform::vst3Folder(); }
juce::File aax()  { return Tavro::platform::aaxFolder(); }

// The folder that setRegistryVstFolder points the registry store at when a case needs a machine
// VST folder.
juce::File registryFolder() { return userHome().getChildFile ("machine-vst"); }

// Builds a PE image with version major.minor.build.0, so that 3, 1, 2 gives the "3.1.2" the tables
// expect. An ASSERT in a void helper only leaves the helper, so a failed write shows up later in
// the calling test's expectations.
void writePe (const juce::File& file, uint16_t major, uint16_t minor, uint16_t build)
{
    platformtest::TinyPeOptions o;
    o.version = { major, minor, build, 0 };
    const auto bytes = platformtest::makeTinyPe (o);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// Makes a file that is present but carries no PE version. The literal is split after "\x7f"
// because a hex escape would otherwise swallow the following hex digit E.
void writeNative (const juce::File& file)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("\x7f" "ELF native plug-in"));
}

// Writes a JSON object with a version key to the family's settings file. The test expects this
// value wherever a present file has no PE version of its own.
void setRecordedVersion (const juce::String& family, const juce::String& version)
{
    const auto file = product::FamilyFolders::getFamilySettingsFile (family);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("{ \"version\": \"" + version + "\" }"));
}

// The four backslashes in the C++ source become two in the file, and the JSON reader turns those
// into one, so the key reads Software\VST.
void setRegistryVstFolder (const juce::String& path)
{
    const auto file = Tavro::platform::getRegistryFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("{ \"localMachine\": { \"Software\\\\VST\": { \"VSTPluginsPath\": \""
                                       + path + "\" } } }"));
}

// Turns the format list into one line. For example, "AAX=3.1.2 VST:- VST3=?" means AAX is present
// with version 3.1.2, VST is absent, and VST3 is present without a version.
juce::String describe (const juce::Array<PluginLocations::Format>& formats)
{
    juce::StringArray parts;

    for (const auto& f : formats)
        parts.add (f.format + (f.exists ? "=" + (f.version.isEmpty() ? juce::String ("?") : f.version) : juce::String (":-")));

    return parts.joinIntoString (" ");
}

// Every test starts from empty plug-in folders, no registry store and no family settings.
class PluginLocationsTest : public ::testing::Test
{
protected:
    // Deletes the three plug-in folders, the machine folder, the registry store and the settings
    // of every family used here, so each test and each table case starts from nothing on disk.
    void SetUp() override
    {
        for (const auto& folder : { vst2(), vst3(), aax(), registryFolder() })
            folder.deleteRecursively();

        Tavro::platform::getRegistryFile().deleteFile();

        for (auto* family : { "VINTREL", "TORVANE", "GLIMMER" })
            product::FamilyFolders::getFamilySettingsFile (family).deleteFile();
    }

    // The logger is a singleton that outlives the test otherwise, and would be reported as a leak.
    void TearDown() override { Tavro::Logging::deleteInstance(); }
};
} // namespace

// The family is capitalised with a leading capital and the rest in lower case. An empty family
// gives an empty name.
TEST_F (PluginLocationsTest, PluginNameIsFamilyCapitalised)
{
    EXPECT_EQ (PluginLocations::makePluginName ("VINTREL"), "Vintrel");
    EXPECT_EQ (PluginLocations::makePluginName ("torvane"), "Torvane");
    EXPECT_EQ (PluginLocations::makePluginName (""), "");
    EXPECT_EQ (PluginLocations ("VINTREL", "VINTREL", vst2()).pluginName, "Vintrel");
}

// Formats always appear in the order AAX, VST, VST3. A display name equal to the family gives all
// three. A trailing "2" in any case drops VST3, and an "Editor" suffix in any case drops AAX. The
// GLIMMER family never gets VST2.
TEST_F (PluginLocationsTest, ExpectedFormatsFollowTheDisplayName)
{
    const struct
    {
        const char* family;
        const char* displayName;
        const char* expected;
    } cases[] = {
        { "VINTREL", "VINTREL", "AAX:- VST:- VST3:-" },
        { "VINTREL", "VINTREL2", "AAX:- VST:-" },
        { "VINTREL", "vintrel2", "AAX:- VST:-" },
        { "VINTREL", "VINTREL Editor", "VST:- VST3:-" },
        { "VINTREL", "Vintrel EDITOR", "VST:- VST3:-" },
        { "TORVANE", "TORVANE", "AAX:- VST:- VST3:-" },
        { "GLIMMER", "Glimmer Delay", "AAX:- VST3:-" },  // another family's effect: no VST2
        { "GLIMMER", "Glimmer editor", "VST3:-" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (PluginLocations (c.family, c.displayName, vst2()).getFormats()), c.expected)
            << c.family << " / " << c.displayName;
}

// The AAX path is the binary inside the bundle's Contents/x64 folder, VST2 is a .dll in the given
// folder, and VST3 is the .vst3 itself.
TEST_F (PluginLocationsTest, ExpectedPathsAreTheLinuxPlaces)
{
    const auto formats = PluginLocations ("VINTREL", "VINTREL", vst2()).getFormats();
    ASSERT_EQ (formats.size(), 3);
    EXPECT_EQ (formats[0].path, aax().getChildFile ("Vintrel.aaxplugin/Contents/x64/Vintrel.aaxplugin"));
    EXPECT_EQ (formats[1].path, vst2().getChildFile ("Vintrel.dll"));
    EXPECT_EQ (formats[2].path, vst3().getChildFile ("Vintrel.vst3"));
    EXPECT_EQ (vst3(), userHome().getChildFile (".vst3"));
    EXPECT_EQ (aax(), userHome().getChildFile (".aax"));
}

// Files present, and where versions come from: the PE version first, else what the install recorded.
TEST_F (PluginLocationsTest, PresenceAndVersionsTable)
{
    const auto aaxFile = aax().getChildFile ("Vintrel.aaxplugin/Contents/x64/Vintrel.aaxplugin");
    const auto dll = vst2().getChildFile ("Vintrel.dll");
    const auto vst3File = vst3().getChildFile ("Vintrel.vst3");
    // When Vintrel.vst3 is a folder, the VST3 path moves to this inner file. It does so whether or
    // not that file exists, as the two bundle cases show.
    const auto vst3Inner = vst3().getChildFile ("Vintrel.vst3/Contents/x86_64-win/Vintrel.vst3");

    const struct
    {
        const char* name;
        std::function<void()> setUp;
        const char* formats;
        const char* installedVersion;
        juce::File vst3Path;
    } cases[] = {
        { "nothing", [] {}, "AAX:- VST:- VST3:-", "", vst3File },
        { "only VST3", [&] { writePe (vst3File, 3, 1, 2); }, "AAX:- VST:- VST3=3.1.2", "3.1.2", vst3File },
        { "all three", [&] { writePe (aaxFile, 3, 1, 2); writePe (dll, 3, 1, 1); writePe (vst3File, 3, 0, 9); },
          "AAX=3.1.2 VST=3.1.1 VST3=3.0.9", "3.1.2", vst3File },
        { "VST3 bundle with its file", [&] { writePe (vst3Inner, 4, 0, 0); }, "AAX:- VST:- VST3=4.0.0", "4.0.0", vst3Inner },
        { "VST3 bundle without its file", [&] { vst3File.getChildFile ("Contents").createDirectory(); },
          "AAX:- VST:- VST3:-", "", vst3Inner },
        { "native files take the recorded version",
          [&] { writeNative (dll); writeNative (vst3File); setRecordedVersion ("VINTREL", "5.4.0"); },
          "AAX:- VST=5.4.0 VST3=5.4.0", "5.4.0", vst3File },
        { "the PE version wins over the recorded one",
          [&] { writePe (dll, 3, 1, 2); writeNative (vst3File); setRecordedVersion ("VINTREL", "5.4.0"); },
          "AAX:- VST=3.1.2 VST3=5.4.0", "3.1.2", vst3File },
        { "native file and nothing recorded", [&] { writeNative (aaxFile); writePe (dll, 3, 1, 2); },
          "AAX=? VST=3.1.2 VST3:-", "", vst3File }, // the first present file decides, even without a version
        { "AAX bundle folder only", [&] { aaxFile.createDirectory(); }, "AAX=? VST:- VST3:-", "", vst3File },
    };

    // The installed version is taken from the first present format in AAX, VST, VST3 order. In
    // "all three" AAX gives 3.1.2. In "native file and nothing recorded" the AAX file is present
    // without a version, so the result is "" even though VST has 3.1.2.
    for (const auto& c : cases)
    {
        // Runs the fixture's SetUp again so the files from the previous case are gone.
        SetUp();
        c.setUp();
        const PluginLocations locations ("VINTREL", "VINTREL", vst2());
        const auto formats = locations.getFormats();
        EXPECT_EQ (describe (formats), c.formats) << c.name;
        EXPECT_EQ (locations.getInstalledVersion(), c.installedVersion) << c.name;
        ASSERT_EQ (formats.size(), 3) << c.name;
        EXPECT_EQ (formats[2].path, c.vst3Path) << c.name;
    }
}

// Only the family's own recorded version counts. Vintrel's 5.4.0 leaves Torvane's native file at
// "", until Torvane records 1.2.0 itself.
TEST_F (PluginLocationsTest, RecordedVersionIsTheOwnFamilys)
{
    writeNative (vst3().getChildFile ("Torvane.vst3"));
    setRecordedVersion ("VINTREL", "5.4.0");
    EXPECT_EQ (PluginLocations ("TORVANE", "TORVANE", vst2()).getInstalledVersion(), "");

    setRecordedVersion ("TORVANE", "1.2.0");
    EXPECT_EQ (PluginLocations ("TORVANE", "TORVANE", vst2()).getInstalledVersion(), "1.2.0");

    // A settings file given by the caller stands in for the family's.
    const auto other = userHome().getChildFile ("other-settings.json");
    // A raw string keeps the JSON quotes unescaped.
    ASSERT_TRUE (other.replaceWithText (R"({ "version": "9.9.9" })"));
    EXPECT_EQ (PluginLocations ("TORVANE", "TORVANE", vst2(), other).getInstalledVersion(), "9.9.9");
}

TEST_F (PluginLocationsTest, EmptyVst2SettingNeverGivesARootPath)
{
    // An empty juce::File as the VST2 setting still lists VST, but as absent and with an empty
    // path.
    const PluginLocations locations ("VINTREL", "VINTREL", juce::File());
    const auto formats = locations.getFormats();
    ASSERT_EQ (formats.size(), 3);
    EXPECT_EQ (formats[1].format, "VST");
    EXPECT_FALSE (formats[1].exists);
    EXPECT_EQ (formats[1].path, juce::File());

    const auto files = locations.getAllPluginFiles();
    // With no VST2 folder the whole-file list drops VST2 and keeps the VST3 bundle and then the
    // AAX bundle folder. The loop below checks that nothing lies outside home.
    EXPECT_EQ (files, (juce::Array<juce::File> { vst3().getChildFile ("Vintrel.vst3"), aax().getChildFile ("Vintrel.aaxplugin") }));

    for (const auto& file : files)
        EXPECT_TRUE (file.isAChildOf (userHome())) << file.getFullPathName();
}

TEST_F (PluginLocationsTest, AllPluginFilesInOrderAndOnce)
{
    const auto vstDll = vst2().getChildFile ("Vintrel.dll");
    const auto vst3Bundle = vst3().getChildFile ("Vintrel.vst3");
    const auto aaxBundle = aax().getChildFile ("Vintrel.aaxplugin");

    // Even with nothing on disk, the list runs VST2 dll, VST3 bundle, AAX bundle folder, naming
    // the bundle folders rather than their inner files.
    EXPECT_EQ (PluginLocations ("VINTREL", "VINTREL", vst2()).getAllPluginFiles(),
               (juce::Array<juce::File> { vstDll, vst3Bundle, aaxBundle }));

    // The machine VST folder set to the VST2 folder itself appears once.
    writePe (vstDll, 3, 1, 2);
    // If the machine folder is the VST2 folder itself, it would name Vintrel.dll a second time,
    // but the test expects one entry.
    setRegistryVstFolder (vst2().getFullPathName());
    EXPECT_EQ (PluginLocations::getRegistryVstFolder(), vst2());
    EXPECT_EQ (PluginLocations ("VINTREL", "VINTREL", vst2()).getAllPluginFiles(),
               (juce::Array<juce::File> { vstDll, vst3Bundle, aaxBundle }));
}

// The machine VST folder is a place only while the flagship's old plug-in is in it, for every family.
TEST_F (PluginLocationsTest, RegistryVstFolderTable)
{
    const auto machineDll = [] (const char* name) { return registryFolder().getChildFile (name); };

    const struct
    {
        const char* name;
        std::function<void()> setUp;
        bool counts;
    } cases[] = {
        { "no store", [] {}, false },
        { "folder missing", [] { setRegistryVstFolder (registryFolder().getFullPathName()); }, false },
        { "folder without the flagship dll",
          [&] { writePe (machineDll ("Torvane.dll"), 1, 0, 0); setRegistryVstFolder (registryFolder().getFullPathName()); }, false },
        { "the flagship dll as a folder",
          [&] { machineDll ("vintrel.dll").createDirectory(); setRegistryVstFolder (registryFolder().getFullPathName()); }, false },
        { "relative path", [&] { writePe (machineDll ("vintrel.dll"), 1, 0, 0); setRegistryVstFolder ("machine-vst"); }, false },
        { "with vintrel.dll", [&] { writePe (machineDll ("vintrel.dll"), 1, 0, 0); setRegistryVstFolder (registryFolder().getFullPathName()); }, true },
        { "with VINTREL.DLL", [&] { writePe (machineDll ("VINTREL.DLL"), 1, 0, 0); setRegistryVstFolder (registryFolder().getFullPathName()); }, true },
    };

    // The machine folder counts only when it is an absolute path, exists, and holds vintrel.dll as
    // a file in either letter case. Once it counts, every family looks there for its own dll, so
    // Torvane gains a fourth entry.
    for (const auto& c : cases)
    {
        SetUp();
        c.setUp();
        EXPECT_EQ (PluginLocations::getRegistryVstFolder(), c.counts ? registryFolder() : juce::File()) << c.name;

        const auto torvaneFiles = PluginLocations ("TORVANE", "TORVANE", vst2()).getAllPluginFiles();
        EXPECT_EQ (torvaneFiles.contains (registryFolder().getChildFile ("Torvane.dll")), c.counts) << c.name;
        EXPECT_EQ (torvaneFiles.size(), c.counts ? 4 : 3) << c.name;
    }
}

TEST_F (PluginLocationsTest, AnyPluginFileExists)
{
    const auto any = [] (const char* family) { return PluginLocations (family, family, vst2()).anyPluginFileExists(); };
    EXPECT_FALSE (any ("VINTREL"));

    // A bundle folder counts as present even without its inner file.
    vst3().getChildFile ("Vintrel.vst3/Contents").createDirectory(); // a bundle folder counts
    EXPECT_TRUE (any ("VINTREL"));
    EXPECT_FALSE (any ("TORVANE"));

    writePe (registryFolder().getChildFile ("vintrel.dll"), 1, 0, 0);
    writePe (registryFolder().getChildFile ("Torvane.dll"), 1, 0, 0);
    setRegistryVstFolder (registryFolder().getFullPathName());
    // Torvane has nothing in its own folders. Its dll in a machine folder that counts, because
    // vintrel.dll is there, is enough.
    EXPECT_TRUE (any ("TORVANE")); // only its old copy in the machine folder

    // A family name that is not a plain name names no place at all.
    writePe (userHome().getChildFile ("Evil.dll"), 1, 0, 0);
    // Evil.dll lies in home, one level above the VST2 folder, where a name starting with "../"
    // would reach. The test expects no files, no presence, and formats without VST.
    EXPECT_TRUE (PluginLocations ("../EVIL", "../EVIL", vst2()).getAllPluginFiles().isEmpty());
    EXPECT_FALSE (PluginLocations ("../EVIL", "../EVIL", vst2()).anyPluginFileExists());
    EXPECT_EQ (describe (PluginLocations ("../EVIL", "../EVIL", vst2()).getFormats()), "AAX:- VST3:-");
}

TEST_F (PluginLocationsTest, UninstallDeletesExactlyTheExistingFiles)
{
    const auto dll = vst2().getChildFile ("Vintrel.dll");
    const auto vst3Bundle = vst3().getChildFile ("Vintrel.vst3");
    const auto otherFamily = vst2().getChildFile ("Torvane.dll");
    writePe (dll, 3, 1, 2);
    writePe (vst3Bundle.getChildFile ("Contents/x86_64-win/Vintrel.vst3"), 3, 1, 2);
    writePe (otherFamily, 1, 0, 0);

    const PluginLocations locations ("VINTREL", "VINTREL", vst2());

    // Another installed product of the family still needs it: nothing is asked for.
    int runs = 0;
    // With true, meaning another product of the family still needs the files, the callback is
    // never run, so no batch is built.
    locations.uninstallPluginFiles (true, [&] (ElevatedFileCopy&) { ++runs; return (int) ElevatedFileCopy::done; });
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (dll.existsAsFile());

    juce::Array<juce::File> batchPaths;
    // With false, one batch is built. It holds only existing files: the dll and the VST3 bundle
    // folder, not its inner file, and no moves. Torvane's dll stays.
    locations.uninstallPluginFiles (false, [&] (ElevatedFileCopy& batch)
    {
        ++runs;
        batchPaths = batch.pathsToDelete;
        EXPECT_TRUE (batch.moves.isEmpty());
        return batch.execute (false);
    });
    EXPECT_EQ (runs, 1);
    EXPECT_EQ (batchPaths, (juce::Array<juce::File> { dll, vst3Bundle }));
    EXPECT_FALSE (dll.exists());
    EXPECT_FALSE (vst3Bundle.exists());
    EXPECT_TRUE (otherFamily.existsAsFile());

    // Nothing left: no batch at all.
    locations.uninstallPluginFiles (false, [&] (ElevatedFileCopy&) { ++runs; return (int) ElevatedFileCopy::done; });
    // No files are left, so no batch is made and the count stays at 1.
    EXPECT_EQ (runs, 1);
}

TEST_F (PluginLocationsTest, UninstallWithAnEmptyVst2SettingTouchesNothingAtTheRoot)
{
    writePe (aax().getChildFile ("Vintrel.aaxplugin/Contents/x64/Vintrel.aaxplugin"), 3, 1, 2);
    juce::Array<juce::File> batchPaths;
    PluginLocations ("VINTREL", "VINTREL", juce::File())
        .uninstallPluginFiles (false, [&] (ElevatedFileCopy& batch) { batchPaths = batch.pathsToDelete; return (int) ElevatedFileCopy::done; });
    // With an empty VST2 setting, the batch holds only the AAX bundle folder and nothing from an
    // empty VST2 path.
    EXPECT_EQ (batchPaths, (juce::Array<juce::File> { aax().getChildFile ("Vintrel.aaxplugin") }));
}
