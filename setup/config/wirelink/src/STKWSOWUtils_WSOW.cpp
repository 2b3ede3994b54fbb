/*
 * Finds out which printer stands behind a wireless network name, and supplies its address, model
 * name, icon and stored password. Product files and the user's defaults are merged into an ordered
 * table of name patterns, and the first pattern that matches a network name decides the answer.
 * The table is built again for each lookup, so changed files or defaults take effect without a
 * restart. Icons and keychain passwords are looked up separately, by model name and by network
 * name.
 */
#include <wirelink/STKWSOWUtils_WSOW.h>

#include "WirelinkValues.h"

#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSControls.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSUserDefaults.h>

#include <security/Security.h>

#include <qv_config.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace wirelink;

// The details dictionary sits under this key both in the product files and in the user defaults.
const CFStringRef kSTKWSOWDetailsKey = CFSTR("WSOW Details");
const CFStringRef kSTKWSOWSSIDNameKey = CFSTR("SSID Name");
const CFStringRef kSTKWSOWFixedIPKey = CFSTR("Fixed IP");
const CFStringRef kSTKWSOWModelNameKey = CFSTR("Model Name");
const CFStringRef kSTKWSOWMarketingNameKey = CFSTR("Marketing Name");

namespace {

// Searched in this order, so a picture in the first folder wins over one in the second.
const char* const kIconFolders[] = {
    QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Device Icons",
    QV_ROOT_PREFIX "/Library/Printers/qv/qvio/QVEventHandler.app/Contents/Resources/Device Icons",
};
// An address inside this code, to find the bundle it was loaded from.
void BundleAnchor() {}
// The answer of fixedIPForSSID when no pattern matches or the matching entry has no address.
const CFStringRef kSTKDefaultFixedIPText = CFSTR("192.168.223.1");

// The names in a folder, in their order (none for a folder that cannot be read).
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = folder.empty() ? nullptr : opendir(folder.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    closedir(d);
    // readdir promises no order. Sorting fixes the order of the table, and with it which pattern
    // wins when several match.
    std::sort(names.begin(), names.end());
    return names;
}

std::string BaseNameWithoutExtension(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken.
    std::string name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // "/a/X100.plist" gives "X100" and "X.1.plist" gives "X.1". A name whose last dot comes first,
    // such as ".hidden", is kept whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Puts the entry under the pattern: in the place of an earlier entry of the pattern, else at the end.
void Put(STKSSIDTable& table, CFStringRef pattern, CFDictionaryRef entry) {
    for (STKSSIDTableEntry& e : table) {
        if (CFEqual(e.pattern.get(), pattern)) {
            // Replacing in place keeps the pattern's rank: with A, B, C in the table, a new entry
            // for B still ranks before C. It also keeps each pattern unique.
            e.entry = entry;
            return;
        }
    }
    table.push_back({pattern, entry});
}

CFDictionaryRef UserDetails() {
    CFPropertyListRef v = NSUserDefaults::standardUserDefaults()->objectForKey(kSTKWSOWDetailsKey);
    // A value of another type in the defaults counts as no details at all.
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v)
                                                                     : nullptr;
}

// The entry of the first pattern in the table's order that the SSID matches, and that pattern.
CFDictionaryRef Lookup(CFStringRef ssid, const STKSSIDTable& table, CFStringRef* pattern) {
    CFMutableArrayRef patterns = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const STKSSIDTableEntry& e : table) {
        CFArrayAppendValue(patterns, e.pattern.get());
    }
    // The matcher returns one of the strings in the array. It outlives the array released next,
    // because the table's entry still holds it.
    CFStringRef found = STKWSOWUtils_WSOW::ssidFormatForDeviceSSID(ssid, patterns);
    CFRelease(patterns);
    Log("foundSSID = %@", found);
    *pattern = found;
    for (const STKSSIDTableEntry& e : table) {
        // Patterns are unique in the table, so the entry found here belongs to the pattern that
        // matched. A null result of the search matches nothing.
        if (found != nullptr && CFEqual(e.pattern.get(), found)) {
            return e.entry.get();
        }
    }
    return nullptr;
}

