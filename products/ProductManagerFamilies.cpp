#include "LibraryMove.h"
#include "ProductManagerSupport.h"

#include <core/DiskNames.h>
#include <core/ElevatedFileCopy.h>
#include <core/JsonPointer.h>
#include <core/Utilities.h>
#include <core/platform/Drives.h>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace product::support;

namespace
{
bool isFlagship (const juce::String& family)
{
    return family.equalsIgnoreCase ("Vintrel");
}

} // namespace

namespace product::support
{
bool runOnMessageThread (std::function<void()> function, const std::function<bool()>& shouldStop)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        function();
        return true;
    }

    auto done = std::make_shared<juce::WaitableEvent>();

    if (! juce::MessageManager::callAsync ([done, function = std::move (function)]
                                           {
                                               function();
                                               done->signal();
                                           }))
        return false;

    while (! done->wait (50))
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if ((shouldStop && shouldStop()) || messageManager == nullptr || messageManager->hasStopMessageBeenSent())
            return false;
    }

    return true;
}

bool dropUnansweredLibraries (const ProductManager& manager, PlaceholderTable::Entries& table, std::vector<juce::File>* answered,
                              std::map<juce::String, Tavro::platform::MountOf>* known)
{
    bool dropped = false;

    for (const auto& family : manager.getFamilies())
    {
        const auto folder = folderFromText (manager.getContentFolder (family));

        if (manager.isLibraryOutOfReach (family))
        {
            dropFamilyFolder (table, family);
            dropped = true;
            continue;
        }

        if (answered != nullptr)
            answered->push_back (folder);

        if (const auto mount = manager.getLibraryMount (family); mount && known != nullptr)
            (*known)[folder.getFullPathName()] = *mount;
    }

    return dropped;
}

void dropFamilyFolder (PlaceholderTable::Entries& table, const juce::String& family)
{
    const auto placeholder = FamilyFolders::placeholderOf (family);
    table.erase (std::remove_if (table.begin(), table.end(), [&] (const auto& entry) { return entry.first == placeholder; }), table.end());
}

bool callerShouldStop()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();

    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->threadShouldExit();

    return false;
}
} // namespace product::support

namespace
{
juce::String accessText (int access)
{
    static const char* const texts[] = { "no access at all",
                                         "list only (no read or write access)",
                                         "write only (no list or read)",
                                         "list / write (no read access)",
                                         "read only (no list or write)",
                                         "list / read (no write access)",
                                         "read / write (no list access)",
                                         "normal" };
    return texts[access & 7];
}
} // namespace

//==============================================================================
void ProductManager::setupFamily (juce::String family)
{
    catalogue.addFamily (family);

    std::unique_lock<std::mutex> settingsGuard (familySettingsLock());
    Tavro::JsonFile familySettings (product::FamilyFolders::getFamilySettingsFile (family), product::FamilyFolders::ownFamilySettings());

    // The family's user folder follows the application-wide one; until the settings push that, there is
    // nothing to derive it from.
    if (const auto applicationUserFolder = getUserFolderSetting(); applicationUserFolder != juce::File())
    {
        const auto expected = applicationUserFolder.getChildFile (family.toLowerCase());
        const auto stored = product::folderFromText (fromUtf8 (familySettings.getStdString ("/user_folder", "")));

        // Exact: on Linux "/x/Torvane" and "/x/torvane" are two folders.
        if (stored.getFullPathName() != expected.getFullPathName())
        {
            makeUserFolder (expected);
            familySettings.setStdString ("/user_folder", expected.getFullPathName().toStdString());
            familySettings.save();
        }
    }

    auto library = resolveFolder (product::folderFromText (fromUtf8 (familySettings.getStdString ("/library_folder", ""))));

    if (library == juce::File() && isFlagship (family))
    {
        const auto legacy = readRegistryString ("Tavro", "Vintrel", "ContentPath", "");

        if (! legacy.empty())
        {
            familySettings.setStdString ("/library_folder", legacy);
            familySettings.save();
            library = product::folderFromText (fromUtf8 (legacy));
        }
    }

    settingsGuard.unlock();

    // The default is told once it is chosen.
    if (library == juce::File())
    {
        chooseDefaultLibraryFolder (family);
        return;
    }

    folders.setContentFolder (family, library);
    checkLibraryFolder (family, library);

    if (isFlagship (family))
        queueVintrelCleanup (folders.expandPath ("$vintrel$") + "/Presets/");

    callListeners ([&family] (Listener& l) { l.familyUpdated (family); });
}

