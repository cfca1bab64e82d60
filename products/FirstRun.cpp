// The first run of a family on this machine, the automatic updates and the quit job: small steps of
// start-up and shut-down logic that run as jobs on the general pool. The jobs reach the catalogue, the
// family folders and the manager's first-run services (FirstRunContext.h).

#include "FirstRunContext.h"
#include "ProductManagerSupport.h"
#include "QuitHook.h"
#include "VerifyJob.h"

#include <algorithm>
#include <cstdio>

using namespace product::support;

//==============================================================================
void ProductManager::postStartFirstRunOrAutoUpdate()
{
    juce::WeakReference<ProductManager> weakThis (this);

    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* manager = weakThis.get())
            manager->startFirstRunOrAutoUpdate();
    });
}

//==============================================================================
namespace product
{
namespace
{
juce::String firstRunStatus (double fraction)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", fraction);
    return "firstrun:status:" + juce::String (text);
}
} // namespace

// The "First Run" dialog's progress: while a first run verifies, the mean verify progress of its
// products every 250 ms. It lives on the message thread with the manager; the job only hands it the
// products when it begins and tells it when it has ended.
class FirstRunProgress : private juce::Timer
{
public:
    explicit FirstRunProgress (std::function<void (const juce::String& action)> announceAction)
        : announce (std::move (announceAction))
    {
    }

    ~FirstRunProgress() override { stopTimer(); }

    void begin (std::vector<std::shared_ptr<product::Instance>> productsToWatch)
    {
        products = std::move (productsToWatch);
        announce ("firstrun:start");
        report();
        startTimer (250);
    }

    void end()
    {
        stopTimer();

        // Nothing after "firstrun:end": the last reading goes first.
        if (! products.empty())
            report();

        products.clear();
        announce ("firstrun:end");
    }

private:
    void timerCallback() override { report(); }

    void report()
    {
        double sum = 0.0;

        for (const auto& product : products)
            sum += juce::jlimit (0.0, 1.0, product->verifyProgress.load());

        announce (firstRunStatus (sum / (double) juce::jmax ((size_t) 1, products.size())));
    }

    std::function<void (const juce::String&)> announce;
    std::vector<std::shared_ptr<Instance>> products;
};

//==============================================================================
// Deep-verifies a family's outdated products the first time the family is seen here, then marks it.
class FirstRunJob : public juce::ThreadPoolJob
{
public:
    using PendingWork = JobRunner::PendingWork;

    FirstRunJob (FirstRunContext contextToUse, juce::String familyName, PendingWork work)
        : juce::ThreadPoolJob ("FirstRunJob"),
          context (std::move (contextToUse)),
          family (std::move (familyName)),
          pending (std::move (work))
    {
    }

    // A job deleted before it ran no longer waits: a later request may queue the family again. Its unit
    // of pending work goes with it.
    ~FirstRunJob() override { leaveWaitingList(); }

