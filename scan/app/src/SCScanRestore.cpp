// Crash restore: reading the cache file back into documents, and clearing what no record names.

#include "SCDocumentRegistry.h"
#include "SCItemRoot.h"

#include <scandesk/SCCacheManager.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <cstdio>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace SCScanRestore {

namespace {

// Reads the records of an autosaved property list, turns those whose image file still exists back
// into documents, and deletes files that no record in memory names. When isFilePresentAtPath()
// returns true, nothing has been swept yet; restoreToPreviousState() and cancelCrashRestore() each
// do that at their end. Sweep() goes by the records in memory, not by those in the file, so a
// record worth keeping must be in the cache before it runs. The last two functions hand later
// changes of a document or of the order to the same cache.
std::string CachePath() {
    std::string folder = SCItemRoot::cacheDirectoryPath();
    return folder.empty() ? folder : folder + "/ScanAttribute";
}

// An empty path counts as missing, so a record without a usable path fails this test without a
// check of its own. A symbolic link whose target is gone is missing too, because stat() follows
// links.
bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The file's records, or null when it is missing; an empty array when it is no array of records
// (*unreadable then tells so, unless the file could not be opened at all).
CFArrayRef ReadRecords(bool* unreadable = nullptr) { // autoreleased
    if (unreadable != nullptr) {
        *unreadable = false;
    }
    std::string path = CachePath();
    if (!Exists(path)) {
        return nullptr;
    }
    CFArrayRef empty =
        static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks)));
    CFStringRef name = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFDataRef data = NSFileManager::defaultManager().contentsAtPath(name);
    if (name != nullptr) {
        CFRelease(name);
    }
    if (data == nullptr) {
        return empty;
    }
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    // One wrong element rejects the whole file: with a dictionary, a string and a dictionary, the
    // loop stops after the string and nothing is returned from the plist. An array with no
    // elements passes and is not reported as unreadable.
    bool records = plist != nullptr && CFGetTypeID(plist) == CFArrayGetTypeID();
    for (CFIndex i = 0; records && i < CFArrayGetCount(static_cast<CFArrayRef>(plist)); ++i) {
        records =
            CFGetTypeID(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(plist), i)) == CFDictionaryGetTypeID();
    }
    // Handed to the pool before the type is judged, so that the plist is released on both paths
    // below.
    if (plist != nullptr) {
        CFAutorelease(plist);
    }
    if (!records) {
        if (unreadable != nullptr) {
            *unreadable = true;
        }
        return empty;
    }
    return static_cast<CFArrayRef>(plist);
}

// Gives an empty path when the record is no dictionary, the key is missing or the value is no
// string. Callers rely on that: Exists() answers false for it and Sweep() leaves it out of the
// kept set.
std::string RecordPath(CFTypeRef record, CFStringRef key) {
    if (record == nullptr || CFGetTypeID(record) != CFDictionaryGetTypeID()) {
        return {};
    }
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(record), key);
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) {
        return {};
    }
    CFURLRef url = CFURLCreateWithString(nullptr, static_cast<CFStringRef>(v), nullptr);
    std::string path = SCPathOfURL(url);
    if (url != nullptr) {
        CFRelease(url);
    }
    return path;
}

// Clears the private folder of every file that no record in memory names, and of the autosave
// file's temporary files that a crash in the middle of a write left.
void Sweep() {
    // Paths are compared in canonical form, so two spellings of one file count as the same. A file
    // shared by several records is kept as long as one of them names it.
    std::set<std::string> kept;
    CFArrayRef records = SCCacheManager::sharedCacheManager().cacheArray();
    for (CFIndex i = 0; i < CFArrayGetCount(records); ++i) {
        CFTypeRef r = CFArrayGetValueAtIndex(records, i);
        for (CFStringRef key : {kSCRecordImageFilePath, kSCRecordOriginalImagePath,
                                kSCRecordToggleBackgroundImagePath, kSCRecordTransparentOriginalImagePath}) {
            std::string c = SCItemRoot::canonicalItemPath(RecordPath(r, key));
            if (!c.empty()) {
                kept.insert(c);
            }
        }
    }
    SCItemRoot::sweep(kept);
    // The writer's own temporary file is not one: no write runs once the queue is drained, and
    // none is asked for while this runs on the main thread.
    SCCacheManager::sharedCacheManager().drain();
    std::string folder = SCItemRoot::cacheDirectoryPath();
    if (!folder.empty() && SCItemRoot::ownsRoot()) {
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                struct stat st;
                std::string path = folder + "/" + name;
                // The leading dot matters: neither ScanAttribute itself nor
                // ScanAttribute.unreadable matches the prefix, so this loop leaves both alone.
                // lstat() looks at the entry itself, so a symbolic link is not taken for a regular
                // file.
                if (name.rfind(".ScanAttribute.", 0) == 0 && lstat(path.c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode)) {
                    unlink(path.c_str());
                }
            }
            closedir(d);
        }
    }
}

} // namespace

