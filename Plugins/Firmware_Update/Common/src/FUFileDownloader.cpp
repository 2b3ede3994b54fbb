// What every downloader shares: its error domain and codes, the download cache, the MD5 of a file.

#include <fwcommon/FUFileDownloader.h>

#include <corefoundation/QVHexDigits.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Gives downloaders their common helpers: turning URL errors into this domain's codes, remembering
// where a URL was saved, checking a file's MD5 and size, and waiting on a run loop. The cache is
// one dictionary in the preferences, from absolute URL to local path, which is read anew on each
// call. Functions named Create or Copy return a reference that the caller releases.
const CFStringRef kFUDownloaderErrorDomain = CFSTR("QVFileDownloaderDomain");

namespace fwdownload {

CFIndex CodeForURLError(CFIndex code) {
    switch (code) {
    case NSURLErrorBadURL:
    case NSURLErrorCannotFindHost:
    case NSURLErrorCannotConnectToHost:
    case NSURLErrorDNSLookupFailed:
    case NSURLErrorRedirectToNonExistentLocation:
    case NSURLErrorBadServerResponse:
        return kFUDownloadHostUnreachable;
    case NSURLErrorNotConnectedToInternet:
        return kFUDownloadNotConnected;
    case NSURLErrorCancelled:
        return kFUDownloadCancelled;
    default:
        return kFUDownloadOtherFailure;
    }
}

// Carries over just the description of the underlying error, not the error itself. Without an
// underlying error the new one has no user info.
CFErrorRef CreateError(CFIndex code, CFErrorRef underlying) {
    CFDictionaryRef info = nullptr;
    if (underlying != nullptr) {
        CFStringRef description = CFErrorCopyDescription(underlying);
        const void* keys[] = {kCFErrorLocalizedDescriptionKey};
        const void* values[] = {description};
        info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
        CFRelease(description);
    }
    CFErrorRef error = CFErrorCreate(nullptr, kFUDownloaderErrorDomain, code, info);
    if (info != nullptr) {
        CFRelease(info);
    }
    return error;
}

CFStringRef CopyCachedPath(CFStringRef absoluteURL) {
    CFPropertyListRef cache = FUCopyPreference(kFUDownloadCacheKey);
    if (cache == nullptr) {
        return nullptr;
    }
    CFStringRef path = nullptr;
    // The stored preference may be of another type, so both the dictionary and the value are
    // checked before the casts. A wrong type counts as not cached.
    if (CFGetTypeID(cache) == CFDictionaryGetTypeID()) {
        CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(cache), absoluteURL);
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
            // Retained before the dictionary goes, since the dictionary may hold the last
            // reference.
            path = static_cast<CFStringRef>(CFRetain(value));
        }
    }
    CFRelease(cache);
    return path;
}

bool StoreCachedPath(CFStringRef absoluteURL, CFStringRef path) {
    CFPropertyListRef old = FUCopyPreference(kFUDownloadCacheKey);
    // The whole dictionary is written back, so the old entries are copied first and an entry for
    // the same URL is replaced. A stored value of another type gives way to a fresh dictionary.
    CFMutableDictionaryRef cache =
        old != nullptr && CFGetTypeID(old) == CFDictionaryGetTypeID()
            ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(old))
            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    if (old != nullptr) {
        CFRelease(old);
    }
    CFDictionarySetValue(cache, absoluteURL, path);
    bool ok = FUSetPreference(kFUDownloadCacheKey, cache);
    CFRelease(cache);
    return ok;
}

CFStringRef CreateMD5OfFile(CFStringRef path) {
    std::optional<std::string> p = qv::cf::UTF8CString(path);
    int fd = p ? open(p->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return nullptr;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    std::vector<char> buffer(1 << 20);
    ssize_t n = 0;
    // Reads in pieces of 1 MiB, so that a large image is not held in memory whole.
    while (ok && (n = read(fd, buffer.data(), buffer.size())) > 0) {
        ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
    }
    close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The loop also ends when read fails with -1. Requiring n to be 0 keeps the digest of a
    // half-read file from being returned.
    ok = ok && n == 0 && EVP_DigestFinal_ex(ctx, md, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        return nullptr;
    }
    // Two digits for each byte, high half first, so the 16 bytes of an MD5 give 32. The zero
    // filling ends the string.
    char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = QVHexDigit(md[i] >> 4, 0);
        hex[2 * i + 1] = QVHexDigit(md[i], 0);
    }
    return CFStringCreateWithCString(nullptr, hex, kCFStringEncodingASCII);
}

// Follows links, and leaves size untouched when it returns false.
bool RegularFileSize(CFStringRef path, uint64_t* size) {
    std::optional<std::string> p = qv::cf::UTF8CString(path);
    struct stat st {};
    if (!p || stat(p->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

namespace {

struct WakeCell {
    CFRunLoopSourceRef source = nullptr; // not retained: the run loops hold it until it is invalidated
};

// Invalidating may release the cell through ReleaseWake, so nothing may touch the cell after the
// call.
void PerformWake(void* info) {
    // Its work is done by ending the run that waited; it goes away now.
    CFRunLoopSourceInvalidate(static_cast<WakeCell*>(info)->source);
}

void ReleaseWake(const void* info) {
    delete static_cast<const WakeCell*>(info);
}

} // namespace

// The cell must exist before the source, whose context points to it, and learns the source
// afterwards. From then on the source owns the cell and frees it through ReleaseWake. The caller
// owns the returned reference.
CFRunLoopSourceRef CreateWakeSource() {
    auto* cell = new WakeCell;
    CFRunLoopSourceContext context{};
    context.info = cell;
    context.release = ReleaseWake;
    context.perform = PerformWake;
    cell->source = CFRunLoopSourceCreate(nullptr, 0, &context);
    return cell->source;
}

void Poll(double seconds) {
    NSAutoreleasePool pool;
    CFDateRef limit = NSDate::dateWithTimeIntervalSinceNow(seconds);
    if (!NSRunLoop::currentRunLoop()->runModeBeforeDate(NSDefaultRunLoopMode, limit)) {
        // Without sources the run loop returns at once. Sleeping until the limit keeps a caller
        // that polls in a loop from spinning.
        NSThread::sleepUntilDate(limit);
    }
}

} // namespace fwdownload
