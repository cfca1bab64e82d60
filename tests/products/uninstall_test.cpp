// Uninstalling products and the catalogue's deletion list: only confined paths, never through a link,
// never what another installed product still lists or needs, emptied folders up to (not including) the
// library, and a file that cannot go leaves the product outdated with a message.

#include "InstallerTestSupport.h"

#include <products/PluginLocations.h>

#include <core/DiskNames.h>
#include <core/ElevatedFileCopy.h>
#include <core/Logging.h>

#include <thread>

#include <unistd.h>

#include "support/Files.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
constexpr int flagship2 = 230448;

// Sees the uninstall's animation as the message thread receives it.
struct AnimationWatcher : public ProductManager::Listener
{
    AnimationWatcher (ProductManager& m, int productId) : manager (m), id (productId) { manager.addListener (this); }
    ~AnimationWatcher() override { manager.removeListener (this); }

    void stateUpdate (int changed) override
    {
        if (changed == id)
            activities.push_back (manager.getProduct (id).activity.load());
    }

    void progressUpdate (int changed) override
    {
        if (changed == id)
            progress.push_back (manager.getProduct (id).verifyProgress.load());
    }

    ProductManager& manager;
    const int id;
    std::vector<int> activities;
    std::vector<double> progress;
};

class UninstallTest : public InstallerTest
{
protected:
    UninstallTest() : InstallerTest (downloadsFixture ("downloads.json")) {}

    bool uninstall (int id)
    {
        if (! manager->uninstallProduct (id))
            return false;

        return pumpUntil ([&] { return actions.contains ("flash:delete:" + juce::String (id)); }, 30000)
               && waitUntilJobsSettle (*manager);
    }
};

class DeleteFilesTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
        library = driveD.getChildFile ("Tavro/VINTREL library");
        manager->setLibraryFolder ("VINTREL", library, true);
        // Its folders are made on the disk worker, whose probes come and go in the library.
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).foldersSettled(); }));
        drainPostedCalls();
        ASSERT_EQ (manager->getContentFolder ("VINTREL"), library.getFullPathName());
    }

    void runDeleteList (const juce::StringArray& paths)
    {
        testAccess (*manager).jobs().add (testAccess (*manager).jobs().general, new ProductManager::DeleteFilesJob (testAccess (*manager).folders(), paths));
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
    }

    static juce::File write (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
        return file;
    }

    juce::File library;
};
} // namespace

//==============================================================================
// Two plug-in products share the plug-in and a skin file: each uninstall keeps what the other needs.
TEST_F (UninstallTest, KeepsWhatAnotherInstalledProductListsOrNeeds)
{
    auto& pm = *manager;
    setNotInstalled ({ flagship, flagship2 });
    pm.getProduct (240100).status = product::installed;
    ASSERT_TRUE (pm.queueDownload (flagship, false));
    ASSERT_TRUE (waitForInstall());
    // The second one's installer is not needed (the plug-in is there at its version): its download
    // verifies it itself, or it would stay "not installed".
    ASSERT_TRUE (pm.queueDownload (flagship2, false));
    ASSERT_TRUE (waitForInstall());
    // (Both write the shared skin file with dates of their own, so one of them may read as outdated.)
    const auto present = [&] (int id) { const int s = pm.getProduct (id).status; return s == product::installed || s == product::outdated; };
    ASSERT_TRUE (pumpUntil ([&] { return present (flagship) && present (flagship2) && testAccess (pm).jobs().general.getNumJobs() == 0; }, 20000))
        << pm.getProduct (flagship).status.load() << " " << pm.getProduct (flagship2).status.load();

    const auto readme = library.getChildFile ("Skins/Default/readme.txt");
    const auto factory = library.getChildFile ("Presets/Factory");
    const auto plugins = PluginLocations ("VINTREL", "VINTREL", vst2).getFormats();
    ASSERT_TRUE (readme.existsAsFile());
    ASSERT_TRUE (factory.getChildFile ("Init.fxp").existsAsFile());

    {
        AnimationWatcher watcher (pm, flagship);
        ASSERT_TRUE (uninstall (flagship));

        // The animation: activity 4 while the progress runs up to 1, then the activity as before.
        EXPECT_NE (std::find (watcher.activities.begin(), watcher.activities.end(), (int) product::uninstalling), watcher.activities.end());
        EXPECT_EQ (watcher.activities.back(), (int) product::idle);
        ASSERT_FALSE (watcher.progress.empty());
        EXPECT_TRUE (std::is_sorted (watcher.progress.begin(), watcher.progress.end()));
        EXPECT_DOUBLE_EQ (watcher.progress.back(), 1.0);
    }

    EXPECT_EQ (pm.getProduct (flagship).status.load(), product::notInstalled);
    EXPECT_DOUBLE_EQ (pm.getProduct (flagship).completion.load(), 0.0);
    EXPECT_FALSE (factory.exists()) << "its emptied folder stays";
    EXPECT_TRUE (library.getChildFile ("Presets/Factory V2/Init V2.fxp").existsAsFile());
    EXPECT_TRUE (readme.existsAsFile()) << "a file the other product lists went";

    for (const auto& f : plugins)
        EXPECT_TRUE (f.path.existsAsFile()) << f.format << ": a plug-in the other product needs went";

    // The last one takes the plug-in and every emptied folder with it, but never the library.
    ASSERT_TRUE (uninstall (flagship2));
    EXPECT_EQ (pm.getProduct (flagship2).status.load(), product::notInstalled);
    EXPECT_FALSE (readme.exists());
    EXPECT_FALSE (library.getChildFile ("Presets").exists()) << "folders emptied from below stay";
    EXPECT_TRUE (library.isDirectory());

    for (const auto& f : plugins)
        EXPECT_FALSE (f.path.exists()) << f.format;

    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");
}

