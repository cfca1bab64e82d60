#include "GUI_SettingsFamilies.h"

#include "GUI_SettingsPaths.h"
#include "SettingsRules.h"
#include "SettingsSection.h"

#include <core/ElevatedFileCopy.h>
#include <core/PoolThreads.h>
#include <core/QuitDeadline.h>
#include <core/Logging.h>
#include <core/SystemInfo.h>
#include <core/platform/Drives.h>

#include <algorithm>
#include <map>
#include <memory>
#include <core/DiskNames.h>

namespace
{
// The drives offered for content: the first always, every further one above 3,000,000,000 bytes.
std::vector<SettingsRules::DriveEntry> offeredDrives()
{
    std::vector<SettingsRules::DriveEntry> entries;
    const auto drives = Tavro::platform::listDrives();

    for (size_t i = 0; i < drives.size(); ++i)
        if (i == 0 || drives[i].totalBytes > 3000000000LL)
            entries.push_back ({ drives[i].root, drives[i].label, drives[i].id, drives[i].freeBytes });

    return entries;
}

SettingsRules::LibraryCheck libraryCheckOf (ProductManager::LibraryAnswer answer)
{
    switch (answer)
    {
        case ProductManager::LibraryAnswer::checking:  return SettingsRules::LibraryCheck::checking;
        case ProductManager::LibraryAnswer::available: return SettingsRules::LibraryCheck::available;
        case ProductManager::LibraryAnswer::unavailable:
        case ProductManager::LibraryAnswer::unanswered:  break;
    }

    return SettingsRules::LibraryCheck::unavailable;
}

// Whether the rows' worker asks the folder: not one that did not answer or is on no present drive.
bool isAsked (ProductManager::LibraryAnswer answer)
{
    return answer == ProductManager::LibraryAnswer::available || answer == ProductManager::LibraryAnswer::checking;
}

bool anyModifier (juce::ModifierKeys keys)
{
    return keys.isShiftDown() || keys.isCtrlDown() || keys.isAltDown();
}
} // namespace

//==============================================================================
GUI_SettingsFamilies::GUI_Family::GUI_Family (GUI_SettingsFamilies& o, const juce::String& f)
    : owner (o), family (f)
{
    titleLabel.setText (family + " Content Folder", juce::dontSendNotification);
    // Ids tell the rows' buttons apart for the harness.
    moveButton.setComponentID ("move:" + family);
    defaultButton.setComponentID ("default:" + family);
    moveButton.onClick = [this] { move(); };
    defaultButton.onClick = [this] { changeFamilyPathLegacy (! owner.host.modifierKeys().isShiftDown(), true); };

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &pathLabel, &defaultButton, &moveButton })
        addAndMakeVisible (child);
}

void GUI_SettingsFamilies::GUI_Family::resized()
{
    layoutFolderRow (*this, titleLabel, pathLabel, moveButton, defaultButton);
}

GUI_SettingsFamilies::GUI_Family* GUI_SettingsFamilies::RowRef::get() const
{
    if (owner == nullptr)
        return nullptr;

    for (auto* row : owner->familyRows)
        if (row->family == family)
            return row;

    return nullptr;
}

void GUI_SettingsFamilies::GUI_Family::updateState()
{
    // What the library check found, until the write check on the worker answers (showAccess): the row
    // never asks the folder itself, which may be on a drive that does not answer.
    const juce::File folder (owner.manager.getContentFolder (family));
    showState (SettingsRules::familyRowState (folder, libraryCheckOf (owner.manager.getLibraryAnswer (family))));
}

void GUI_SettingsFamilies::GUI_Family::showAccess (const SettingsRules::FolderFacts& facts)
{
    const juce::File folder (owner.manager.getContentFolder (family));
    showState (SettingsRules::familyRowState (folder, facts));
}

void GUI_SettingsFamilies::GUI_Family::showState (const SettingsRules::RowState& state)
{
    showFolderText (pathLabel, state.text);
    pathLabel.setColour (juce::Label::textColourId, state.colour);
}

