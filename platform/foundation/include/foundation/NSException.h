#pragma once
// Exceptions of the object layer: a name, a reason and optional user information. Raised as C++
// exceptions; what() gives "name: reason" in UTF-8.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <exception>
#include <string>

extern const CFStringRef NSGenericException;
extern const CFStringRef NSInvalidArgumentException;
extern const CFStringRef NSInternalInconsistencyException;
extern const CFStringRef NSRangeException;
extern const CFStringRef NSPortTimeoutException;
extern const CFStringRef NSFileHandleOperationException;

class NSException : public std::exception {
public:
    NSException(CFStringRef name, CFStringRef reason, CFDictionaryRef userInfo = nullptr);
    NSException(const NSException& other);
    NSException& operator=(const NSException& other);
    ~NSException() override;

    // Raises an exception whose reason is the format (printf conversions and "%@") applied to the rest.
    [[noreturn]] static void raise(CFStringRef name, CFStringRef format, ...);

    CFStringRef name() const { return name_; }
    CFStringRef reason() const { return reason_; }
    CFDictionaryRef userInfo() const { return userInfo_; }
    // The reason, as "%@" prints an exception; autoreleased.
    CFStringRef description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    NSRef<CFStringRef> name_;
    NSRef<CFStringRef> reason_;
    NSRef<CFDictionaryRef> userInfo_;
    std::string what_;
};
