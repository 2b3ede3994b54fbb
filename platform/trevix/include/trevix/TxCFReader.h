#pragma once
// Which plug-ins serve a device: property lists in the framework's folder
// "Versions/C/Resources/DeviceServices/", one per family of devices (read in the order of their file
// names):
//
//   "TxModels"            array of model names the file is for ("DefaultTxDevice" for devices that
//                         no other file names)
//   "TxURISchemes"        optional array of URI schemes ("socket", "dnssd", ...) of devices the file
//                         serves when their model is not known
//   "ServicesSupported"   {category: {"DefaultPlugin": file name, "RollbackPlugins": [file names]}}
//
// A usb URI ("usb://VENDOR/MODEL?serial=...") names its model; other URIs are matched by scheme.

#include <foundation/NSObject.h>

extern const CFStringRef kTxDefaultDevice;      // "DefaultTxDevice"
extern const CFStringRef kTxDefaultPluginKey;   // "DefaultPlugin"
extern const CFStringRef kTxRollbackPluginsKey; // "RollbackPlugins"

class TxCFReader : public NSObject {
    QV_OBJECT_CLASS(TxCFReader)
public:
    // category -> {"DefaultPlugin", "RollbackPlugins"}; not owned, null when the file has none.
    CFDictionaryRef getServicesSupportedDictionary() const;
    // The file it was read from; not owned.
    CFStringRef path() const { return path_.get(); }

    // Internal: made by the functions below.
    static TxCFReader* readerWithContents(CFDictionaryRef contents, CFStringRef path);

private:
    NSRef<CFDictionaryRef> contents_;
    NSRef<CFStringRef> path_;
};

// Readers (autoreleased) or null. The files are read at each call, so that a change is seen at once.
TxCFReader* GetTxCFReaderForDevice(CFStringRef modelName);
TxCFReader* GetTxCFReaderForDeviceWithURI(CFStringRef deviceURI);
// The folder they come from; not owned.
CFStringRef TxCFReaderFolderPath();

// The file name of the category's default plug-in for the device of the dictionary (its model, else its
// URI, else "DefaultTxDevice"), or null. Autoreleased.
CFStringRef TxDefaultPluginForDevice(CFDictionaryRef deviceInfo, CFStringRef category);
