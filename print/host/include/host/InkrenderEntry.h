#pragma once
// The program entry of inkrender and the two runs it dispatches to.
#include "host/AProcessInfo.h"

// Captures the process information and dispatches on the argument count: 6 or 7 run the print job,
// 3 or 4 the autosetup tool, anything else does nothing. Answers the exit status; never raises.
int InkrenderMain(int argumentCount, const char* const* argumentVector);

// Descriptors 0 to 2 that the process was started without are opened on "/dev/null" (standard output
// read-only), so that no pipe or file of the job ever takes their numbers.
void ReserveStandardDescriptors();

// Runs the autosetup tool at its fixed path with the arguments after the queue name and answers its
// termination status; 1 when there are not 3 or 4 arguments or the tool cannot be started.
int RunAutosetupTool(IProcessInfo* processInfo);

// The print job: answers its exit status; any exception that reaches here gives 1.
int RunRasterFilter(IProcessInfo* processInfo);