// A file that cannot be deleted (a folder stands in its place) and a file behind a link: the product is
// outdated and told once; nothing outside the library is touched.
TEST_F (UninstallTest, WhatCannotGoLeavesTheProductOutdatedAndLinksAreNotFollowed)
{
    auto& pm = *manager;
    const int id = 240101;
    setNotInstalled ({ id });
    pm.getProduct (240100).status = product::installed;
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (id).status == product::installed && testAccess (pm).jobs().general.getNumJobs() == 0; }, 20000));

    // A folder with content where a sample was.
    const auto samples = library.getChildFile ("Samples/Deep House Vol 2");
    const auto blocked = samples.getChildFile ("Loop 001.wav");
    ASSERT_TRUE (blocked.deleteFile());
    ASSERT_TRUE (blocked.getChildFile ("inner.txt").create());

    // The presets folder replaced by a link to a folder outside the library holding the same name.
    const auto presets = library.getChildFile ("Presets/Deep House Vol 2");
    const auto outside = home().getChildFile ("outside");
    outside.createDirectory();
    const auto victim = outside.getChildFile ("Bass.fxp");
    victim.replaceWithText ("not ours");
    ASSERT_TRUE (presets.deleteRecursively());
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), presets.getFullPathName().toRawUTF8()), 0);

    const LogMark mark;
    ASSERT_TRUE (uninstall (id));

    EXPECT_EQ (errors(), juce::StringArray ("Unable to delete all files in \"" + pm.getProduct (id).info.displayName + "\""));
    EXPECT_TRUE (victim.existsAsFile()) << "deleted through a link";
    EXPECT_TRUE (blocked.getChildFile ("inner.txt").existsAsFile());
    EXPECT_FALSE (samples.getChildFile ("Loop 002.wav").exists()) << "the deletable files go all the same";
    EXPECT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
    EXPECT_EQ (pm.getProduct (id).status.load(), product::outdated);
}

