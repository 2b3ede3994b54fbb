#pragma once
// What the device operations share: the workflow log, messages to delegates on the main thread,
// percent escapes, the temporary folder and property-list files.

#include <foundation/NSObject.h>
#include <imagecapture/ICScannerDevice.h>

#include <string>

namespace qv::scm {

// Appends to the workflow log when it exists.
void WorkflowLog(CFStringRef text, SInt32 level);
void WorkflowLogBar(SInt32 level);
// Performs the selector without waiting on the operation's delegate, when it answers it. The
// delegate is looked up on the main thread, where it is delivered: its owner lives there and may let
// it go (clearing the delegate first) while the operation's thread runs, so that thread never
// touches it.
void SendOnMain(NSObject* operation, SEL selector, id argument);
void SendOnMain2(NSObject* operation, SEL selector, id a, id b);
// The text with percent escapes replaced (UTF-8); the text itself when it has invalid escapes.
CFStringRef Unescaped(CFStringRef s);
// A file of the user's temporary folder (autoreleased).
CFStringRef TemporaryFile(const char* name);
// A property-list file's dictionary (owned by the caller), null when unreadable or no dictionary.
CFDictionaryRef CopyPropertyListFile(const std::string& path);

} // namespace qv::scm

// A unit's dictionary of the capabilities (owned by the caller).
CFMutableDictionaryRef SCMCreateUnitDictionary(ICScannerFunctionalUnit* unit);
