// A stand-in for the scan window over the documents and the autosave cache: at start it answers a
// pending crash-restore question with restore and writes what came back; then it scans pages through
// the capture framework's page analysis (items inserted at the end or between others), opens a
// user's file, edits, drags and deletes items at random until it is killed, journalling each step
// before and after it is made.
//
//   scandesk_autosave_driver --seed N --journal FILE --state FILE --page PAGE --userfile FILE
//                            [--quit | --restore-only]
//
// The state file: "item <id> <text>" for every restored item in list order, "file <path> ..." for
// their files, then "items <name>" for every file in the private folder right after the restore.
// With --quit it then quits as the application does (records emptied, cache file deleted, items'
// files deleted); with --restore-only it stops at once, leaving everything as it is.

#include <scandesk/SCCacheManager.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>

#include <capturekit/ImageAnalysisHelper.h>
#include <capturekit/SCHostContract.h>
#include <capturekit/SCMPreset.h>
#include <capturekit/SCScanController.h>

#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps a list of scan items, gList, in step with the autosave cache while random steps change
// both. main settles the restore state, fills gList from the cache, writes the state file, and
// then ends or loops. Each step journals an "op" line, makes its change, tells the cache, and
// journals "done", so an "op" without a "done" is the step that was cut off. A scan step takes a
// longer way: the controller calls PageHandler back with the items, and the loop waits until
// gAnalysed has moved.
int gJournal = -1;
// Every random choice draws from this one generator, so the steps follow from the seed and from
// the list sizes passed to Pick.
std::mt19937 gRng;
std::vector<NSRef<SCScanDocument*>> gList; // the scanned-items list without its caption row
// Not owned. Points at the item the current step edits and is null between steps; Host reads it to
// know what to save.
SCScanDocument* gSelected = nullptr;
std::string gUserFile;
// Where the next scanned item goes. didEndPageScan moves it on by one for each item, so the items
// of one page stay in order.
size_t gInsertAt = 0;
std::atomic<int> gAnalysed{0}; // told on the page's analysis thread

// The monotonic clock isn't moved by changes to the system time, so journal stamps can be
// subtracted from each other.
long long NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Each line goes out in one unbuffered write, so once this returns the line survives the process
// being killed. A short or failed write ends the program with status 3.
void Journal(const std::string& line) {
    std::string l = line + "\n";
    if (write(gJournal, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
        _exit(3);
    }
}

using qv::cf::UTF8;

// Gives "-" for a null URL and for a path that can't be converted or doesn't fit the buffer, so a
// state line always has something in the path's place.
std::string PathOf(CFURLRef url) {
    char buf[4096] = {0};
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return "-";
    }
    return buf;
}

float FloatOf(CFNumberRef n) {
    float f = 0;
    CFNumberGetValue(n, kCFNumberFloat32Type, &f);
    return f;
}

// What the test compares: the editing operations, the contrast, the description, and whether the
// item shows the user's own file.
std::string ItemText(SCScanDocument* d) {
    // An item rotated by 90, then straightened by -7.5, with contrast 12 and description "first3"
    // gives "E:R90;S-7.5;,c=12,d=first3"; ",u" follows if it shows the user's file. The operations
    // stand in stored order, so a changed order shows up as a difference.
    std::string t = "E:";
    char buf[128];
    for (const auto& op : d->imageEditingAttributes()->imageEditingObjects()) {
        switch (op->editingType()) {
        case SCEditingTypeRotate:
            std::snprintf(buf, sizeof buf, "R%g;", op->rotationDegree());
            break;
        case SCEditingTypeStraighten:
            std::snprintf(buf, sizeof buf, "S%g;", op->straightenAngle());
            break;
        case SCEditingTypeCrop: {
            NSRect r = op->cropRectangle();
            std::snprintf(buf, sizeof buf, "C%g,%g,%g,%g;", r.origin.x, r.origin.y, r.size.width,
                          r.size.height);
            break;
        }
        default:
            // An operation of another type keeps its number in the text, so it can't vanish
            // unnoticed from a comparison.
            std::snprintf(buf, sizeof buf, "X%d;", op->editingType());
        }
        t += buf;
    }
    std::snprintf(buf, sizeof buf, ",c=%g", FloatOf(d->imageProcessingAttributes()->contrastValue()));
    t += buf;
    std::string description =
        d->imageProperties() != nullptr ? UTF8(d->imageProperties()->userDescription()) : "";
    t += ",d=" + description;
    if (PathOf(d->imageFileURL()) == gUserFile) {
        t += ",u";
    }
    return t;
}