// An uninstall stopped before its end (all work stopping) does not read as done: the files that are
// left decide, installed when nothing went and outdated when some did.
TEST_F (UninstallTest, AStoppedUninstallEndsWithACheckOfWhatIsLeft)
{
    auto& pm = *manager;
    const int id = 240101;
    pm.getProduct (240100).status = product::installed;

    for (const bool oneGoneBefore : { false, true })
    {
        SCOPED_TRACE (oneGoneBefore ? "a file was gone before" : "every file there");
        setNotInstalled ({ id });
        ASSERT_TRUE (pm.queueDownload (id, false));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (id).status == product::installed && testAccess (pm).jobs().general.getNumJobs() == 0; }, 20000));

        const auto expected = expectedFiles (id);

        if (oneGoneBefore)
        {
            ASSERT_TRUE (expected.back().file.deleteFile());
        }

        const int present = countAll (id);

        // The stop reaches the job while its opening animation runs, as a stop of all work would: a
        // thread of its own watches for it, so a busy message thread cannot miss the moment.
        std::atomic<bool> stopped { false };
        std::thread stopper ([&]
        {
            const auto giveUp = juce::Time::getMillisecondCounter() + 30000;

            while (pm.getProduct (id).activity != product::uninstalling && juce::Time::getMillisecondCounter() < giveUp)
                juce::Thread::sleep (1);

            testAccess (pm).jobs().general.removeAllJobs (true, 10000);
            stopped = true;
        });

        const bool queued = pm.uninstallProduct (id);
        const bool stopSent = pumpUntil ([&] { return stopped.load(); }, 40000);
        stopper.join();
        ASSERT_TRUE (queued);
        ASSERT_TRUE (stopSent);

        const auto settled = [&] { return testAccess (pm).jobs().general.getNumJobs() == 0 && pm.getProduct (id).isIdle(); };
        ASSERT_TRUE (pumpUntil (settled, 20000));
        ASSERT_TRUE (drainPostedCalls());
        ASSERT_TRUE (pumpUntil (settled, 20000));
        ASSERT_TRUE (drainPostedCalls());

        EXPECT_EQ (countAll (id), present) << "the stop came before the first file";
        EXPECT_EQ (pm.getProduct (id).status.load(), oneGoneBefore ? product::outdated : product::installed);
        EXPECT_GT (pm.getProduct (id).completion.load(), 0.0);
    }
}

// A plug-in that stays (the elevation refused, or a batch that reported success and left it) is no
// uninstall: the user is told, and the product stays outdated.
TEST_F (UninstallTest, APluginThatStaysKeepsTheProductOutdated)
{
    auto& pm = *manager;

    for (const int answer : { (int) ElevatedFileCopy::refused, (int) ElevatedFileCopy::done })
    {
        SCOPED_TRACE (answer);
        installFlagship();
        ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (flagship).status == product::installed && testAccess (pm).jobs().general.getNumJobs() == 0; }, 20000));

        const auto plugins = PluginLocations ("VINTREL", "VINTREL", vst2).getFormats();
        int batches = 0;
        testAccess (pm).hooks().pluginBatch = [&] (ElevatedFileCopy& batch)
        {
            ++batches;
            EXPECT_FALSE (batch.pathsToDelete.isEmpty());
            return answer;   // and nothing deleted
        };

        recorder.calls.clear();
        ASSERT_TRUE (uninstall (flagship));
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
        testAccess (pm).hooks().pluginBatch = nullptr;

        EXPECT_EQ (batches, 1);
        EXPECT_EQ (errors(), juce::StringArray ("Unable to delete all files in \"" + pm.getProduct (flagship).info.displayName + "\""));
        EXPECT_EQ (pm.getProduct (flagship).status.load(), product::outdated);

        for (const auto& f : plugins)
            EXPECT_TRUE (f.path.exists()) << f.format;

        // The next row starts from a clean plug-in and library.
        for (const auto& f : plugins)
            f.path.deleteRecursively();

        library.deleteRecursively();
        library.createDirectory();
        actions.clear();
    }
}