    JobStatus runJob() override
    {
        leaveWaitingList();

        std::vector<std::shared_ptr<product::Instance>> outdated;

        for (const auto id : context.catalogue.getProductIdsCopy())
            if (auto product = context.catalogue.findProduct (id); product != nullptr && product->status == product::outdated
                                                          && product->isIdle() && fromUtf8 (product->info.family) == family)
                outdated.push_back (std::move (product));

        if (! outdated.empty())
        {
            context.post ([outdated] (FirstRunServices& s) { s.beginFirstRunProgress (outdated); });

            for (const auto& product : outdated)
            {
                if (shouldExit())
                    break;

                // A product that is being downloaded or checked meanwhile is left to that work: its end
                // sets the status, and a check here would read files that are being written.
                int expected = product::idle;

                if (! product->activity.compare_exchange_strong (expected, product::verifying))
                    continue;

                logInfo ("First run verify of: " + product->info.displayName);
                VerifyJob verify (context.verify, product->info.id, true, false);
                verify.runJob();

                // A check that gave up early (a stop) leaves the product as it found it.
                if (int claimed = product::verifying; product->activity.compare_exchange_strong (claimed, product::idle))
                    context.services.sendStateUpdate (product->info.id);
            }
        }

        // A stopped first run marks nothing and starts nothing: the family runs again at the next start.
        if (shouldExit())
        {
            pending.release (false);

            if (! outdated.empty())
                context.post ([] (FirstRunServices& s) { s.endFirstRunProgress(); });

            return jobHasFinished;
        }

        // The family is marked on the message thread (this thread never waits for it), before
        // "firstrun:end" and before its unit of pending work goes back, so neither the end's handler nor
        // the next start finds it unmarked.
        auto work = std::make_shared<PendingWork> (std::move (pending));
        const bool reported = ! outdated.empty();

        context.post ([folders = &context.folders, family = family, reported, work] (FirstRunServices& s)
        {
            folders->setDeepVerified (family);

            if (reported)
                s.endFirstRunProgress();

            work->finish();
        });

        return jobHasFinished;
    }

private:
    void leaveWaitingList()
    {
        if (! waiting)
            return;

        waiting = false;
        context.services.leaveFirstRunQueue (family);
    }

    FirstRunContext context;
    const juce::String family;
    PendingWork pending;
    bool waiting = true;
};

// Hands the automatic updates to the message thread, behind the general pool's earlier jobs. The sweep
// counts as due until its posted call has run, or until the job or the call goes unrun.
class TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    TriggerAutoUpdatesJob (std::function<void (std::function<void (FirstRunServices&)>)> postToUse, std::shared_ptr<void> dueSweep)
        : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"),
          post (std::move (postToUse)),
          due (std::move (dueSweep))
    {
    }

    JobStatus runJob() override
    {
        post ([due = std::move (due)] (FirstRunServices& s) { s.autoUpdateInstalled(); });
        return jobHasFinished;
    }

private:
    std::function<void (std::function<void (FirstRunServices&)>)> post;
    std::shared_ptr<void> due;
};

// Asks the application to quit once the general pool's earlier jobs have run.
class QuitJob : public juce::ThreadPoolJob
{
public:
    QuitJob() : juce::ThreadPoolJob ("QuitJob") {}

    JobStatus runJob() override
    {
        // The timer belongs to the message thread; it outlives this job and the manager.
        juce::MessageManager::callAsync ([]
        {
            juce::Timer::callAfterDelay (50, [] { Tavro::requestApplicationQuit(); });
        });

        return jobHasFinished;
    }
};
} // namespace product

//==============================================================================
void ProductManager::beginFirstRunProgress (std::vector<std::shared_ptr<product::Instance>> productsToWatch)
{
    if (firstRunProgress == nullptr)
        firstRunProgress = std::make_shared<product::FirstRunProgress> ([this] (const juce::String& action) { sendActionMessage (action); });

    firstRunProgress->begin (std::move (productsToWatch));
}

void ProductManager::endFirstRunProgress()
{
    if (firstRunProgress != nullptr)
        firstRunProgress->end();
}

product::FirstRunContext ProductManager::makeFirstRunContext()
{
    return { catalogue, folders, makeVerifyContext(), *this, makeWeakPost<product::FirstRunServices>() };
}

//==============================================================================
void ProductManager::queueFirstRunJob (juce::String family)
{
    if (quitting)
        return;

    {
        // A first run that waits to start covers this request too: it reads the products when it runs.
        const std::lock_guard<std::mutex> guard (firstRunLock);

        if (std::find (queuedFirstRuns.begin(), queuedFirstRuns.end(), family) != queuedFirstRuns.end())
            return;

        queuedFirstRuns.push_back (family);
    }

    addJob (generalPool, new product::FirstRunJob (makeFirstRunContext(), family, holdPendingWork()));
}

void ProductManager::leaveFirstRunQueue (const juce::String& family)
{
    const std::lock_guard<std::mutex> guard (firstRunLock);
    queuedFirstRuns.erase (std::remove (queuedFirstRuns.begin(), queuedFirstRuns.end(), family), queuedFirstRuns.end());
}