void ProductManager::chooseDefaultLibraryFolder (const juce::String& family)
{
    // Whether another family's library is there and the drives' room are asked on the disk worker, within
    // the path questions' bound (any of them may be on a drive that does not answer); until the answer the
    // family is being checked.
    const int check = ++libraryCheckCount;

    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);
        libraryAnswers[family] = { LibraryAnswer::checking, check, {}, {} };
    }

    // One still being checked counts; one that did not answer or is on no present drive does not.
    std::vector<juce::File> others;

    for (const auto& other : catalogue.getFamilies())
        if (const auto answer = getLibraryAnswer (other); other != family && (answer == LibraryAnswer::available || answer == LibraryAnswer::checking))
            if (const auto folder = product::FamilyFolders::getLibraryFolder (other); folder != juce::File())
                others.push_back (folder);

    juce::WeakReference<ProductManager> weakThis (this);
    auto* checks = &pathChecks;
    // A catalogue answer being handled makes the folder with its own (its disk work comes next).
    const bool withAnswer = jobs.isHoldingBack();

    diskWork.run ([weakThis, checks, family, check, others, withAnswer, chosenDefaults = chosenDefaults, generation = folders.getGeneration()]
    {
        juce::File chosen;

        for (const auto& other : others)
        {
            if (checks->askAndWait<bool> (other.getFullPathName(), [other] { return other.isDirectory(); }).value_or (false))
            {
                chosen = other.getParentDirectory().getChildFile (family + " library");
                break;
            }
        }

        if (chosen == juce::File())
        {
            using Candidates = std::vector<product::FamilyFolders::DriveCandidate>;
            const auto candidates = checks->askAndWait<Candidates> ("drives", [] { return product::FamilyFolders::getLibraryDriveCandidates(); })
                                        .value_or (Candidates());

            if (! candidates.empty())
                chosen = juce::File (candidates.front().folder).getChildFile (family + " library");
        }

        if (withAnswer && chosen != juce::File())
        {
            const std::lock_guard<std::mutex> guard (chosenDefaults->lock);
            chosenDefaults->folders[family] = chosen;
        }

        juce::MessageManager::callAsync ([weakThis, family, check, generation, chosen, withAnswer]
        {
            if (auto* self = weakThis.get(); self != nullptr && generation == self->folders.getGeneration())
                self->useDefaultLibraryFolder (family, check, chosen, withAnswer);
        });
    });
}

void ProductManager::useDefaultLibraryFolder (const juce::String& family, int check, const juce::File& folder, bool withAnswer)
{
    // A folder set meanwhile (the settings, another catalogue answer) has taken over.
    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);

        if (const auto entry = libraryAnswers.find (family); entry == libraryAnswers.end() || entry->second.check != check)
            return;
    }

    if (folder == juce::File())
    {
        logError ("No drive for the library of " + family);
        checkLibraryFolder (family, {});
    }
    else
    {
        product::FamilyFolders::storeLibraryFolder (family, folder);
        folders.setContentFolder (family, folder);
        checkLibraryFolder (family, folder);

        // The family's first run reaches its folders only once they are made: by the catalogue answer's
        // disk work (its jobs are held back until then), or here.
        const auto useFolder = [this, family]
        {
            queueFirstRunJob (family);
            callListeners ([] (Listener& l) { l.foldersChanged(); });
        };

        if (withAnswer)
            useFolder();
        else
            createLibraryFolder ([useFolder] (bool) { useFolder(); });
    }

    callListeners ([&family] (Listener& l) { l.familyUpdated (family); });
}

