#pragma once
// Internal seam of the entry: the autosetup launch with its tool path, for the tests.
#include "host/AProcessInfo.h"

int RunAutosetupToolAt(IProcessInfo* processInfo, CFStringRef toolPath);
