/*
 * Turns the views' product actions into ProductActions calls. A question goes through the
 * DialogService first when the product is in development, has expansions missing, or the action is
 * destructive. Every answer callback checks a WeakReference to the controller, so an answer that
 * comes after the controller has gone does nothing. A version-history request runs its fetch on
 * its own thread behind a busy panel. It posts its text back to the message thread, where the
 * thread is joined, the panel hidden, and either an error or a markdown dialog shown. History
 * dialogs stay in historyDialogs until their OK or closeDialogs.
 */
#include "Controller.h"

#include <products/ProductStates.h>

#include <core/Logging.h>
#include <core/QuitDeadline.h>
#include <core/ServiceConfig.h>
#include <core/SystemInfo.h>
#include <core/Utilities.h>
#include <Network/TextFetch.h>

#include <algorithm>
#include <core/DiskNames.h>

namespace
{
// The same pointer as AppSettings::confirmDestructive. It goes on the questions for a plain
// uninstall and for stopping a download, and never on the in-development ones.
constexpr const char* confirmDestructiveKey = "/confirmDestructive";

juce::String quoted (const juce::String& name)
{
    return "\"" + name + "\"";
}

// A POST of the form fields to the account service, cancellable from the message thread.
class CurlHistoryFetch : public Controller::HistoryFetch
{
public:
    // A zero or negative time-out becomes 1 ms.
    explicit CurlHistoryFetch (int connectTimeoutMs) : request (juce::jmax (1, connectTimeoutMs)) {}

    juce::String fetch (const juce::URL& address) override { return request.readText (address, true); }
    void cancel() override { request.cancel(); }

private:
    Tavro::TextFetch request;
};
} // namespace

std::unique_ptr<Controller::HistoryFetch> Controller::makeCurlHistoryFetch (int connectTimeoutMs)
{
    return std::make_unique<CurlHistoryFetch> (connectTimeoutMs);
}

// One version-history fetch. The thread holds its own copy of fetch, so the fetch object lives
// until the thread's work returns. ended is raised by the thread as its last step and is what the
// joins wait on. busyId is the busy panel's id from showDialog.
struct Controller::Request
{
    std::shared_ptr<HistoryFetch> fetch;
    std::thread thread;
    Tavro::ThreadEnd ended;
    int busyId = -1;
    bool cancelled = false;     // by the busy panel's "Cancel": no error follows
};

Controller::Controller (DialogService& d, ProductActions& a)
    : dialogs (d), actions (a)
{
    // The factory is a member, and versionHistory calls it at request time, so whatever it holds
    // then is what builds the fetch.
    makeHistoryFetch = [] { return makeCurlHistoryFetch (Tavro::TextFetch::interactiveConnectTimeoutMs); };
}

Controller::~Controller()
{
    // Answers that arrive from here on find no controller.
    masterReference.clear();

    // Every request is asked to stop first, so the joins below end within moments.
    for (auto& r : requests)
        r->fetch->cancel();

    for (auto& r : requests)
        Tavro::joinWithinQuit (r->thread, r->ended, "A version-history request");

    closeDialogs();
}

// Only shared pointers are dropped here. The dialogs' own callbacks hold weak pointers, so a later
// answer from one of them finds nothing to remove.
void Controller::closeDialogs()
{
    for (auto& dialog : historyDialogs)
        dialog->hide();

    historyDialogs.clear();
}

void Controller::ask (DialogService::Request request)
{
    dialogs.showDialog (std::move (request));
}

bool Controller::isUninstalling (int id)
{
    // An unknown id counts as not uninstalling.
    const auto facts = actions.getFacts (id);
    return facts.has_value() && facts->activity == product::uninstalling;
}