CFArrayRef ListArray() { // autoreleased, without the caption row
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& d : gList) {
        CFArrayAppendValue(a, d.get());
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

// Saves whichever item gSelected points at. The straighten step relies on this and makes no cache
// call of its own, so gSelected has to be set before an item's attributes are touched.
struct Host : SCEditingHost {
    NSUndoManager* editingUndoManager() override { return nullptr; }
    void updateScanDocumentInCache() override { SCScanRestore::updateScanDocumentInCache(gSelected); }
};

// The properties are set before the cache update, so the update sees them. The "added" line comes
// last: an identifier in the journal has already been handed to the cache.
void Added(SCScanDocument* d) {
    // The info pane makes the item's properties when it is first shown.
    SCImageProperties* p = NSAutorelease(SCImageProperties::alloc());
    p->initWithFilePath(d->imageFileURL());
    d->setImageProperties(p);
    SCScanRestore::updateScanDocumentInCache(d);
    Journal("added " + UTF8(d->uniqueIdentifier()));
}

// The scan window's page callback.
class PageHandler : public NSObject {
    QV_OBJECT_CLASS(PageHandler)
public:
    void didEndPageScan(id item) {
        auto dict = static_cast<CFDictionaryRef>(item);
        // The dictionary has to hold this key. A missing one gives null, which the retain callback
        // of the array below can't take.
        CFTypeRef path = CFDictionaryGetValue(dict, kSCScanImageFilePath);
        CFArrayRef paths = CFArrayCreate(nullptr, &path, 1, &kCFTypeArrayCallBacks);
        CFArrayRef documents =
            SCScanDocumentFactory::defaultScanDocumentFactory().scanDocumentsForFilePaths(paths, dict);
        CFRelease(paths);
        for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i));
            // The index is capped at the list's size, since inserting past the end is undefined.
            // With gInsertAt 2 and a page that gives two items, they land at 2 and 3 and the old
            // item 2 moves to 4.
            gList.insert(gList.begin() + static_cast<long>(std::min(gInsertAt, gList.size())),
                         NSRef<SCScanDocument*>(d));
            ++gInsertAt;
            // The new item may stand between others, so the cache is given the whole order as well
            // as the item's own record.
            SCScanRestore::updateCacheOrder(ListArray());
            Added(d);
        }
    }
    // May run off the main thread, so it touches nothing but the atomic counter.
    void analysisDone(id) { ++gAnalysed; }
};

const NSClass& PageHandler::classObject() {
    static const NSClass c = NSClass::make<PageHandler, NSObject>("AutosaveDriverPageHandler")
                                 .method<&PageHandler::didEndPageScan>("didEndPageScan:")
                                 .method<&PageHandler::analysisDone>("analysisDone:");
    return c;
}
QV_REGISTER_CLASS(PageHandler);

// Gives 0 to n - 1. n must be at least 1, which is why main calls Pick(n) only when the list has
// items.
int Pick(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(gRng);
}

// With false as the last argument the run loop goes on handling sources until the time is up,
// instead of returning after the first one. It returns early if the mode has nothing to wait for.
void Pump(double seconds) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    // O_EXCL refuses a target that already exists, so a page file is never overwritten.
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        ok = write(fd, buf, n) == static_cast<ssize_t>(n);
    }
    std::fclose(in);
    // close stands first so that the descriptor is closed even when the copy failed; its own
    // failure counts too, as it can report a late write error.
    return close(fd) == 0 && ok;
}

