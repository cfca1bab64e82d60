// Stand-ins for entry points that other parts of the program provide. The callers are final; each body
// is replaced when its provider lands, and until then does only what is stated.
#include <app/MainComponent.h>

#include <app/AppSettings.h>

// The content-folder check after every catalogue load (unreachable library drives, missing folders);
// it belongs to the settings page. Until then: nothing.
void MainComponent::checkPaths()
{
}

// The quit job after the jobs queued before it (ProductManager::queueQuit). Until then: nothing, so
// "Exit" in the quit question cancels the downloads and the application stays open.
void MainComponent::queueQuit()
{
}

// The stored settings the settings page pushes into the product core as it is built. Until the page
// exists they are pushed here; the VST2 folder waits for ProductManager::setVst2Folder.
void MainComponent::pushStoredSettings()
{
    productManager.setNotifications (AppSettings::getNotifications (settings));
    productManager.setAutoUpdate (AppSettings::getAutoUpdate (settings));
    productManager.setUserFolder (AppSettings::getUserFolder (settings), false);
}
