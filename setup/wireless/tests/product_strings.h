#pragma once
// The texts a person sees, as the product loads them: the "Localizable" strings of the product's
// bundle (QV_AIRJOIN_BUNDLE, the plug-in that the setup host loads), looked up through that bundle.

#include <corefoundation/CFString.h>
#include <corefoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace airjointest {

inline CFBundleRef ProductBundle() {
    static CFBundleRef bundle = [] {
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(QV_AIRJOIN_BUNDLE), sizeof QV_AIRJOIN_BUNDLE - 1, true);
        CFBundleRef b = CFBundleCreate(nullptr, url); // kept for the program
        CFRelease(url);
        return b;
    }();
    return bundle;
}

// The product's text for the key; a key its table lacks fails the test (and answers "").
inline std::string ProductText(const std::string& key) {
    const CFStringRef missing = CFSTR("\x01(no text)");
    CFStringRef k = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
    CFStringRef t =
        ProductBundle() ? CFBundleCopyLocalizedString(ProductBundle(), k, missing, nullptr) : nullptr;
    CFRelease(k);
    std::string text = t && !CFEqual(t, missing) ? qv::cf::UTF8(t) : "";
    if (t == nullptr || CFEqual(t, missing)) {
        ADD_FAILURE() << "the product's strings have no text for \"" << key << "\"";
    }
    if (t != nullptr) {
        CFRelease(t);
    }
    return text;
}

// Every key of the product's English table with its text.
inline const std::map<std::string, std::string>& ProductTable() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> out;
        CFURLRef url =
            ProductBundle()
                ? CFBundleCopyResourceURLForLocalization(ProductBundle(), CFSTR("Localizable"),
                                                         CFSTR("strings"), nullptr, CFSTR("English"))
                : nullptr;
        UInt8 path[4096] = {};
        if (url == nullptr || !CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) {
            ADD_FAILURE() << "the product's bundle has no English strings";
            return out;
        }
        CFRelease(url);
        FILE* f = std::fopen(reinterpret_cast<const char*>(path), "rb");
        std::string bytes;
        char buf[4096];
        for (size_t n; f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
            bytes.append(buf, n);
        }
        if (f != nullptr) {
            std::fclose(f);
        }
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
            ADD_FAILURE() << "the product's strings do not read as a table";
        } else {
            CFDictionaryApplyFunction(
                static_cast<CFDictionaryRef>(plist),
                [](const void* k, const void* v, void* into) {
                    if (CFGetTypeID(k) == CFStringGetTypeID() && CFGetTypeID(v) == CFStringGetTypeID()) {
                        (*static_cast<std::map<std::string, std::string>*>(
                            into))[qv::cf::UTF8(k)] = qv::cf::UTF8(v);
                    }
                },
                &out);
        }
        if (plist != nullptr) {
            CFRelease(plist);
        }
        return out;
    }();
    return table;
}

// A text shown raw: a key of the product's table that has another text, or a word in the shape of
// the table's keys ("PaneTitle_Configuring", "USB_UNPLUG_REQUEST", "Button4").
inline bool IsRawKey(const std::string& shown) {
    auto it = ProductTable().find(shown);
    if (it != ProductTable().end() && it->second != shown) {
        return true;
    }
    if (shown.empty() || shown.find(' ') != std::string::npos) {
        return false;
    }
    bool underscore = shown.find('_') != std::string::npos;
    bool numbered = shown.size() > 6 && shown.compare(0, 6, "Button") == 0;
    return underscore || numbered;
}

} // namespace airjointest
