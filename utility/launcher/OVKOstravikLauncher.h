#pragma once
// launcher's one object: reads the command line, finds the utility application beside the
// application bundle that holds the launcher, starts it when it is not running and sends it one
// open-application event with the device, the action and the action's parameters.

#include <foundation/NSObject.h>

#include <string>
#include <sys/types.h>
#include <vector>

class OVKOstravikLauncher : public NSObject {
    QV_OBJECT_CLASS(OVKOstravikLauncher)
public:
    enum { kLauncherOK = 0, kLauncherUsage = -1, kLauncherNoApplication = -2, kLauncherSetupFailed = -3 };
    enum AddressType { kDeviceURI = 0, kPrintQueueID = 1, kNoDeviceAddress = 2 };

    OVKOstravikLauncher* initWithArguments(std::vector<std::string> arguments);

    int parseCommandLine();
    int launchOstravik();
    bool launchApplication(CFStringRef path);
    static bool canLaunchWithoutDeviceAddressForAction(CFStringRef action, CFStringRef parameter);
    void printUsage();
    pid_t pidOfProcessWithBundleIdentifier(CFStringRef identifier);

    // The seconds between two looks for the started application (0.5).
    void setLookInterval(double seconds) { lookInterval_ = seconds; }

    NSInteger _addressType = kDeviceURI;
    NSRef<CFStringRef> _applicationPath;
    NSRef<CFStringRef> _address;
    NSRef<CFStringRef> _action;
    NSRef<CFArrayRef> _actionParams;

protected:
    ~OVKOstravikLauncher() override = default;

private:
    std::vector<std::string> arguments_;
    double lookInterval_ = 0.5;
};

// The usage text on standard error.
extern const char* const kOVKLauncherUsage;
