#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <utility>

class ProductManager;

// The product actions that the controller and the queue header call, so that their questions can be
// tested against a recording fake. ProductManagerActions forwards them to the application's manager.
class ProductActions
{
public:
    // What the questions are decided on, read from the record at the moment of the call.
    struct Facts
    {
        int status = 0;
        int activity = 0;
        juce::String category;
        juce::String family;
        juce::String displayName;
        juce::String version;
        bool inDevelopment = false;
    };

    virtual ~ProductActions() = default;

    virtual std::optional<Facts> getFacts (int id) = 0;

    virtual bool queueDownload (int id, bool withExpansions) = 0;
    virtual std::pair<int, juce::int64> countMissingExpansions (int id) = 0;
    virtual void cancelDownload (int id, bool deleteFiles) = 0;
    virtual void cancelAll (bool deleteFiles) = 0;
    virtual bool uninstallProduct (int id) = 0;
    // The user's own verify and repair (see ProductManager::verifyByUser).
    virtual void verifyByUser (int id) = 0;
    virtual bool isQueuedForVerify (int id) = 0;
    virtual bool hasQueuedDownloads() = 0;

    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() = 0;

    // Folder work: the waits happen off the message thread; `then` runs on it when the stop is done.
    virtual void stopAllThen (std::function<void()> then) = 0;
    virtual void setLibraryFolder (const juce::String& family, const juce::File& folder, bool create) = 0;
    virtual void moveContentFolder (const juce::String& family, const juce::File& folder) = 0;
};

class ProductManagerActions : public ProductActions
{
public:
    explicit ProductManagerActions (ProductManager& managerToUse) : manager (managerToUse) {}

    std::optional<Facts> getFacts (int id) override;
    bool queueDownload (int id, bool withExpansions) override;
    std::pair<int, juce::int64> countMissingExpansions (int id) override;
    void cancelDownload (int id, bool deleteFiles) override;
    void cancelAll (bool deleteFiles) override;
    bool uninstallProduct (int id) override;
    void verifyByUser (int id) override;
    bool isQueuedForVerify (int id) override;
    bool hasQueuedDownloads() override;
    void pause() override;
    void resume() override;
    bool isPaused() override;
    void stopAllThen (std::function<void()> then) override;
    void setLibraryFolder (const juce::String& family, const juce::File& folder, bool create) override;
    void moveContentFolder (const juce::String& family, const juce::File& folder) override;

private:
    ProductManager& manager;
};
