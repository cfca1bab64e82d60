/*
 * Test doubles for ProductActions, DialogService and UserActions that record what the code under
 * test asks of them. FakeActions answers from the fields a test fills in, such as products,
 * missing and the queue flags. It adds one line per mutating call to calls. FakeDialogs keeps
 * every shown request with its id; the test answers the latest one through answer().
 * RecordingActions lists each card or header action as a verb followed by the id.
 */
#pragma once

// Recording fakes of the product actions and of the dialog service, shared by the view tests.
#include <app/DialogService.h>
#include <app/ProductActions.h>
#include <app/views/UserActions.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace viewtest
{
struct FakeActions : public ProductActions
{
    std::optional<Facts> getFacts (int id) override
    {
        const auto it = products.find (id);
        // Ids missing from products give nullopt, as for an unknown product.
        return it == products.end() ? std::nullopt : std::optional<Facts> (it->second);
    }

    // Always succeeds; the recorded suffix is " all" when with is true and " required" otherwise.
    bool queueDownload (int id, bool with) override { calls.add ("queueDownload " + juce::String (id) + (with ? " all" : " required")); return true; }
    std::pair<int, juce::int64> countMissingExpansions (int) override { return missing; }
    void cancelDownload (int id, bool del) override { calls.add ("cancelDownload " + juce::String (id) + (del ? " delete" : "")); }
    void cancelAll (bool del) override { calls.add (juce::String ("cancelAll") + (del ? " delete" : "")); }
    bool uninstallProduct (int id) override { calls.add ("uninstallProduct " + juce::String (id)); return true; }
    void verifyByUser (int id) override { calls.add ("verifyByUser " + juce::String (id)); }
    bool isQueuedForVerify (int) override { return queuedForVerify; }
    bool hasQueuedDownloads() override { return queuedDownloads; }
    void pause() override { paused = true; calls.add ("pause"); }
    void resume() override { paused = false; calls.add ("resume"); }
    bool isPaused() override { return paused; }
    // The continuation runs at once, so whatever waits for the stop continues inside this same
    // call.
    void stopAllThen (std::function<void()> then) override { calls.add ("stopAll"); then(); }
    void setLibraryFolder (const juce::String& family, const juce::File& folder, bool create) override
    {
        calls.add ("setLibraryFolder " + family + " " + folder.getFullPathName() + (create ? " create" : ""));
    }
    void moveContentFolder (const juce::String& family, const juce::File& folder) override
    {
        calls.add ("moveContentFolder " + family + " " + folder.getFullPathName());
    }

    std::map<int, Facts> products;
    std::pair<int, juce::int64> missing { 0, 0 };
    bool queuedForVerify = false, queuedDownloads = false, paused = false;
    juce::StringArray calls;
};

struct FakeDialogs : public DialogService
{
    int showDialog (Request request) override
    {
        const auto id = ++lastId;
        // For example, " Cancel | Verify " splits on "|" into two tokens, so a skipped request is
        // answered with index 1, its last button.
        const auto buttons = juce::StringArray::fromTokens (request.buttons, "|", "");

        // With confirmDestructive false, such a request is never added to shown; only its title is
        // logged in skipped before it is answered.
        if (request.settingsKey != nullptr && juce::String (request.settingsKey) == "/confirmDestructive" && ! confirmDestructive)
        {
            skipped.add (request.title);

            if (request.onResult)
                request.onResult (buttons.size() - 1);

            return id;
        }

        // A request replaces what is shown; the replaced one hears -1.
        if (! shown.empty() && shown.back().onResult && ! answered)
            shown.back().onResult (-1);

        shown.push_back (request);
        ids.push_back (id);
        answered = false;
        return id;
    }

    void hideDialog (int requestId) override { hidden.add (requestId); }
    juce::Component* getDialogParent() override { return parent; }

    void answer (int index)
    {
        // answered is set before the callback, so a request that the callback itself shows does
        // not send -1 to the one just answered.
        ASSERT_FALSE (shown.empty());
        answered = true;

        if (shown.back().onResult)
            shown.back().onResult (index);
    }

    bool confirmDestructive = true;
    std::vector<Request> shown;
    std::vector<int> ids;
    juce::StringArray skipped;
    juce::Array<int> hidden;
    juce::Component* parent = nullptr;
    int lastId = 0;
    // Tells whether the latest shown request has had its answer; each new showDialog resets it to
    // false.
    bool answered = false;
};
// What a card or a header asked of the user's actions.
struct RecordingActions : UserActions
{
    void download (int id) override        { calls.add ("download " + juce::String (id)); }
    void cancelDownload (int id) override  { calls.add ("cancel " + juce::String (id)); }
    void deleteProduct (int id) override   { calls.add ("delete " + juce::String (id)); }
    void deepVerify (int id) override      { calls.add ("verify " + juce::String (id)); }
    void versionHistory (int id) override  { calls.add ("history " + juce::String (id)); }
    juce::StringArray calls;
};
} // namespace viewtest
