#pragma once

#include "DialogService.h"
#include "ProductActions.h"

#include <app/views/UserActions.h>

#include <ui/MarkdownViewer.h>
#include <ui/ModalDialog.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Turns a user's product action into a product call, after the questions the action needs. Keeps no
// state of its own about products: each decision is made from the record at the moment of the call,
// and an answer is judged by the product id, not by a record kept from the question. Message thread.
class Controller : public UserActions
{
public:
    Controller (DialogService& dialogs, ProductActions& actions);
    ~Controller() override;

    void download (int id) override;
    void deleteProduct (int id) override;
    void deepVerify (int id) override;
    void cancelDownload (int id) override;
    void versionHistory (int id) override;
    void showError (const juce::String& text);
    void moveContentFolder (juce::String family, juce::String folder);
    void setContentFolder (juce::String family, juce::String folder);

    // The family up to its first ":".
    static juce::String normaliseFamily (const juce::String& family);
    // Forward slashes and exactly one trailing "/".
    static juce::String normaliseFolder (const juce::String& folder);

    static juce::URL versionHistoryAddress (const juce::String& family, const juce::String& version);

    // Reads a version history on a worker thread; cancel() may come from the message thread.
    class HistoryFetch
    {
    public:
        virtual ~HistoryFetch() = default;
        virtual juce::String fetch (const juce::URL& address) = 0;  // empty: failure
        virtual void cancel() = 0;
    };

    // Makes the fetch of each request; tests replace it. By default a POST to the account service.
    std::function<std::unique_ptr<HistoryFetch>()> makeHistoryFetch;

    // The default fetch, a Tavro::TextFetch: the connection must stand within the time-out, and a
    // stalled transfer ends at the stream's low-speed limit.
    static std::unique_ptr<HistoryFetch> makeCurlHistoryFetch (int connectTimeoutMs);

    // The version-history dialogs that are open (they live until answered).
    int getNumOpenHistoryDialogs() const { return (int) historyDialogs.size(); }

    // Hides and frees the version-history dialogs, as the window they stand over goes.
    void closeDialogs();

private:
    struct Request;

    void ask (DialogService::Request request);
    bool isUninstalling (int id);
    void finishHistory (Request* request, const juce::String& text);
    void cancelHistory (Request* request);
    void showHistory (const juce::String& markdown);

    DialogService& dialogs;
    ProductActions& actions;

    std::vector<std::unique_ptr<Request>> requests;
    std::vector<std::shared_ptr<Tavro::ModalDialog>> historyDialogs;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Controller)
    JUCE_DECLARE_NON_COPYABLE (Controller)
};