void ProductManager::checkLibraryFolder (const juce::String& family, const juce::File& library)
{
    const int check = ++libraryCheckCount;
    const auto known = getLibraryMount (family);
    bool wasUnanswered = false;

    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);
        auto& entry = libraryAnswers[family];
        wasUnanswered = entry.answer == LibraryAnswer::unanswered && entry.folder == library;
        // The mount found before stays known while this check is out: a drive that went meanwhile is seen.
        entry = { library == juce::File() ? LibraryAnswer::unavailable : LibraryAnswer::checking, check,
                  entry.folder == library ? known : std::nullopt, library };
    }

    if (library == juce::File())
    {
        logError ("Family: " + family + " has no library folder");
        whenLibrariesAnswered ({});
        return;
    }

    struct Found
    {
        product::FamilyFolders::LibraryPresence presence;
        int access = 0;
    };

    juce::WeakReference<ProductManager> weakThis (this);
    const auto knownHere = getLibraryMount (family);

    pathChecks.ask<Found> (library.getFullPathName(), [library, knownHere]
    {
        return Found { product::FamilyFolders::findLibraryPresence (library, knownHere), getFolderAccess (library) };
    },
    [weakThis, family, library, check, wasUnanswered] (std::optional<Found> found)
    {
        auto* self = weakThis.get();

        if (self == nullptr)
            return;

        const auto shown = "Family: " + family + " @ \"" + Tavro::names::shown (library) + "\" : ";
        logInfo (shown + (found ? accessText (found->access) : juce::String ("no answer")));

        // A later check of the family (another folder, another catalogue) has taken over.
        bool missing = false, current = false;

        {
            const std::lock_guard<std::mutex> guard (self->libraryAnswerLock);

            if (const auto entry = self->libraryAnswers.find (family); entry != self->libraryAnswers.end() && entry->second.check == check)
            {
                using Found = product::FamilyFolders::LibraryPresence::Found;
                current = true;
                entry->second.answer = ! found ? LibraryAnswer::unanswered
                                               : found->presence.found != Found::gone ? LibraryAnswer::available : LibraryAnswer::unavailable;
                entry->second.mount = found ? found->presence.mount : std::nullopt;
                missing = entry->second.answer != LibraryAnswer::available;
            }
        }

        // The settings rows show it as not available; an available folder's row has its own check.
        if (missing)
            self->callListeners ([&family] (Listener& l) { l.familyUpdated (family); });

        // A drive slow to wake answered at last: the family is used again, as after a new folder.
        if (current && wasUnanswered && ! missing)
        {
            logInfo ("Family: " + family + " answers again");

            for (const auto id : self->catalogue.idsOfFamily (family))
                self->verifyProduct (id, false, false);

            self->callListeners ([&family] (Listener& l) { l.familyUpdated (family); });
            self->callListeners ([] (Listener& l) { l.foldersChanged(); });
        }

        self->whenLibrariesAnswered ({});
    });
}

void ProductManager::applyFolderAnswers (const FolderAnswers& answers)
{
    std::vector<juce::String> changed;

    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);

        // Only where no later check (another folder) has taken over, and the family's own check has not
        // answered yet: it will say the same, and logs it.
        for (const auto& [family, check, answer, mount] : answers.libraries)
        {
            if (auto entry = libraryAnswers.find (family);
                entry != libraryAnswers.end() && entry->second.check == check && entry->second.answer == LibraryAnswer::checking)
            {
                entry->second.answer = answer;
                entry->second.mount = mount;

                if (answer != LibraryAnswer::available)
                    changed.push_back (family);
            }
        }
    }

    for (const auto& family : changed)
        callListeners ([&family] (Listener& l) { l.familyUpdated (family); });

    // A late answer that came before these answers found nothing to take: asked again now.
    for (const auto& [family, check, answer, mount] : answers.libraries)
        if (answer == LibraryAnswer::unanswered && std::find (changed.begin(), changed.end(), family) != changed.end())
            if (const auto folder = getLibraryFolder (family); ! pathChecks.isStuck (folder.getFullPathName()))
                checkLibraryFolder (family, folder);

    whenLibrariesAnswered ({});
}

bool ProductManager::librariesAnswered() const
{
    const std::lock_guard<std::mutex> guard (libraryAnswerLock);

    return std::none_of (libraryAnswers.begin(), libraryAnswers.end(),
                         [] (const auto& entry) { return entry.second.answer == LibraryAnswer::checking; });
}

void ProductManager::whenLibrariesAnswered (std::function<void()> then)
{
    if (then)
        afterLibraryChecks.push_back (std::move (then));

    if (! librariesAnswered())
        return;

    // Each may start checks of its own.
    for (auto& waiter : std::exchange (afterLibraryChecks, {}))
        waiter();
}

ProductManager::LibraryAnswer ProductManager::getLibraryAnswer (const juce::String& family) const
{
    const std::lock_guard<std::mutex> guard (libraryAnswerLock);
    const auto entry = libraryAnswers.find (family);
    // A family never checked (no catalogue names it) has no folder of its own to wait for.
    return entry != libraryAnswers.end() ? entry->second.answer : LibraryAnswer::available;
}

