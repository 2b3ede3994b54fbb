#pragma once
// Small helpers shared by the CoreFoundation tests.

#include <corefoundation/CoreFoundation.h>

#include <string>

// Owns one reference and releases it at scope end.
template <typename T> class CFHolder {
public:
    explicit CFHolder(T ref = nullptr) : ref_(ref) {}
    ~CFHolder() {
        if (ref_ != nullptr) {
            CFRelease(ref_);
        }
    }
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    T get() const { return ref_; }
    operator T() const { return ref_; }
    T* out() { return &ref_; }

private:
    T ref_;
};

inline std::string UTF8(CFStringRef s) {
    return s == nullptr ? "<null>" : qv::cf::UTF8(s);
}

inline CFStringRef Str(const char* utf8) {
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}