void ProductManager::startFirstRunOrAutoUpdate()
{
    // The family list belongs to the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        postStartFirstRunOrAutoUpdate();
        return;
    }

    if (quitting)
        return;

    bool firstRunDue = false;

    for (const auto& family : catalogue.getFamilies())
    {
        if (! folders.getDeepVerified (family))
        {
            firstRunDue = true;
            queueFirstRunJob (family);
        }
    }

    if (firstRunDue)
        return;

    // Downloads that a crash interrupted are marked, and deletions it interrupted finished, even with
    // the automatic updates off.
    if ((autoUpdate || ! interruptedDownloads.empty() || ! interruptedDeletions.empty()) && jobs.getPendingWork() == 0)
        queueAutoUpdateSweep();
}

void ProductManager::queueAutoUpdateSweep()
{
    addJob (generalPool, new product::TriggerAutoUpdatesJob (makeWeakPost<product::FirstRunServices>(), sweepsDue.hold()));
}

void ProductManager::autoUpdateInstalled()
{
    if (quitting)
        return;

    // The statuses are only known once the verifications queued at the start have run: this comes
    // again behind them.
    if (verificationsPending())
    {
        queueAutoUpdateSweep();
        return;
    }

    // A download that has ended may still have its installer to run, and the check after it: until that
    // check is queued its product reads outdated, and a second download would race the installer for
    // the same files. The installer posts its check as it leaves the pool, so the pool alone can look
    // empty while the check is still on its way.
    const auto waitForInstaller = [this]
    {
        if (installerPool.getNumJobs() == 0 && installsDue.count() == 0)
            return false;

        autoUpdateRetry.callback = [this] { autoUpdateInstalled(); };
        autoUpdateRetry.startTimer (250);
        return true;
    };

    if (waitForInstaller())
        return;

    markInterruptedDownloads();

    if (! autoUpdate)
        return;

    // A library whose check has not answered may be on a drive that has gone: the sweep comes back once
    // every check has answered, each within the checks' bound.
    if (! librariesAnswered())
    {
        if (! sweepAwaitsLibraries)
        {
            sweepAwaitsLibraries = true;
            whenLibrariesAnswered ([this, due = sweepsDue.hold()]
            {
                sweepAwaitsLibraries = false;
                autoUpdateInstalled();
            });
        }

        return;
    }

    if (! findUnavailableLibraryFolders().ok)
        return;

    // The updates are queued once the library folders are made, on the disk worker; by then an installer
    // may have been handed on meanwhile, or the quit asked for.
    createLibraryFolder ([this, waitForInstaller] (bool ready)
    {
        if (! ready || quitting || ! autoUpdate || waitForInstaller())
            return;

        std::vector<std::shared_ptr<product::Instance>> outdated;

        for (const auto id : getProductIdsCopy())
        {
            auto product = findProduct (id);

            // A product the user cancelled is brought back only by the user.
            if (product == nullptr || product->info.inDevelopment || product->status != product::outdated || findCancelMark (id).has_value())
                continue;

            logWarning ("Auto updating: " + product->info.displayName);
            outdated.push_back (std::move (product));
        }

        std::stable_sort (outdated.begin(), outdated.end(), [] (const auto& a, const auto& b)
        {
            return compareDisplayNames (a->info.displayName, b->info.displayName) < 0;
        });

        for (const auto& product : outdated)
            queueDownloadOf (product->info.id, false, false);
    });
}

void ProductManager::queueQuit()
{
    quitting = true;
    addJob (generalPool, new product::QuitJob());
}

//==============================================================================
int compareDisplayNames (const juce::String& a, const juce::String& b)
{
    const auto blank = [] (const juce::String& name) { return name.replaceCharacter ((juce::juce_wchar) 0xa0, ' '); };
    return blank (a).compareNatural (blank (b), false);
}