//==============================================================================
void Controller::download (int id)
{
    const auto facts = actions.getFacts (id);

    // An unknown id, or a product being uninstalled, is ignored without a word.
    if (! facts.has_value() || facts->activity == product::uninstalling)
        return;

    // Callbacks use this pointer only after alive shows the controller still exists.
    auto* a = &actions;
    const juce::WeakReference<Controller> alive (this);

    // Outside "main", a question is asked only for an outdated product in development. Every other
    // case queues the download at once with false.
    if (facts->category != "main")
    {
        if (facts->inDevelopment && facts->status == product::outdated)
        {
            DialogService::Request r;
            r.title = "Update";
            r.text = quoted (facts->displayName) + " is in development. Are you sure you want to update? This may overwrite files you are working on.";
            r.buttons = " Stop | I understand ";
            r.defaultButton = 0;
            r.onResult = [alive, a, id] (int index)
            {
                if (alive == nullptr)
                    return;

                a->resume();

                if (index == 1)
                    a->queueDownload (id, false);
            };
            ask (std::move (r));
            return;
        }

        actions.queueDownload (id, false);
        return;
    }

    if (facts->status == product::notInstalled)
    {
        // first is the number of missing expansions and second their size, used for {num} and
        // {size}. With 3 missing, the text reads "*3* expansions".
        const auto missing = actions.countMissingExpansions (id);

        if (missing.first > 0)
        {
            DialogService::Request r;
            r.title = "Install All?";
            r.text = "Do you want to install all expansions for *{name}*?\n\nThis would require an additional *{size}* of space for *{num}* expansions.";
            r.buttons = " Cancel | Install required | Install all ";
            r.replacements = { { "name", facts->displayName },
                               { "size", ::formatSizeShown (missing.second, 1000, 1, true) },
                               { "num", juce::String (missing.first) } };
            r.onResult = [alive, a, id] (int index)
            {
                if (alive == nullptr)
                    return;

                a->resume();

                // "Install required" queues with false and "Install all" with true. Cancel, index
                // 0, and -1 queue nothing.
                if (index == 1)
                    a->queueDownload (id, false);
                else if (index == 2)
                    a->queueDownload (id, true);
            };
            ask (std::move (r));
            return;
        }
    }

    // Reached by a main product that is installed or has nothing missing.
    actions.queueDownload (id, false);
}

void Controller::deleteProduct (int id)
{
    const auto facts = actions.getFacts (id);

    if (! facts.has_value() || facts->activity == product::uninstalling)
        return;

    auto* a = &actions;
    const juce::WeakReference<Controller> alive (this);
    DialogService::Request r;
    r.title = "Uninstall";
    r.defaultButton = 0;

    if (facts->inDevelopment)
    {
        r.text = "This product is under development. Are you sure you want to uninstall " + quoted (facts->displayName)
                 + "? This will delete files you are working on.";
        r.buttons = " Stop | I understand ";
    }
    else
    {
        r.text = "Are you sure you want to uninstall " + quoted (facts->displayName) + "?";
        r.buttons = " Keep | Uninstall ";
        r.settingsKey = confirmDestructiveKey;
    }

    // Uninstalling is checked again at answer time, since the state may have changed while the
    // question showed. A second uninstall is never started.
    r.onResult = [this, alive, a, id] (int index)
    {
        if (alive != nullptr && index == 1 && ! isUninstalling (id))
            a->uninstallProduct (id);
    };
    ask (std::move (r));
}

void Controller::deepVerify (int id)
{
    const auto facts = actions.getFacts (id);

    if (! facts.has_value() || facts->activity == product::uninstalling)
        return;

    // Only a non-main product in development is asked about. Everything else is verified at once.
    if (facts->category == "main" || ! facts->inDevelopment)
    {
        actions.verifyByUser (id);
        return;
    }

    auto* a = &actions;
    const juce::WeakReference<Controller> alive (this);
    DialogService::Request r;
    r.title = "Verify";
    r.text = quoted (facts->displayName) + " is in development. Are you sure you want to verify? This may overwrite files you are working on.";
    r.buttons = " Stop | I understand ";
    r.defaultButton = 0;
    r.onResult = [this, alive, a, id] (int index)
    {
        if (alive == nullptr)
            return;

        a->resume();

        if (index == 1 && ! isUninstalling (id))
            a->verifyByUser (id);
    };
    ask (std::move (r));
}

