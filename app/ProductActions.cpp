/*
 * Implements ProductActions by passing each call unchanged to the ProductManager held by
 * reference, so the manager must outlive this object. getFacts is the one method with work of its
 * own: it copies a record's status, activity and info fields into a Facts value taken at the
 * moment of the call.
 */
#include "ProductActions.h"

#include <products/ProductManager.h>

std::optional<ProductActions::Facts> ProductManagerActions::getFacts (int id)
{
    const auto record = manager.findProduct (id);

    // An unknown id gives nullopt rather than a Facts of default zeros, so callers can tell a
    // missing product from one whose status is 0.
    if (record == nullptr)
        return std::nullopt;

    Facts facts;
    // Status and activity are loaded one after the other, so a change made between the two loads
    // can give a pair from different moments.
    facts.status = record->status.load();
    facts.activity = record->activity.load();
    facts.category = juce::String (record->info.category);
    facts.family = juce::String (record->info.family);
    facts.displayName = record->info.displayName;
    facts.version = juce::String (record->info.version);
    facts.inDevelopment = record->info.inDevelopment;
    return facts;
}

// Each of these returns the manager's answer untouched; no checks or state are added on this side.
bool ProductManagerActions::queueDownload (int id, bool withExpansions)     { return manager.queueDownload (id, withExpansions); }
std::pair<int, juce::int64> ProductManagerActions::countMissingExpansions (int id) { return manager.countMissingExpansions (id); }
void ProductManagerActions::cancelDownload (int id, bool deleteFiles)       { manager.cancelDownload (id, deleteFiles); }
void ProductManagerActions::cancelAll (bool deleteFiles)                    { manager.cancelAll (deleteFiles); }
bool ProductManagerActions::uninstallProduct (int id)                       { return manager.uninstallProduct (id); }
void ProductManagerActions::verifyByUser (int id)                           { manager.verifyByUser (id); }
bool ProductManagerActions::isQueuedForVerify (int id)                      { return manager.isQueuedForVerify (id); }
bool ProductManagerActions::hasQueuedDownloads()                            { return manager.hasQueuedDownloads(); }
void ProductManagerActions::pause()                                         { manager.pause(); }
void ProductManagerActions::resume()                                        { manager.resume(); }
bool ProductManagerActions::isPaused()                                      { return manager.isPaused(); }

void ProductManagerActions::setLibraryFolder (const juce::String& family, const juce::File& folder, bool create)
{
    manager.setLibraryFolder (family, folder, create);
}

void ProductManagerActions::moveContentFolder (const juce::String& family, const juce::File& folder)
{
    manager.moveContentFolder (family, folder);
}

//==============================================================================
// The pools drain on a worker; `then` runs on the message thread once everything has stopped.
void ProductManagerActions::stopAllThen (std::function<void()> then)
{
    // The callback is moved into the manager rather than copied.
    manager.stopAllAsync (std::move (then));
}
