// The firmware locater: the application's own bundles and the catalogue's.

#include "QVFirmwareLocater.h"

#include "QVFUJCActivityLogger.h"
#include "QVFUJCFileDownloader.h"
#include "QVFUJCFileUtilities.h"
#include "QVUPackageCatalog2.h"

#include <fwcommon/FUCancelOperation.h>
#include <fwcommon/FUFormats.h>
#include <fwcommon/FUPreferences.h>

#include <codesign/QVCodeSign.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <filesystem>
#include <string>

namespace {

using Log = QVFUJCActivityLogger;

// Builds a string from one or two objects. When the format has a single placeholder, b stays null
// and is never read. The result is autoreleased, so callers must not release it and must retain it
// to keep it past the current pool.
CFStringRef Format(CFStringRef format, CFTypeRef a, CFTypeRef b = nullptr) {
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, format, a, b)));
}

// Turns the server preference into a server type. The comparison ignores case, so "Staging" and
// "STAGING" both give staging. A missing preference, a value that is not a string and any other
// text fall back to production.
int ServerType() {
    CFPropertyListRef choice = FUCopyPreference(kFUServerToUseKey);
    int type = kQVUServerProduction;
    // A preference can hold any property list type, so its type is checked before the cast to a
    // string.
    if (choice != nullptr && CFGetTypeID(choice) == CFStringGetTypeID()) {
        CFStringRef s = static_cast<CFStringRef>(choice);
        if (CFStringCompare(s, CFSTR("staging"), kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            type = kQVUServerStaging;
        } else if (CFStringCompare(s, CFSTR("testing"), kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            type = kQVUServerTesting;
        }
    }
    // The copied preference is owned here whatever its type, so it is released outside the string
    // branch.
    if (choice != nullptr) {
        CFRelease(choice);
    }
    return type;
}

// Turns an empty list into null, so that callers have a single "nothing found" case to test.
// Ownership does not change: the array stays autoreleased by whoever made it.
CFArrayRef AnswerOf(CFMutableArrayRef found) {
    return found != nullptr && CFArrayGetCount(found) > 0 ? found : nullptr;
}

} // namespace

const NSClass& QVFirmwareLocater::classObject() {
    static const NSClass c = NSClass::make<QVFirmwareLocater, NSObject>("QVFirmwareLocater");
    return c;
}
QV_REGISTER_CLASS(QVFirmwareLocater);

bool QVFirmwareLocater::shouldCancel() const {
    return FUShouldCancelOperation(delegate_);
}

// Joins the bundles of all sources, the application's own first. A failed or cancelled catalogue
// lookup does not discard the local ones: with two bundles in the application and an unreadable
// catalogue the answer holds two paths while lastError_ is set, so a caller has to look at both.
CFArrayRef QVFirmwareLocater::availableFirmwareBundles() {
    lastError_ = 0;
    CFMutableArrayRef all = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFAutorelease(all);
    // The lookups run here, in the order written, while the array is initialised. With online
    // lookup off the catalogue is not contacted, and its place holds null.
    CFArrayRef sources[] = {availableFirmwareBundlesInAppBundle(), availableFirmwareBundlesInVolume(),
                            onlineLookup_ ? availableFirmwareBundlesInNet() : nullptr};
    for (CFArrayRef source : sources) {
        if (source != nullptr) {
            CFArrayAppendArray(all, source, CFRangeMake(0, CFArrayGetCount(source)));
        }
    }
    return AnswerOf(all);
}

// Lists the entries of the application's firmware folder by file extension alone. A folder that
// gives no listing counts as empty and ends in null, without touching lastError_.
CFArrayRef QVFirmwareLocater::availableFirmwareBundlesInAppBundle() {
    CFURLRef mainURL = CFBundleCopyBundleURL(CFBundleGetMainBundle());
    if (mainURL == nullptr) {
        return nullptr;
    }
    CFStringRef mainPath =
        static_cast<CFStringRef>(CFAutorelease(CFURLCopyFileSystemPath(mainURL, kCFURLPOSIXPathStyle)));
    CFRelease(mainURL);
    CFStringRef folder = Format(CFSTR("%@/Contents/Firmwares/"), mainPath);
    CFArrayRef entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    CFMutableArrayRef found = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFAutorelease(found);
    for (CFIndex i = 0, n = entries != nullptr ? CFArrayGetCount(entries) : 0; i < n; ++i) {
        CFStringRef entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(entries, i));
        if (fwfiles::HasExtension(entry, kFwBundleExtension)) {
            // The folder text already ends in a slash, so the two parts are joined without one.
            CFStringRef path = Format(CFSTR("%@%@"), folder, entry);
            Log::WriteNSStringToLog("Adding : [%@] at path : [%@]", entry, path);
            CFArrayAppendValue(found, path);
        }
    }
    return AnswerOf(found);
}