void Controller::cancelDownload (int id)
{
    const auto facts = actions.getFacts (id);

    // Cancelling resets the activity: never in the middle of an uninstall.
    if (! facts.has_value() || facts->activity == product::uninstalling)
        return;

    // Anything not queued or downloading, or only queued for verification, is cancelled without a
    // question.
    if ((facts->activity != product::queued && facts->activity != product::downloading) || actions.isQueuedForVerify (id))
    {
        actions.cancelDownload (id, true);
        return;
    }

    // The queue is held while the user decides, and the answer callback resumes it.
    actions.pause();

    auto* a = &actions;
    const juce::WeakReference<Controller> alive (this);
    DialogService::Request r;
    r.title = "Cancel";
    r.text = "Stop downloading " + quoted (facts->displayName) + "?";
    r.buttons = " Continue | Stop ";
    r.settingsKey = confirmDestructiveKey;
    r.defaultButton = 0;
    r.onResult = [this, alive, a, id] (int index)
    {
        if (alive == nullptr)
            return;

        // Also for -1 (the question was replaced): the paused flag never sticks.
        a->resume();

        if (index == 1 && ! isUninstalling (id))
            a->cancelDownload (id, true);
    };
    ask (std::move (r));
}

void Controller::showError (const juce::String& text)
{
    DialogService::Request r;
    r.title = "Error";
    r.text = text;
    r.buttons = "OK";
    ask (std::move (r));
}

//==============================================================================
juce::String Controller::normaliseFamily (const juce::String& family)
{
    // "Strings:Pro" gives "Strings". A family without a colon is kept whole.
    return family.upToFirstOccurrenceOf (":", false, false);
}

juce::String Controller::normaliseFolder (const juce::String& folder)
{
    // "C:\Samples\" and "C:/Samples//" both give "C:/Samples/", and an empty folder gives "/".
    return folder.replaceCharacter ('\\', '/').trimCharactersAtEnd ("/") + "/";
}

void Controller::moveContentFolder (juce::String family, juce::String folder)
{
    actions.moveContentFolder (normaliseFamily (family), juce::File (normaliseFolder (folder)));
}

void Controller::setContentFolder (juce::String family, juce::String folder)
{
    const auto f = normaliseFamily (family);
    const auto path = normaliseFolder (folder);
    auto* a = &actions;
    const juce::WeakReference<Controller> alive (this);

    // The folder is changed only after every running job has stopped, and only if the controller
    // still exists then.
    actions.stopAllThen ([alive, a, f, path]
    {
        if (alive == nullptr)
            return;

        // Its access is logged by the library check, which asks the folder on a worker.
        a->setLibraryFolder (f, juce::File (path), true);
    });
}

//==============================================================================
juce::URL Controller::versionHistoryAddress (const juce::String& family, const juce::String& version)
{
    // Family "Strings" with version "1.2.0" gives .../version/ with family=strings and
    // version=1.2.0.
    return juce::URL (Tavro::getServiceConfig().accountServiceUrl + "/version/")
        .withParameter ("family", family.toLowerCase())
        .withParameter ("version", version);
}

void Controller::versionHistory (int id)
{
    const auto facts = actions.getFacts (id);

    if (! facts.has_value())
        return;

    // The request may take up to its time-outs: it runs on a worker behind a busy panel.
    auto request = std::make_unique<Request>();
    const juce::WeakReference<Controller> alive (this);
    // The raw pointer is the request's identity in every callback. The Request itself stays owned
    // by requests until finishHistory erases it.
    auto* raw = request.get();

    DialogService::Request busy;
    busy.title = "Version History";
    busy.text = "Loading the version history of *" + facts->displayName + "*...";
    busy.buttons = "Cancel";
    busy.defaultButton = 0;
    busy.onResult = [alive, raw] (int index)
    {
        // -1: the panel was hidden by the answer, or replaced.
        if (auto* owner = alive.get(); owner != nullptr && index == 0)
            owner->cancelHistory (raw);
    };

    request->fetch = makeHistoryFetch();
    // The panel is shown before the thread starts, so its id is in place when the answer arrives.
    request->busyId = dialogs.showDialog (std::move (busy));

    const auto address = versionHistoryAddress (facts->family, facts->version);
    auto fetch = request->fetch;

    // The request goes into the list before its thread starts, so cancelHistory and finishHistory
    // can always find it.
    requests.push_back (std::move (request));
    // The thread touches raw only to raise ended after posting its answer. finishHistory and the
    // destructor join before the Request is freed.
    raw->thread = std::thread ([alive, raw, fetch, address]
    {
        auto text = fetch->fetch (address);

        juce::MessageManager::callAsync ([alive, raw, text]
        {
            if (auto* owner = alive.get())
                owner->finishHistory (raw, text);
        });

        raw->ended.raise();
    });
}