//==============================================================================
// The deletion list deletes a confined existing file and nothing else.
TEST_F (DeleteFilesTest, DeletesOnlyConfinedFilesNeverFoldersOrThroughLinks)
{
    const auto obsolete = write (library.getChildFile ("Presets/Old/obsolete.fxp"));
    const auto kept = write (library.getChildFile ("Presets/Old/keep.fxp"));
    const auto emptyFolder = library.getChildFile ("Presets/Empty");
    emptyFolder.createDirectory();
    const auto outsideFile = write (library.getParentDirectory().getChildFile ("outside.txt"));
    const auto homeFile = write (home().getChildFile ("tavro-escape.txt"));
    const auto linkTarget = write (home().getChildFile ("elsewhere/victim.fxp"));
    ASSERT_EQ (::symlink (linkTarget.getParentDirectory().getFullPathName().toRawUTF8(),
                          library.getChildFile ("Presets/Linked").getFullPathName().toRawUTF8()), 0);
    const auto fileLink = library.getChildFile ("Presets/link.fxp");
    ASSERT_EQ (::symlink (linkTarget.getFullPathName().toRawUTF8(), fileLink.getFullPathName().toRawUTF8()), 0);

    const juce::StringArray paths {
        "$vintrel$/Presets/Old/obsolete.fxp",
        "$vintrel$/Presets/Old",                    // a folder with a file in it
        "$vintrel$/Presets/Empty",                  // an empty folder
        "$vintrel$/Presets/missing.fxp",
        "$unknown$/outside.txt",
        "$vintrel$",                                // the library itself
        "$vintrel$/../outside.txt",
        "$vintrel$/Presets/../../outside.txt",
        "$vintrel$\\..\\outside.txt",
        outsideFile.getFullPathName(),
        "~/tavro-escape.txt",
        "$vintrel$/Presets/Linked/victim.fxp",      // through a linked folder
        "$vintrel$/Presets/link.fxp",               // a link itself: removed as a link
    };

    runDeleteList (paths);

    EXPECT_FALSE (obsolete.exists());
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (emptyFolder.isDirectory());
    EXPECT_TRUE (library.isDirectory());
    EXPECT_TRUE (outsideFile.existsAsFile());
    EXPECT_TRUE (homeFile.existsAsFile());
    EXPECT_TRUE (linkTarget.existsAsFile()) << "deleted through a link";
    EXPECT_FALSE (fileLink.isSymbolicLink());
    EXPECT_TRUE (library.getChildFile ("Presets/Linked").isSymbolicLink());
}

// Where an uninstall meets what is no file at listed paths, it ends, follows no link out and leaves a
// folder with its content.
TEST_F (DeleteFilesTest, AnUninstallMeetingWhatIsNoFileEndsAndFollowsNothingOut)
{
    using tavrotest::NotTheFile;

    const auto outside = home().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    const auto folder = library.getChildFile ("Odd");
    ASSERT_TRUE (folder.createDirectory());

    product::Instance record;
    record.info.id = 520001;
    record.info.family = "VINTREL";
    record.info.category = "exp";
    record.info.displayName = "Odd product";
    auto list = std::make_shared<product::FileList>();
    std::vector<std::string> pipes;

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        const auto name = "f" + juce::String ((int) kind) + ".bin";
        bool made = false;
        pipes.push_back (tavrotest::putInPlaceOfFile (kind, folder.getChildFile (name).getFullPathName().toStdString(),
                                                      outside.getFullPathName().toStdString(), made, "not ours"));
        ASSERT_TRUE (made) << tavrotest::describe (kind);
        product::Filesystem::File f;
        f.path = ("$vintrel$/Odd/" + name).toStdString();
        f.size = 8;
        list->push_back (f);
    }

    write (folder.getChildFile ("f4.bin/inner.txt"));
    const auto good = write (folder.getChildFile ("good.bin"));
    product::Filesystem::File g;
    g.path = "$vintrel$/Odd/good.bin";
    g.size = 1;
    list->push_back (g);
    record.setFiles (list);
    record.totalLength = 41;
    auto& product = testAccess (*manager).addProduct (std::move (record));
    product.status = product::installed;

    tavrotest::PipeWatch watch (pipes);
    ASSERT_TRUE (manager->uninstallProduct (520001));
    ASSERT_TRUE (pumpUntil ([&] { return product.status != product::installed && testAccess (*manager).jobs().general.getNumJobs() == 0
                                         && testAccess (*manager).jobs().installer.getNumJobs() == 0; }, 300000));
    EXPECT_TRUE (watch.finish()) << "the uninstall waited on a FIFO";

    EXPECT_FALSE (good.exists());
    EXPECT_TRUE (folder.getChildFile ("f4.bin/inner.txt").existsAsFile()) << "a folder in a file's place keeps its content";
    drainPostedCalls();
    EXPECT_EQ (recorder.matching ("errorOccurred"), juce::StringArray ("errorOccurred Unable to delete all files in \"Odd product\""));

    for (const auto& entry : juce::RangedDirectoryIterator (outside, false, "*", juce::File::findFiles))
        if (! entry.getFile().isSymbolicLink() && entry.getFile().getFileName().startsWith ("3-"))
            EXPECT_EQ (entry.getFile().loadFileAsString(), "not ours") << "nothing is deleted or written through a link";

    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 2) << "the link's file and the FIFO a link names stay";
}

