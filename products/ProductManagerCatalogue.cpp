#include "CatalogueParser.h"
#include <core/JsonParse.h>
#include "ProductManagerSupport.h"

#include <core/JsonFile.h>
#include <core/DiskNames.h>
#include <core/platform/Drives.h>

#include <algorithm>

using namespace product::support;

namespace
{
// A member of a JSON object by a text key; nothing for another type or an empty key.
juce::var memberOf (const juce::var& object, const juce::String& key)
{
    if (key.isEmpty() || ! object.isObject())
        return {};

    return object.getProperty (juce::Identifier (key), {});
}

// A stored path from the catalogue that will name a place on this machine; a hostile one is logged.
bool isAcceptableStoredPath (const juce::String& path, const char* list)
{
    const auto check = product::checkStoredPath (path);

    if (! check.ok)
        logError ("Refused path in " + juce::String (list) + " (" + check.reason + "): " + product::printableForLog (path));

    return check.ok;
}
// An automatic download's body into its target (disk worker): only inside the root its placeholder names,
// and only into a folder that passes the write probe.
void writeAutomaticDownload (const juce::String& name, const juce::MemoryBlock& data, const product::PlaceholderTable::Entries& table)
{
    const auto confined = product::confineStoredPath (name, table);

    if (confined.refused)
    {
        logError ("Refused path in automatic downloads (" + confined.reason + "): " + product::printableForLog (name));
        return;
    }

    const auto target = juce::File::isAbsolutePath (confined.path) ? juce::File (confined.path) : juce::File();

    // A library gets its sub-folders ("Skins/Default") with the content; until that is installed the
    // file's folder is made here, only ever inside the existing root that the name's placeholder names.
    if (target != juce::File() && ! target.getParentDirectory().isDirectory())
    {
        const auto rootName = name.replaceCharacter ('\\', '/').upToFirstOccurrenceOf ("/", false, false);
        const juce::File root (rootName.startsWithChar ('$') ? product::expandPlaceholders (rootName, table)
                                                             : juce::String());

        if (root.isDirectory() && target.isAChildOf (root))
            target.getParentDirectory().createDirectory();
    }

    if (! isFolderWritable (target.getParentDirectory()))
    {
        logError ("Write failed: " + Tavro::names::shown (target) + ". Folder does not exist or is not writeable.");
        return;
    }

    if (! writeFileInPlace (target, data))
        logError ("Write failed: " + Tavro::names::shown (target));
}

// The "message" of an answer that is a JSON object (a refusal, an error page of the service).
juce::String serviceMessageOf (const Tavro::DownloadManager::DownloadResult& result)
{
    if (result.data.isEmpty())
        return {};

    const auto answer = Tavro::parseJson (Tavro::textFromUtf8 (result.data));

    if (answer.getDynamicObject() == nullptr)
        return {};

    return product::printableForLog (answer["message"].toString().substring (0, 200));
}
} // namespace

void ProductManager::refreshProducts()
{
    juce::WeakReference<ProductManager> weakThis (this);

    serverLogin.serverGet (baseUrl + "/products/owned/", [weakThis] (Tavro::DownloadManager::DownloadResult result)
    {
        if (auto* manager = weakThis.get())
            manager->parseCatalogue (std::move (result));
    }, Tavro::answerLimits::catalogue);
}

