/*
 * Keeps product records in a map from id to shared record, plus a vector of ids in the order they
 * were added, both guarded by a reader-writer lock. Lookups, copies, sums and the filter take the
 * shared lock; add and clear take the exclusive one. getProduct answers an unknown id with a blank
 * record kept in a separate list under its own mutex. The sorted family list sits outside the lock
 * and is touched only from the message thread.
 */
#include "Catalogue.h"

#include <core/Logging.h>

#include <algorithm>

namespace product
{
namespace
{
// Local midnight of a "YYYY-MM-DD..." date; false when the text does not hold one.
bool readPurchaseDate (const std::string& text, juce::Time& date)
{
    // The digit reads below reach index 9, so ten characters are needed both for the format and to
    // stay inside the string.
    if (text.size() < 10)
        return false;

    // Reads count characters from position from as a decimal number, for example "0042" gives 42;
    // any non-digit fails the whole date. The characters at positions 4 and 7 are never examined.
    const auto digits = [&text] (size_t from, size_t count, int& value)
    {
        value = 0;

        for (size_t i = from; i < from + count; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return false;

            value = value * 10 + (text[i] - '0');
        }

        return true;
    };

    int year, month, day;

    // Month and day are checked only against 1 to 12 and 1 to 31, not against the length of the
    // month.
    if (! (digits (0, 4, year) && digits (5, 2, month) && digits (8, 2, day)) || month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    // Month goes 0-based for juce::Time, so 1 becomes 0; the final true builds local time.
    date = juce::Time (year, month - 1, day, 0, 0, 0, 0, true);
    return true;
}

// Both states count as installed for the filters and for canUninstall.
bool isInstalledStatus (int status)
{
    return status == installed || status == outdated;
}
} // namespace

Instance& Catalogue::getProduct (int id)
{
    {
        // The inner scope releases the shared lock before logging and before the blank path takes
        // its own mutex.
        const std::shared_lock<std::shared_mutex> guard (lock);

        if (const auto it = products.find (id); it != products.end())
            return *it->second;
    }

    Tavro::Logging::logMessage ("Unknown product id: " + juce::String (id), Tavro::LogLevel::error);

    // A fresh record each time: one shared by all such calls would carry what a caller wrote into it to
    // the next unknown id. Kept until the catalogue goes, since the caller holds a reference.
    const std::lock_guard<std::mutex> guard (blanksLock);
    // Each blank is held by unique_ptr, so its address stays put when the vector grows and earlier
    // references stay valid.
    blanks.push_back (std::make_unique<Instance>());
    return *blanks.back();
}

bool Catalogue::hasProduct (int id) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    return products.find (id) != products.end();
}

std::shared_ptr<Instance> Catalogue::findProduct (int id) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);

    if (const auto it = products.find (id); it != products.end())
        return it->second;

    return nullptr;
}

std::vector<int> Catalogue::getProductIdsCopy() const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    return productIds;
}

std::vector<std::shared_ptr<Instance>> Catalogue::getAllProducts() const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    std::vector<std::shared_ptr<Instance>> all;
    all.reserve (products.size());

    // Map order, so the result follows no insertion order.
    for (const auto& [id, record] : products)
        all.push_back (record);

    return all;
}

void Catalogue::forEachProduct (const std::function<void (const Instance&)>& function) const
{
    // The function runs under the shared lock. Calling add or clear from it would wait for the
    // exclusive lock while that same thread still holds the shared one.
    const std::shared_lock<std::shared_mutex> guard (lock);

    for (const auto& [id, record] : products)
        function (*record);
}

void Catalogue::addFamily (const juce::String& family)
{
    families.push_back (family);
    // Sorting after each push keeps the list case-insensitively ordered. Names that differ only in
    // case keep their insertion order, and duplicates stay.
    std::stable_sort (families.begin(), families.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });
}

Instance& Catalogue::add (Instance&& record)
{
    // The id is read before the move empties record.
    const auto id = record.info.id;
    // Built before locking, so the exclusive hold covers only the two insertions.
    auto stored = std::make_shared<Instance> (std::move (record));
    const std::unique_lock<std::shared_mutex> guard (lock);
    // A repeated id is pushed again here, while the map keeps only the newest record under it;
    // idsOfFamily drops such repeats.
    productIds.push_back (id);
    products[id] = stored;
    return *stored;
}

void Catalogue::clear()
{
    families.clear();

    // Records that a job which did not stop in time still holds stay alive with that job.
    const std::unique_lock<std::shared_mutex> guard (lock);
    products.clear();
    productIds.clear();
}

juce::int64 Catalogue::getInstalledSize (const juce::String& family) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    juce::int64 total = 0;

    for (const auto& [id, record] : products)
        if (family.equalsIgnoreCase (juce::String::fromUTF8 (record->info.family.c_str())))
            total += (juce::int64) ((double) record->totalLength.load() * record->completion.load());

    return total;
}

bool Catalogue::canUninstall (int id) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    const auto it = products.find (id);

    if (it == products.end() || ! isInstalledStatus (it->second->status))
        return false;

    // Refused while any listed parent that the catalogue holds is installed; parents it does not
    // hold are ignored.
    for (const auto parent : it->second->info.parents)
        if (const auto p = products.find (parent); p != products.end() && isInstalledStatus (p->second->status))
            return false;

    return true;
}

std::vector<int> Catalogue::idsOfFamily (const juce::String& family) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    std::vector<int> ofFamily;

    // Walks productIds rather than the map to keep catalogue order; the search of ofFamily skips
    // ids already taken.
    for (const auto id : productIds)
        if (const auto it = products.find (id); it != products.end()
            && juce::String::fromUTF8 (it->second->info.family.c_str(), (int) it->second->info.family.size()) == family
            && std::find (ofFamily.begin(), ofFamily.end(), id) == ofFamily.end())
            ofFamily.push_back (id);

    return ofFamily;
}

void Catalogue::applyFilter (const juce::String& search, int filter)
{
    // Leading stars are trimmed before wrapping: "ab" and "**ab" both give "*ab*", and an empty
    // search gives "**", which matches every name.
    const auto pattern = "*" + search.trimCharactersAtStart ("*") + "*";
    // Taken once, so every record is compared against the same moment.
    const auto now = juce::Time::getCurrentTime();
    const std::shared_lock<std::shared_mutex> guard (lock);

    for (auto& [id, record] : products)
    {
        const int status = record->status;
        const int activity = record->activity;
        // Any 0xa0 character becomes a space, so a search typed with spaces matches those names;
        // the true makes the match ignore case.
        bool visible = record->info.displayName.replaceCharacter ((juce::juce_wchar) 0xa0, ' ').matchesWildcard (pattern, true);

        if (visible)
        {
            switch (filter)
            {
                case 0:  break;
                case 1:  visible = isInstalledStatus (status); break;
                case 2:  visible = ! isInstalledStatus (status); break;
                case 3:  visible = status == outdated; break;
                // Relies on every activity from queued through verifying lying in that numeric
                // range.
                case 4:  visible = activity >= queued && activity <= verifying; break;
                case 5:  visible = record->info.free; break;
                case 6:
                {
                    juce::Time bought;
                    // inDays is fractional, so 30.9 days shows and 31.0 does not; a future date
                    // gives a negative span and shows; an unreadable date hides the record.
                    visible = readPurchaseDate (record->info.paymentDate, bought) && (now - bought).inDays() < 31.0;
                    break;
                }
                // A filter outside 0 to 6 hides every record.
                default: visible = false; break;
            }
        }

        record->visible = visible;
    }
}
} // namespace product
