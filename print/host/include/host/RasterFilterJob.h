#pragma once
// The body of the print job that RunRasterFilter runs inside its exception boundary: install the
// signal handling, create the filter environment, run the raster filter job as a process object
// over the process's descriptors, turn its exit reason into the exit status, then tear everything
// down. Answers the exit status and may raise; RunRasterFilter turns an exception into 1.
#include "host/AProcessInfo.h"

int RunRasterFilterJob(IProcessInfo* processInfo);
