#pragma once

#include <functional>

// How product management asks the application to quit, without calling up into the application: the
// application (or a test) sets the hook. The default posts the running application's quit request to
// the message thread, when there is an application.
namespace Tavro
{
using QuitHook = std::function<void()>;

// Replaces the hook; an empty function restores the default.
void setApplicationQuitHook (QuitHook hook);

// Calls the hook, from any thread.
void requestApplicationQuit();
} // namespace Tavro
