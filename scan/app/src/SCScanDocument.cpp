// One scanned item and its record.

#include "SCDocumentRegistry.h"

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanDocument.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <sys/random.h>

// Holds one scanned item with its file URLs, settings and identifier, and turns it into a property
// list record for the cache. The keys below name the fields of that record, and
// getScanDocumentForDictionary reads it back with the same keys. A document enters a process-wide
// registry in its constructor and leaves it in its destructor. Code that deletes files first marks
// the documents that left the list, then asks the registry whether another document still uses a
// path. A change of the settings reaches the item as an observed value and drops its thumbnail.
const CFStringRef kSCRecordImageProperties = CFSTR("imageProperties");
const CFStringRef kSCRecordImageEditingAttributes = CFSTR("imageEditingAttributes");
const CFStringRef kSCRecordImageProcess = CFSTR("imageProcess");
const CFStringRef kSCRecordImageFilePath = CFSTR("imageFilePath");
const CFStringRef kSCRecordOriginalImagePath = CFSTR("originalImagePath");
const CFStringRef kSCRecordToggleBackgroundImagePath = CFSTR("toggleBackgroundImagePath");
const CFStringRef kSCRecordTransparentOriginalImagePath = CFSTR("transparentOriginalImagePath");
const CFStringRef kSCRecordUniqueIdentifier = CFSTR("uniqueIdentifier");
const CFStringRef kSCRecordScanImageType = CFSTR("scanImageType");

namespace {

// The constructor and the destructor must pass the same two key paths, or an observer would stay
// registered for a destroyed document.
const CFStringRef kProcessChanged = CFSTR("attributesDidChange");
const CFStringRef kEditingChanged = CFSTR("editingAttributesDidChange");

void SetURLString(CFMutableDictionaryRef record, CFStringRef key, CFURLRef url) {
    if (url == nullptr) {
        return;
    }
    CFURLRef absolute = CFURLCopyAbsoluteURL(url);
    CFDictionarySetValue(record, key, CFURLGetString(absolute));
    CFRelease(absolute);
}

// Documents alive, each with whether it left the list.
std::mutex gRegistryLock;
// Allocated once and never freed, so a document destroyed during process exit still finds the map.
// Callers must hold gRegistryLock.
std::map<SCScanDocument*, bool>& Registry() {
    static auto* registry = new std::map<SCScanDocument*, bool>();
    return *registry;
}

} // namespace

// Gives an empty string for a null URL and for a path that does not fit the buffer with its
// terminating zero, so callers test for empty.
std::string SCPathOfURL(CFURLRef url) {
    char buf[4096];
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return {};
    }
    return buf;
}

// A document has to be marked before its files are checked, since SCDocumentFileInUse would
// otherwise find that same document still using them.
void SCDocumentMarkRemoved(SCScanDocument* document) {
    std::lock_guard<std::mutex> g(gRegistryLock);
    auto it = Registry().find(document);
    if (it != Registry().end()) {
        it->second = true;
    }
}

// The path must not be empty: a document that lacks one of its URLs yields an empty string there
// and would match. The lock is not recursive, so the caller must not hold it.
bool SCDocumentFileInUse(const std::string& path) {
    std::lock_guard<std::mutex> g(gRegistryLock);
    for (const auto& [document, removed] : Registry()) {
        if (!removed && (SCPathOfURL(document->imageFileURL()) == path ||
                         SCPathOfURL(document->toggleBackgroundImageURL()) == path ||
                         SCPathOfURL(document->originalImageURL()) == path ||
                         SCPathOfURL(document->transparentOriginalImageURL()) == path)) {
            return true;
        }
    }
    return false;
}

const NSClass& SCScanDocument::classObject() {
    static const NSClass c = NSClass::make<SCScanDocument, NSObject>("SCScanDocument");
    return c;
}
QV_REGISTER_CLASS(SCScanDocument);

