// Exceptions of the object layer.

#include <foundation/NSException.h>

#include "FoundationSupport.h"

// Defines the exception names and the C++ exception that carries a name, a reason and optional
// user info. raise formats the reason and throws, so control never returns to the code that called
// it.
const CFStringRef NSGenericException = CFSTR("NSGenericException");
const CFStringRef NSInvalidArgumentException = CFSTR("NSInvalidArgumentException");
const CFStringRef NSInternalInconsistencyException = CFSTR("NSInternalInconsistencyException");
const CFStringRef NSRangeException = CFSTR("NSRangeException");
const CFStringRef NSPortTimeoutException = CFSTR("NSPortTimeoutException");
const CFStringRef NSFileHandleOperationException = CFSTR("NSFileHandleOperationException");

NSException::NSException(CFStringRef name, CFStringRef reason, CFDictionaryRef userInfo)
    : name_(name), reason_(reason), userInfo_(userInfo) {
    // Joined once at construction, in the form "name: reason".
    what_ = qv::foundation::UTF8(name) + ": " + qv::foundation::UTF8(reason);
}

NSException::NSException(const NSException& other) = default;
NSException& NSException::operator=(const NSException& other) = default;
NSException::~NSException() = default;

void NSException::raise(CFStringRef name, CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    // adopt takes over the reference that the create call returns. A null format gives a null
    // reason, which description turns into an empty string.
    NSRef<CFStringRef> reason = NSRef<CFStringRef>::adopt(
        format ? CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args) : nullptr);
    // Must come before the throw, which leaves the function at once.
    va_end(args);
    throw NSException(name, reason);
}

CFStringRef NSException::description() const {
    return reason_ ? reason_.get() : CFSTR("");
}
