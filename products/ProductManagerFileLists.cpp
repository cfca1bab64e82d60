#include "FileListJob.h"
#include "ProductManagerSupport.h"
#include <core/StoredFile.h>

using namespace product::support;

namespace product
{
UpdateFileListJob::UpdateFileListJob (FileListServices& servicesToUse, std::shared_ptr<Instance> productToUpdate, juce::File cache)
    : juce::ThreadPoolJob ("UpdateFileListJob"),
      services (servicesToUse),
      product (std::move (productToUpdate)),
      cacheFile (std::move (cache))
{
}

juce::var readCachedFileList (const juce::File& cache)
{
    return Tavro::readStoredJson (cache, [] (const juce::var& root)
    {
        return isFileList (root) ? juce::String() : "not a file list: " + describeUnexpectedAnswer (root);
    }, false, Tavro::StoredLinks::refuse).value;
}

juce::ThreadPoolJob::JobStatus UpdateFileListJob::runJob()
{
    // A cache that cannot be read is kept aside and logged with the reason; the product's details are
    // then fetched again.
    if (const auto cached = readCachedFileList (cacheFile); ! cached.isVoid())
        services.updateFileList (*product, cached, nullptr);

    return jobHasFinished;
}
} // namespace product

bool ProductManager::updateFileList (product::Instance& product, const juce::var& root, int* refusedEntries)
{
    const auto name = product.info.displayName;

    // An answer without a "files" array (the service's error object, say) is no list: applying it
    // would empty the product's files and addresses.
    if (! product::isFileList (root))
    {
        logError (name + ": not a file list: " + describeUnexpectedAnswer (root));
        return false;
    }

    // Read on this thread; the message thread only installs the finished snapshots.
    auto parsed = std::make_shared<const product::ParsedFileList> (product::parseFileList (root));

    for (const auto& problem : parsed->problems)
        logError (name + ": " + problem);

    if (refusedEntries != nullptr)
        *refusedEntries = parsed->refusedEntries;

    // The posted step names the product by id and finds it again on arrival; it also remembers which
    // record asked, so a list read for a record of an earlier catalogue never lands on its successor.
    const auto id = product.info.id;
    const auto current = findProduct (id);

    if (current == nullptr || current.get() != &product)
        return true;

    current->busy = true;

    std::weak_ptr<product::Instance> asked (current);
    juce::WeakReference<ProductManager> weakThis (this);

    juce::MessageManager::callAsync ([weakThis, id, asked, parsed]
    {
        if (auto* manager = weakThis.get())
            manager->applyFileList (id, asked, parsed);
        else if (auto record = asked.lock())
            record->busy = false;
    });

    return true;
}

namespace
{
bool sameFileEntries (const std::shared_ptr<const product::FileList>& current, const std::shared_ptr<const product::FileList>& next)
{
    if (current == nullptr || next == nullptr || current->size() != next->size())
        return false;

    for (size_t i = 0; i < current->size(); ++i)
    {
        const auto& a = (*current)[i];
        const auto& b = (*next)[i];

        if (a.path != b.path || a.size != b.size || a.crc32c != b.crc32c || a.mtime != b.mtime)
            return false;
    }

    return true;
}
} // namespace

void ProductManager::applyFileList (int id, std::weak_ptr<product::Instance> asked,
                                    std::shared_ptr<const product::ParsedFileList> list)
{
    const auto askedRecord = asked.lock();
    const auto product = findProduct (id);

    if (product == nullptr || product != askedRecord)
    {
        // Replaced meanwhile: the list is dropped, but the record that asked is no longer busy with it.
        if (askedRecord != nullptr)
            askedRecord->busy = false;

        return;
    }

    // The same list again (product details asked once more while a download runs) keeps the records the
    // running jobs count their bytes and batch in; replacing them would zero the queue's totals.
    if (! sameFileEntries (product->getFiles(), list->files))
        product->setFiles (list->files);

    // What was found of files this list does not name (an older list's, a damaged state file's) would be
    // kept and written out at every save for nothing.
    if (product->keepFoundWrongListed (*list->files))
        requestStateSave();

    // A list without addresses (the product's details, the cache) says nothing about them: the ones a
    // running download fetched for its files stay, or it finds none at its next attempt and fails.
    if (! list->urls->empty())
        product->setUrls (list->urls);

    if (list->totalLength.has_value())
        product->totalLength = *list->totalLength;

    sendFileListUpdated (id);
    product->busy = false;
}

void ProductManager::loadCachedFileList (product::Instance& product)
{
    const auto id = product.info.id;
    const auto cacheFile = getDataFolder().getChildFile ("cache/products/" + juce::String (id) + ".json");

    if (! cacheFile.existsAsFile())
        return;

    if (auto shared = findProduct (id); shared != nullptr && shared.get() == &product)
        addJob (generalPool, new product::UpdateFileListJob (*this, std::move (shared), cacheFile));
}
