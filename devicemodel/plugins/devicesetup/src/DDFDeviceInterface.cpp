// The device interface the utility application's scan-destination tasks use: the principal class's
// class method ddfDIWithServiceInfo: makes one for a device's service info; it tells which scan
// destinations the device has and adds, edits, lists and tests the device's scan-to-folder profiles
// (DDFSettings). Every call is one exchange with the device's setup service:
//
//   "FeatureState" {"Feature": "ScanToNetworkFolderFeature" | "ScanToEmailFeature"} -> "Supported"
//   "AddScanProfile" {"Profile Kind": "Folder", "Profile": P} -> "Resource ID" (a path whose last
//        component names the profile)
//   "EditScanProfile" {"Profile Kind", "Resource ID": the last component, "Profile": P}
//   "ListScanProfiles" {"Profile Kind"} -> "Profiles" (each without its password and PIN)
//   "TestScanProfile" {"Profile Kind", "Resource ID"}: the device reaches the folder and writes a file
//
// P is {"Display Name", "Folder Path" ("\\server\share\path"), "User Name" ("DOMAIN\user" or
// "user"), "Password", "PIN"}. The device's refusals come back as error codes (below); every error is
// made of the "DeviceErrors" table of this bundle: the "Setting Error" text as its description and
// the text of the refusal's key as its recovery suggestion.

#include "DSExchange.h"

#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSBundle.h>
#include <foundation/NSClassMethods.h>

#include <string>

using dsplugin::Exchange;

namespace {

constexpr int kTestAnswerTimeoutMs = 30000;

// The device's refusals and the keys of their texts.
struct Refusal {
    long code;
    const char* key;
};
constexpr Refusal kRefusals[] = {
    {-2, "DEVICE_NOT_REACHABLE"},   {-3, "DEVICE_NOT_ANSWERING"}, {400, "INVALID_SETTING"},
    {401, "AUTHENTICATION_FAILED"}, {403, "ACCESS_DENIED"},       {404, "SHARE_NOT_FOUND"},
    {408, "SERVER_NOT_FOUND"},      {410, "PROFILE_NOT_FOUND"},   {413, "TOO_MANY_PROFILES"},
    {507, "FOLDER_FULL"},
};

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}

CFBundleRef PluginBundle();

CFStringRef DeviceErrorText(const char* key) {
    CFStringRef k = Str(key);
    CFBundleRef bundle = PluginBundle();
    return bundle ? static_cast<CFStringRef>(
                        CFAutorelease(CFBundleCopyLocalizedString(bundle, k, k, CFSTR("DeviceErrors"))))
                  : k;
}

// An error of the table: "Setting Error" and the key's text (autoreleased).
CFErrorRef SettingError(long code, const char* key) {
    const void* keys[] = {kCFErrorLocalizedDescriptionKey, CFSTR("NSLocalizedRecoverySuggestion")};
    const void* values[] = {DeviceErrorText("Setting Error"), DeviceErrorText(key)};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(nullptr, CFSTR("DeviceSetupDMF"), code, info);
    CFRelease(info);
    CFAutorelease(error);
    return error;
}

CFErrorRef DeviceError(CFErrorRef exchanged) {
    if (exchanged == nullptr) {
        return nullptr;
    }
    long code = CFErrorGetCode(exchanged);
    for (const Refusal& r : kRefusals) {
        if (r.code == code) {
            return SettingError(code, r.key);
        }
    }
    return SettingError(code, "DEVICE_REFUSED");
}

CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Letters the device keeps in a profile's texts: none of the control characters.
bool HasControlCharacters(CFStringRef s) {
    for (CFIndex i = 0; s && i < CFStringGetLength(s); ++i) {
        UniChar c = CFStringGetCharacterAtIndex(s, i);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- the profile ----
class DDFSettings : public NSObject {
    QV_OBJECT_CLASS(DDFSettings)
public:
    DDFSettings* init() { return this; }
    static DDFSettings* ddfSettings() { return NSAutorelease(DDFSettings::alloc()->init()); }

    CFStringRef folderPath() { return folderPath_; }
    void setFolderPath(CFStringRef v) { folderPath_ = Copy(v); }
    CFStringRef userName() { return userName_; }
    void setUserName(CFStringRef v) { userName_ = Copy(v); }
    CFStringRef displayName() { return displayName_; }
    void setDisplayName(CFStringRef v) { displayName_ = Copy(v); }
    CFStringRef password() { return password_; }
    void setPassword(CFStringRef v) { password_ = Copy(v); }
    CFStringRef personalIdentificationNumber() { return pin_; }
    void setPersonalIdentificationNumber(CFStringRef v) { pin_ = Copy(v); }

    // Null when the device can take the profile; else the error to show.
    CFErrorRef validate() {
        CFIndex name = displayName_ ? CFStringGetLength(displayName_) : 0;
        if (name == 0 || name > 32 || HasControlCharacters(displayName_)) {
            return SettingError(400, "INVALID_DISPLAY_NAME");
        }
        // "\\server\share[\path]": two backslashes, a server and at least a share.
        std::string path = qv::cf::UTF8(folderPath_.get());
        size_t share = path.size() > 2 ? path.find('\\', 2) : std::string::npos;
        if (path.compare(0, 2, "\\\\") != 0 || path.size() < 3 || path[2] == '\\' ||
            share == std::string::npos || share + 1 >= path.size() || path[share + 1] == '\\' ||
            path.size() > 255 || HasControlCharacters(folderPath_)) {
            return SettingError(400, "INVALID_FOLDER_PATH");
        }
        CFIndex user = userName_ ? CFStringGetLength(userName_) : 0;
        if (user == 0 || user > 128 || HasControlCharacters(userName_)) {
            return SettingError(400, "INVALID_USER_NAME");
        }
        if (password_ && (CFStringGetLength(password_) > 128 || HasControlCharacters(password_))) {
            return SettingError(400, "INVALID_PASSWORD");
        }
        // An optional PIN of up to four digits.
        CFIndex pin = pin_ ? CFStringGetLength(pin_) : 0;
        bool digits = pin <= 4;
        for (CFIndex i = 0; digits && i < pin; ++i) {
            UniChar c = CFStringGetCharacterAtIndex(pin_, i);
            digits = c >= '0' && c <= '9';
        }
        if (!digits) {
            return SettingError(400, "INVALID_PIN");
        }
        return nullptr;
    }

    // What the device gets (owned by the caller).
    CFMutableDictionaryRef copyProfile() const {
        CFMutableDictionaryRef p = NewDict();
        CFDictionarySetValue(p, CFSTR("Display Name"), displayName_ ? displayName_.get() : CFSTR(""));
        CFDictionarySetValue(p, CFSTR("Folder Path"), folderPath_ ? folderPath_.get() : CFSTR(""));
        CFDictionarySetValue(p, CFSTR("User Name"), userName_ ? userName_.get() : CFSTR(""));
        CFDictionarySetValue(p, CFSTR("Password"), password_ ? password_.get() : CFSTR(""));
        CFDictionarySetValue(p, CFSTR("PIN"), pin_ ? pin_.get() : CFSTR(""));
        return p;
    }

    // Public: the profile class is made by name.
    ~DDFSettings() override = default;

private:
    static NSRef<CFStringRef> Copy(CFStringRef v) {
        return IsString(v) ? NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, v)) : NSRef<CFStringRef>();
    }
    NSRef<CFStringRef> folderPath_, userName_, displayName_, password_, pin_;
};

const NSClass& DDFSettings::classObject() {
    static const NSClass c =
        NSClass::make<DDFSettings, NSObject>("DDFSettings")
            .method<&DDFSettings::init>("init")
            .method<&DDFSettings::folderPath>("folderPath")
            .method<&DDFSettings::setFolderPath>("setFolderPath:")
            .method<&DDFSettings::userName>("userName")
            .method<&DDFSettings::setUserName>("setUserName:")
            .method<&DDFSettings::displayName>("displayName")
            .method<&DDFSettings::setDisplayName>("setDisplayName:")
            .method<&DDFSettings::password>("password")
            .method<&DDFSettings::setPassword>("setPassword:")
            .method<&DDFSettings::personalIdentificationNumber>("personalIdentificationNumber")
            .method<&DDFSettings::setPersonalIdentificationNumber>("setPersonalIdentificationNumber:")
            .method<&DDFSettings::validate>("validate");
    return c;
}
QV_REGISTER_CLASS(DDFSettings);
QV_REGISTER_CLASS_METHOD(DDFSettings, ddfSettings, "ddfSettings");

