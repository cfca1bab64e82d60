// Where the jobs meet what tests put in place of the outside world: in a build without the hooks each
// answer is the real one.
#include "ProductManager.h"

int ProductManager::writeErrorFor ([[maybe_unused]] const juce::File& target)
{
#if TAVRO_TEST_HOOKS
    if (testHooks.writeError)
        return testHooks.writeError (target);
#endif
    return 0;
}

int ProductManager::deleteErrorFor ([[maybe_unused]] const juce::File& target)
{
#if TAVRO_TEST_HOOKS
    if (testHooks.deleteError)
        return testHooks.deleteError (target);
#endif
    return 0;
}

std::function<void()> ProductManager::getContentMoveStep() const
{
#if TAVRO_TEST_HOOKS
    return testHooks.contentMoveStep;
#else
    return {};
#endif
}

int ProductManager::getInstallerTimeoutMs() const
{
#if TAVRO_TEST_HOOKS
    return testHooks.installerTimeoutMs.load();
#else
    return defaultInstallerTimeoutMs;
#endif
}

int ProductManager::getQuitWaitMs() const
{
#if TAVRO_TEST_HOOKS
    return testHooks.quitWaitMs.load();
#else
    return defaultQuitWaitMs;
#endif
}

std::function<int (ElevatedFileCopy&)> ProductManager::getPluginBatchRunner() const
{
#if TAVRO_TEST_HOOKS
    return testHooks.pluginBatch;
#else
    return {};
#endif
}

void ProductManager::saveCoalescedStates()
{
#if TAVRO_TEST_HOOKS
    if (testHooks.beforeCoalescedSave)
        testHooks.beforeCoalescedSave();
#endif
    saveStatesWhileRunning();
}
