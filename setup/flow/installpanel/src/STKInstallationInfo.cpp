// The installation facts of the process, and their script arguments.

#include <installpanel/STKInstallationInfo.h>

#include <foundation/NSClassMethods.h>

#include <mutex>

// Keeps the facts of an installation in one dictionary shared by the whole process. The objects
// carry none of them: setters and getters reach the same locked table through Set and Get, so a
// value set through one object is read through another. installationArguments turns the facts into
// key:value strings and installationArgumentsAsStrings joins those into one quoted line. A fact
// set after the arguments were asked for is missing from them.
const CFStringRef STKEasyInstall = CFSTR("EasyInstall");
const CFStringRef STKCustomInstall = CFSTR("CustomInstall");

namespace {

// In the order the arguments are written: a script reads each by the key before its colon, and a
// fixed order keeps two runs of the same installation alike.
const CFStringRef kKeys[] = {CFSTR("InstallationType"), CFSTR("ConnectionType"), CFSTR("ModelName"),
                             CFSTR("SerialNumber"), CFSTR("DeviceIP")};
// The values index kKeys, so both must keep the same order. installationArguments counts from
// kType to kIP, so a new fact goes between them.
enum Fact { kType, kConnection, kModel, kSerial, kIP };

struct Facts {
    std::mutex lock;
    CFMutableDictionaryRef values = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
};

// Made on the first call and not destroyed, so code running while the process exits can still use
// the table and its lock.
Facts& TheFacts() {
    static Facts* facts = new Facts; // lives for the process
    return *facts;
}

void Set(Fact fact, id value) {
    // The table cannot hold null, so null is dropped: the earlier value stays and is not cleared.
    if (value == nullptr) {
        return;
    }
    Facts& f = TheFacts();
    std::lock_guard<std::mutex> guard(f.lock);
    CFDictionarySetValue(f.values, kKeys[fact], value);
}

id Get(Fact fact) {
    Facts& f = TheFacts();
    std::lock_guard<std::mutex> guard(f.lock);
    return CFDictionaryGetValue(f.values, kKeys[fact]);
}

} // namespace

const NSClass& STKInstallationInfo::classObject() {
    static const NSClass c =
        NSClass::make<STKInstallationInfo, NSObject>("STKInstallationInfo")
            .method<&STKInstallationInfo::setInstallationType>("setInstallationType:")
            .method<&STKInstallationInfo::setConnectionType>("setConnectionType:")
            .method<&STKInstallationInfo::setDeviceModal>("setDeviceModal:")
            .method<&STKInstallationInfo::setDeviceSerialNumber>("setDeviceSerialNumber:")
            .method<&STKInstallationInfo::setDeviceIP>("setDeviceIP:")
            .method<&STKInstallationInfo::installationType>("installationType")
            .method<&STKInstallationInfo::connectionType>("connectionType")
            .method<&STKInstallationInfo::deviceModal>("deviceModal")
            .method<&STKInstallationInfo::deviceSerialNumber>("deviceSerialNumber")
            .method<&STKInstallationInfo::deviceIP>("deviceIP")
            .method<&STKInstallationInfo::installationArguments>("installationArguments");
    return c;
}
QV_REGISTER_CLASS(STKInstallationInfo);
QV_REGISTER_CLASS_METHOD(STKInstallationInfo, installationInfo, "installationInfo");

// Each call gives a new autoreleased object; a caller that keeps it must retain it.
STKInstallationInfo* STKInstallationInfo::installationInfo() {
    STKInstallationInfo* info = alloc();
    info->autorelease();
    return info;
}

void STKInstallationInfo::setInstallationType(id value) {
    Set(kType, value);
}
void STKInstallationInfo::setConnectionType(id value) {
    Set(kConnection, value);
}
void STKInstallationInfo::setDeviceModal(id value) {
    Set(kModel, value);
}
void STKInstallationInfo::setDeviceSerialNumber(id value) {
    Set(kSerial, value);
}
void STKInstallationInfo::setDeviceIP(id value) {
    Set(kIP, value);
}
id STKInstallationInfo::installationType() const {
    return Get(kType);
}
id STKInstallationInfo::connectionType() const {
    return Get(kConnection);
}
id STKInstallationInfo::deviceModal() const {
    return Get(kModel);
}
id STKInstallationInfo::deviceSerialNumber() const {
    return Get(kSerial);
}
id STKInstallationInfo::deviceIP() const {
    return Get(kIP);
}

CFArrayRef STKInstallationInfo::installationArguments() const {
    CFMutableArrayRef arguments = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int fact = kType; fact <= kIP; ++fact) {
        // Facts that are not set are skipped, so the array can be empty. With just the type
        // EasyInstall and the model X1 set, it holds InstallationType:EasyInstall and
        // ModelName:X1.
        if (id value = Get(static_cast<Fact>(fact))) {
            CFStringRef argument =
                CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@:%@"), kKeys[fact], value);
            CFArrayAppendValue(arguments, argument);
            CFRelease(argument);
        }
    }
    return NSAutorelease(static_cast<CFArrayRef>(arguments));
}

CFStringRef STKInstallationInfo::installationArgumentsAsStrings() const {
    CFMutableStringRef line = CFStringCreateMutable(nullptr, 0);
    CFArrayRef arguments = installationArguments();
    // The same two facts give "InstallationType:EasyInstall" "ModelName:X1" with a space after the
    // last quote too; no facts give an empty string.
    for (CFIndex i = 0, n = CFArrayGetCount(arguments); i < n; ++i) {
        CFStringAppend(line, CFSTR("\""));
        CFStringAppend(line, static_cast<CFStringRef>(CFArrayGetValueAtIndex(arguments, i)));
        CFStringAppend(line, CFSTR("\" "));
    }
    return NSAutorelease(static_cast<CFStringRef>(line));
}