CFDictionaryRef TableAsDictionary(const STKSSIDTable& table) {
    // The dictionary loses the order of the patterns, so it serves for logging and listing, while
    // lookups go through the table.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const STKSSIDTableEntry& e : table) {
        CFDictionarySetValue(d, e.pattern.get(), e.entry.get());
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// A model name that can name a file in a folder.
bool PlainName(const std::string& name) {
    // The name becomes part of a path, so "../x" or a hidden file must not get through. A zero
    // byte would cut the path short when it is passed as a C string.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

OSStatus FindKey(CFStringRef ssid, bool readIt, std::string* key) {
    STKKeychainQuery q = STKKeychainQueryForSSID(UTF8(ssid), STKSystemVersion::current());
    // Length and data are requested just when readIt is set; otherwise the call only reports
    // whether the item exists.
    UInt32 length = 0;
    void* data = nullptr;
    // An empty service is passed as null, which leaves the service out of the search, so the
    // account alone selects the item.
    OSStatus status = SecKeychainFindGenericPassword(
        nullptr, static_cast<UInt32>(q.service.size()), q.service.empty() ? nullptr : q.service.data(),
        static_cast<UInt32>(q.account.size()), q.account.data(), readIt ? &length : nullptr,
        readIt ? &data : nullptr, nullptr);
    if (status == errSecSuccess && readIt && key != nullptr) {
        // The keychain's bytes have no terminator, so the length must be given.
        key->assign(static_cast<const char*>(data), length);
    }
    if (data != nullptr) {
        // The buffer belongs to the Security framework and has to be freed with its own function.
        SecKeychainItemFreeContent(nullptr, data);
    }
    return status;
}

} // namespace

STKKeychainQuery STKKeychainQueryForSSID(const std::string& ssid, const STKSystemVersion& version) {
    // For the network "Office", system 10.7 and later give the service
    // "com.apple.network.wlan.ssid.Office" with the account "AirPort". An earlier system gives an
    // empty service with the account "Office".
    if (version.atLeast(10, 7)) {
        return {"com.apple.network.wlan.ssid." + ssid, "AirPort"};
    }
    return {"", ssid};
}

bool STKStringMatchesFormat(CFStringRef string, CFStringRef format) {
    if (string == nullptr || format == nullptr) {
        return false;
    }
    // Anchored, so the whole name must match: "Printer-[0-9]+" accepts "Printer-12" but not
    // "Printer-12x" or "My Printer-12". A pattern that is no valid expression matches nothing.
    QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromStdString(UTF8(format))));
    return re.isValid() && re.match(QString::fromStdString(UTF8(string))).hasMatch();
}

// The answer depends on the host application. An empty string means no folder, which Entries turns
// into an empty list.
std::string STKWSOWUtils_WSOW::productFolder() {
    if (STKUtilities::isInstallerApp()) {
        CFBundleRef main = CFBundleGetMainBundle();
        CFURLRef resources = main ? CFBundleCopyResourcesDirectoryURL(main) : nullptr;
        if (resources == nullptr) {
            return "";
        }
        CFStringRef path = CFURLCopyFileSystemPath(resources, kCFURLPOSIXPathStyle);
        CFRelease(resources);
        std::string p = UTF8(path);
        if (path != nullptr) {
            CFRelease(path);
        }
        // A slash left at the end would be the one rfind finds, and the new folder would land
        // inside the resources folder instead of beside it.
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        size_t slash = p.rfind('/');
        // "/Apps/X.app/Contents/Resources" becomes "/Apps/X.app/Contents/Supported Products".
        return slash == std::string::npos ? std::string() : p.substr(0, slash) + "/Supported Products";
    }
    if (STKUtilities::isSetupAssistantApp()) {
        return STKDeviceSetupFileReader::deviceSetupFolder();
    }
    return "";
}

CFArrayRef STKWSOWUtils_WSOW::productFilesList() {
    std::string folder = productFolder();
    std::vector<std::string> names = Entries(folder);
    if (names.empty()) {
        // Null rather than an empty array; ssidTable accepts null and then uses the user's details
        // alone.
        return nullptr;
    }
    CFMutableArrayRef paths = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& n : names) {
        // Names are not filtered by extension here; what cannot be read as a dictionary is skipped
        // when the table is built.
        CFArrayAppendValue(paths, String(folder + "/" + n));
    }
    return static_cast<CFArrayRef>(CFAutorelease(paths));
}

