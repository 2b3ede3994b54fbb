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
    if (s == nullptr) {
        return "<null>";
    }
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(s, buf.data(), size, kCFStringEncodingUTF8)) {
        return "<unconvertible>";
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

inline CFStringRef Str(const char* utf8) {
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}
