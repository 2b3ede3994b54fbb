#pragma once
// What the Foundation layer's files share about run loops.

#include <foundation/NSRunLoop.h>

// Wakes every run loop the source is in (any mode).
void QVRunLoopSourceWakeRunLoops(CFRunLoopSourceRef source);