STKSSIDTable STKWSOWUtils_WSOW::ssidTable(CFArrayRef productFiles, CFDictionaryRef userDetails) {
    STKSSIDTable table;
    for (CFIndex i = 0; productFiles != nullptr && i < CFArrayGetCount(productFiles); ++i) {
        std::string path = UTF8(CFArrayGetValueAtIndex(productFiles, i));
        CFDictionaryRef file = CreateDictionaryWithContentsOfFile(path);
        if (file == nullptr) {
            continue; // missing or unreadable product files are skipped
        }
        CFDictionaryRef details = DictionaryAt(file, kSTKWSOWDetailsKey);
        CFStringRef names = StringAt(details, kSTKWSOWSSIDNameKey);
        CFStringRef fixedIP = StringAt(details, kSTKWSOWFixedIPKey);
        // Both the patterns and the address are required, or the file adds nothing. The marketing
        // name is optional.
        if (names != nullptr && fixedIP != nullptr) {
            CFMutableDictionaryRef entry = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (CFStringRef marketing = StringAt(details, kSTKWSOWMarketingNameKey)) {
                CFDictionarySetValue(entry, kSTKWSOWMarketingNameKey, marketing);
            }
            // The model name comes from the file's name and not from its contents, so renaming a
            // product file changes the model that is reported.
            CFDictionarySetValue(entry, kSTKWSOWModelNameKey, String(BaseNameWithoutExtension(path)));
            CFDictionarySetValue(entry, kSTKWSOWFixedIPKey, fixedIP);
            // Split at every "," and kept as written (no trimming).
            std::string all = UTF8(names);
            size_t start = 0;
            // "A, B" gives the patterns "A" and " B", the second with its space. "A," gives "A"
            // and an empty pattern, which matches just an empty name. The patterns of one file
            // share a single entry.
            while (true) {
                size_t comma = all.find(',', start);
                Put(table,
                    String(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start)),
                    entry);
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            CFRelease(entry);
        }
        CFRelease(file);
    }
    if (userDetails != nullptr) {
        CFIndex n = CFDictionaryGetCount(userDetails);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(userDetails, keys.data(), values.data());
        // A dictionary has no fixed order, so the keys are sorted by their text. The index is kept
        // beside the text to find the original key and value again.
        std::vector<std::pair<std::string, size_t>> order;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (CFGetTypeID(keys[i]) == CFStringGetTypeID() &&
                CFGetTypeID(values[i]) == CFDictionaryGetTypeID()) {
                order.emplace_back(UTF8(keys[i]), i);
            }
        }
        std::sort(order.begin(), order.end());
        for (const auto& [text, i] : order) {
            // Runs after the product files, so a user's entry replaces a file's entry for the same
            // pattern at that pattern's place. New patterns go behind those of the files.
            Put(table, static_cast<CFStringRef>(keys[i]), static_cast<CFDictionaryRef>(values[i]));
        }
    }
    return table;
}

STKSSIDTable STKWSOWUtils_WSOW::availableSSIDTable() {
    NSAutoreleasePool pool;
    // The table's strings and dictionaries are held by its entries, past the pool.
    return ssidTable(productFilesList(), UserDetails());
}

CFDictionaryRef STKWSOWUtils_WSOW::availableSSIDInfo() {
    STKSSIDTable table = availableSSIDTable();
    // An empty table is reported as null. The dictionary is autoreleased, so a caller that keeps
    // it must retain it.
    return table.empty() ? nullptr : TableAsDictionary(table);
}

CFStringRef STKWSOWUtils_WSOW::ssidFormatForDeviceSSID(CFStringRef ssid, CFArrayRef formats) {
    // The order of the formats decides: with "P.*" before "P1", the name "P1" yields "P.*". A null
    // argument finds nothing.
    for (CFIndex i = 0; ssid != nullptr && formats != nullptr && i < CFArrayGetCount(formats); ++i) {
        auto format = static_cast<CFStringRef>(CFArrayGetValueAtIndex(formats, i));
        if (format != nullptr && CFGetTypeID(format) == CFStringGetTypeID() &&
            STKStringMatchesFormat(ssid, format)) {
            return format;
        }
    }
    return nullptr;
}

namespace {

// The table of a lookup: the defaults once more over the whole table (the same table again).
STKSSIDTable LookupTable() {
    STKSSIDTable table = STKWSOWUtils_WSOW::availableSSIDTable();
    if (CFDictionaryRef user = UserDetails()) {
        for (const STKSSIDTableEntry& e : STKWSOWUtils_WSOW::ssidTable(nullptr, user)) {
            Put(table, e.pattern, e.entry);
        }
    }
    Log(" Available ssidInfo = %@", TableAsDictionary(table));
    return table;
}

} // namespace

CFStringRef STKWSOWUtils_WSOW::fixedIPForSSID(CFStringRef ssid) {
    // Declared outside the inner pool and holding its own reference, so the string survives when
    // the pool and the table go.
    NSRef<CFStringRef> answer;
    {
        NSAutoreleasePool pool;
        STKSSIDTable table = LookupTable();
        CFStringRef pattern = nullptr;
        CFDictionaryRef entry = ssid != nullptr ? Lookup(ssid, table, &pattern) : nullptr;
        Log("wifiInfo = %@", entry);
        CFStringRef fixedIP = StringAt(entry, kSTKWSOWFixedIPKey);
        Log("Fixed IP  = %@", fixedIP);
        answer = fixedIP != nullptr ? fixedIP : kSTKDefaultFixedIPText;
        Log("Fixed IP  = %@", answer.get());
    }
    // Hands the reference over to the caller's pool, which the inner pool could not have done
    // without freeing the string too early.
    return static_cast<CFStringRef>(CFAutorelease(answer.release()));
}

