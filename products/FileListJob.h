#pragma once

#include "ProductRecords.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace product
{
// What applying a file list asks of product management.
class FileListServices
{
public:
    virtual ~FileListServices() = default;

    // Installs a parsed file list on the record (any thread; the record is updated on the message
    // thread); false when the answer is not a file list. refusedEntries, when given, receives how many
    // entries the parser left out.
    virtual bool updateFileList (Instance& product, const juce::var& root, int* refusedEntries) = 0;
};

// The file list a product's cache (its details, "cache/products/<id>.json") holds, or a void var. The
// cache is the program's own: a link in its place is not followed, a pipe never blocks, and a cache
// that is not a file list is kept aside and logged (see readStoredJson). Any thread.
juce::var readCachedFileList (const juce::File& cache);

// Applies a product's cached file list on the general pool.
class UpdateFileListJob : public juce::ThreadPoolJob
{
public:
    UpdateFileListJob (FileListServices& servicesToUse, std::shared_ptr<Instance> productToUpdate, juce::File cache);

    JobStatus runJob() override;

private:
    FileListServices& services;
    std::shared_ptr<Instance> product;
    juce::File cacheFile;
};
} // namespace product
