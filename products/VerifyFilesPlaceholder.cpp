/*
 * Checks each listed file of a product shallowly and returns the counts. Installers are judged by
 * the plug-in files they put in place, and other files by size and date after their stored paths
 * are confined through the placeholder table. Every file's ok flag and verified bytes are set as
 * it is checked.
 */
#include "ProductManagerSupport.h"
#include "PluginLocations.h"

#include <core/Utilities.h>

using namespace product::support;

// A shallow check of a product's files (size and modification time) that sets each file's ok flag.
ProductManager::VerifyResult ProductManager::verifyFiles (product::Instance& product, bool deep, bool quiet,
                                                          std::function<bool()> shouldStop)
{
    // Deep and quiet change nothing here: every check is shallow and sends no progress.
    juce::ignoreUnused (deep, quiet);
    VerifyResult result;
    const auto files = product.getFiles();
    const auto table = placeholders.snapshot();

    for (const auto& file : *files)
    {
        if (shouldStop && shouldStop())
            break;

        // Reset first, so a file skipped below stays not ok.
        file.ok = false;
        file.bytesVerified = 0;

        if (fromUtf8 (file.path).endsWithIgnoreCase (".exe"))
        {
            const PluginLocations locations (fromUtf8 (product.info.family), product.info.displayName, getVst2Folder());
            bool current = locations.anyPluginFileExists();

            // One missing format, or one whose version differs, makes the installer broken.
            for (const auto& format : locations.getFormats())
                current = current && format.exists && compareVersions (format.version.toStdString(), product.info.version) == 0;

            if (current)
            {
                file.ok = true;
                file.bytesVerified = file.size;
                result.okBytes += file.size;
                ++result.okFiles;
            }
            else
            {
                ++result.brokenFiles;
            }

            continue;
        }

        const auto confined = product::confineStoredPath (fromUtf8 (file.path), *table);

        // A refused path, like a missing file, counts as neither ok nor broken.
        if (confined.refused || confined.path.isEmpty())
            continue;

        const juce::File target (confined.path);

        if (! target.existsAsFile())
            continue;

        // A listed mtime of 0 skips the date test; otherwise the milliseconds must match exactly.
        if (target.getSize() != file.size || (file.mtime != 0 && target.getLastModificationTime().toMilliseconds() != file.mtime))
        {
            ++result.brokenFiles;
            continue;
        }

        file.ok = true;
        file.bytesVerified = file.size;
        result.okBytes += file.size;
        ++result.okFiles;
    }

    return result;
}