// Makes at most two download attempts. Only a download error or a wrong checksum leads to the
// second; an unreachable host, a cancellation, or a failure to unpack, find or verify the bundle
// ends the work at once. For example, a damaged cached copy fails the checksum on attempt 0, and
// attempt 1 bypasses the cache; a second mismatch leaves the loop and returns null.
CFStringRef QVFirmwareLocater::bundleFromArchive(CFURLRef url, CFStringRef checksum) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Asked only before the second attempt, because the file loop of
        // availableFirmwareBundlesInNet asks right before calling this method.
        if (attempt > 0 && shouldCancel()) {
            break;
        }
        // Each attempt gets a new downloader, so no error, path or checksum of the first one
        // carries over. The reference adopts the object that alloc created and releases it at the
        // end of the round.
        NSRef<QVFUJCFileDownloader*> downloader =
            NSRef<QVFUJCFileDownloader*>::adopt(QVFUJCFileDownloader::alloc()->initWithUrl(url));
        if (!downloader) {
            break;
        }
        if (!downloader->isURLHostReachable()) {
            Log::WriteNSStringToLog("Host unreachable: %@", CFURLGetString(url));
            break;
        }
        // The first attempt may take the cached copy; the second fetches the file again.
        downloader->setUsesCache(attempt == 0);
        downloader->startDownload();
        // Waits on the calling thread. A cancellation does not leave this loop directly: polling
        // goes on until the downloader itself reports that it has stopped, so it is not released
        // in the middle of a transfer.
        while (downloader->isDownloading()) {
            if (shouldCancel()) {
                downloader->cancelDownload();
            }
            fwdownload::Poll(0.1);
        }
        if (downloader->lastError() != nullptr) {
            continue;
        }
        CFStringRef path = downloader->filePath();
        Log::WriteNSStringToLog("Downloaded to path: %@", path);
        CFStringRef md5 = downloader->md5Checksum();
        // The checksum is compared before unpacking, so a broken archive never reaches the
        // extractor.
        if (!FUChecksumsMatch(md5, checksum)) {
            Log::WriteNSStringToLog("Download failure. Checksum verification failed");
            Log::WriteNSStringToLog("Expected checksum: %@", checksum);
            Log::WriteNSStringToLog("Downloaded file's checksum: %@", md5);
            continue;
        }
        Log::WriteNSStringToLog("Checksum verified.");
        CFStringRef folder = QVFUJCFileUtilities::extractFile(path);
        CFStringRef bundle = folder != nullptr
                                 ? QVFUJCFileUtilities::pathForFileWithExtension(kFwBundleExtension, folder)
                                 : nullptr;
        // The MD5 comes from the same server as the file: the maker's signature is what is trusted.
        QVCodeSignResult signature{kQVCodeSignNotAFolder, ""};
        // Without a bundle there is nothing to verify, and the signature keeps its initial failure
        // status.
        if (bundle != nullptr) {
            signature = QVCodeSignVerifyFolder(qv::cf::UTF8(bundle), QVCodeSignMakerIdentityPath());
        }
        // The unpacked folder stays on disk in this case, because the returned path lies inside
        // it.
        if (bundle != nullptr && signature.valid()) {
            Log::WriteNSStringToLog("Code signature verified: %@", bundle);
            return bundle;
        }
        if (bundle != nullptr) {
            Log::WriteNSStringToLog("Code signature verification failed (%d, %s): %@ %s",
                                    static_cast<int>(signature.status),
                                    QVCodeSignStatusText(signature.status), bundle, signature.path.c_str());
        } else if (folder != nullptr) {
            Log::WriteNSStringToLog("No firmware bundle in %@", folder);
        }
        // Everything unpacked from a refused archive is deleted. The overload with an error code
        // does not throw, so a failed removal still ends in the normal null answer.
        if (folder != nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(qv::cf::UTF8(folder), ignored);
        }
        break; // the same file again would not do better
    }
    return nullptr;
}

