#pragma once

// The task-state report of ProductManager::sendTaskState.
enum class Task : int
{
    moveContentFolder = 0
};

enum class State : int
{
    started  = 0,
    progress = 1,
    finished = 2
};