void ProductManager::askLibraryFoldersReady (std::function<void (juce::StringArray notReady)> done)
{
    struct Gathered
    {
        juce::StringArray families;
        std::vector<bool> ready;
        int left = 0;
        std::function<void (juce::StringArray)> done;

        void tell() const
        {
            juce::StringArray notReady;

            for (int i = 0; i < families.size(); ++i)
                if (! ready[(size_t) i])
                    notReady.add (families[i]);

            done (notReady);
        }
    };

    auto gathered = std::make_shared<Gathered>();
    gathered->done = std::move (done);

    for (const auto& family : catalogue.getFamilies())
        gathered->families.add (family);

    gathered->ready.assign ((size_t) gathered->families.size(), false);
    std::vector<std::pair<size_t, juce::File>> asked;

    for (int i = 0; i < gathered->families.size(); ++i)
        if (getLibraryAnswer (gathered->families[i]) == LibraryAnswer::available)
            asked.emplace_back ((size_t) i, product::folderFromText (getContentFolder (gathered->families[i])));

    gathered->left = (int) asked.size();

    if (asked.empty())
    {
        juce::WeakReference<ProductManager> weakThis (this);
        juce::MessageManager::callAsync ([weakThis, gathered] { if (weakThis != nullptr) gathered->tell(); });
        return;
    }

    juce::WeakReference<ProductManager> weakThis (this);

    for (const auto& [index, folder] : asked)
    {
        pathChecks.ask<bool> (folder.getFullPathName(), [folder = folder] { return product::FamilyFolders::isReadyLibraryFolder (folder); },
        [weakThis, gathered, index = index, folder = folder] (std::optional<bool> ready)
        {
            gathered->ready[index] = ready.value_or (false);

            // Its drive stopped answering since its check: the family is not answering, as its row then says.
            if (! ready && weakThis != nullptr)
                weakThis->markLibraryUnanswered (gathered->families[(int) index], folder);

            if (--gathered->left == 0)
                gathered->tell();
        });
    }
}

juce::File ProductManager::getDefaultLibraryFolder (juce::String family, bool besideOtherFamilies) const
{
    std::vector<juce::String> answered;

    // One still being checked counts (a catalogue answer checks them all at once); one that did not
    // answer or is on no present drive does not.
    for (const auto& other : catalogue.getFamilies())
        if (const auto answer = getLibraryAnswer (other); answer == LibraryAnswer::available || answer == LibraryAnswer::checking)
            answered.push_back (other);

    return product::FamilyFolders::getDefaultLibraryFolder (family, besideOtherFamilies, answered);
}

void ProductManager::makeUserFolder (const juce::File& folder)
{
    pathChecks.ask<bool> (folder.getFullPathName(), [folder] { return folder.createDirectory().wasOk(); },
                          [] (std::optional<bool>) {});
}

void ProductManager::setLibraryFolder (juce::String family, juce::File folder, bool create)
{
    product::FamilyFolders::storeLibraryFolder (family, folder);
    folders.setContentFolder (family, folder);
    checkLibraryFolder (family, folder);

    // The family's checks and downloads reach its folders only once they are made.
    const auto useFolder = [this, family]
    {
        for (const auto id : catalogue.idsOfFamily (family))
            verifyProduct (id, true, true);

        queueFirstRunJob (family);

        const auto downloads = autoDownloads;

        for (const auto& [name, address] : downloads)
            runAutoDownload (name, address);

        callListeners ([] (Listener& l) { l.foldersChanged(); });
    };

    // Its continuation runs only while this manager exists.
    if (create)
        createLibraryFolder ([useFolder] (bool) { useFolder(); });
    else
        useFolder();
}

void ProductManager::createContentFolders (std::function<void (ContentFolders outcome)> done)
{
    // A family whose library did not answer is left alone, and the check says not available.
    auto table = std::make_shared<product::PlaceholderTable::Entries> (*folders.snapshot());
    const auto skipped = dropUnansweredLibraries (*this, *table, nullptr);

    // While a catalogue answer is finished, its disk worker has taken the probes already.
    auto probes = diskWork.recentProbes();

    if (probes == nullptr)
        probes = std::make_shared<product::FolderProbes>();

    juce::WeakReference<ProductManager> weakThis (this);
    auto* checks = &pathChecks;

    diskWork.run ([weakThis, checks, table = std::move (table), probes = std::move (probes), skipped,
                   generation = folders.getGeneration(), due = foldersDue.hold(), done = std::move (done)]
    {
        auto outcome = product::makeContentFolders (*table, probes, *checks);

        for (const auto& folder : outcome.missing)
            logError ("Content folder " + Tavro::names::shown (folder) + " missing");

        juce::MessageManager::callAsync ([weakThis, outcome = std::move (outcome), skipped, generation, due, done]
        {
            auto* manager = weakThis.get();

            // The catalogue went meanwhile (signed out, loading again): so does its check.
            if (manager == nullptr || generation != manager->folders.getGeneration())
                return;

            auto answer = ContentFolders::ready;

            // Nothing goes to the elevated helper while a folder does not answer: its job would ask it too.
            if (outcome.unanswered || skipped)
            {
                answer = ContentFolders::notAvailable;
            }
            else if (! outcome.missing.isEmpty())
            {
                auto batch = std::make_unique<ElevatedFileCopy>();

                for (const auto& folder : outcome.missing)
                    batch->createFolder (folder);

                manager->queueVerifyContentFolder (std::move (batch));
                answer = ContentFolders::creating;
            }

            if (done)
                done (answer);
        });
    });
}

