#pragma once
// Messages sent after a delay by the current thread's run loop (its default mode), and their cancel:
// the platform's performSelector:withObject:afterDelay: and cancelPreviousPerformRequestsWithTarget:.
// Target and argument are retained until the message was sent or cancelled.

#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>

// selector takes no argument or one (the argument).
void NSPerformSelectorAfterDelay(NSObject* target, SEL selector, id argument, CFTimeInterval delay);
// Cancels every pending request of the target made on the current thread.
void NSCancelPreviousPerformRequests(NSObject* target);
// Cancels the requests with that selector and an equal argument (null matches null only).
void NSCancelPreviousPerformRequests(NSObject* target, SEL selector, id argument);