// ---- the device interface ----
class DDFDeviceInterface : public NSObject {
    QV_OBJECT_CLASS(DDFDeviceInterface)
public:
    // The device behind the service info (its address from the connection parameters, else the host
    // of its URI), autoreleased; null when it names no device on the network.
    static DDFDeviceInterface* interfaceWithServiceInfo(id serviceInfo) {
        ADMServiceInfo* info = DMServiceInfo(serviceInfo);
        if (info == nullptr) {
            return nullptr;
        }
        std::string host, port;
        CFDictionaryRef params = info->connectionParams();
        const void* ip = params ? CFDictionaryGetValue(params, kIPAddressParam) : nullptr;
        std::string uri = qv::cf::UTF8(info->uri());
        size_t scheme = uri.find("://");
        if (scheme != std::string::npos) {
            std::string rest = uri.substr(scheme + 3);
            rest = rest.substr(0, rest.find_first_of("/?"));
            rest = rest.substr(rest.find('@') == std::string::npos ? 0 : rest.find('@') + 1);
            if (!rest.empty() && rest[0] == '[') {
                host = rest.substr(0, rest.find(']') + 1);
            } else {
                host = rest.substr(0, rest.find(':'));
            }
            // A socket URI names the setup service's own port; the other schemes another service's.
            if (uri.compare(0, scheme, "socket") == 0 && rest.size() > host.size() &&
                rest[host.size()] == ':') {
                port = rest.substr(host.size());
            }
        }
        if (IsString(ip) && CFStringGetLength(static_cast<CFStringRef>(ip)) > 0) {
            host = qv::cf::UTF8(ip);
            if (host.find(':') != std::string::npos) {
                host = "[" + host + "]";
            }
        }
        if (host.empty() || host.find_first_of(" /\\") != std::string::npos) {
            return nullptr;
        }
        auto* d = DDFDeviceInterface::alloc();
        d->uri_ = NSRef<CFStringRef>(Str("socket://" + host + port + "/?bidi"));
        return NSAutorelease(d);
    }

    CFStringRef deviceURI() const { return uri_; }

    bool supportsScanToFolder() { return supports(CFSTR("ScanToNetworkFolderFeature")); }
    bool supportsScanToEmail() { return supports(CFSTR("ScanToEmailFeature")); }
    // The profile class (by name: the runtime finds classes by their names).
    static CFStringRef DDFSettingsClass() { return CFSTR("DDFSettings"); }

    CFErrorRef addNewDDFSetting(DDFSettings* settings, CFStringRef* resourceID) {
        if (settings == nullptr) {
            return SettingError(400, "INVALID_SETTING");
        }
        CFMutableDictionaryRef request = newRequest(CFSTR("AddScanProfile"));
        CFMutableDictionaryRef profile = settings->copyProfile();
        CFDictionarySetValue(request, CFSTR("Profile"), profile);
        CFRelease(profile);
        CFErrorRef error = DeviceError(Exchange(request));
        const void* id = CFDictionaryGetValue(request, CFSTR("Resource ID"));
        if (error == nullptr && !IsString(id)) {
            error = SettingError(-3, "DEVICE_NOT_ANSWERING");
        }
        if (error == nullptr && resourceID != nullptr) {
            // The caller keeps it (retained for it).
            *resourceID = static_cast<CFStringRef>(CFRetain(id));
        }
        CFRelease(request);
        return error;
    }