void ProductManager::parseCatalogue (Tavro::DownloadManager::DownloadResult result)
{
    sendActionMessage ("data_loaded");
    catalogueFailure = serviceMessageOf (result);

    if (! result.ok)
        return;

    // Jobs queued from here on (a family's first run, its clean-up) wait until the whole answer is in.
    jobs.holdBack();

    const auto answer = Tavro::parseJson (Tavro::textFromUtf8 (result.data));

    // Only a real catalogue replaces what the previous run remembered; an answer that is not one (a
    // proxy's page, a cut-off body, the service's error object) counts as a failed load, and none of
    // its members is acted on.
    const auto loaded = product::isCatalogue (answer);
    const auto root = loaded ? answer : juce::var();

    if (loaded)
    {
        catalogueLoaded = true;
        catalogueFailure.clear();
    }
    else
    {
        logError ("The catalogue did not load: " + describeUnexpectedAnswer (answer));
    }

    if (auto* familyKeys = product::asArray (root["families"]))
    {
        for (const auto& keyValue : *familyKeys)
        {
            const auto key = keyValue.toString();
            const auto name = memberOf (root["familyNames"], key).toString();

            if (name.isEmpty())
            {
                logError (product::printableForLog (key) + " is missing a family name");
                continue;
            }

            // The name becomes a folder name and a placeholder, which must not be one of the
            // program's own ("TMP" would take over "$tmp$").
            if (! product::isSafeBareName (name) || product::PlaceholderTable::isFixed (product::FamilyFolders::placeholderOf (name)))
            {
                logError ("Refused family name: " + product::printableForLog (name));
                continue;
            }

            setupFamily (name);

            const auto familyData = memberOf (root["data"], key);

            if (auto* categories = product::asArray (memberOf (root["categories"], key)))
                for (const auto& category : *categories)
                    if (auto* productObjects = product::asArray (memberOf (familyData, category.toString())))
                        for (const auto& productObject : *productObjects)
                            addProduct (product::parseProductObject (productObject));
        }
    }

    if (auto* downloads = product::asArray (root["auto-downloads"]))
        for (const auto& entry : *downloads)
            addAutoDownload (entry["NAME"].toString(), entry["URL"].toString());

    // The library folders are made and probed on the disk worker (each probe writes and syncs a file).
    // Each library folder and the user folder must first answer within the path checks' bound: the
    // worker never touches one that did not, which would stop it for good. The answer's other steps
    // follow on the message thread once it has answered, in their order. The jobs stay held back until
    // then.
    using Mount = std::optional<Tavro::platform::MountOf>;
    std::vector<std::tuple<juce::String, int, juce::File, Mount>> libraries;

    for (const auto& family : catalogue.getFamilies())
    {
        const auto known = getLibraryMount (family);
        const std::lock_guard<std::mutex> guard (libraryAnswerLock);
        libraries.emplace_back (family, libraryAnswers[family].check, product::folderFromText (getContentFolder (family)), known);
    }

    // The remembered product folders of the products this answer names, asked there too.
    std::vector<std::tuple<int, juce::File, juce::File>> rememberedFolders;

    for (const auto id : catalogue.getProductIds())
        if (const auto state = lastKnownStates.find (id); state != lastKnownStates.end()
                                                          && (state->second.presetFolder != juce::File() || state->second.sampleFolder != juce::File()))
            rememberedFolders.emplace_back (id, state->second.presetFolder, state->second.sampleFolder);

    juce::WeakReference<ProductManager> weakThis (this);
    const auto generation = folders.getGeneration();
    auto table = std::make_shared<product::PlaceholderTable::Entries> (*folders.snapshot());
    auto probes = std::make_shared<product::FolderProbes>();
    auto* checks = &pathChecks;

    diskWork.run ([weakThis, checks, libraries = std::move (libraries), userFolder = getUserFolderSetting(),
                   rememberedFolders = std::move (rememberedFolders), chosenDefaults = chosenDefaults,
                   table = std::move (table), probes = std::move (probes), root, loaded, generation]
    {
        FolderAnswers answers;
        std::vector<juce::File> libraryFolders;
        std::map<juce::String, Tavro::platform::MountOf> knownMounts;
        bool allAnswered = true;

        for (auto [family, check, folder, known] : libraries)
        {
            // A default chosen for this answer (its choice ran just before on this worker) is made here.
            if (folder == juce::File())
            {
                const std::lock_guard<std::mutex> guard (chosenDefaults->lock);

                if (const auto chosen = chosenDefaults->folders.find (family); chosen != chosenDefaults->folders.end())
                {
                    folder = chosen->second;
                    chosenDefaults->folders.erase (chosen);
                    table->emplace_back (product::FamilyFolders::placeholderOf (family), folder.getFullPathName());
                }
            }

            // A family still without a folder is told by its own check.
            if (folder == juce::File())
            {
                allAnswered = false;
                dropFamilyFolder (*table, family);
                continue;
            }

            using Presence = product::FamilyFolders::LibraryPresence;
            const auto presence = checks->askAndWait<Presence> (folder.getFullPathName(), [folder = folder, known = known]
            {
                return product::FamilyFolders::findLibraryPresence (folder, known);
            });
            const auto answer = ! presence ? LibraryAnswer::unanswered
                                : presence->found != Presence::Found::gone ? LibraryAnswer::available : LibraryAnswer::unavailable;
            answers.libraries.emplace_back (family, check, answer, presence ? presence->mount : std::nullopt);

            if (answer == LibraryAnswer::available)
            {
                libraryFolders.push_back (folder);

                if (presence->mount)
                    knownMounts[folder.getFullPathName()] = *presence->mount;

                continue;
            }

            // The window asks to reconnect it instead; its folders are left alone.
            allAnswered = false;
            dropFamilyFolder (*table, family);
        }

        // Any answer will do (a missing folder is made later): what counts is that its drive answers.
        answers.userFolderAnswered = checks->askAndWait<bool> (userFolder.getFullPathName(), [userFolder] { return userFolder.exists(); })
                                         .has_value();

        // Only a folder that answered as missing counts as gone; one that did not answer keeps what was
        // remembered.
        for (const auto& [id, presetFolder, sampleFolder] : rememberedFolders)
        {
            const auto gone = [checks] (const juce::File& folder)
            {
                return folder != juce::File()
                       && ! checks->askAndWait<bool> (folder.getFullPathName(), [folder] { return folder.isDirectory(); }).value_or (true);
            };

            if (gone (presetFolder) || gone (sampleFolder))
                answers.goneProducts.push_back (id);
        }

        auto outcome = product::prepareLibraryFolders (libraryFolders, knownMounts, *table, probes, *checks);

        if (allAnswered)
            product::probeContentFolders (libraryFolders, knownMounts, *table, probes, *checks);

        juce::MessageManager::callAsync ([weakThis, outcome = std::move (outcome), answers = std::move (answers), probes, root, loaded, generation]
        {
            if (auto* manager = weakThis.get())
                manager->finishCatalogue (root, loaded, generation, outcome, probes, answers);
        });
    });
}

