#pragma once
// The scan-destination plug-ins' utilities that touch the outside world: the device setup plug-in
// bundle and the plug-in's device lists (OVKUtility), this computer's IPv4 address and SMB workgroup,
// simple alerts and running a program (STKScanCommonUtility), and shared and mounted SMB folders
// (STKUtilities). Class operations only.
//
// On this system the SMB side is Samba's: this computer's shares are Samba's usershares ("net
// usershare info --long") and the shares of smb.conf ("testparm -s"), its workgroup smb.conf's
// ("testparm -s --parameter-name workgroup"), and the mounted SMB volumes are the "cifs" and "smb3"
// mounts of the process's mount table (/proc/self/mountinfo). Programs run by argument vector, never
// through a shell.

#include <mvcommon/MVNames.h>

#include <appkit/NSWindow.h>

#include <string>
#include <vector>

class MV_NAME(OVKUtility) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(OVKUtility))
public:
    // "DeviceSetupDMF.plugin" in "Contents/Plugins" of the plug-in's own bundle, loaded (it stays
    // loaded); null when there is none. The model is not used.
    static CFBundleRef deviceDMFBundleForProduct(CFStringRef model);
    // The bundle that "SupportedDevices.plist" names for the model, else "DeviceSetupDMF".
    static CFBundleRef deviceBundleForProdcut(CFStringRef model);
    static bool supportsDeviceModel(CFStringRef model);
    static bool unSupportsDeviceModel(CFStringRef model);
    // The plug-in's own bundle (where these classes were loaded from).
    static CFBundleRef pluginBundle();
    // The "NSPrincipalClass" of a loaded bundle; null without one.
    static const NSClass* principalClassOfBundle(CFBundleRef bundle);
};

class MV_NAME(STKScanCommonUtility) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(STKScanCommonUtility))
public:
    // The first of this host's addresses (in the order of the interface list) that has four parts
    // separated by "." and is not "127.0.0.1"; null when there is none (autoreleased).
    static CFStringRef hostIPAddress();
    // The SMB workgroup of this computer; "WORKGROUP" when it cannot be told.
    static CFStringRef localDomainName();
    // The workgroup in the answer of the workgroup query ("WORKGROUP" without one).
    static CFStringRef workgroupFromOutput(CFStringRef output);
    // Runs the program with the arguments (an argument vector) and answers its whole standard output
    // as UTF-8 text when it ends with status 0; null when it cannot start, fails, or runs past the
    // time limit (autoreleased).
    static CFStringRef runSystemCommand(CFStringRef path, CFArrayRef arguments);
    static void displayAlert(CFStringRef message, CFStringRef information);
    static void displayLocalizedAlertMessage(CFStringRef messageKey, CFStringRef informationKey);
    static CFStringRef localizedStringForString(CFStringRef key);
    // A small progress sheet on the application's main window (the caller ends it).
    static NSPanel* showProgressPanelWithString(CFStringRef text, id target, SEL selector);
    static CFBundleRef devicePluginBundle(CFDictionaryRef settings);
    static bool loadDevicePluginBundle(CFDictionaryRef settings);
    // Seconds a program may run (runSystemCommand); 20 unless a test says otherwise.
    static void setCommandTimeLimit(double seconds);
};

// A share of this computer or a mounted SMB volume.
struct MV_NAME(MVShare) {
    std::string name; // the share's name
    std::string path; // the folder it shares, or the mount point
    // A mounted volume's server, user and domain (empty for this computer's shares).
    std::string server, user, domain;
    std::string source; // a mount's source ("//server/share")
};

class MV_NAME(STKUtilities) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(STKUtilities))
public:
    using Share = MV_NAME(MVShare);
    // The application's bundle, "Contents/Plugins" and the settings' "Device Setup Plugin"
    // (else "DeviceSetup.devicePlugin"); autoreleased.
    static CFStringRef devicePluginPath(CFDictionaryRef settings);
    // The writable folders of this computer's usershares (null when none).
    static CFArrayRef sharedLocalFoldersPath();
    // The mount points of the mounted SMB volumes (null when none).
    static CFArrayRef mountedSMBPaths();
    // Mounts the server's share ("smb://[DOMAIN;][USER@]SERVER/SHARE"); -50 for a server string that
    // is not such a URL, -55 (with the existing volume's number) when it is mounted already.
    static int mountServer(CFStringRef server, CFStringRef user, CFStringRef password, CFStringRef domain,
                           int* outVolumeRef);

    // What the functions above read, for this computer and for tests.
    static std::vector<Share> localShares();    // smb.conf's then the usershares, existing folders only
    static std::vector<Share> usershares();     // net usershare info --long
    static std::vector<Share> mountedVolumes(); // the SMB mounts of the mount table, in its order
    // The URL of the volume that holds the path: "smb://[DOMAIN;][USER@]SERVER/SHARE" for a folder on
    // a mounted SMB volume, else its file URL; autoreleased, null for a path that does not exist.
    static CFStringRef volumeURLStringForPath(CFStringRef path);
    // The name of the share that holds the path and the path below it (empty when the path is the
    // share's folder itself); NO when the path is on no share or volume known here.
    static bool shareForPath(CFStringRef path, std::string* shareName, std::string* below);

    // Parsers of the programs' answers and of the mount table.
    static std::vector<Share> parseUsershareInfo(const std::string& text);
    static std::vector<Share> parseTestparm(const std::string& text);
    static std::vector<Share> parseMountInfo(const std::string& text);
    // Where the programs and the mount table are (tests point them elsewhere): Samba's "net" and
    // "testparm", the smb.conf they read (empty: Samba's own), the mount table.
    // The environment's QV_SMB_CONF and QV_MOUNT_TABLE, when set, name the smb.conf and the mount
    // table to read instead (the tests' own).
    struct Sources {
        std::string net = "/usr/bin/net";
        std::string testparm = "/usr/bin/testparm";
        std::string smbConf;
        std::string mountTable = "/proc/self/mountinfo";
    };
    static Sources& sources();
};
