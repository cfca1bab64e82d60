// The services the controller and the settings page ask of the window: the dialog service in its
// request form, folder and drive choosers, background work behind a busy panel, the check of the
// library folders after each catalogue load and the quit job.
#include <app/MainComponent.h>

#include <core/DiskNames.h>
#include <products/PathChecks.h>

#include <app/AppSettings.h>
#include <app/FolderChooser.h>
#include <core/DiskNames.h>


int MainComponent::showDialog (Request request)
{
    // A false setting under the key answers at once with the last button, as if pressed.
    const bool skip = request.settingsKey != nullptr && *request.settingsKey != 0
                      && ! settings.getBool (request.settingsKey, true);

    MainModel::Replacements replacements;

    for (const auto& [key, value] : request.replacements)
        replacements[key] = value;

    return showDialog (request.title, request.text, request.buttons, std::move (request.onResult), skip,
                       replacements, request.defaultButton);
}

//==============================================================================
void MainComponent::showError (const juce::String& text)
{
    controller.showError (text);
}

void MainComponent::ask (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                         int defaultButton, std::function<void (int)> onAnswer)
{
    showDialog (title, text, buttons.joinIntoString (" | "), std::move (onAnswer), false, {}, defaultButton);
}

void MainComponent::chooseFolder (const juce::String& title, const juce::File& start,
                                  std::function<void (const juce::File&)> onChosen)
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // A new name is created by the caller once its checks passed.
    FolderChooser::launch (title, start, productManager.getPathChecks(), [safeThis, onChosen] (const juce::File& chosen)
    {
        if (safeThis != nullptr && onChosen)
            onChosen (chosen);
    });
}

void MainComponent::chooseDrive (const juce::StringArray& entries, int selected, std::function<void (int)> onChosen)
{
    auto picker = std::make_shared<Tavro::ModalDialog> ("Move Content", "Select new drive for content:",
                                                         juce::StringArray { "Cancel", "Move" });
    picker->borders = juce::BorderSize<int> (120, 80, 36, 80);
    picker->uniformBorder = 36;
    picker->setButtonHeight (35);

    auto* drives = new juce::ComboBox ("drives");
    drives->setSize (270, 38);
    drives->addItemList (entries, 1);
    drives->setSelectedItemIndex (juce::jlimit (0, juce::jmax (0, entries.size() - 1), selected),
                                  juce::dontSendNotification);
    picker->clearComponents();
    picker->addComponent (drives, false);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    std::weak_ptr<Tavro::ModalDialog> weakPicker = picker;

    picker->show (*this, [safeThis, weakPicker, drives, onChosen] (int button)
    {
        auto* self = safeThis.getComponent();
        const int index = button == 1 ? drives->getSelectedItemIndex() : -1;

        if (auto shown = weakPicker.lock())
            shown->hide();

        if (self == nullptr)
            return;

        // Released in a later turn, never inside its own button's call.
        juce::MessageManager::callAsync ([safeThis, weakPicker]
        {
            if (auto* s = safeThis.getComponent())
            {
                auto& list = s->standaloneDialogs;
                const auto d = weakPicker.lock();
                list.erase (std::remove (list.begin(), list.end(), d), list.end());
            }
        });

        if (onChosen)
            onChosen (index);
    });

    standaloneDialogs.push_back (picker);
}

void MainComponent::runInBackground (const juce::String& title, std::function<void()> work, std::function<void()> done)
{
    // The panel says what the work waits for once a drive is slow to answer, and Cancel (or Escape)
    // leaves it at once: the work is asked to stop and what it would have done is dropped.
    struct Busy
    {
        int panel = 0, task = 0;
    };

    auto busy = std::make_shared<Busy>();
    juce::Component::SafePointer<MainComponent> safeThis (this);

    const auto show = [safeThis, busy, title] (const juce::String& text)
    {
        auto* self = safeThis.getComponent();

        if (self == nullptr || busy->task == 0)
            return;

        busy->panel = self->showDialog (title, text, "Cancel", [safeThis, busy] (int answer)
        {
            // -1: replaced by the panel's next text, or hidden as the work ended.
            if (answer != 0 || safeThis == nullptr)
                return;

            safeThis->backgroundWork.stop (std::exchange (busy->task, 0));
        }, false, {}, -1, 0);
    };

    // The work must reach only what stays valid on its own (the callers hand over copies); the window
    // waits for it as it goes, and its end comes back only while the window exists.
    busy->task = backgroundWork.run (title, [work = std::move (work), show]
    {
        const product::PathChecks::ScopedWaitNotice notice ([show] (const juce::String& path)
        {
            juce::MessageManager::callAsync ([show, path]
            {
                show ("The drive of " + Tavro::names::shownText (path) + " is not answering.");
            });
        });

        work();
    },
    [safeThis, busy, done = std::move (done)]
    {
        busy->task = 0;

        if (auto* self = safeThis.getComponent())
        {
            self->hideDialog (busy->panel);

            if (done)
                done();
        }
    });

    show ({});
}

void MainComponent::moveContentFolder (const juce::String& family, const juce::String& folder)
{
    controller.moveContentFolder (family, folder);
}

void MainComponent::setContentFolder (const juce::String& family, const juce::String& folder)
{
    controller.setContentFolder (family, folder);
}

juce::ModifierKeys MainComponent::modifierKeys()
{
    return juce::ModifierKeys::getCurrentModifiersRealtime();
}

//==============================================================================
GUI_SettingsFrame* MainComponent::getSettingsFrame() const
{
    return dynamic_cast<GUI_SettingsFrame*> (settingsPage.get());
}

void MainComponent::checkPaths()
{
    if (askToReconnectLibraries())
        return;

    // The folders are made and probed on a worker. A folder that could not be made directly is made by
    // a job, which ends this panel with "verifycontent:"; one that did not answer meanwhile is a library
    // whose drive is not available.
    juce::Component::SafePointer<MainComponent> safeThis (this);

    productManager.createContentFolders ([safeThis] (ProductManager::ContentFolders outcome)
    {
        auto* self = safeThis.getComponent();

        if (self == nullptr)
            return;

        if (outcome == ProductManager::ContentFolders::creating)
            self->setupPanel = self->showDialog ("Setup", "Creating library folders", {});
        else if (outcome == ProductManager::ContentFolders::notAvailable)
            self->askToReconnectLibraries();
    });
}

bool MainComponent::askToReconnectLibraries()
{
    // Only for a library known gone: one whose drive does not answer yet is shown as such, not reset.
    const auto check = productManager.findUnavailableLibraryFolders();

    if (check.items.isEmpty())
        return false;

    juce::Component::SafePointer<MainComponent> safeThis (this);
    const auto families = check.items;
    juce::String text ("Content drive not available. Please reconnect external drive and restart or reset to default location?\n");

    for (const auto& family : families)
        text << "\n" << family << ": " << Tavro::names::shown (productManager.getLibraryFolder (family));

    // Return quits: a reset is never what a key press chose.
    showDialog ("Setup", text, " Quit | Reset ", [safeThis, families] (int answer)
                {
                    auto* self = safeThis.getComponent();

                    if (self == nullptr)
                        return;

                    if (answer == 0)
                    {
                        self->quitApplication();
                    }
                    else if (answer == 1)
                    {
                        if (auto* frame = self->getSettingsFrame())
                        {
                            frame->resetFamilies (families);
                            frame->productsUpdated();
                        }
                    }
                }, false, {}, 0);
    return true;
}
