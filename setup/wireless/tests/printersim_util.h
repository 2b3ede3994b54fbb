#pragma once
// The simulated printer, as airjoin's tests start it.

#include "plist_util.h"

#include <printersim/PrinterSimProcess.h>

namespace airjointest {
using printersimtest::PrinterSim;
using printersimtest::RandomLoopbackAddress;
} // namespace airjointest
