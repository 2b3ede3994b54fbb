// Scan documents from files, page item dictionaries and autosave records; deletion of their files in
// the private folder only.

#include "SCDocumentRegistry.h"
#include "SCItemRoot.h"

#include <scandesk/SCCacheManager.h>
#include <scandesk/SCScanDocumentFactory.h>

#include <capturekit/ImageAnalysisHelper.h>
#include <capturekit/SCHostContract.h>

#include <foundation/NSAutoreleasePool.h>

#include <coregraphics/CGImage.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

// Takes a plain POSIX path, as page item dictionaries hold it, unlike URLOfRecordString, which
// parses URL text. The two are not interchangeable: a path with a space is valid here but not as
// URL text.
CFURLRef FileURLOfString(CFTypeRef path) { // autoreleased; null when no text
    if (path == nullptr || CFGetTypeID(path) != CFStringGetTypeID()) {
        return nullptr;
    }
    return static_cast<CFURLRef>(CFAutorelease(
        CFURLCreateWithFileSystemPath(nullptr, static_cast<CFStringRef>(path), kCFURLPOSIXPathStyle, false)));
}

// A record's URL strings are absolute URL strings, read back as URLs; only file URLs are used.
CFURLRef URLOfRecordString(CFDictionaryRef record, CFStringRef key) { // autoreleased
    // Missing keys, values that are not strings, text that does not parse and URLs without a file
    // path all end as null, so callers have one case to handle.
    CFTypeRef v = CFDictionaryGetValue(record, key);
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) {
        return nullptr;
    }
    CFURLRef url = CFURLCreateWithString(nullptr, static_cast<CFStringRef>(v), nullptr);
    if (url == nullptr) {
        return nullptr;
    }
    CFAutorelease(url);
    return SCPathOfURL(url).empty() ? nullptr : url;
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The type check comes before the cast because the value is taken from an untyped dictionary,
// where a wrong object would otherwise be used as an image.
SCImage* ImageOf(CFTypeRef value) { // autoreleased
    if (value == nullptr || CFGetTypeID(value) != CGImageGetTypeID()) {
        return nullptr;
    }
    return NSAutorelease(SCImage::createWithCGImage(static_cast<CGImageRef>(value)));
}

// A missing value or one that is not a number gives 0, so a scan type that was never stored reads
// as 0.
int IntOf(CFTypeRef v) {
    SInt32 n = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n);
    }
    return n;
}

// The value when it is of the type's kind, else null.
template <typename Ref> Ref As(CFTypeRef v, CFTypeID type) {
    // Dictionary and record values carry no static type, so they pass through here before use, and
    // a value of the wrong kind is treated like a missing one.
    return v != nullptr && CFGetTypeID(v) == type ? static_cast<Ref>(v) : nullptr;
}

// Deletes the file when it is ours and no document in the list still uses it; answers whether a
// deletion was attempted (and through *ok whether it worked).
bool RemoveUnused(CFURLRef url, std::set<std::string>& done, bool* ok) {
    // The four URLs of a document often name one file. The set makes sure that each path is
    // handled once per call of the remover, even when the first look decided to keep the file.
    std::string path = SCPathOfURL(url);
    if (path.empty() || done.count(path) != 0) {
        return false;
    }
    // Recorded before the checks below, so the decision for a path is final for this set.
    // Documents must therefore be marked removed before the first call, not between calls.
    done.insert(path);
    // canonicalItemPath gives an empty string for a path that is not one of the private folder's
    // items, which keeps a file opened from elsewhere on disk. The last test keeps a file that
    // another listed document shares.
    if (!Exists(path) || SCItemRoot::canonicalItemPath(path).empty() || SCDocumentFileInUse(path)) {
        return false;
    }
    *ok = SCItemRoot::removeItemFile(path);
    return true;
}

std::once_flag gRootOnce;
// Filled in by defaultScanDocumentFactory, so it is empty until that has run for the first time.
std::string gItems; // canonical; empty when the private folder cannot be had

} // namespace

