// The download benchmark's own side. scripts/bench download runs the emulator (sign-in, catalogue,
// file lists) with its content base on nghttpd, and the reference client, around it.
//
//   bench_download ours TENANT_JSON PRODUCT_ID LIBRARY_DIR
//       The project's side: a real ProductManager in a sandbox HOME (LIBRARY_DIR itself), signed in to
//       the tenant (TENANT_JSON: the emulator's tenant info, with base, caFile, email, password), with
//       the family's library in LIBRARY_DIR/library, queueDownload (PRODUCT_ID), the message loop pumped
//       until the batch has finished (queue, job, streaming writes, commit, the per-attempt sync, the
//       verification after). Prints "files N", "bytes N", "seconds S", "peak_kb N" and exits 0; 1 on
//       failure. The seconds run from queueDownload to the batch's end, so that process start, sign-in
//       and catalogue are not timed: the reference client has none of them either.

#include "BenchSupport.h"

#include <products/ProductManager.h>

#include <core/Constants.h>
#include <core/ServiceConfig.h>
#include <Network/ServerLogin.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/ProductManagerTestAccess.h"

namespace
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

int runOurs (const juce::File& tenantFile, int productId, const juce::File& root)
{
    const auto tenant = juce::JSON::parse (tenantFile);

    if (! tenant.isObject())
    {
        std::cerr << "cannot read the tenant file\n";
        return 1;
    }

    root.createDirectory();
    ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);

    Tavro::testing::setServiceConfigForTesting ({ tenant["base"].toString(), tenant["account"].toString(), tenant["manual"].toString(),
                                                  juce::File (tenant["caFile"].toString()) });

    juce::ScopedJuceInitialiser_GUI gui;
    dataFolder.createDirectory();
    int result = 1;

    {
        Tavro::ServerLogin session (dataFolder.get(), "pellar", tenant["base"].toString());
        Tavro::JsonFile settings;
        ProductManager manager (session, settings);
        testAccess (manager).hooks().presentToast = [] (const juce::String&, const juce::String&, const juce::String&) {};

        bool signedIn = false, answered = false;
        session.loginWithCredentials (tenant["email"].toString(), tenant["password"].toString(), [&] (Tavro::DownloadManager::DownloadResult r)
        {
            signedIn = r.ok;
            answered = true;
        });

        struct Loaded : public ProductManager::Listener
        {
            void productsUpdated() override { done = true; }
            bool done = false;
        } loaded;
        manager.addListener (&loaded);

        if (! pumpUntil ([&] { return answered; }, 60000) || ! signedIn)
        {
            std::cerr << "sign-in failed\n";
        }
        else
        {
            manager.refreshProducts();

            if (! pumpUntil ([&] { return loaded.done; }, 600000) || ! manager.hasProduct (productId))
            {
                std::cerr << "no catalogue, or no product " << productId << "\n";
            }
            else
            {
                auto& product = manager.getProduct (productId);
                const auto family = juce::String::fromUTF8 (product.info.family.c_str());
                manager.setLibraryFolder (family, root.getChildFile ("library"), true);

                // Setting the folder verifies the family; without a file list yet that says "not available".
                for (int settled = 0; settled < 3; ++settled)
                {
                    pumpUntil ([&] { return testAccess (manager).jobs().general.getNumJobs() == 0; }, 600000);
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
                }

                product.status = product::notInstalled;

                bool finished = false;
                struct Ended : public juce::ActionListener
                {
                    void actionListenerCallback (const juce::String& message) override
                    {
                        if (message.startsWith ("flash:finished:"))
                            ok = true;

                        if (message.startsWith ("flash:finished:") || message.startsWith ("flash:cancel:"))
                            *finished = true;
                    }
                    bool* finished = nullptr;
                    bool ok = false;
                } ended;
                ended.finished = &finished;
                manager.addActionListener (&ended);

                const auto queuedAt = juce::Time::getMillisecondCounterHiRes();
                double endedAt = 0.0;

                if (! manager.queueDownload (productId, false))
                {
                    std::cerr << "not queued\n";
                }
                else if (! pumpUntil ([&]
                         {
                             if (! (finished && manager.getQueueSize() == 0 && testAccess (manager).jobs().download.getNumJobs() == 0))
                                 return false;

                             endedAt = juce::Time::getMillisecondCounterHiRes();
                             return true;
                         }, 3600000))
                {
                    std::cerr << "the download did not end\n";
                }
                else if (! ended.ok)
                {
                    std::cerr << "the download failed\n";
                }
                else
                {
                    juce::int64 bytes = 0;
                    int files = 0;

                    for (const auto& f : *product.getFiles())
                    {
                        bytes += f.size;
                        files += f.ok ? 1 : 0;
                    }

                    std::cout << "files " << files << "\n" << "bytes " << bytes << "\n"
                              << "seconds " << juce::String ((endedAt - queuedAt) / 1000.0, 3) << "\n";
                    result = 0;
                }

                manager.removeActionListener (&ended);
            }
        }

        manager.removeListener (&loaded);
    }

    std::cout << "peak_kb " << bench::peakMemoryKb() << "\n";
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);

    if (args.size() == 4 && args[0] == "ours")
        return runOurs (juce::File (args[1]), std::stoi (args[2]), juce::File (args[3]));

    std::cerr << "usage: bench_download ours TENANT_JSON PRODUCT_ID LIBRARY_DIR\n";
    return 2;
}
