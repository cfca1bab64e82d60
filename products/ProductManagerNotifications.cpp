/*
 * Registers listeners and turns each manager event into a call that deliver makes on the
 * listeners. Null listeners are ignored on both add and remove. A state update also asks for a
 * state save before the listeners are told.
 */
#include "ProductManagerSupport.h"

void ProductManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.remove (listener);
}

void ProductManager::sendProgressUpdate (int id)
{
    deliver ([id] (Listener& l) { l.progressUpdate (id); });
}

void ProductManager::sendStateUpdate (int id)
{
    // Every state change is one the state file should hold, so the save is requested before
    // listeners are told.
    requestStateSave();
    deliver ([id] (Listener& l) { l.stateUpdate (id); });
}

void ProductManager::sendFileListUpdated (int id)
{
    deliver ([id] (Listener& l) { l.fileListUpdated (id); });
}

void ProductManager::sendQueueSizeChange (int count)
{
    deliver ([count] (Listener& l) { l.queueSizeChanged (count); });
}

void ProductManager::sendError (const juce::String& message)
{
    // The text is captured as its own string, so what is delivered does not depend on the caller's
    // reference staying valid.
    deliver ([text = juce::String (message)] (Listener& l) { l.errorOccurred (text); });
}

void ProductManager::sendTaskState (Task task, State state, float fraction)
{
    deliver ([task, state, fraction] (Listener& l) { l.taskStateChanged (task, state, fraction); });
}