SCScanDocumentFactory& SCScanDocumentFactory::defaultScanDocumentFactory() {
    static SCScanDocumentFactory factory;
    // The folder is prepared once per process. The analysis helper is told of it only when there
    // is one, and a failed preparation is not tried again.
    std::call_once(gRootOnce, [] {
        gItems = SCItemRoot::prepare();
        if (!gItems.empty()) {
            ImageAnalysisHelper::setItemFolder(gItems);
        }
    });
    return factory;
}

// Returns null when the folder is not available, so callers must check before building a path from
// it.
CFStringRef SCScanDocumentFactory::temporaryDirectoryPath() {
    if (gItems.empty()) {
        return nullptr;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, gItems.c_str(), kCFStringEncodingUTF8)));
}

SCImage* SCScanDocumentFactory::scanImageWithContentsOfURL(CFURLRef url) {
    if (url == nullptr) {
        return nullptr;
    }
    // The returned image is owned here. It is released below, after the SCImage has been made from
    // it, and the SCImage itself goes to the autorelease pool.
    CGImageRef image = ImageAnalysisHelper::scanImageWithContentsOfURL(url);
    if (image == nullptr) {
        return nullptr;
    }
    SCImage* result = SCImage::createWithCGImage(image);
    CGImageRelease(image);
    return NSAutorelease(result);
}

// Null when the file cannot be decoded, so a document made here has an image. All four URLs start
// out equal, and scanDocumentsForFilePaths replaces some of them when a scan supplies separate
// files.
SCScanDocument* SCScanDocumentFactory::scanDocumentForURL(CFURLRef url) {
    SCImage* image = scanImageWithContentsOfURL(url);
    if (image == nullptr) {
        return nullptr;
    }
    SCScanDocument* document = NSAutorelease(SCScanDocument::alloc());
    document->setImageFileURL(url);
    document->setOriginalImageURL(url);
    document->setToggleBackgroundImageURL(url);
    document->setTransparentOriginalImageURL(url);
    // Images never change, so one load serves as the item and as its page.
    document->setScanImage(image);
    document->setScanOriginalImage(image);
    document->setTransparentOriginalImage(image);
    return document;
}

SCScanDocument* SCScanDocumentFactory::scanDocumentForFilePath(CFStringRef path) {
    CFURLRef url = FileURLOfString(path);
    return url != nullptr ? scanDocumentForURL(url) : nullptr;
}

// Entries that are not URLs or cannot be decoded are left out, so the result may be shorter than
// the input and its indexes need not match. No cache record is written here, unlike in
// scanDocumentsForFilePaths.
CFArrayRef SCScanDocumentFactory::scanDocumentsForFileURLs(CFArrayRef urls) {
    CFMutableArrayRef documents = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; urls != nullptr && i < CFArrayGetCount(urls); ++i) {
        CFTypeRef url = CFArrayGetValueAtIndex(urls, i);
        if (url != nullptr && CFGetTypeID(url) == CFURLGetTypeID()) {
            if (SCScanDocument* d = scanDocumentForURL(static_cast<CFURLRef>(url))) {
                CFArrayAppendValue(documents, d);
            }
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(documents));
}