void WriteState(const std::string& path) {
    std::string text;
    for (const auto& d : gList) {
        text += "item " + UTF8(d->uniqueIdentifier()) + " " + ItemText(d) + "\n";
        // Each item gives four lines in this fixed order, with "-" for a URL it lacks, so a reader
        // can tell them apart by position.
        for (CFURLRef u : {d->imageFileURL(), d->toggleBackgroundImageURL(), d->originalImageURL(),
                           d->transparentOriginalImageURL()}) {
            text += "file " + PathOf(u) + "\n";
        }
    }
    std::string items = UTF8(SCScanDocumentFactory::defaultScanDocumentFactory().temporaryDirectoryPath());
    // A folder that can't be opened simply gives no "items" lines. The names come in readdir's
    // order, which is not sorted.
    if (DIR* dir = opendir(items.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                text += "items " + items + "/" + e->d_name + "\n";
            }
        }
        closedir(dir);
    }
    // Written under another name and renamed once closed, so a reader waiting for the state file
    // finds either none or a whole one. A failure on the way ends with status 4.
    std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0 ||
        rename(temp.c_str(), path.c_str()) != 0) {
        _exit(4);
    }
}

} // namespace

// Returns 2 for missing arguments and 5 if a page can't be copied; Journal and WriteState exit
// with 3 and 4. Without --quit or --restore-only the loop has no normal end.
int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    unsigned seed = 1;
    std::string journal, state, page;
    bool quit = false, restoreOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quit") {
            quit = true;
        } else if (a == "--restore-only") {
            restoreOnly = true;
        } else if (i + 1 < argc) {
            // An unknown option still uses up the word after it. An option standing last has no
            // value and is passed over; if it was a required one, the check below catches it.
            std::string v = argv[++i];
            if (a == "--seed") {
                seed = static_cast<unsigned>(std::stoul(v));
            } else if (a == "--journal") {
                journal = v;
            } else if (a == "--state") {
                state = v;
            } else if (a == "--page") {
                page = v;
            } else if (a == "--userfile") {
                gUserFile = v;
            }
        }
    }
    gRng.seed(seed);
    // O_APPEND lets several runs add to one journal. Without --journal the path is empty and open
    // fails, so the check below covers that case as well.
    gJournal = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (gJournal < 0 || state.empty() || page.empty() || gUserFile.empty()) {
        std::fprintf(stderr,
                     "usage: --seed N --journal FILE --state FILE --page PAGE --userfile FILE [--quit]\n");
        return 2;
    }
    // Zero makes OpenCV run its work in the calling thread instead of a pool.
    cv::setNumThreads(0);
    Host host;
    SCSetEditingHost(&host);

    // Start-up as the application delegate does it: autosave paused while a cache file waits.
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    struct stat st;
    // stat fails when there is no cache file, so the state is true then, and false while a file
    // waits to be restored.
    cache.setRestoreState(stat(UTF8(cache.cacheFilePath()).c_str(), &st) != 0);
    if (SCScanRestore::isFilePresentAtPath()) {
        CFArrayRef restored = SCScanRestore::restoreToPreviousState();
        for (CFIndex i = 0; i < CFArrayGetCount(restored); ++i) {
            gList.emplace_back(NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(restored, i)));
        }
    }
    // Written before the --quit branch deletes anything, so the folder listing shows what the
    // restore left. The "restored" line follows it, so whoever sees that line can already read the
    // state file.
    WriteState(state);
    Journal("restored " + std::to_string(NowNs()));
    if (restoreOnly) {
        // Stops as a crash right after the restore would, once its records are written.
        cache.drain();
        // _exit skips destructors and exit handlers, so no tidying up can change the files.
        _exit(0);
    }
    if (quit) {
        // As the application ends.
        cache.removeAllItemsFromCacheArray();
        // Records and cache file go before the items' files. A kill in between can leave stray
        // files, but no record that names a deleted one.
        cache.clearCache();
        cache.stopTimer();
        CFMutableArrayRef arranged = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(arranged, kCFNull); // the caption row
        for (const auto& d : gList) {
            CFArrayAppendValue(arranged, d.get());
        }
        factory.removeScanDocuments(arranged);
        CFRelease(arranged);
        gList.clear();
        // host is a local of main, so the pointer to it is taken back before it goes out of scope.
        SCSetEditingHost(nullptr);
        return 0;
    }

    // The handler, the controller and the preset are autoreleased into main's outer pool, so they
    // outlast the pool of each step.
    PageHandler* handler = NSAutorelease(PageHandler::alloc());
    NSNotificationCenter::defaultCenter()->addObserver(handler, QV_SEL("analysisDone:"),
                                                       CFSTR("SCImageAnalysisDidComplete"), nullptr);
    SCScanController* controller = NSAutorelease(SCScanController::alloc());
    controller->setDelegate(handler);
    SCMPreset* preset = NSAutorelease(NSObjectCast<SCMPreset>(SCMPreset::alloc()->init()));
    preset->setScanType(SCMScanTypePictures);
    preset->setCropSize(CFSTR("{1, 1}"));
    controller->setActionPreset(preset);

    const char* notes[] = {"first", "holiday", "receipt", "x"};
    for (int step = 0;; ++step) {
        // The loop doesn't end, so autoreleased objects have to be let go at each step or memory
        // would keep growing.
        NSAutoreleasePool stepPool;
        int n = static_cast<int>(gList.size());
        // Out of 20 values, 0 to 3 add items, 4 to 6 rotate, 7 to 9 straighten, and each pair
        // after that is crop, contrast, describe and move. 18 and 19 delete, except that a 19
        // turns into a clear one time in four, or 1 step in 80. An empty list always scans.
        int kind = Pick(20);
        char buf[256];
        if (n == 0 || kind < 4) {
            // From 14 items on, an adding step opens the user's file and no longer scans.
            if (n >= 14 || (kind == 3 && n > 0)) {
                // A user's own file, opened: appended.
                Journal("op open");
                CFStringRef p = CFStringCreateWithCString(nullptr, gUserFile.c_str(), kCFStringEncodingUTF8);
                CFArrayRef paths =
                    CFArrayCreate(nullptr, reinterpret_cast<const void**>(&p), 1, &kCFTypeArrayCallBacks);
                CFArrayRef documents = factory.scanDocumentsForFilePaths(paths, nullptr);
                CFRelease(paths);
                CFRelease(p);
                for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
                    auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i));
                    // Appended at the end, so unlike a scanned item it needs no new order passed
                    // to the cache.
                    gList.emplace_back(d);
                    Added(d);
                }
            } else {
                // A page scanned into the private folder and analysed; its items go at the end or
                // between others (as the backs of a two-sided scan do).
                gInsertAt = Pick(2) == 0 ? gList.size() : static_cast<size_t>(Pick(n + 1));
                std::snprintf(buf, sizeof buf, "op scan %zu", gInsertAt);
                Journal(buf);
                // Seed and step make the name unique within a run. CopyFile refuses an existing
                // name, so a later run over the same folder needs another seed if the pages are
                // still there.
                std::string pagePath = ImageAnalysisHelper::pageFolder() + "Scan " + std::to_string(seed) +
                                       "-" + std::to_string(step) + ".tif";
                if (!CopyFile(page, pagePath)) {
                    return 5;
                }
                // Read before the analysis starts. If the count is 3 and the page is finished
                // before performSelector returns, it is 4 by then and the wait below ends at once;
                // read later, the wait would never end.
                int before = gAnalysed.load();
                CFURLRef url = CFURLCreateFromFileSystemRepresentation(
                    nullptr, reinterpret_cast<const UInt8*>(pagePath.data()),
                    static_cast<CFIndex>(pagePath.size()), false);
                controller->performSelector(QV_SEL("startAnalysisForImageAtPath:"), url);
                CFRelease(url);
                // The run loop has to turn during the wait so that callbacks due on this thread
                // can be delivered. There is no time limit.
                while (gAnalysed.load() == before) {
                    Pump(0.01);
                }
            }
        } else {
            int j = Pick(n);
            SCScanDocument* d = gList[static_cast<size_t>(j)];
            gSelected = d;
            if (kind < 7) {
                double deg = Pick(2) == 0 ? 90 : -90;
                std::snprintf(buf, sizeof buf, "op rotate %d %g", j, deg);
                Journal(buf);
                d->imageEditingAttributes()->setRotationDegree(deg);
                // Rotate, crop, contrast and describe save by this explicit call; straighten
                // leaves it to the host.
                SCScanRestore::updateScanDocumentInCache(d);
            } else if (kind < 10) {
                // Gives -15 to 15 in half degrees: a pick of 17 becomes -13, then -6.5. Halves are
                // exact in a float, so the journal shows the very value that is set.
                float angle = static_cast<float>(Pick(61) - 30) / 2.0f;
                std::snprintf(buf, sizeof buf, "op straighten %d %g", j, angle);
                Journal(buf);
                CFNumberRef a = CFNumberCreate(nullptr, kCFNumberFloat32Type, &angle);
                d->imageEditingAttributes()->setStraightenAngle(a); // the host saves it
                CFRelease(a);
            } else if (kind < 12) {
                // The origin is 0 to 49 each way and the size at least 50 by 40, so the rectangle
                // is never empty and reaches 198 by 188 at most.
                NSRect r = NSMakeRect(Pick(50), Pick(50), 50 + Pick(100), 40 + Pick(100));
                std::snprintf(buf, sizeof buf, "op crop %d %g,%g,%g,%g", j, r.origin.x, r.origin.y,
                              r.size.width, r.size.height);
                Journal(buf);
                d->imageEditingAttributes()->setCropRectangle(r);
                SCScanRestore::updateScanDocumentInCache(d);
            } else if (kind < 14) {
                float v = static_cast<float>(Pick(101) - 50);
                std::snprintf(buf, sizeof buf, "op contrast %d %g", j, v);
                Journal(buf);
                CFNumberRef num = CFNumberCreate(nullptr, kCFNumberFloat32Type, &v);
                d->imageProcessingAttributes()->setContrastValue(num);
                CFRelease(num);
                SCScanRestore::updateScanDocumentInCache(d);
            } else if (kind < 16) {
                // Makes a word such as "receipt42", without spaces, so the journal line still
                // splits cleanly at its blanks.
                std::string text = std::string(notes[Pick(4)]) + std::to_string(Pick(100));
                std::snprintf(buf, sizeof buf, "op describe %d %s", j, text.c_str());
                Journal(buf);
                if (d->imageProperties() == nullptr) {
                    // Killed before its properties were first made: the info pane makes them now.
                    SCImageProperties* p = NSAutorelease(SCImageProperties::alloc());
                    p->initWithFilePath(d->imageFileURL());
                    d->setImageProperties(p);
                }
                CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
                d->imageProperties()->setDescription(s);
                CFRelease(s);
                SCScanRestore::updateScanDocumentInCache(d);
            } else if (kind < 18) {
                // Dragged to another place.
                int to = Pick(n);
                std::snprintf(buf, sizeof buf, "op move %d %d", j, to);
                Journal(buf);
                // d is a bare pointer and the list may hold the last reference, so this one
                // carries the item across the erase.
                NSRef<SCScanDocument*> keep(d);
                gList.erase(gList.begin() + j);
                // The place counts in the list without the item. Moving 0 to 2 in A B C D leaves B
                // C D, then gives B C A D; the largest pick, n - 1, is the end of the shortened
                // list.
                gList.insert(gList.begin() + to, keep);
                SCScanRestore::updateCacheOrder(ListArray());
            } else if (kind < 20 && !(kind == 19 && Pick(4) == 0)) {
                std::snprintf(buf, sizeof buf, "op delete %d", j);
                Journal(buf);
                // The identifier is read after the factory has removed the item, so a reference is
                // held until the branch ends.
                NSRef<SCScanDocument*> keep(d);
                factory.removeScanDocument(d);
                CFStringRef id = d->uniqueIdentifier();
                CFArrayRef ids =
                    CFArrayCreate(nullptr, reinterpret_cast<const void**>(&id), 1, &kCFTypeArrayCallBacks);
                // autosave_order_test expects the cache file to be free of the identifier when
                // this returns, so the "done" line then stands for a removal already in the file.
                cache.removeItemFromCacheArray(ids);
                CFRelease(ids);
                gList.erase(gList.begin() + j);
            } else {
                Journal("op clear");
                // Records first, then the items' files, as when quitting, but the cache file isn't
                // deleted and the timer isn't stopped, since the run goes on.
                cache.removeAllItemsFromCacheArray();
                CFMutableArrayRef arranged = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
                CFArrayAppendValue(arranged, kCFNull);
                for (const auto& doc : gList) {
                    CFArrayAppendValue(arranged, doc.get());
                }
                factory.removeScanDocuments(arranged);
                CFRelease(arranged);
                gList.clear();
            }
            // After a delete or a clear the pointer may lead to a freed item, which Host must not
            // find during the pump below.
            gSelected = nullptr;
        }
        Journal("done " + std::to_string(NowNs()));
        // Waits 2 to 32 ms with the run loop turning, so timers can fire between steps and the
        // steps fall at varying moments against them.
        Pump(0.002 + 0.03 * std::uniform_real_distribution<double>(0, 1)(gRng));
    }
}