// A listed path that holds a line separator reaches the log file escaped, in every line that names it:
// an uninstall's kept and refused files, the deletion list's folder and the path through a link. No
// line of the file can be forged by a name.
TEST_F (DeleteFilesTest, ListedPathsReachTheLogFileEscaped)
{
    const auto logFolder = home().getChildFile ("escaped-log");
    logFolder.deleteRecursively();
    Tavro::Logging::getInstance()->setLogFolder (logFolder);

    const auto odd = juce::String::fromUTF8 ("Odd\xE2\x80\xA8" "ERR  - forged");
    const auto folder = library.getChildFile (odd);
    write (folder.getChildFile ("sub/inner.txt"));
    write (folder.getChildFile ("dir.bin/inner.txt"));
    const auto kept = write (folder.getChildFile ("kept.bin"));
    const auto elsewhere = write (home().getChildFile ("elsewhere/victim.fxp"));
    ASSERT_EQ (::symlink (elsewhere.getParentDirectory().getFullPathName().toRawUTF8(), folder.getChildFile ("Linked").getFullPathName().toRawUTF8()), 0);

    runDeleteList ({ "$vintrel$/" + odd + "/sub", "$vintrel$/" + odd + "/Linked/victim.fxp" });

    const auto addRecord = [&] (int id, juce::StringArray paths)
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = "VINTREL";
        record.info.category = "exp";
        record.info.displayName = "Odd product " + juce::String (id);
        auto list = std::make_shared<product::FileList>();

        for (const auto& path : paths)
        {
            product::Filesystem::File f;
            f.path = ("$vintrel$/" + odd + "/" + path).toStdString();
            f.size = 1;
            list->push_back (f);
        }

        record.setFiles (list);
        record.totalLength = paths.size();
        testAccess (*manager).addProduct (std::move (record)).status = product::installed;
    };

    addRecord (520011, { "kept.bin", "dir.bin" });
    addRecord (520012, { "kept.bin" });
    ASSERT_TRUE (manager->uninstallProduct (520011));
    ASSERT_TRUE (pumpUntil ([&] { return manager->getProduct (520011).status != product::installed && testAccess (*manager).jobs().general.getNumJobs() == 0
                                         && testAccess (*manager).jobs().installer.getNumJobs() == 0; }, 300000));
    EXPECT_TRUE (kept.existsAsFile());
    Tavro::Logging::getInstance()->setLogFolder (juce::File());

    juce::Array<juce::File> logs;
    for (const auto& entry : juce::RangedDirectoryIterator (logFolder, false, "*.txt", juce::File::findFiles))
        logs.add (entry.getFile());

    ASSERT_EQ (logs.size(), 1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (logs[0].loadFileAsData (bytes));
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    EXPECT_EQ (text.find ("\xE2\x80\xA8"), std::string::npos) << "a raw line separator in the log file";

    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (text.data(), (int) text.size())))
    {
        if (line.contains ("forged"))
            EXPECT_TRUE (line.contains ("Odd\\u2028" "ERR  - forged")) << line;
    }

    const auto shown = [&] (const juce::String& path) { return Tavro::names::shown (library.getChildFile (odd + "/" + path)).toStdString(); };

    for (const auto& line : { "Not deleted, a folder: " + shown ("sub"),
                              "Delete failed: " + shown ("Linked/victim.fxp") + " (",
                              "Odd product 520011: kept, another installed product lists it: " + shown ("kept.bin"),
                              "Odd product 520011: delete failed: " + shown ("dir.bin") + " (" })
        EXPECT_NE (text.find (line), std::string::npos) << line << "\n" << text;
}
