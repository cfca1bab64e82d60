#pragma once

#include "ProductRecords.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace product
{
// The signed-in account's product records and family keys. The set of records changes only on the
// message thread; the lock lets job threads look records up meanwhile. Records are shared, so one that a
// job still holds outlives a clearing.
class Catalogue
{
public:
    Catalogue() = default;

    // The record; for an id the catalogue does not hold a new default record (logged), which nothing
    // else sees: what a caller writes into it reaches neither the catalogue nor a later unknown id.
    Instance& getProduct (int id);
    bool hasProduct (int id) const;
    // The record with shared ownership, for jobs; null for an id the catalogue does not hold.
    std::shared_ptr<Instance> findProduct (int id) const;

    const std::vector<int>& getProductIds() const   { return productIds; }  // message thread
    std::vector<int> getProductIdsCopy() const;                              // any thread
    // Every record, in no particular order (any thread).
    std::vector<std::shared_ptr<Instance>> getAllProducts() const;
    // Calls the function for every record while the lock is held: it must not change the catalogue.
    void forEachProduct (const std::function<void (const Instance&)>& function) const;

    // Sorted ignoring case; empty before the first load and after a clear (message thread).
    const std::vector<juce::String>& getFamilies() const { return families; }
    void addFamily (const juce::String& family);

    Instance& add (Instance&& record);
    // Drops every record and family (message thread).
    void clear();

    juce::int64 getInstalledSize (const juce::String& family) const;
    bool canUninstall (int id) const;
    // The family's product ids in catalogue order, each once.
    std::vector<int> idsOfFamily (const juce::String& family) const;
    // Sets every record's visible flag from the search text and the filter (0 to 6).
    void applyFilter (const juce::String& search, int filter);

private:
    mutable std::shared_mutex lock;
    std::vector<int> productIds;
    std::unordered_map<int, std::shared_ptr<Instance>> products;
    std::vector<juce::String> families;

    std::mutex blanksLock;
    std::vector<std::unique_ptr<Instance>> blanks; // the records given out for unknown ids

    JUCE_DECLARE_NON_COPYABLE (Catalogue)
};
} // namespace product
