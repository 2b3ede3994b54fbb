#pragma once
// The job creator bundle's names of the classes that the engine's shared sources are built over.

#include "QVFUJCActivityLogger.h"
#include "QVFUJCTrevixUtilities.h"

using FUBundleActivityLogger = QVFUJCActivityLogger;
using FUBundleTrevixUtilities = QVFUJCTrevixUtilities;