SCScanDocument::SCScanDocument()
    : mUUID(SCUtilites::uniqueIdentifier()),
      mImageProcessingAttribs(
          NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc())),
      mImageEditingAttributes(NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc())) {
    NSAddObserver(mImageProcessingAttribs, this, kProcessChanged, 0, nullptr);
    NSAddObserver(mImageEditingAttributes, this, kEditingChanged, 0, nullptr);
    // From here on the files of this document count as in use, until it is marked removed or
    // destroyed.
    std::lock_guard<std::mutex> g(gRegistryLock);
    Registry()[this] = false;
}

// Leaves the registry first, so that SCDocumentFileInUse on another thread cannot reach URLs that
// are being destroyed. The inner block frees the lock before the undo manager and the observers
// are called.
SCScanDocument::~SCScanDocument() {
    {
        std::lock_guard<std::mutex> g(gRegistryLock);
        Registry().erase(this);
    }
    // Undo actions aimed at settings that go away with the item.
    if (SCEditingHost* host = SCGetEditingHost()) {
        if (NSUndoManager* undo = host->editingUndoManager()) {
            undo->removeAllActionsWithTarget(mImageProcessingAttribs.get());
            undo->removeAllActionsWithTarget(mImageEditingAttributes.get());
        }
    }
    NSRemoveObserver(mImageProcessingAttribs, this, kProcessChanged);
    NSRemoveObserver(mImageEditingAttributes, this, kEditingChanged);
}

// Changes of both settings objects arrive here. Neither the key nor the change is looked at, since
// either one makes the thumbnail stale.
void SCScanDocument::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) {
    mThumbRepresentation = nullptr;
}

// Compares paths, not URL objects. scanDocumentForURL sets both to the same URL, so the answer is
// false until a separate file is set as the original.
bool SCScanDocument::isAutoCroppedImage() const {
    return SCPathOfURL(mImageFileURL) != SCPathOfURL(mOriginalImageURL);
}

// The caller owns the result and must release it. It is a created object, so it outlives the pool,
// which only frees the temporaries made here.
CFDictionaryRef SCScanDocument::copyScanDocumentXmlRepresentation() const {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef record = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    if (mImageProperties) {
        CFDictionarySetValue(record, kSCRecordImageProperties,
                             mImageProperties->imagePropertiesXmlRepresentation());
    }
    CFDictionarySetValue(record, kSCRecordImageEditingAttributes,
                         mImageEditingAttributes->imageEditingXmlRepresentation());
    CFDictionarySetValue(record, kSCRecordImageProcess,
                         mImageProcessingAttribs->imageProcessXmlRepresentation());
    SetURLString(record, kSCRecordImageFilePath, mImageFileURL);
    SetURLString(record, kSCRecordOriginalImagePath, mOriginalImageURL);
    SetURLString(record, kSCRecordToggleBackgroundImagePath, mToggleBackgroundImageURL);
    SetURLString(record, kSCRecordTransparentOriginalImagePath, mTransparentOriginalImageURL);
    if (mUUID) {
        CFDictionarySetValue(record, kSCRecordUniqueIdentifier, mUUID);
    }
    SInt32 type = mScanType;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(record, kSCRecordScanImageType, n);
    CFRelease(n);
    // The settings dictionaries are the live ones of the item: the record takes its own copies, so
    // that it stays as it was while the item is edited and a writer thread reads it.
    CFDictionaryRef copy =
        static_cast<CFDictionaryRef>(CFPropertyListCreateDeepCopy(nullptr, record, kCFPropertyListImmutable));
    CFRelease(record);
    return copy;
}

namespace SCUtilites {

CFStringRef uniqueIdentifier() {
    unsigned char b[16] = {};
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop asks
    // again for the rest until all 16 are there.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        }
    }
    // The low four bits stay random: 0xA7 becomes 0x47, so the third group of the text starts with
    // 4.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40); // version 4
    // The low six bits stay random: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or
    // B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80); // the standard variant
    // Room for 32 hex digits, 4 dashes and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII)));
}

} // namespace SCUtilites
