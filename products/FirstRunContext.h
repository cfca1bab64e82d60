#pragma once

#include "Catalogue.h"
#include "FamilyFolders.h"
#include "VerifyContext.h"

#include <functional>
#include <memory>
#include <vector>

namespace product
{
// What the first-run and automatic-update jobs ask of product management beyond its parts.
class FirstRunServices
{
public:
    virtual ~FirstRunServices() = default;

    // Any thread; listeners hear on the message thread.
    virtual void sendStateUpdate (int id) = 0;
    // The family's first run started, or went unrun: a later request may queue the family again.
    virtual void leaveFirstRunQueue (const juce::String& family) = 0;

    // Message thread, posted through FirstRunContext::post: the first-run dialog's reports, and the
    // automatic updates.
    virtual void beginFirstRunProgress (std::vector<std::shared_ptr<Instance>> products) = 0;
    virtual void endFirstRunProgress() = 0;
    virtual void autoUpdateInstalled() = 0;
};

// Everything a first run reaches: the catalogue to find the family's products, the family folders to
// mark the family, the verification's own context for the checks it runs in place, and the services.
struct FirstRunContext
{
    Catalogue& catalogue;
    FamilyFolders& folders;
    VerifyContext verify;
    FirstRunServices& services;

    // Runs the call later on the message thread, with the services, when they still exist then; the
    // parts above live as long as the services, so a posted call may use them too.
    std::function<void (std::function<void (FirstRunServices&)>)> post;
};
} // namespace product