void GUI_SettingsFamilies::GUI_Family::move()
{
    RowRef self (*this);

    // The keys count as held at the click: the plug-in check may answer long after they were let go.
    const auto keys = owner.host.modifierKeys();

    owner.manager.isPluginRunning (family, [self, keys] (bool running)
    {
        if (self == nullptr)
            return;

        auto& host = self->owner.host;

        if (running)
        {
            host.showError (self->family + " is currently running. Please exit your DAW before moving content.");
            return;
        }

        if (anyModifier (keys))
        {
            self->changeFamilyPathLegacy (! keys.isShiftDown(), false);
            return;
        }

        // Listing the drives asks every mount, and one may not answer: a worker does it behind the busy panel.
        auto drives = std::make_shared<std::vector<SettingsRules::DriveEntry>>();

        host.runInBackground ("Move Content", [drives] { *drives = offeredDrives(); }, [self, drives]
        {
            if (self == nullptr)
                return;

            // With no other drive the picker could offer nothing: the folder chooser opens instead, and
            // the same checks follow.
            if (drives->size() > 1)
                self->changeFamilyPathSimple (*drives);
            else
                self->changeFamilyPathLegacy (true, false);
        });
    });
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathSimple (const std::vector<SettingsRules::DriveEntry>& drives)
{
    juce::StringArray entries;

    for (const auto& drive : drives)
        entries.add (SettingsRules::driveEntryText (drive));

    const auto current = juce::File (owner.manager.getContentFolder (family));
    RowRef self (*this);

    owner.host.chooseDrive (entries, SettingsRules::preselectedDrive (drives, current), [self, drives] (int index)
    {
        if (self == nullptr || index < 0 || (size_t) index >= drives.size())
            return;

        const auto& drive = drives[(size_t) index].root;
        self->decide (true, SettingsRules::libraryFolderFromChoice (drive.getChildFile ("Tavro"), self->family), drive);
    });
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathLegacy (bool shouldMove, bool useDefault)
{
    if (useDefault)
    {
        decide (shouldMove, {}, {}, true);
        return;
    }

    const auto current = juce::File (owner.manager.getContentFolder (family));
    const auto title = (shouldMove ? "Move library folder for " : "Set library folder for ") + family;
    RowRef self (*this);

    owner.host.chooseFolder (title, current.getParentDirectory(), [self, shouldMove] (const juce::File& chosen)
    {
        if (self != nullptr && chosen != juce::File())
            self->applyLibraryFolder (shouldMove, SettingsRules::libraryFolderFromChoice (chosen, self->family));
    });
}

void GUI_SettingsFamilies::GUI_Family::applyLibraryFolder (bool shouldMove, const juce::File& destination)
{
    decide (shouldMove, destination);
}

// Sizes, drives, folder creation and write tests run on a worker behind the busy panel; the decision and
// everything after it come back to the message thread.
void GUI_SettingsFamilies::GUI_Family::decide (bool shouldMove, const juce::File& destination, const juce::File& pickedDrive, bool toDefault)
{
    struct Facts
    {
        SettingsRules::LibraryChange change;
        SettingsRules::LibraryDecision decision;
    };

    auto facts = std::make_shared<Facts>();
    facts->change.family = family;
    facts->change.current = juce::File (owner.manager.getContentFolder (family));
    facts->change.move = shouldMove;
    facts->change.destination = destination;

    RowRef self (*this);

    owner.host.runInBackground ("Move Content", [facts, pickedDrive, toDefault, paths = &owner.manager.getPathChecks()]
    {
        // Each question about a folder within the path questions' bound: a drive that does not answer
        // ends the work with a refusal that names it, never a wait without end.
        const auto notAnswering = [facts] (const juce::File& folder)
        {
            facts->decision = { SettingsRules::LibraryAction::refuse, "The drive of " + Tavro::names::shown (folder) + " is not answering." };
        };

        // The default is on the drive with the most room, which every drive is asked for.
        if (toDefault)
        {
            using Candidates = std::vector<product::FamilyFolders::DriveCandidate>;
            const auto candidates = paths->askAndWait<Candidates> ("drives", [] { return product::FamilyFolders::getLibraryDriveCandidates(); });

            if (! candidates.has_value())
            {
                facts->decision = { SettingsRules::LibraryAction::refuse, "A drive is not answering." };
                return;
            }

            if (! candidates->empty())
                facts->change.destination = juce::File (candidates->front().folder).getChildFile (facts->change.family + " library");
        }

        // A drive may have gone while the picker showed: nothing is done then.
        if (pickedDrive != juce::File())
        {
            const auto drives = paths->askAndWait<std::vector<SettingsRules::DriveEntry>> ("drives", [] { return offeredDrives(); });

            if (! drives.has_value())
                return notAnswering (pickedDrive);

            if (std::none_of (drives->begin(), drives->end(), [&] (const SettingsRules::DriveEntry& d) { return d.root == pickedDrive; }))
                return;
        }

        auto& change = facts->change;

        if (change.current != juce::File())
        {
            const auto exists = paths->askAndWait<bool> (change.current.getFullPathName(), [current = change.current] { return current.isDirectory(); });

            if (! exists.has_value())
                return notAnswering (change.current);

            change.currentExists = *exists;
        }

        if (SettingsRules::wantsContentMove (change))
        {
            struct Volume
            {
                juce::uint64 id = 0;
                juce::int64 freeBytes = 0;
            };

            const auto volumeOf = [paths] (const juce::File& folder)
            {
                return paths->askAndWait<Volume> (folder.getFullPathName(), [folder]
                {
                    return Volume { Tavro::platform::getVolumeId (folder), Tavro::platform::getVolumeSpace (folder).freeBytes };
                });
            };

            const auto current = volumeOf (change.current);

            if (! current.has_value())
                return notAnswering (change.current);

            const auto destination = volumeOf (change.destination);

            if (! destination.has_value())
                return notAnswering (change.destination);

            change.sameDrive = current->id != 0 && current->id == destination->id;
            change.destinationFreeBytes = destination->freeBytes;
            change.contentBytes = change.sameDrive ? 0 : getFolderSize (change.current, [] { return juce::Thread::currentThreadShouldExit(); });
        }

        // The window is going: nothing is created, nothing is decided.
        if (juce::Thread::currentThreadShouldExit())
            return;

        const auto places = SettingsRules::currentPlaces();
        auto decision = SettingsRules::decideLibraryChange (change, places, true);

        // Only a place that passed every other check is created and write-tested.
        if (decision.action == SettingsRules::LibraryAction::move || decision.action == SettingsRules::LibraryAction::pointAt)
        {
            const auto made = paths->askAndWait<bool> (change.destination.getFullPathName(), [destination = change.destination]
            {
                return destination.isDirectory() || destination.createDirectory().wasOk();
            });

            if (! made.has_value())
                return notAnswering (change.destination);

            if (! *made)
            {
                Tavro::Logging::logMessage ("Requesting admin access to create: " + Tavro::names::shown (change.destination),
                                            Tavro::LogLevel::warning);
                ElevatedFileCopy batch;
                batch.createFolder (change.destination);
                batch.execute (false);
            }

            const auto writable = paths->askAndWait<bool> (change.destination.getFullPathName(), [destination = change.destination]
            {
                return ProductManager::checkLibraryFolderAccess (destination);
            });

            if (! writable.has_value())
                return notAnswering (change.destination);

            decision = SettingsRules::decideLibraryChange (change, places, *writable);
        }

        facts->decision = decision;
    },
    [self, facts]
    {
        if (self == nullptr)
            return;

        switch (facts->decision.action)
        {
            case SettingsRules::LibraryAction::refuse:  self->owner.host.showError (facts->decision.message); break;
            case SettingsRules::LibraryAction::nothing: break;
            case SettingsRules::LibraryAction::move:    self->carryOut (true, facts->change.destination); break;
            case SettingsRules::LibraryAction::pointAt: self->carryOut (false, facts->change.destination); break;
        }
    });
}

void GUI_SettingsFamilies::GUI_Family::carryOut (bool moving, const juce::File& destination)
{
    RowRef self (*this);
    const auto family = this->family;
    auto* host = &owner.host;
    auto* manager = &owner.manager;

    // The host and the manager outlive the settings page; the row may not.
    const auto proceed = [host, family, moving, destination]
    {
        if (moving)
            host->moveContentFolder (family, destination.getFullPathName());
        else
            host->setContentFolder (family, destination.getFullPathName());
    };

    if (! manager->hasQueuedDownloads())
    {
        proceed();
        return;
    }

    host->ask ("Move Content", "Moving a library stops all downloads. Continue?", { "Cancel", "Continue" }, 0,
               [self, manager, proceed] (int answer)
    {
        if (self == nullptr || answer != 1)
            return;

        manager->cancelAll (false);
        proceed();
    });
}

//==============================================================================
GUI_SettingsFamilies::GUI_Drive::GUI_Drive (GUI_SettingsFamilies& o) : owner (o)
{
    addAndMakeVisible (diskSpace);
}

void GUI_SettingsFamilies::GUI_Drive::resized()
{
    diskSpace.setBounds (getLocalBounds());
}

void GUI_SettingsFamilies::GUI_Drive::addFamily (const juce::String& family, const juce::File& folder,
                                                 const GUI_DiskSpace::Space& space)
{
    if (families.isEmpty() && folder != juce::File())
    {
        root = folder;
        diskSpace.setSpace (space);
    }

    diskSpace.setFamilySize (family, owner.manager.getInstalledSize (family));
    families.add (family);
}

//==============================================================================
GUI_SettingsFamilies::GUI_SettingsFamilies (SettingsHost& h, ProductManager& m)
    : host (h), manager (m)
{
    setTitle ("families");
    setDescription ("families");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    manager.addListener (this);
    rebuildRows();
}

GUI_SettingsFamilies::~GUI_SettingsFamilies()
{
    manager.removeListener (this);

    // A check under way ends after its current folder; its answer is dropped with the weak reference.
    // The worker is ended here, not killed by the pool's destructor on a busy machine, and one stuck on
    // a hung drive is left to the process's end.
    if (! Tavro::endPoolThreads (*checks, Tavro::quitBound (ProductManager::defaultQuitWaitMs)))
    {
        Tavro::Logging::logMessage ("A folder check did not stop and is left to end with the program", Tavro::LogLevel::error);

        // At the quit the process ends here, before this page and what the check reports to go.
        if (Tavro::programQuit().hasBegun())
            Tavro::endProcessWithWorkLeft();

        Tavro::leaveToProcessEnd (std::move (checks));
    }

    masterReference.clear();
}

void GUI_SettingsFamilies::rebuildRows()
{
    const auto families = manager.getFamilies();
    const auto sameFamilies = std::equal (families.begin(), families.end(), familyRows.begin(), familyRows.end(),
                                          [] (const juce::String& family, const GUI_Family* row) { return row->family == family; });

    // A row stays while its family does: one made anew between the press and the release of its "Move"
    // (a notice of a download or a size that came late) took the click with it.
    if (! sameFamilies)
    {
        familyRows.clear();

        for (const auto& family : families)
            addAndMakeVisible (familyRows.add (new GUI_Family (*this, family)));
    }

    for (auto* row : familyRows)
        row->updateState();

    // The bars follow the checks' answers: which drive holds a library is asked on the worker too.
    checkFoldersInBackground();
}

void GUI_SettingsFamilies::rebuildDriveRows (const std::vector<FolderResult>& results)
{
    ++driveGeneration;
    driveRows.clear();
    std::map<juce::uint64, GUI_Drive*> drivesByVolume;

    for (const auto& result : results)
    {
        auto& drive = drivesByVolume[result.volume];

        if (drive == nullptr)
        {
            drive = driveRows.add (new GUI_Drive (*this));
            addAndMakeVisible (drive);
        }

        // The bar of libraries that did not answer has no figures of their drive.
        drive->addFamily (result.family, result.volume != 0 ? result.folder : juce::File(), result.space);
    }

    setSize (getWidth(), 99 + 50 * familyRows.size() + 55 * driveRows.size());
    resized();
}

void GUI_SettingsFamilies::checkFoldersInBackground()
{
    // A folder that did not answer the library check is not asked: it would stop the worker.
    std::vector<std::pair<juce::String, juce::File>> folders;

    for (auto* row : familyRows)
        folders.emplace_back (row->family, isAsked (manager.getLibraryAnswer (row->family))
                                               ? juce::File (manager.getContentFolder (row->family)) : juce::File());

    const int generation = ++checkGeneration;
    ++checksRunning;
    juce::WeakReference<GUI_SettingsFamilies> self (this);

    // Only the latest rebuild's answer is shown; an older check or space read still queued is dropped unrun.
    checks->removeAllJobs (false, 0);
    spaceReadQueued = false;
    checks->addJob ([self, generation, folders, readSpace = spaceReader(), paths = &manager.getPathChecks()]
    {
        std::vector<FolderResult> results;

        for (const auto& [family, folder] : folders)
        {
            FolderResult result { family, folder, {}, 0, {} };

            // Within the path questions' bound: a library whose drive stopped answering holds neither
            // this worker nor, through it, the page's end.
            if (folder != juce::File())
            {
                const auto found = paths->askAndWait<FolderResult> (folder.getFullPathName(), [result, readSpace]() mutable
                {
                    const auto& f = result.folder;
                    result.facts.exists = f.isDirectory();
                    result.facts.writable = result.facts.exists && ProductManager::checkLibraryFolderAccess (f);
                    result.volume = Tavro::platform::getVolumeId (f);

                    if (result.volume != 0)
                        result.space = readSpace (f);

                    return result;
                });

                if (found.has_value())
                    result = *found;
                else
                    result.answered = false;
            }

            results.push_back (result);
        }

        juce::MessageManager::callAsync ([self, generation, results]
        {
            if (auto* section = self.get())
                section->applyFolderChecks (generation, results);
        });
    });
}

void GUI_SettingsFamilies::applyFolderChecks (int generation, const std::vector<FolderResult>& results)
{
    checksRunning = juce::jmax (0, checksRunning - 1);

    if (generation != checkGeneration)
        return;

    checksRunning = 0;

    for (const auto& result : results)
        for (auto* row : familyRows)
            if (row->family == result.family && result.answered && isAsked (manager.getLibraryAnswer (result.family)))
                row->showAccess (result.facts);

    rebuildDriveRows (results);
}

std::function<GUI_DiskSpace::Space (const juce::File&)> GUI_SettingsFamilies::spaceReader() const
{
    if (readSpaceForTesting != nullptr)
        return readSpaceForTesting;

    return [] (const juce::File& folder)
    {
        const auto space = Tavro::platform::getVolumeSpace (folder);
        return GUI_DiskSpace::Space { space.totalBytes, space.freeBytes };
    };
}

void GUI_SettingsFamilies::readSpacesInBackground()
{
    // A check under way reads every bar's figures anyway.
    if (spaceReadQueued || checksRunning > 0)
        return;

    // A library that has since stopped answering is not asked again: its bar has no figures then.
    std::vector<juce::File> roots;
    for (auto* drive : driveRows)
        roots.push_back (isAsked (manager.getLibraryAnswer (drive->families[0])) ? drive->root : juce::File());

    spaceReadQueued = true;
    const int generation = driveGeneration;
    juce::WeakReference<GUI_SettingsFamilies> self (this);

    checks->addJob ([self, generation, roots, readSpace = spaceReader(), paths = &manager.getPathChecks()]
    {
        std::vector<GUI_DiskSpace::Space> spaces;
        for (const auto& root : roots)
            spaces.push_back (root != juce::File() ? paths->askAndWait<GUI_DiskSpace::Space> (root.getFullPathName(), [root = root, readSpace]
                                                                                              { return readSpace (root); })
                                                         .value_or (GUI_DiskSpace::Space {})
                                                   : GUI_DiskSpace::Space {});

        juce::MessageManager::callAsync ([self, generation, spaces]
        {
            auto* section = self.get();
            if (section == nullptr)
                return;

            section->spaceReadQueued = false;

            // Bars made anew meanwhile came with figures of their own.
            if (generation == section->driveGeneration)
                for (size_t i = 0; i < spaces.size(); ++i)
                    section->driveRows[(int) i]->diskSpace.setSpace (spaces[i]);
        });
    });
}

void GUI_SettingsFamilies::resetFamilies (const juce::StringArray& families)
{
    for (const auto& family : families)
        for (int i = familyRows.size(); --i >= 0;)
            if (auto* row = familyRows[i]; row != nullptr && row->family == family)
                row->changeFamilyPathLegacy (! host.modifierKeys().isShiftDown(), true);
}

void GUI_SettingsFamilies::refreshSizes()
{
    for (auto* drive : driveRows)
        for (const auto& family : drive->families)
            drive->diskSpace.setFamilySize (family, manager.getInstalledSize (family));

    readSpacesInBackground();
}

void GUI_SettingsFamilies::paint (juce::Graphics& g)
{
    SettingsSection::paintPanel (g, *this, "Content Locations");
}

void GUI_SettingsFamilies::resized()
{
    std::vector<int> heights, gaps;

    for (int i = 0; i < familyRows.size(); ++i)
    {
        heights.push_back (35);
        if (i > 0)
            gaps.push_back (15);
    }

    for (int i = 0; i < driveRows.size(); ++i)
    {
        if (! heights.empty())
            gaps.push_back (i == 0 ? 30 : 15);
        heights.push_back (40);
    }

    const auto rows = SettingsSection::stackRows (getWidth(), getHeight(), heights, gaps);

    for (int i = 0; i < familyRows.size(); ++i)
        familyRows[i]->setBounds (rows[(size_t) i]);

    for (int i = 0; i < driveRows.size(); ++i)
        driveRows[i]->setBounds (rows[(size_t) (familyRows.size() + i)]);
}
