#pragma once
// The process's signal handling: the handlers only write a 12-byte record into a self-pipe; the
// "SignalHandling" thread reads the records and hands each to the running process object it
// concerns, found in the process registry.
#include <csignal>
#include <cstdint>

class AProcess;

// The record a handler writes, in the machine's byte order.
struct ASignalRecord {
    int32_t tag; // always 1
    int32_t pid;
    int32_t signal;
};
static_assert(sizeof(ASignalRecord) == 12);

// Once per run, before any process object starts; a second call does nothing.
void InstallSignalHandling();
// full at the end of the run: also empties the registry, restores SIGTERM's earlier disposition
// and ends the thread. Without full only the dispositions are reset.
void RemoveSignalHandling(bool full);

// Blocks SIGTERM, SIGCHLD and SIGUSR1 for the calling thread; sections nest per thread.
void EnterSignalSection();
// Unblocks them when the outermost section is left; with force at once, whatever the depth.
void LeaveSignalSection(bool force = false);
// The calling thread's mask from before its outermost section, or its current mask outside one:
// what a child must start with.
void GetSignalMaskOutsideSection(sigset_t* mask);

// Under the registry lock. A record goes to the first registered object whose pid matches.
void RegisterProcess(AProcess* process);
void UnregisterProcess(AProcess* process);
