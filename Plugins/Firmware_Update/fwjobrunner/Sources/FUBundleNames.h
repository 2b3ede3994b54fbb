#pragma once
// The job executor bundle's names of the classes that the engine's shared sources are built over.

#include "ActivityLogger.h"
#include "QVTrevixUtilities.h"

using FUBundleActivityLogger = ActivityLogger;
using FUBundleTrevixUtilities = QVTrevixUtilities;
