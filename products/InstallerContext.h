#pragma once

#include "Catalogue.h"
#include "FamilyFolders.h"

#include <functional>

class ElevatedFileCopy;

namespace product
{
// What the jobs that change what is installed (an installer, an uninstall, the deletion list, the
// self-update check) ask of product management beyond its parts. Any thread unless said otherwise.
class InstallerServices
{
public:
    virtual ~InstallerServices() = default;

    // Listeners hear on the message thread.
    virtual void sendStateUpdate (int id) = 0;
    virtual void sendProgressUpdate (int id) = 0;
    virtual void sendError (const juce::String& message) = 0;
    // An action string for the application ("install:start:...", "flash:...").
    virtual void announce (const juce::String& action) = 0;

    // Asks the family's plug-in; blocks for about 150 ms.
    virtual bool isPluginRunning (const juce::String& family) = 0;
    // Queues a verification of the product (see ProductManager::verifyProduct).
    virtual void verifyProduct (int id, bool deep, bool autoUpdate) = 0;
    // The flagship's user-content migrations after its installer has run.
    virtual void migrateAfterInstall (int id) = 0;
    // Cancels every queued and running download.
    virtual void cancelAll (bool deleteFiles) = 0;

    // How long an installer may run before it counts as hung.
    virtual int getInstallerTimeoutMs() const = 0;
    // What runs an uninstall's plug-in deletions in place of the elevated batch; empty normally.
    virtual std::function<int (ElevatedFileCopy&)> getPluginBatchRunner() const = 0;
};

// Everything those jobs reach: the catalogue to look records up, the family folders to place and find
// files, and the services.
struct InstallerContext
{
    Catalogue& catalogue;
    FamilyFolders& folders;
    InstallerServices& services;

    // Runs the call later on the message thread, with the services, when they still exist then.
    std::function<void (std::function<void (InstallerServices&)>)> post;

    // Installers run with their silent switches.
    bool silentInstall = true;
};
} // namespace product
