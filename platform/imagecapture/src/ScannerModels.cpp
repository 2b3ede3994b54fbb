// The model file: which SANE devices are the maker's scanners, and their names, icons and 3D flag.

#include <imagecapture/ICScannerDevice.h>

#include <corefoundation/CFPropertyList.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using qv::cf::UTF8;

// A missing key or a value of another type counts as false, so the flags in the model file are
// optional.
bool Flag(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID() &&
           CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

// Works byte by byte; the unsigned char parameter matters because tolower is undefined for
// negative values, which bytes above 127 would be as plain char.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::string ICScannerModelFilePath() {
    const char* env = std::getenv("QV_SCANNER_MODELS");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return QV_SCANNER_MODEL_FILE;
}

// Finds the first entry whose Backend equals the part of saneName before the colon and whose Model
// occurs in saneModel, ignoring case. Order in the file therefore matters: an entry "X1" placed
// before "X10" also takes the X10. out is written only on a match.
bool ICScannerModelFor(const std::string& saneName, const std::string& saneModel, ICScannerModel* out) {
    if (saneModel.empty()) {
        return false;
    }
    // The file is read anew at each call, so an edit counts from the next lookup. A file that
    // cannot be opened gives no bytes and so no match.
    std::ifstream in(ICScannerModelFilePath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        return false;
    }
    NSRef<CFDataRef> data;
    data = decltype(data)::adopt(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                              static_cast<CFIndex>(bytes.size())));
    NSRef<CFPropertyListRef> plist;
    plist = decltype(plist)::adopt(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (plist.get() == nullptr || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        return false;
    }
    CFTypeRef models = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("Models"));
    if (models == nullptr || CFGetTypeID(models) != CFArrayGetTypeID()) {
        return false;
    }
    const char* dev = std::getenv("QV_SCAN_DEVELOPMENT");
    bool development = dev != nullptr && std::string(dev) == "1";
    // "genesys:libusb:001:004" gives "genesys"; a name without a colon is taken whole.
    std::string backend = saneName.substr(0, saneName.find(':'));
    std::string model = Lower(saneModel);
    CFArrayRef list = static_cast<CFArrayRef>(models);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFTypeRef e = CFArrayGetValueAtIndex(list, i);
        if (e == nullptr || CFGetTypeID(e) != CFDictionaryGetTypeID()) {
            continue;
        }
        CFDictionaryRef entry = static_cast<CFDictionaryRef>(e);
        std::string want = Lower(UTF8(CFDictionaryGetValue(entry, CFSTR("Model"))));
        // An empty want must be refused explicitly, because find reports an empty string as
        // present in every model.
        if (UTF8(CFDictionaryGetValue(entry, CFSTR("Backend"))) != backend || want.empty() ||
            model.find(want) == std::string::npos) {
            continue;
        }
        // The search goes on after a development entry, so a later ordinary entry can still match
        // the same device.
        if (Flag(CFDictionaryGetValue(entry, CFSTR("Development"))) && !development) {
            continue;
        }
        out->modelName = UTF8(CFDictionaryGetValue(entry, CFSTR("ModelName")));
        out->icon = UTF8(CFDictionaryGetValue(entry, CFSTR("Icon")));
        out->supports3D = Flag(CFDictionaryGetValue(entry, CFSTR("Supports3DObjectScan")));
        // out may be used for more than one lookup, so options from an earlier match must not
        // remain.
        out->options.clear();
        CFTypeRef options = CFDictionaryGetValue(entry, CFSTR("Options"));
        if (options != nullptr && CFGetTypeID(options) == CFDictionaryGetTypeID()) {
            CFDictionaryRef o = static_cast<CFDictionaryRef>(options);
            CFIndex n = CFDictionaryGetCount(o);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(o, keys.data(), values.data());
            for (CFIndex k = 0; k < n; ++k) {
                // The values are kept as text; readUnits turns them into numbers once the device's
                // option type is known.
                out->options.emplace_back(UTF8(keys[static_cast<size_t>(k)]),
                                          UTF8(values[static_cast<size_t>(k)]));
            }
        }
        return true;
    }
    return false;
}