// A null otherInfo means files opened by a person, and otherwise it holds the page information of
// a scan, which is applied to each path in the list. Files that give no document are skipped.
CFArrayRef SCScanDocumentFactory::scanDocumentsForFilePaths(CFArrayRef paths, CFDictionaryRef otherInfo) {
    CFMutableArrayRef documents = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    for (CFIndex i = 0; paths != nullptr && i < CFArrayGetCount(paths); ++i) {
        // Each round frees its own temporaries, so a long list of files does not pile them up. The
        // finished document survives the pool because the array, created outside it, has retained
        // it by then.
        NSAutoreleasePool pool;
        auto path = static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths, i));
        // A file a person opens (no scan's page information comes with it) is refused before it is
        // decoded when it is larger than the scan analysis decodes.
        if (otherInfo == nullptr) {
            std::optional<std::string> p = qv::cf::UTF8CString(path);
            if (!p || !SCImage::isWithinPixelBudget(*p)) {
                continue;
            }
        }
        SCScanDocument* document = scanDocumentForFilePath(path);
        if (document == nullptr) {
            continue;
        }
        if (otherInfo != nullptr) {
            // Replaces the item's own image, which scanDocumentForURL had put in as the page.
            // Without a page image in the dictionary that first one stays.
            if (SCImage* page = ImageOf(CFDictionaryGetValue(otherInfo, kSCOriginalImage))) {
                document->setScanOriginalImage(page);
            }
            document->setScanType(IntOf(CFDictionaryGetValue(otherInfo, kSCScanType)));
            document->setImageAnalysisData(As<CFDictionaryRef>(
                CFDictionaryGetValue(otherInfo, kSCImageAnalysisData), CFDictionaryGetTypeID()));
            if (CFTypeRef rb = CFDictionaryGetValue(otherInfo, kSCImageRemoveBackground)) {
                document->imageProcessingAttributes()->setRemoveBackGround(rb);
            }
            if (CFURLRef u = FileURLOfString(CFDictionaryGetValue(otherInfo, kSCOriginalImagePath))) {
                document->setOriginalImageURL(u);
            }
            if (CFURLRef u = FileURLOfString(CFDictionaryGetValue(otherInfo, kSCToggleBackgroundImagePath))) {
                document->setToggleBackgroundImageURL(u);
            }
            if (SCImage* t = ImageOf(CFDictionaryGetValue(otherInfo, kSCTransparentOriginalImage))) {
                document->setTransparentOriginalImage(t);
            }
            // Despite its name the key is read as a plain path string, like the other paths here.
            // A CFURL under it would be ignored.
            if (CFURLRef u =
                    FileURLOfString(CFDictionaryGetValue(otherInfo, kSCTransparentOriginalImageURL))) {
                document->setTransparentOriginalImageURL(u);
            }
            // Scanned files are kept for a restore after a crash of the machine too.
            for (CFURLRef u : {document->imageFileURL(), document->toggleBackgroundImageURL(),
                               document->originalImageURL(), document->transparentOriginalImageURL()}) {
                std::string p = SCPathOfURL(u);
                if (!SCItemRoot::canonicalItemPath(p).empty()) {
                    SCItemRoot::syncFile(p);
                }
            }
        }
        CFArrayAppendValue(documents, document);
        // Built only after the scan's information has been applied, because the record is a copy
        // and would not pick up later changes.
        CFDictionaryRef record = document->copyScanDocumentXmlRepresentation();
        cache.addScanDetailsToArray(record); // written at once
        CFRelease(record);
    }
    return static_cast<CFArrayRef>(CFAutorelease(documents));
}