void ProductManager::finishCatalogue (const juce::var& root, bool loaded, int generation,
                                      const product::LibraryFolderOutcome& outcome, std::shared_ptr<product::FolderProbes> probes,
                                      const FolderAnswers& answers)
{
    // The catalogue went meanwhile (signed out, loading again): its answer's remaining steps go with it.
    if (generation != folders.getGeneration())
    {
        jobs.releaseHeld();
        return;
    }

    applyFolderAnswers (answers);

    // Nothing has acted on these products yet: the jobs are held back until the answer's end.
    for (const auto id : answers.goneProducts)
    {
        if (auto record = findProduct (id); record != nullptr && record->isIdle())
        {
            record->status = product::notInstalled;
            record->completion = 0.0;
        }
    }

    if (outcome.elevated)
        callListeners ([] (Listener& l) { l.foldersChanged(); });

    tellLibraryFolderError (outcome.error, outcome.inTheWay, outcome.unanswered);

    juce::StringArray toDelete;

    if (auto* deleteList = product::asArray (root["delete-list"]))
        for (const auto& entry : *deleteList)
            if (isAcceptableStoredPath (entry.toString(), "delete list"))
                toDelete.add (entry.toString());

    if (! toDelete.isEmpty())
        queueDeleteFiles (toDelete);

    // The migrations reach into the user folder and the flagship's library: only folders that answered
    // their checks. Their markers stay unset otherwise, so the next start makes them.
    if (answers.userFolderAnswered && findUnavailableLibraryFolders().ok)
    {
        moveVintrelUserContent (230447);
        mergeContentFolders (230447);
        mergeContentFolders (227757);
        renameFxPresets (251439);
        renameTrancegatePresets (251439);
    }
    else
    {
        logError ("A user or library folder did not answer: the content migrations wait for a later start");
    }

    startFirstRunOrAutoUpdate();

    std::vector<std::function<void()>> renames;

    if (auto* renameList = product::asArray (root["rename-list"]))
    {
        for (const auto& entry : *renameList)
        {
            const auto text = entry.toString();
            const auto split = text.indexOf (" > ");

            if (split < 0)
                continue;

            const auto oldPath = text.substring (0, split);
            const auto newPath = text.substring (split + 3);

            if (isAcceptableStoredPath (oldPath, "rename list") && isAcceptableStoredPath (newPath, "rename list"))
                if (auto work = moveContentAndFixUserLists (oldPath, newPath))
                    renames.push_back (std::move (work));
        }
    }

    if (renames.empty())
    {
        endCatalogue (loaded, generation, std::move (probes));
        return;
    }

    // The moves walk folder trees and rewrite files: the disk worker makes them, in the list's order and
    // after the disk work handed in before. The answer's last steps wait for them, and so do the jobs
    // held back since its start, as when the moves ran here.
    juce::WeakReference<ProductManager> weakThis (this);

    diskWork.run ([weakThis, renames = std::move (renames), loaded, generation, probes = std::move (probes)]
    {
        for (const auto& work : renames)
            work();

        juce::MessageManager::callAsync ([weakThis, loaded, generation, probes]
        {
            if (auto* manager = weakThis.get())
                manager->endCatalogue (loaded, generation, probes);
        });
    });
}

