#pragma once
// The model database: tables of enciphered description files, their locations and the files in use.
//
// Tables: "DMF" is the framework's own (the folder "DMF" of its resources folder); it serves the private
// table "DMFPrivate" (kDMFTableName), through which model infos answer every built-in question, and can
// neither be registered nor asked for by name. Any other table is a folder of the table's name inside the
// location registered for it, else inside "/Library/Application Support/qv/dmf/ModelDatabase".
// Files are read and deciphered once and kept, counted by use, while anyone uses them. A file stored in
// the clear is refused.

#include <devicemodel/ADMInfoFileManager.h>
#include <devicemodel/ADMModelInfoHandler.h>
#include <devicemodel/ADMSecureData.h>

#include <foundation/NSObject.h>

#include <map>
#include <mutex>

class ADMModelInfoImp;

// The public front: its init and sharedManager answer the private manager.
class ADMModelInfoManager : public NSObject {
    QV_OBJECT_CLASS(ADMModelInfoManager)
public:
    static ADMModelInfoManager* sharedManager(); // the shared private manager; not owned
    // On this class itself: releases the receiver and answers the shared manager (retained).
    ADMModelInfoManager* init();
    // Abstract here: raise the unrecognised-selector error.
    virtual ADMModelInfoImp* modelInfoWithModelName(CFStringRef name);
    virtual bool registerTable(CFStringRef table, CFStringRef location);
};

class ADMPrivateModelInfoManager : public ADMModelInfoManager {
    QV_OBJECT_CLASS(ADMPrivateModelInfoManager)
public:
    static ADMPrivateModelInfoManager* sharedManager(); // made on first call; not owned
    ADMPrivateModelInfoManager* init();

    // A new model info (autoreleased); null for null.
    ADMModelInfoImp* modelInfoWithModelName(CFStringRef name) override;
    // YES for a valid folder, stored and announced with kDMModelInfoTableLocationDidChangeNotification
    // (once: the same location again changes nothing). NO, with a log line, for null arguments, the table
    // "DMF" and a location that is no folder.
    bool registerTable(CFStringRef table, CFStringRef location) override;
    CFStringRef familyNameForModel(CFStringRef model);
    // The folder that holds the table's folder (autoreleased).
    CFStringRef modelInfoPathForTable(CFStringRef table);
    // A folder, or a symbolic link to one (a relative target taken from the link's folder).
    static bool isValidTableLocation(CFStringRef path);

    // The handler of a plain file name in a table (table key "DMF" for the private table) with one more
    // use, or null; not owned (it lives while it is used).
    ADMModelInfoHandler* acquireModelInfoHandlerForFile(CFStringRef file, CFStringRef table);
    void acquireModelInfoHandler(ADMModelInfoHandler* handler);
    // One use less; at none the handler leaves the cache. Null is ignored.
    void relinquishModelInfoHandler(ADMModelInfoHandler* handler);
    void postTableLocationChangeNotification(CFStringRef table);
    // The uses of a handler now (0 for one not in use).
    long useCountOfHandler(ADMModelInfoHandler* handler);

    ADMInfoFileManager* infoFileManager() const { return infoFileManager_; }
    ADMSecureData* secureData() const { return secureData_; }

private:
    CFStringRef locationForTableLocked(CFStringRef table);

    NSRef<CFMutableDictionaryRef> infoHandlerCache_; // table -> (file -> handler)
    NSRef<ADMInfoFileManager*> infoFileManager_;
    NSRef<ADMSecureData*> secureData_;
    std::mutex lock_;
    NSRef<CFMutableDictionaryRef> registeredLocations_; // table -> folder
    std::map<const void*, long> handlersCounter_;       // handler object -> uses
};