    CFErrorRef editDDFSettingForResourceID(DDFSettings* settings, CFStringRef resourceID) {
        if (settings == nullptr || !IsString(resourceID)) {
            return SettingError(410, "PROFILE_NOT_FOUND");
        }
        CFMutableDictionaryRef request = newRequest(CFSTR("EditScanProfile"));
        CFDictionarySetValue(request, CFSTR("Resource ID"), resourceID);
        CFMutableDictionaryRef profile = settings->copyProfile();
        CFDictionarySetValue(request, CFSTR("Profile"), profile);
        CFRelease(profile);
        CFErrorRef error = DeviceError(Exchange(request));
        CFRelease(request);
        return error;
    }

    CFErrorRef testDDFSettingWithResourceID(CFStringRef resourceID) {
        if (!IsString(resourceID)) {
            return SettingError(410, "PROFILE_NOT_FOUND");
        }
        CFMutableDictionaryRef request = newRequest(CFSTR("TestScanProfile"));
        CFDictionarySetValue(request, CFSTR("Resource ID"), resourceID);
        // The device logs in to the server and writes there: it may take its own time-outs first.
        CFErrorRef error = DeviceError(Exchange(request, kTestAnswerTimeoutMs));
        CFRelease(request);
        return error;
    }

    // The device's folder profiles, without their secrets (autoreleased; null when it cannot be asked).
    CFArrayRef ddfSettingsList() {
        CFMutableDictionaryRef request = newRequest(CFSTR("ListScanProfiles"));
        CFErrorRef error = Exchange(request);
        const void* list = CFDictionaryGetValue(request, CFSTR("Profiles"));
        CFArrayRef out = error == nullptr && list && CFGetTypeID(list) == CFArrayGetTypeID()
                             ? static_cast<CFArrayRef>(CFAutorelease(CFRetain(list)))
                             : nullptr;
        CFRelease(request);
        return out;
    }

    ~DDFDeviceInterface() override = default;

private:
    CFMutableDictionaryRef newRequest(CFStringRef question) {
        CFMutableDictionaryRef r = NewDict();
        CFDictionarySetValue(r, CFSTR("Device Question"), question);
        CFDictionarySetValue(r, CFSTR("Device URI"), uri_.get());
        CFDictionarySetValue(r, CFSTR("Profile Kind"), CFSTR("Folder"));
        return r;
    }
    bool supports(CFStringRef feature) {
        CFMutableDictionaryRef r = NewDict();
        CFDictionarySetValue(r, CFSTR("Device Question"), CFSTR("FeatureState"));
        CFDictionarySetValue(r, CFSTR("Device URI"), uri_.get());
        CFDictionarySetValue(r, CFSTR("Feature"), feature);
        bool yes = Exchange(r) == nullptr &&
                   CFEqual(CFDictionaryGetValue(r, CFSTR("Supported")) ?: kCFBooleanFalse, kCFBooleanTrue);
        CFRelease(r);
        return yes;
    }
    NSRef<CFStringRef> uri_;
};

const NSClass& DDFDeviceInterface::classObject() {
    static const NSClass c =
        NSClass::make<DDFDeviceInterface, NSObject>("DDFDeviceInterface")
            .method<&DDFDeviceInterface::supportsScanToFolder>("supportsScanToFolder")
            .method<&DDFDeviceInterface::supportsScanToEmail>("supportsScanToEmail")
            .method<&DDFDeviceInterface::addNewDDFSetting>("addNewDDFSetting:resourceID:")
            .method<&DDFDeviceInterface::editDDFSettingForResourceID>(
                "editDDFSettingForResourceID:resourceID:")
            .method<&DDFDeviceInterface::testDDFSettingWithResourceID>("testDDFSettingWithResourceID:")
            .method<&DDFDeviceInterface::ddfSettingsList>("ddfSettingsList");
    return c;
}
QV_REGISTER_CLASS(DDFDeviceInterface);
QV_REGISTER_CLASS_METHOD(DDFDeviceInterface, DDFSettingsClass, "DDFSettingsClass");

namespace {
CFBundleRef PluginBundle() {
    return NSBundleForClass(&DDFDeviceInterface::classObject());
}
} // namespace

// The principal class's class method.
NSObject* DDFDeviceInterfaceWithServiceInfo(id serviceInfo) {
    return DDFDeviceInterface::interfaceWithServiceInfo(serviceInfo);
}