void ProductManager::endCatalogue (bool loaded, int generation, std::shared_ptr<product::FolderProbes> probes)
{
    // The catalogue went while the renames ran: only the held jobs are let go.
    if (generation != folders.getGeneration())
    {
        jobs.releaseHeld();
        return;
    }

    noProducts = loaded && catalogue.getFamilies().empty();

    // The content-folder check that the rebuilt pages run takes these probes' answers.
    diskWork.setProbes (std::move (probes));
    callListeners ([] (Listener& l) { l.productsUpdated(); });
    diskWork.answerFinished();

    jobs.releaseHeld();

    if (loaded)
        requestStateSave();
}

//==============================================================================
void ProductManager::addAutoDownload (juce::String name, juce::String address)
{
    if (! isAcceptableStoredPath (name, "automatic downloads"))
        return;

    autoDownloads.emplace_back (name, address);
    runAutoDownload (name, address);
}

void ProductManager::runAutoDownload (juce::String name, juce::String address)
{
    juce::WeakReference<ProductManager> weakThis (this);

    downloadManager.startAsyncDownload (address, {}, [weakThis, name] (Tavro::DownloadManager::DownloadResult result)
    {
        if (auto* manager = weakThis.get())
            manager->finishAutoDownload (name, result);
    }, {}, {}, Tavro::answerLimits::automaticDownload);
}

void ProductManager::finishAutoDownload (const juce::String& name, const Tavro::DownloadManager::DownloadResult& result)
{
    if (! result.ok)
        return;

    // The probe and the write each sync to the disk: the disk worker does them, after the folders of the
    // catalogue answers handed in before.
    // Never into a library known gone or not answering: its empty mount point is no library.
    auto table = std::make_shared<product::PlaceholderTable::Entries> (*folders.snapshot());
    dropUnansweredLibraries (*this, *table, nullptr);

    diskWork.run ([name, data = result.data, table = std::move (table)]
    {
        writeAutomaticDownload (name, data, *table);
    });
}

//==============================================================================
void ProductManager::createLibraryFolder (std::function<void (bool ready)> done)
{
    // A family whose library did not answer is left alone: its folders are not asked again.
    auto table = std::make_shared<product::PlaceholderTable::Entries> (*folders.snapshot());
    std::vector<juce::File> libraryFolders;
    std::map<juce::String, Tavro::platform::MountOf> knownMounts;
    const auto skipped = dropUnansweredLibraries (*this, *table, &libraryFolders, &knownMounts);

    // Right after a catalogue answer (the automatic updates check again) its probes answer.
    auto probes = diskWork.recentProbes();

    if (probes == nullptr)
        probes = std::make_shared<product::FolderProbes>();

    // On the disk worker, behind the disk work handed in before; each folder within the checks' bound.
    juce::WeakReference<ProductManager> weakThis (this);
    auto* checks = &pathChecks;

    diskWork.run ([weakThis, checks, libraryFolders = std::move (libraryFolders), knownMounts = std::move (knownMounts), table = std::move (table),
                   probes = std::move (probes), skipped, generation = folders.getGeneration(), due = foldersDue.hold(), done = std::move (done)]
    {
        auto outcome = product::prepareLibraryFolders (libraryFolders, knownMounts, *table, probes, *checks);

        juce::MessageManager::callAsync ([weakThis, outcome = std::move (outcome), skipped, generation, due, done]
        {
            auto* manager = weakThis.get();

            // The catalogue went meanwhile (signed out, loading again): so does what was to follow.
            if (manager == nullptr || generation != manager->folders.getGeneration())
                return;

            if (outcome.elevated)
                manager->callListeners ([] (Listener& l) { l.foldersChanged(); });

            manager->tellLibraryFolderError (outcome.error, outcome.inTheWay, outcome.unanswered || skipped);

            if (done)
                done (outcome.error.isEmpty() && ! outcome.unanswered && ! skipped);
        });
    });
}

void ProductManager::tellLibraryFolderError (const juce::String& error, const juce::File& inTheWay, bool someUnanswered)
{
    // A pass that found nothing wrong but did not hear from every library cannot tell that what was in
    // the way has gone: what was told stays told.
    if (error.isEmpty() && someUnanswered)
        return;

    if (error.isNotEmpty() && error != toldLibraryFolderError)
        sendError (error);

    toldLibraryFolderError = error;
    const std::lock_guard<std::mutex> guard (toldLock);
    toldInTheWay = inTheWay == juce::File() ? std::string() : Tavro::names::bytesOf (inTheWay);
}

bool ProductManager::wasToldInTheWay (const std::string& path)
{
    const std::lock_guard<std::mutex> guard (toldLock);
    return ! toldInTheWay.empty() && toldInTheWay == path;
}