bool ProductManager::isLibraryUnanswered (const juce::String& family, const juce::File& folder) const
{
    return getLibraryAnswer (family) == LibraryAnswer::unanswered || pathChecks.isStuck (folder.getFullPathName());
}

ProductManager::FolderCheck ProductManager::findUnavailableLibraryFolders() const
{
    FolderCheck check;

    // The message thread asks no drive: each family by its check's answer, and an available one by
    // whether the mount that answer found is still in the table (it may have gone since). An answer
    // about another folder than the one stored now says nothing of it. A family still being checked is
    // not listed: what writes to the libraries (the automatic updates) waits for the checks first.
    for (const auto& family : catalogue.getFamilies())
    {
        switch (reachOf (family))
        {
            case Reach::gone:           check.items.add (family); break;
            case Reach::notAnswering:   check.notAnswering.add (family); break;
            case Reach::usable:         break;
        }
    }

    check.ok = check.items.isEmpty() && check.notAnswering.isEmpty();
    return check;
}

ProductManager::Reach ProductManager::reachOf (const juce::String& family) const
{
    const auto folder = getLibraryFolder (family);
    LibraryCheck last;

    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);
        const auto entry = libraryAnswers.find (family);

        if (entry == libraryAnswers.end())
            return Reach::usable;

        last = entry->second;
    }

    // The mount its last answer found is no longer in the table: gone, whether or not a question is out.
    if (last.folder == folder && last.mount && ! Tavro::platform::isMountStillPresent (*last.mount))
        return Reach::gone;

    if (last.answer == LibraryAnswer::unanswered || pathChecks.isStuck (folder.getFullPathName()))
        return Reach::notAnswering;

    if (last.answer == LibraryAnswer::checking)
        return Reach::usable;

    // An answer about another folder than the one stored now says nothing of it: not known there.
    if (last.folder != folder || last.answer == LibraryAnswer::unavailable)
        return Reach::gone;

    return Reach::usable;
}

bool ProductManager::isLibraryOutOfReach (const juce::String& family) const
{
    return reachOf (family) != Reach::usable;
}

std::optional<Tavro::platform::MountOf> ProductManager::getLibraryMount (const juce::String& family) const
{
    const auto folder = getLibraryFolder (family);
    const std::lock_guard<std::mutex> guard (libraryAnswerLock);
    const auto entry = libraryAnswers.find (family);

    if (entry == libraryAnswers.end() || entry->second.folder != folder)
        return std::nullopt;

    return entry->second.mount;
}

void ProductManager::markLibraryUnanswered (const juce::String& family, const juce::File& folder)
{
    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);
        const auto entry = libraryAnswers.find (family);

        if (entry == libraryAnswers.end() || entry->second.folder != folder || entry->second.answer != LibraryAnswer::available)
            return;

        entry->second.answer = LibraryAnswer::unanswered;
    }

    callListeners ([&family] (Listener& l) { l.familyUpdated (family); });
}

void ProductManager::takeLateAnswer (const juce::String& path)
{
    std::vector<std::pair<juce::String, juce::File>> again;

    {
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);

        for (const auto& [family, last] : libraryAnswers)
            if (last.answer == LibraryAnswer::unanswered && last.folder != juce::File()
                && (last.folder.getFullPathName() == path || juce::File (path).isAChildOf (last.folder)))
                again.emplace_back (family, last.folder);
    }

    for (const auto& [family, folder] : again)
        checkLibraryFolder (family, folder);
}

// Returns at once. A destination that would swallow the library is refused here; the plug-in question,
// any elevation and the move itself run on the job, which reports through task states and errors.
void ProductManager::moveContentFolder (juce::String family, juce::File newFolder)
{
    if (const auto refusal = product::LibraryMove::refusalFor (getLibraryFolder (family), newFolder); refusal.isNotEmpty())
    {
        logError (refusal);
        sendError (refusal);
        return;
    }

    queueContentFolderMove (family, newFolder);
}
