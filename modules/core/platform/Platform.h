#pragma once

// The Linux platform layer: every place where the program touches the operating system.
#include "CrashDump.h"
#include "Drives.h"
#include "FileAccess.h"
#include "FileTimes.h"
#include "Folders.h"
#include "PeVersion.h"
#include "Registry.h"
#include "SystemVersion.h"
