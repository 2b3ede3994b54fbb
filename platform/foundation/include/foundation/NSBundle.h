#pragma once
// The bundle that holds a piece of code: the main bundle for the program itself; for a loaded library
// "<bundle>/Contents/MacOS/<library>", that bundle; for a library anywhere else, its folder taken as a
// flat bundle. Bundles answered here live for the process (not owned by the caller).

#include <corefoundation/CFBundle.h>
#include <foundation/NSObject.h>

// The bundle of the image (program or library) that holds address; null when it belongs to none.
CFBundleRef NSBundleForAddress(const void* address);
// The bundle of the image that defines the class (where its class object lives).
CFBundleRef NSBundleForClass(const NSClass* cls);
