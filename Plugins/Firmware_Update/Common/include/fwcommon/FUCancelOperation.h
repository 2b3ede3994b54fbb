#pragma once
// The protocol of an object that a long firmware operation asks whether to stop: its one method,
// "shouldCancelOperation", answers a BOOL. The job creator adopts it as the firmware locater's delegate.

#include <foundation/NSObject.h>

extern const NSProtocol STKFUCancelOperation;

// The delegate's answer; NO for no delegate or one that does not answer the method.
bool FUShouldCancelOperation(id delegate);