// The pointer is searched for, never dereferenced, so a Cancel for a request already finished
// changes nothing.
void Controller::cancelHistory (Request* request)
{
    // Only a request still running; the thread ends at once and its answer brings no error.
    for (auto& r : requests)
    {
        if (r.get() == request)
        {
            r->cancelled = true;
            r->fetch->cancel();
        }
    }
}

void Controller::finishHistory (Request* request, const juce::String& text)
{
    bool cancelled = false;

    for (auto it = requests.begin(); it != requests.end(); ++it)
    {
        if (it->get() != request)
            continue;

        // The join comes before the erase, because the thread still raises ended on this Request.
        Tavro::joinWithinQuit ((*it)->thread, (*it)->ended, "A version-history request");   // it has posted this call: it is ending

        cancelled = (*it)->cancelled;
        const auto busyId = (*it)->busyId;
        requests.erase (it);
        dialogs.hideDialog (busyId);
        break;
    }

    // A cancelled request ends quietly, with only its panel hidden.
    if (cancelled)
        return;

    // An empty text counts as a failed connection. The error names the domain of the account
    // service.
    if (text.isEmpty())
    {
        DialogService::Request r;
        r.title = "Error";
        r.text = "Can not connect to *" + juce::URL (Tavro::getServiceConfig().accountServiceUrl).getDomain() + "*.";
        r.buttons = "OK";
        ask (std::move (r));
        return;
    }

    showHistory (text);
}

void Controller::showHistory (const juce::String& markdown)
{
    auto* parent = dialogs.getDialogParent();

    // With no window attached there is no parent, and the history is dropped.
    if (parent == nullptr)
        return;

    auto* top = parent->getTopLevelComponent();
    auto* viewer = new Tavro::MarkdownViewerComponent();
    // The viewer is 400 smaller than the top-level component each way, clamped at 0. A window of
    // 1200 by 800 gives 800 by 400.
    viewer->setSize (juce::jmax (0, top->getWidth() - 400), juce::jmax (0, top->getHeight() - 400));
    // A product's history: the document style with white where the application's documents are grey.
    viewer->setStyle (Tavro::MarkdownStyle::document (top->getLookAndFeel(), juce::Colours::white));
    viewer->setText (markdown);

    auto dialog = std::make_shared<Tavro::ModalDialog> ("Version History", "", juce::StringArray { "OK" });
    dialog->borders = juce::BorderSize<int> (90, 50, 50, 50);
    dialog->uniformBorder = 36;
    dialog->setButtonHeight (35);
    dialog->clearComponents();
    dialog->addComponent (viewer, false);
    dialog->addSpacer (5);

    juce::Component::SafePointer<juce::Component> safeTop (top);
    // Repeats the sizing on each layout. The SafePointer skips it once the top-level component has
    // gone.
    dialog->onLayout = [viewer, safeTop]
    {
        if (safeTop != nullptr)
            viewer->setSize (juce::jmax (0, safeTop->getWidth() - 400), juce::jmax (0, safeTop->getHeight() - 400));
    };

    // The dialog is released in a later turn, never inside its own button's call.
    const juce::WeakReference<Controller> alive (this);
    std::weak_ptr<Tavro::ModalDialog> weakDialog = dialog;
    // The release is posted, and the weak pointers make it do nothing if the controller has gone
    // or closeDialogs has already dropped the dialog.
    dialog->onResult = [alive, weakDialog] (int)
    {
        juce::MessageManager::callAsync ([alive, weakDialog]
        {
            auto* owner = alive.get();
            auto d = weakDialog.lock();

            if (owner == nullptr || d == nullptr)
                return;

            d->hide();
            auto& list = owner->historyDialogs;
            list.erase (std::remove (list.begin(), list.end(), d), list.end());
        });
    };

    // The callbacks hold only weak pointers, so this entry is the strong reference the controller
    // keeps to the dialog.
    historyDialogs.push_back (dialog);
    dialog->show (*top);
}