// Renames ScanAttribute to ScanAttribute.unreadable, replacing one set aside earlier. A missing
// file, or one that could not be opened, stays as it is and gives false, as does a failed rename;
// *aside is written only on success.
bool setAsideUnreadableFile(std::string* aside) {
    NSAutoreleasePool pool;
    bool unreadable = false;
    ReadRecords(&unreadable);
    const std::string path = CachePath();
    const std::string moved = path + ".unreadable";
    if (!unreadable || rename(path.c_str(), moved.c_str()) != 0) {
        return false;
    }
    if (aside != nullptr) {
        *aside = moved;
    }
    return true;
}

// More than a query: a single record whose image exists gives true and changes neither the restore
// state nor the folder. Otherwise there is nothing to restore, so the state is set to true and
// leftovers are swept at once. Sweeping before a true answer would be wrong, since the file's
// records are not yet in memory and their images would count as unnamed.
bool isFilePresentAtPath() {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    SCScanDocumentFactory::defaultScanDocumentFactory(); // the private folder, before anything is swept
    NSAutoreleasePool pool;
    CFArrayRef records = ReadRecords();
    for (CFIndex i = 0; records != nullptr && i < CFArrayGetCount(records); ++i) {
        if (Exists(RecordPath(CFArrayGetValueAtIndex(records, i), kSCRecordImageFilePath))) {
            return true;
        }
    }
    cache.setRestoreState(true);
    Sweep();
    return false;
}

// Returns null only when the file is missing; a file with no usable record gives an empty array.
// Just the main image is checked here, while restoreToPreviousState() asks for more files.
CFArrayRef scanDocumentFromCacheFiles() {
    CFArrayRef records = ReadRecords();
    if (records == nullptr) {
        return nullptr;
    }
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    CFMutableArrayRef documents = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(records); ++i) {
        CFTypeRef record = CFArrayGetValueAtIndex(records, i);
        if (!Exists(RecordPath(record, kSCRecordImageFilePath))) {
            continue;
        }
        // Each record gets its own pool, so temporary objects don't pile up over a long list. The
        // document outlives the pool because the array retains it.
        NSAutoreleasePool pool;
        if (SCScanDocument* d = factory.getScanDocumentForDictionary(static_cast<CFDictionaryRef>(record))) {
            CFArrayAppendValue(documents, d);
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(documents));
}

CFArrayRef restoreToPreviousState() {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    // The records go in as one write at the end: a write per record would replace the file with the
    // first few records, and a crash then would lose the others (the next restore sweeps their
    // files).
    cache.setRestoreState(false);
    CFArrayRef documents = scanDocumentFromCacheFiles();
    CFMutableArrayRef restored = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; documents != nullptr && i < CFArrayGetCount(documents); ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i));
        // A document comes back only if its image, its original and its toggle background image
        // all exist. The transparent original is not required, though Sweep() keeps it when a
        // record names it. A document dropped here adds no record, so the sweep at the end no
        // longer finds its files named.
        if (d == nullptr || !Exists(SCPathOfURL(d->imageFileURL())) ||
            !Exists(SCPathOfURL(d->originalImageURL())) ||
            !Exists(SCPathOfURL(d->toggleBackgroundImageURL()))) {
            if (d != nullptr) {
                SCDocumentMarkRemoved(d); // its files count for nobody
            }
            continue;
        }
        CFDictionaryRef record = d->copyScanDocumentXmlRepresentation();
        cache.addScanDetailsToArray(record);
        CFRelease(record);
        CFArrayAppendValue(restored, d);
    }
    // The sweep has to come last: only now are the records of all restored documents in the cache,
    // and files not named there are deleted.
    cache.setRestoreState(true);
    cache.saveScanDocument();
    Sweep();
    return static_cast<CFArrayRef>(CFAutorelease(restored));
}

void cancelCrashRestore() {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    {
        // The documents are built only so that the factory can remove them. The inner pool ends
        // before the cache is cleared and the folder swept, so the autoreleased array of documents
        // is gone by then.
        NSAutoreleasePool pool;
        CFArrayRef documents = scanDocumentFromCacheFiles();
        for (CFIndex i = 0; documents != nullptr && i < CFArrayGetCount(documents); ++i) {
            factory.removeScanDocument(NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i)));
        }
    }
    cache.clearCache();
    cache.setRestoreState(true);
    Sweep();
}

// Replaces the record of one document with a fresh one; the copy belongs to this function and is
// released after the call.
void updateScanDocumentInCache(SCScanDocument* document) {
    if (document == nullptr) {
        return;
    }
    CFDictionaryRef record = document->copyScanDocumentXmlRepresentation();
    SCCacheManager::sharedCacheManager().replaceScanDocument(document, record);
    CFRelease(record);
}

// Passes on only identifiers, in the order of the list. Entries that are no scan document or have
// no identifier are skipped, and a null list is passed on as an empty one.
void updateCacheOrder(CFArrayRef documents) {
    CFMutableArrayRef ids = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; documents != nullptr && i < CFArrayGetCount(documents); ++i) {
        if (auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i))) {
            if (d->uniqueIdentifier() != nullptr) {
                CFArrayAppendValue(ids, d->uniqueIdentifier());
            }
        }
    }
    SCCacheManager::sharedCacheManager().arrangeCacheArrayInListOrder(ids);
    CFRelease(ids);
}

} // namespace SCScanRestore