CFStringRef STKWSOWUtils_WSOW::modelNameForSSID(CFStringRef ssid) {
    NSRef<CFStringRef> answer;
    {
        NSAutoreleasePool pool;
        STKSSIDTable table = LookupTable();
        CFStringRef pattern = nullptr;
        CFDictionaryRef entry = ssid != nullptr ? Lookup(ssid, table, &pattern) : nullptr;
        Log("wifiInfo = %@", entry);
        // Without a match this stays null: unlike the address, a model name has no default.
        answer = StringAt(entry, kSTKWSOWModelNameKey);
    }
    return answer ? static_cast<CFStringRef>(CFAutorelease(answer.release())) : nullptr;
}

bool STKWSOWUtils_WSOW::isDeviceSupported(CFStringRef modelName) {
    NSAutoreleasePool pool;
    std::string model = UTF8(modelName);
    if (model.empty()) {
        return false;
    }
    std::vector<std::string> names = Entries(STKDeviceSetupFileReader::deviceSetupFolder());
    // Tried first because it needs no file to be opened: the model "X100" is supported if
    // "X100.plist" exists.
    if (std::find(names.begin(), names.end(), model + ".plist") != names.end()) {
        return true;
    }
    // Otherwise the name may be a marketing name, so the files are opened one by one until one
    // carries it.
    for (const std::string& n : names) {
        // The length test drops a file called just ".plist" and keeps the subtraction from
        // wrapping on shorter names.
        if (n.size() <= 6 || n.compare(n.size() - 6, 6, ".plist") != 0) {
            continue;
        }
        CFDictionaryRef file = CreateDictionaryWithContentsOfFile(
            std::string(STKDeviceSetupFileReader::deviceSetupFolder()) + "/" + n);
        bool same = file != nullptr &&
                    UTF8(StringAt(DictionaryAt(file, kSTKWSOWDetailsKey), kSTKWSOWMarketingNameKey)) == model;
        if (file != nullptr) {
            CFRelease(file);
        }
        if (same) {
            return true;
        }
    }
    return false;
}

NSImage* STKWSOWUtils_WSOW::getIconForDevice(CFStringRef modelName) {
    std::string model = UTF8(modelName);
    if (modelName == nullptr) {
        return nullptr;
    }
    // Stays null until one source succeeds: the icon folders, then the bundled picture, then an
    // empty square. A non-null name therefore ends in a drawn 48 by 48 image even if no file is
    // found.
    QImage image;
    if (PlainName(model)) {
        for (const char* folder : kIconFolders) {
            std::string path = std::string(folder) + "/" + model + ".icns";
            struct stat st {};
            // A path that is no regular file, or a picture that fails to load, moves the search on
            // to the next folder.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                image.load(QString::fromStdString(path))) {
                break;
            }
        }
    }
    if (image.isNull()) {
        // The plug-in's own picture.
        CFBundleRef bundle = NSBundleForAddress(reinterpret_cast<const void*>(&BundleAnchor));
        CFURLRef url = bundle
                           ? CFBundleCopyResourceURL(bundle, CFSTR("DefaultPrinter"), CFSTR("png"), nullptr)
                           : nullptr;
        if (url != nullptr) {
            CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
            image.load(QString::fromStdString(UTF8(path)));
            CFRelease(path);
            CFRelease(url);
        }
    }
    if (image.isNull()) {
        image = QImage(48, 48, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it must be filled before it is used.
        image.fill(Qt::transparent);
    }
    // The aspect ratio is ignored, so a picture of 64 by 32 is stretched to the full square.
    NSImage* icon = NSImage::alloc()->initWithQImage(
        image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return static_cast<NSImage*>(icon->autorelease());
}

bool STKWSOWUtils_WSOW::isPasswordFoundInKeyChainforSSID(CFStringRef ssid) {
    // Asks for the item without its data, so the password is not fetched just to learn that it
    // exists.
    return ssid != nullptr && FindKey(ssid, false, nullptr) == errSecSuccess;
}

int STKWSOWUtils_WSOW::readKeyChainPassword(CFStringRef* password, CFStringRef ssid) {
    if (password == nullptr) {
        return errSecParam;
    }
    *password = nullptr;
    std::string key;
    OSStatus status = FindKey(ssid, true, &key);
    // On any other status the password stays null. It is also null on success if the bytes are not
    // valid UTF-8, so a caller must test the string as well as the status.
    if (status == errSecSuccess) {
        CFStringRef made =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(key.data()),
                                    static_cast<CFIndex>(key.size()), kCFStringEncodingUTF8, false);
        *password = made != nullptr ? static_cast<CFStringRef>(CFAutorelease(made)) : nullptr;
    }
    // The string made above has its own copy of the bytes, so overwriting these does not affect
    // the answer.
    std::fill(key.begin(), key.end(), '\0');
    return status;
}