// The reverse of copyScanDocumentXmlRepresentation. Only the item's own image is required, and
// without it there is no document. Each other field may be missing or of the wrong type and then
// keeps its default or becomes null.
SCScanDocument* SCScanDocumentFactory::getScanDocumentForDictionary(CFDictionaryRef record) {
    if (record == nullptr || CFGetTypeID(record) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFURLRef imageURL = URLOfRecordString(record, kSCRecordImageFilePath);
    SCImage* image = scanImageWithContentsOfURL(imageURL);
    if (image == nullptr) {
        return nullptr;
    }
    SCScanDocument* document = NSAutorelease(SCScanDocument::alloc());
    document->setImageFileURL(imageURL);
    document->setScanImage(image);
    auto properties =
        As<CFDictionaryRef>(CFDictionaryGetValue(record, kSCRecordImageProperties), CFDictionaryGetTypeID());
    if (properties != nullptr && CFDictionaryGetCount(properties) > 0) {
        SCImageProperties* p = NSAutorelease(SCImageProperties::alloc());
        // The properties are first set up from the file, then the recorded values are applied over
        // them. The other order could let the file's values replace what the person had entered.
        p->initWithFilePath(imageURL);
        p->setImagePropertiesXmlRepresentation(properties);
        document->setImageProperties(p);
    }
    if (auto editing = As<CFArrayRef>(CFDictionaryGetValue(record, kSCRecordImageEditingAttributes),
                                      CFArrayGetTypeID())) {
        document->imageEditingAttributes()->setImageEditingXmlRepresentation(editing);
    }
    auto process =
        As<CFDictionaryRef>(CFDictionaryGetValue(record, kSCRecordImageProcess), CFDictionaryGetTypeID());
    if (process != nullptr && CFDictionaryGetCount(process) > 0) {
        document->imageProcessingAttributes()->setImageProcessXmlRepresentation(process);
    }
    if (auto id =
            As<CFStringRef>(CFDictionaryGetValue(record, kSCRecordUniqueIdentifier), CFStringGetTypeID())) {
        // Keeps the recorded identifier, by which deleteScanDocuments later finds the cache entry.
        // Without one, the new identifier from the constructor stays.
        document->setUniqueIdentifier(id);
    }
    CFURLRef originalURL = URLOfRecordString(record, kSCRecordOriginalImagePath);
    // Decodes a file only once. With the item in 2.png and both the original and the transparent
    // original in 1.png, two images are loaded for three uses. A missing original has an empty
    // path, differs from the item's and gives null.
    SCImage* original =
        SCPathOfURL(originalURL) == SCPathOfURL(imageURL) ? image : scanImageWithContentsOfURL(originalURL);
    document->setOriginalImageURL(originalURL);
    document->setScanOriginalImage(original);
    document->setScanType(IntOf(CFDictionaryGetValue(record, kSCRecordScanImageType)));
    document->setToggleBackgroundImageURL(URLOfRecordString(record, kSCRecordToggleBackgroundImagePath));
    CFURLRef transparentURL = URLOfRecordString(record, kSCRecordTransparentOriginalImagePath);
    std::string tp = SCPathOfURL(transparentURL);
    document->setTransparentOriginalImageURL(transparentURL);
    // Looks for an image that is already loaded, first the original, then the item, and decodes
    // only when neither path matches. When this URL and the original's are both missing, the empty
    // paths match and the null original is used.
    document->setTransparentOriginalImage(tp == SCPathOfURL(originalURL) ? original
                                          : tp == SCPathOfURL(imageURL)
                                              ? image
                                              : scanImageWithContentsOfURL(transparentURL));
    return document;
}

bool SCScanDocumentFactory::removeScanDocument(SCScanDocument* document) {
    if (document == nullptr) {
        return false;
    }
    // Must come before the loop, since the document would otherwise count as a user of its own
    // files and none of them would be deleted.
    SCDocumentMarkRemoved(document);
    std::set<std::string> done;
    bool ok = false;
    for (CFURLRef u : {document->imageFileURL(), document->toggleBackgroundImageURL(),
                       document->originalImageURL(), document->transparentOriginalImageURL()}) {
        RemoveUnused(u, done, &ok);
    }
    return ok;
}

bool SCScanDocumentFactory::removeScanDocuments(CFArrayRef arrangedObjects) {
    std::vector<SCScanDocument*> documents;
    // Starts at 1 because row 0 of the arranged objects is not a scanned item; listHasItems
    // likewise needs two rows before it counts one. Pass the whole arranged array, not a list of
    // documents alone, or its first document is left out.
    for (CFIndex i = 1; arrangedObjects != nullptr && i < CFArrayGetCount(arrangedObjects); ++i) {
        if (SCScanDocument* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(arrangedObjects, i))) {
            documents.push_back(d);
        }
    }
    // All are marked before any file is looked at. If documents A and B share a file and were
    // marked one by one, A's turn would keep the file for B, and B's turn would skip it as already
    // done.
    for (SCScanDocument* d : documents) {
        SCDocumentMarkRemoved(d);
    }
    // Shared by all documents of this call, so a file used by several of them is tried once.
    std::set<std::string> done;
    bool ok = false;
    for (SCScanDocument* d : documents) {
        for (CFURLRef u : {d->imageFileURL(), d->toggleBackgroundImageURL(), d->originalImageURL(),
                           d->transparentOriginalImageURL()}) {
            RemoveUnused(u, done, &ok);
        }
    }
    return ok;
}
