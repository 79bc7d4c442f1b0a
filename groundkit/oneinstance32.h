// Telling whether another instance of the program is already running. The
// two named mutexes of the scheme are lock files in the user's runtime folder
// held with flock(), so a lock left by a process that ended is free again.
#pragma once

#include <string>

// Base of the two lock names; the host sets it before calling OneInstance.
extern std::string MutexName;

// True when this is the first instance running under MutexName. The winning
// instance keeps its lock until the library is unloaded.
bool OneInstance();

// The lock file that stands for the named mutex: $XDG_RUNTIME_DIR (else the
// temp folder) + the name made into a safe file name + ".lock".
std::string MutexLockFile(const std::string& mutexName);

// Library stop: releases the held locks and clears MutexName.
void ReleaseOneInstance();