// Loads the catalogue, then handles each package in two steps: file 0 is the bundle archive, which
// yields the bundle's path, and file 1 is the image, which is not downloaded here but only
// described in the bundle's file information. A bundle is listed once both steps succeed.
CFArrayRef QVFirmwareLocater::availableFirmwareBundlesInNet() {
    int serverType = ServerType();
    Log::WriteNSStringToLog("\n==========================\n");
    if (serverType == kQVUServerStaging) {
        Log::WriteNSStringToLog("Using Staging Server...");
    } else if (serverType == kQVUServerTesting) {
        Log::WriteNSStringToLog("Using Testing Server...");
    } else {
        Log::WriteNSStringToLog("Using Production Server...");
    }
    Log::WriteNSStringToLog("==========================\n");

    NSRef<QVUPackageCatalog2*> catalog =
        NSRef<QVUPackageCatalog2*>::adopt(QVUPackageCatalog2::alloc()->init());
    const void* oid[] = {CFSTR("0")};
    const void* type[] = {CFSTR("20011")};
    CFArrayRef oids =
        static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, oid, 1, &kCFTypeArrayCallBacks)));
    CFArrayRef types =
        static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, type, 1, &kCFTypeArrayCallBacks)));
    // A catalogue that cannot be loaded sets lastError_, which distinguishes it from one that
    // loads but holds no usable package: both return null.
    if (!catalog->loadCatalogWithProductMasterOids(oids, types, CFSTR("Mac OS X"), CFSTR("en"), CFSTR("us"),
                                                   serverType)) {
        lastError_ = kFUDownloadFailed;
        return nullptr;
    }
    CFMutableArrayRef found = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFAutorelease(found);
    CFArrayRef packages = catalog->packages();
    // One unusable package does not stop the search; the loop goes on with the next one.
    for (CFIndex p = 0; p < CFArrayGetCount(packages) && !shouldCancel(); ++p) {
        // Frees the strings of each package before the next. A bundle path that was accepted
        // outlives the pool because the found array retains it.
        NSAutoreleasePool pool;
        auto* package = NSObjectCast<QVUPackage>(CFArrayGetValueAtIndex(packages, p));
        CFArrayRef files = package->filesList();
        CFIndex count = files != nullptr ? CFArrayGetCount(files) : 0;
        Log::WriteNSStringToLog("Package %d", static_cast<int>(package->packageID()));
        Log::WriteNSStringToLog("Title: %@", package->title());
        Log::WriteNSStringToLog("Description: %@", package->packageDescription());
        Log::WriteNSStringToLog("Content ID: %@", package->contentID());
        Log::WriteNSStringToLog("Number of files: %ld", static_cast<long>(count));
        // A usable package needs both the archive and the image, so one with fewer than two files
        // is passed over before anything is downloaded.
        if (count < 2) {
            continue;
        }
        CFStringRef bundle = nullptr;
        // Files are taken in list order, not sorted by their index. The archive has to come before
        // the image, since the image's branch needs the bundle that the archive produced.
        for (CFIndex f = 0; f < count && !shouldCancel(); ++f) {
            auto* file = NSObjectCast<QVUPackageFile>(CFArrayGetValueAtIndex(files, f));
            Log::WriteNSStringToLog("File order: %d", static_cast<int>(file->fileOrderIndex()));
            Log::WriteNSStringToLog("File URL: %@", CFURLGetString(file->url()));
            Log::WriteNSStringToLog("File size: %u", static_cast<unsigned>(file->sizeInBytes()));
            Log::WriteNSStringToLog("File checksum: %@", file->checksumMD5());
            if (file->fileOrderIndex() == 0) {
                bundle = bundleFromArchive(file->url(), file->checksumMD5());
                // Without a bundle there is nowhere to write the image's information, so the
                // package's remaining files are skipped.
                if (bundle == nullptr) {
                    break;
                }
            } else if (file->fileOrderIndex() == 1 && bundle != nullptr) {
                // The stored address must stand on its own, so a relative URL is resolved against
                // its base first. The text belongs to the absolute URL, which is why that is
                // released only after the information has been written. An empty size, checksum or
                // address gives no information, and the bundle is then not listed.
                CFURLRef absolute = CFURLCopyAbsoluteURL(file->url());
                CFStringRef urlText = absolute != nullptr ? CFURLGetString(absolute) : nullptr;
                CFDictionaryRef info =
                    urlText != nullptr && file->sizeInBytes() > 0 && file->checksumMD5() != nullptr &&
                            CFStringGetLength(file->checksumMD5()) > 0
                        ? FUCreateFileInfo(urlText, file->sizeInBytes(), file->checksumMD5())
                        : nullptr;
                if (info != nullptr) {
                    // This path serves the log messages only; the writer is given the bundle.
                    CFStringRef infoPath = Format(CFSTR("%@/Contents/Resources/%@"), bundle, kFwFileInfoName);
                    bool written = FUWriteFileInfo(bundle, info);
                    if (written) {
                        Log::WriteNSStringToLog("Written firmwarefileinfo to path: %@", infoPath);
                    } else {
                        Log::WriteNSStringToLog("failed writing firmwarefileinfo to path: %@", infoPath);
                    }
                    Log::WriteNSStringToLog("Info:\n%@", info);
                    // A bundle without its image's file information could not be applied.
                    if (written) {
                        CFArrayAppendValue(found, bundle);
                    }
                    CFRelease(info);
                }
                if (absolute != nullptr) {
                    CFRelease(absolute);
                }
            }
        }
    }
    // A cancellation drops the bundles already completed as well, so a partial catalogue result is
    // never returned as a full one.
    if (shouldCancel()) {
        lastError_ = kFUCancelled;
        return nullptr;
    }
    return AnswerOf(found);
}
