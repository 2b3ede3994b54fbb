// The workflow scan action: the run paths (one scan, or the page loop of a scan-event device), the
// action's view and parameters, and the writing of the scanned images.

#include <scanaction/ScanAction.h>

#include <capturekit/SCHostContract.h>
#include <capturekit/SCICPresetUIController.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/ScanLog.h>

#include <capturekit/ICDeviceQVExtensions.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSThread.h>
#include <foundation/NSUserDefaults.h>
#include <foundation/NSValue.h>
#include <imagecapture/ICScannerDevice.h>
#include <imageio/ImageIO.h>

#include <QFontMetrics>
#include <QPushButton>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qv::cf::UTF8;

// Gives an autoreleased string, so a caller that keeps it past the current pool must retain it or
// put it in a collection that does. The bytes are passed with their length and read as UTF-8, so
// no terminating zero is needed.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

// Answers null both for a missing key and for a value of another type, so callers treat a
// malformed entry exactly like an absent one. The string is borrowed from the dictionary and lives
// no longer than its entry there. A null dictionary is accepted, which lets calls be nested with
// DictionaryIn without checks between them.
CFStringRef StringIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d != nullptr ? CFDictionaryGetValue(d, key) : nullptr;
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// The counterpart of StringIn for nested dictionaries: borrowed, and null for a null dictionary, a
// missing key or a value of another type. Chains such as parameters, then "ScanActionParameters",
// then a key therefore end in null wherever a level is missing.
CFDictionaryRef DictionaryIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d != nullptr ? CFDictionaryGetValue(d, key) : nullptr;
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v)
                                                                     : nullptr;
}

// The action's own texts ("Localizable" of the program's bundle), the key when missing.
CFStringRef L(CFStringRef key) {
    CFBundleRef b = CFBundleGetMainBundle();
    CFStringRef text =
        b != nullptr ? CFBundleCopyLocalizedString(b, key, CFSTR(""), CFSTR("Localizable")) : nullptr;
    // The key is handed back as it came, without a retain, while a text that was found is an owned
    // copy put into the autorelease pool. Callers can treat both alike because neither is theirs
    // to release.
    if (text == nullptr) {
        return key;
    }
    return static_cast<CFStringRef>(CFAutorelease(text));
}

// The second argument is passed on only when there is one, so a format with two "%@" needs b to be
// given; with b null the format may hold a single "%@". The result is autoreleased.
CFStringRef Format(CFStringRef format, CFStringRef a, CFStringRef b = nullptr) {
    return static_cast<CFStringRef>(
        CFAutorelease(b != nullptr ? CFStringCreateWithFormat(nullptr, nullptr, format, a, b)
                                   : CFStringCreateWithFormat(nullptr, nullptr, format, a)));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Owned; null when unreadable or no dictionary.
CFDictionaryRef ReadPlist(const std::string& path, CFOptionFlags options = kCFPropertyListMutableContainers) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false);
    // The data stays null when the resource cannot be loaded, and that is what is tested below;
    // the error code is received but not looked at. An unreadable file and one that is no property
    // list therefore give the same null answer.
    CFDataRef data = nullptr;
    SInt32 code = 0;
    CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &code);
    CFRelease(url);
    if (data == nullptr) {
        return nullptr;
    }
    CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, options, nullptr, nullptr);
    CFRelease(data);
    // A property list may have an array, a text or a number at its root. Such a root is released
    // here and reported as null, so the cast below is made on a dictionary or on null.
    if (p != nullptr && CFGetTypeID(p) != CFDictionaryGetTypeID()) {
        CFRelease(p);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(p);
}

// Atomic because the run thread reads it while another thread may set it through setInteractive.
// It is shared by the whole process, not kept per controller.
std::atomic<bool> gInteractive{true};

// Runs the body on the main thread and waits for it to finish. Callers rely on the wait: their
// lambdas capture locals by reference and the results are read on the next line. On the main
// thread the body runs directly, since queuing it there and waiting would block the thread that
// has to run it.
void OnMain(const std::function<void()>& body) {
    if (NSThread::isMainThread()) {
        body();
    } else {
        NSThread::performOnMainThread(body, true);
    }
}

} // namespace

// Two outcomes give null, and *exists tells them apart: false means there is no such file, true
// with a null answer means the file is there but is no readable dictionary. The pointer is written
// without a check, so it must not be null.
CFDictionaryRef SAReadParametersFile(const std::string& path, bool* exists) {
    struct stat st {};
    *exists = stat(path.c_str(), &st) == 0;
    if (!*exists) {
        return nullptr;
    }
    CFDictionaryRef p = ReadPlist(path, kCFPropertyListImmutable);
    if (p == nullptr) {
        return nullptr;
    }
    // The file holds the action's parameters; the definition carries them as a saved workflow does.
    const void* keys[] = {CFSTR("ActionParameters")};
    const void* values[] = {p};
    CFDictionaryRef definition = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    // The new definition retains its values, so this gives up only the reference ReadPlist
    // returned. The parameters now live as long as the definition that the caller owns.
    CFRelease(p);
    return definition;
}

// Writes to a neighbouring ".new" file and renames it over the target only after a complete write
// and a successful close. A failure on the way leaves the previous parameters file as it was, and
// a reader sees either the old or the new contents, not a part.
bool SAWriteParametersFile(const std::string& path, CFDictionaryRef parameters) {
    CFDataRef data = CFPropertyListCreateData(nullptr, parameters, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) {
        return false;
    }
    std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr &&
              std::fwrite(CFDataGetBytePtr(data), 1, static_cast<size_t>(CFDataGetLength(data)), f) ==
                  static_cast<size_t>(CFDataGetLength(data));
    // The close is tested before the earlier result so that an opened file is closed even when the
    // write fell short. Buffered data may reach the disk only at the close, so its failure counts
    // as a failed write and prevents the rename.
    ok = f != nullptr && std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    CFRelease(data);
    return ok;
}

// With fronts F1 F2 F3 and backs B1 B2 B3 in feeding order the result is F1 B3 F2 B2 F3 B1. The
// backs are paired by index from the end of the fronts, so with a back too few it is the first
// front that stays without one: F1, F2 B2, F3 B1.
std::vector<std::string> SAReadingOrder(const std::vector<std::vector<std::string>>& fronts,
                                        const std::vector<std::vector<std::string>>& backs) {
    std::vector<std::string> out;
    size_t n = fronts.size();
    // Counting down from the size with k - 1 as the index keeps the unsigned counter from wrapping
    // below zero. With two fronts and three backs the loop runs once, for the third back, and
    // leaves the first two to be paired below; with no surplus it does not run.
    for (size_t k = backs.size(); k > n; --k) {
        out.insert(out.end(), backs[k - 1].begin(), backs[k - 1].end());
    }
    for (size_t k = 0; k < n; ++k) {
        out.insert(out.end(), fronts[k].begin(), fronts[k].end());
        size_t back = n - 1 - k; // the stack was turned over
        if (back < backs.size()) {
            out.insert(out.end(), backs[back].begin(), backs[back].end());
        }
    }
    return out;
}

// Stops at the first problem and returns its text, so a file with several mistakes reports them
// one by one. Missing keys are no problem, and neither is a null dictionary. Keys that are not in
// the lists here are not looked at.
std::string SAParametersProblem(CFDictionaryRef parameters) {
    if (parameters == nullptr) {
        return {};
    }
    // The last case is what remains after the four types tested before it. A new type in the key
    // table below needs its own case here, or its message would say "a dictionary".
    auto typeName = [](CFTypeID t) {
        return t == CFNumberGetTypeID()    ? "a number"
               : t == CFBooleanGetTypeID() ? "a boolean"
               : t == CFStringGetTypeID()  ? "a text"
               : t == CFDateGetTypeID()    ? "a date"
                                           : "a dictionary";
    };
    CFTypeRef scan = CFDictionaryGetValue(parameters, CFSTR("ScanActionParameters"));
    if (scan != nullptr && CFGetTypeID(scan) != CFDictionaryGetTypeID()) {
        return "ScanActionParameters: not a dictionary";
    }
    // The preset's keys, the device's and the view's, with the types their forms have.
    const std::pair<CFStringRef, CFTypeID> scanKeys[] = {
        {kSCMPresetName, CFStringGetTypeID()},
        {kSCMPresetCropSize, CFStringGetTypeID()},
        {kSCMPresetCreationDate, CFDateGetTypeID()},
        {kSCMPresetScanMode, CFNumberGetTypeID()},
        {kSCMPresetScanResolution, CFNumberGetTypeID()},
        {kSCMPresetOrientation, CFNumberGetTypeID()},
        {kSCMPresetScanOptimization, CFNumberGetTypeID()},
        {kSCMPresetADFPaperBinding, CFNumberGetTypeID()},
        {kSCMPresetScanSource, CFNumberGetTypeID()},
        {kSCMPresetScanType, CFNumberGetTypeID()},
        {kSCMPresetShouldStraightenSkewedPages, CFBooleanGetTypeID()},
        {kSCMPresetShouldRemoveBackground, CFBooleanGetTypeID()},
        {CFSTR("presetHiddenState"), CFBooleanGetTypeID()},
        {CFSTR("modelName"), CFStringGetTypeID()},
        {CFSTR("uri"), CFStringGetTypeID()},
        {CFSTR("connectionType"), CFStringGetTypeID()},
        {CFSTR("deviceName"), CFStringGetTypeID()},
        {CFSTR("productNumber"), CFStringGetTypeID()},
        {CFSTR("serialNumber"), CFStringGetTypeID()},
    };
    for (const auto& [key, type] : scanKeys) {
        CFTypeRef v =
            scan != nullptr ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(scan), key) : nullptr;
        // A switch may be stored as 0 or 1.
        bool numberForSwitch =
            type == CFBooleanGetTypeID() && v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID();
        // A value passes when it is absent, has the listed type, or is a number standing for a
        // switch. The reverse is not accepted: a boolean under a key listed as a number is
        // reported. presetFromPropertyList reads switches in both forms, so what passes here can
        // be used there.
        if (v != nullptr && CFGetTypeID(v) != type && !numberForSwitch) {
            return "ScanActionParameters: " + UTF8(key) + ": not " + typeName(type);
        }
    }
    CFTypeRef change = CFDictionaryGetValue(parameters, CFSTR("ChangeTypeActionParameters"));
    if (change != nullptr && CFGetTypeID(change) != CFDictionaryGetTypeID()) {
        return "ChangeTypeActionParameters: not a dictionary";
    }
    if (change != nullptr) {
        auto c = static_cast<CFDictionaryRef>(change);
        // Texts, or numbers that a stored workflow keeps as their texts.
        const CFStringRef texts[] = {kCurrentSelectedFileFormat, kDestinationFileName, kDestinationFolder};
        for (CFStringRef key : texts) {
            CFTypeRef v = CFDictionaryGetValue(c, key);
            if (v != nullptr && CFGetTypeID(v) != CFStringGetTypeID()) {
                return "ChangeTypeActionParameters: " + UTF8(key) + ": not a text";
            }
        }
        CFTypeRef quality = CFDictionaryGetValue(c, kJPEGCompressionQuality);
        // parametersDictionary() stores numbers as their texts, so the quality may come back as
        // "0.8" and must be accepted in that form. A text has to begin with a number above zero:
        // "0.8" passes, while "high" parses as 0 and is reported. A real number passes whatever
        // its value.
        if (quality != nullptr && CFGetTypeID(quality) != CFNumberGetTypeID() &&
            !(CFGetTypeID(quality) == CFStringGetTypeID() &&
              std::strtod(UTF8(static_cast<CFStringRef>(quality)).c_str(), nullptr) > 0)) {
            return "ChangeTypeActionParameters: " + UTF8(kJPEGCompressionQuality) + ": not a number";
        }
        // The cast needs no type test because the loop over the text keys has already returned for
        // a format that is not a string.
        auto format = static_cast<CFStringRef>(CFDictionaryGetValue(c, kCurrentSelectedFileFormat));
        if (format != nullptr) {
            // A short-lived output controller is made just to ask which formats it knows, so this
            // check and the writing in runChangeTypeActionWithInput use the same lookup. A null
            // extension is what counts as unknown here.
            NSRef<SOMMainController*> output =
                NSRef<SOMMainController*>::adopt(SOMMainController::alloc()->init());
            if (output->getFileExtensionForFormat(format) == nullptr) {
                return "ChangeTypeActionParameters: the format \"" + UTF8(format) + "\" is not known";
            }
        }
    }
    return {};
}

// ---- the flipped view

const NSClass& ActionView::classObject() {
    static const NSClass c = NSClass::make<ActionView, NSView>("ActionView");
    return c;
}

// Records the wanted place, replacing an earlier one of the same view, so a view has at most one
// entry and moving it does not leave a stale place behind. The pointers are not retained: a view
// must not be destroyed while this object may still lay it out.
void ActionView::placeFlipped(NSView* view, double x, double y) {
    for (auto& p : places_) {
        if (p.first == view) {
            p.second = NSPoint{x, y};
            relayout();
            return;
        }
    }
    places_.emplace_back(view, NSPoint{x, y});
    relayout();
}

NSPoint ActionView::flippedOrigin(NSView* view) const {
    for (const auto& p : places_) {
        if (p.first == view) {
            return p.second;
        }
    }
    // A view that was not placed answers the same as one placed at the top-left corner, so the
    // result alone does not tell whether the view is known.
    return NSPoint{0, 0};
}

void ActionView::setHeight(double height) {
    NSRect f = frame();
    f.size.height = height;
    setFrame(f);
    relayout();
}

// Turns places measured from the top into origins measured from the bottom. In a view 134 high, a
// button 24 high placed at 100 gets the origin 134 - 100 - 24 = 10. The subview's own height
// enters the sum, so a placed view that is resized keeps its old origin until the next
// placeFlipped or setHeight.
void ActionView::relayout() {
    double h = frame().size.height;
    for (const auto& [view, at] : places_) {
        view->setFrameOrigin(NSPoint{at.x, h - at.y - view->frame().size.height});
    }
}

// ---- base controller

const NSClass& SAController::classObject() {
    static const NSClass c = NSClass::make<SAController, NSObject>("SAController");
    return c;
}

// While mIsAppRun_ holds, the run builds its preset from the parameters itself and nothing has to
// be shown. initializeUI clears the flag for an archived action, after which a change of the
// parameters is brought into the capture view here.
void SAController::updateActionPresetUI() {
    if (mIsAppRun_) {
        return;
    }
    // The preset is read from the parameters by a method that only the subclass declares, hence
    // the cast. For a controller of another class the call does nothing.
    if (auto* self = dynamic_cast<SAICScanController*>(this)) {
        scanCaptureUIController_->setCurrentPreset(self->presetFromPropertyList());
    }
}

// ---- the action object

const NSClass& Scan_from_an_QV_Device::classObject() {
    // These callbacks are found by their selector text, so the strings must match what the sender
    // uses; a changed spelling would still compile. "setBreakLoop:" is bound to setBreakLoopNumber
    // because a message carries an object, while setBreakLoop takes a plain bool.
    static const NSClass c =
        NSClass::make<Scan_from_an_QV_Device, NSObject>("Scan_from_an_QV_Device")
            .method<&Scan_from_an_QV_Device::didScanImage>("didScanImage:")
            .method<&Scan_from_an_QV_Device::didEndPageScan>("didEndPageScan:")
            .method<&Scan_from_an_QV_Device::didEndScanJob>("didEndScanJob:")
            .method<&Scan_from_an_QV_Device::presetDidChanged>("presetDidChanged")
            .method<&Scan_from_an_QV_Device::updateActionPresetUI>("updateActionPresetUI")
            .method<&Scan_from_an_QV_Device::frameSizeDidChange>("frameSizeDidChange:")
            .method<&Scan_from_an_QV_Device::setBreakLoopNumber>("setBreakLoop:");
    return c;
}
QV_REGISTER_CLASS(Scan_from_an_QV_Device);

// The identifier is borrowed, not owned. It decides whether menus are locked and whether an empty
// run is marked with "ScanError", and run() uses it as the second key under which the hand-over
// file may hold its entry.
CFStringRef Scan_from_an_QV_Device::hostIdentifier() {
    CFBundleRef main = CFBundleGetMainBundle();
    CFStringRef id = main != nullptr ? CFBundleGetIdentifier(main) : nullptr;
    return id != nullptr ? id : CFSTR("com.qv.scan.action");
}

void Scan_from_an_QV_Device::logBarAndTimed(CFStringRef text) {
    if (log_) {
        log_->setLogLevel(1);
        log_->logHBar(1);
        log_->logWithTimeStamp(text);
    }
}

Scan_from_an_QV_Device* Scan_from_an_QV_Device::initWithDefinition(CFDictionaryRef definition,
                                                                   bool archived) {
    // Logged only when the workflow log exists.
    log_ = NSRef<ScanLog*>::adopt(ScanLog::alloc()->initWithPath(SCMWorkflowLogPath()));
    if (log_) {
        log_->setLogEnabled(true);
    }
    logBarAndTimed(CFSTR("Scan action initiated."));
    parameters_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // One list serves all runs: runWithInput empties it at the start and takes a copy at the end.
    outputImageList_ =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    view_ = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 420, 200)));
    // The controller receives this object half built: for an archived definition it calls
    // setParameters during its own initialisation, while actionController_ is still null. Methods
    // here that go through actionController_ must not be called from that initialiser.
    actionController_ = NSRef<SAICScanController*>::adopt(
        SAICScanController::alloc()->initWithDefinition(definition, archived, this));
    return this;
}

Scan_from_an_QV_Device::~Scan_from_an_QV_Device() = default;

// Replaces the parameters with a mutable copy, so later changes to the caller's dictionary do not
// add or remove entries here. The copy is shallow: nested dictionaries are shared with the source.
// Null gives an empty dictionary, so parameters() has something to read after this call.
// Dictionaries borrowed from the former parameters may be gone afterwards.
void Scan_from_an_QV_Device::setParameters(CFDictionaryRef parameters) {
    parameters_ = NSRef<CFMutableDictionaryRef>::adopt(
        parameters != nullptr ? CFDictionaryCreateMutableCopy(nullptr, 0, parameters)
                              : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks));
}

void Scan_from_an_QV_Device::awakeFromNib() {
    view_->setAutoresizesSubviews(false);
    actionController_->initializeUI();
}

// Outside the workflow editor the host's menus are locked while the action runs: automatic enabling
// off and the top-level menus disabled (all but the application menu when there are several).
void Scan_from_an_QV_Device::lockMenus(bool lock) {
    OnMain([lock] {
        NSMenu* menu = NSApplication::sharedApplication()->mainMenu();
        if (menu == nullptr) {
            return;
        }
        // Automatic enabling goes off first, because otherwise the menu could work out the items'
        // state again and undo the disabling below. Unlocking only turns automatic enabling back
        // on and leaves the state of the items to it.
        menu->setAutoenablesItems(!lock);
        if (lock) {
            const auto& items = menu->itemArray();
            // With two or more top-level menus the loop starts at index 1 and spares the first; a
            // single menu is disabled itself, and an empty menu bar gives no pass at all.
            for (size_t i = items.size() >= 2 ? 1 : 0; i < items.size(); ++i) {
                items[i]->setEnabled(false);
            }
        }
    });
}

// The passed input is not used: the images come from the scan alone. The order is fixed: the state
// of the former run is cleared, the scan runs and fills the lists through the callbacks, the
// images are put in order, and then they are converted. The scan callbacks arrive on the main
// thread while this may run on another, which is why the lists are touched under imagesLock_.
CFArrayRef Scan_from_an_QV_Device::runWithInput(CFArrayRef) {
    logBarAndTimed(CFSTR("Scan action Run method called."));
    bool automator = CFEqual(hostIdentifier(), CFSTR("com.apple.Automator"));
    if (!automator) {
        lockMenus(true);
    }
    {
        std::lock_guard<std::mutex> g(imagesLock_);
        CFArrayRemoveAllValues(outputImageList_);
        pages_.clear();
        firstBack_ = -1;
    }
    // jobFailed_ is cleared here and nowhere else, so one failed job marks the whole run even when
    // later jobs succeed. It must be cleared before run(), since the first job may end inside that
    // call.
    jobFailed_ = false;
    breakLoop_ = true;
    actionController_->run();
    NSRef<CFMutableArrayRef> images;
    {
        std::lock_guard<std::mutex> g(imagesLock_);
        // Reordering and the "ScanError" mark are applied to this copy, so outputImageList() still
        // gives the paths in the order they were scanned.
        images = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutableCopy(nullptr, 0, outputImageList_));
        if (firstBack_ >= 0) {
            // An assisted two-sided job: the images in reading order, each front before its back.
            std::vector<std::vector<std::string>> fronts, backs;
            // firstBack_ splits the pages: with four pages and firstBack_ at 2, pages 0 and 1 are
            // fronts and 2 and 3 are backs, and the images come out as pages 0, 3, 1, 2. The list
            // is rebuilt from pages_, so an image that didEndPageScan did not record is not in the
            // result of such a job.
            for (size_t i = 0; i < pages_.size(); ++i) {
                (static_cast<long>(i) < firstBack_ ? fronts : backs).push_back(pages_[i].items);
            }
            std::vector<std::string> order = SAReadingOrder(fronts, backs);
            CFArrayRemoveAllValues(images);
            for (const std::string& path : order) {
                CFArrayAppendValue(images, Str(path));
            }
        }
    }
    if (CFArrayGetCount(images) == 0 && !automator) {
        // The mark is an ordinary array item, recognised by runChangeTypeActionWithInput, which
        // hands the list back without trying to open a file of that name.
        CFArrayAppendValue(images, CFSTR("ScanError"));
    }
    if (!automator) {
        lockMenus(false);
    }
    // The answer may be the list itself ("ScanError"): it outlives this call.
    CFArrayRef out = actionController_->runChangeTypeActionWithInput(images);
    return out != nullptr ? static_cast<CFArrayRef>(CFAutorelease(CFRetain(out))) : nullptr;
}

// Takes the string values of the dictionary whatever their keys are, and ignores values of other
// types. A null or an object that is no dictionary is dropped without an error. The array retains
// what it is given, so the paths outlive the message.
void Scan_from_an_QV_Device::didScanImage(id page) {
    if (page == nullptr || CFGetTypeID(page) != CFDictionaryGetTypeID()) {
        return;
    }
    auto d = static_cast<CFDictionaryRef>(page);
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    std::lock_guard<std::mutex> g(imagesLock_);
    for (const void* v : values) {
        if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID()) {
            CFArrayAppendValue(outputImageList_, v);
        }
    }
}

void Scan_from_an_QV_Device::didEndPageScan(id pageItem) {
    if (pageItem == nullptr || CFGetTypeID(pageItem) != CFDictionaryGetTypeID()) {
        return;
    }
    auto d = static_cast<CFDictionaryRef>(pageItem);
    CFStringRef item = StringIn(d, kSCScanImageFilePath);
    CFStringRef page = StringIn(d, kSCOriginalImagePath);
    if (item == nullptr) {
        return;
    }
    // When the original page is not named, the item's own path stands for the page. An uncut page
    // is then a page with one item, and two such items with different paths count as two pages.
    std::string p = UTF8(page != nullptr ? page : item);
    std::lock_guard<std::mutex> g(imagesLock_);
    // Items of one page come one after the other; a page of the second pass starts a page anew.
    long pass = firstBack_ >= 0 ? 1 : 0;
    // Two things make an item join the last page: the same page path, and in the second pass also
    // that this page belongs to the second pass. If firstBack_ is 3 and there are 3 pages, the
    // first back starts page 3 even when its path equals that of the last front; otherwise it
    // would be added to a front and the pairing would shift.
    bool samePage = !pages_.empty() && pages_.back().path == p &&
                    (pass == 0 || static_cast<long>(pages_.size()) > firstBack_);
    if (!samePage) {
        pages_.push_back({p, {}});
    }
    pages_.back().items.push_back(UTF8(item));
}

// Closes one job and passes its result to the loop that started it. A job without a dictionary or
// without a status keeps status 0 and counts as a success. The page loop reads isScanSuccess_
// after each scan, whereas jobFailed_ gathers over the run and is not cleared here.
void Scan_from_an_QV_Device::didEndScanJob(id job) {
    long status = 0;
    if (job != nullptr && CFGetTypeID(job) == CFDictionaryGetTypeID()) {
        if (CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(job), kSCScanJobStatusKey)) {
            CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &status);
        }
    }
    if (status == SCScanJobStatusAssistedDuplexFrontsDone) {
        std::lock_guard<std::mutex> g(imagesLock_);
        // The number of pages so far is the index that the next page will get, so it marks where
        // the backs begin. It has to be set before the first back arrives, because didEndPageScan
        // uses it to tell the passes apart.
        firstBack_ = static_cast<long>(pages_.size()); // the backs follow
    }
    if (status == 1 || status == 2) {
        jobFailed_ = true;
    }
    isScanSuccess_ = status != 1 && status != 2;
    breakLoop_ = false;
    actionController_->scanCaptureUIController()->updatedLastUsedSetting();
}

void Scan_from_an_QV_Device::presetDidChanged() {
    actionController_->updateTitles();
}
void Scan_from_an_QV_Device::updateActionPresetUI() {
    actionController_->updateActionPresetUI();
}
void Scan_from_an_QV_Device::frameSizeDidChange(id) {
    actionController_->refreshActionView();
}
void Scan_from_an_QV_Device::setBreakLoopNumber(id value) {
    // Compared by identity with the one true object, so a number 1 counts as false here, as null
    // does.
    breakLoop_ = value == kCFBooleanTrue;
}

// ---- the controller

const NSClass& SAICScanController::classObject() {
    static const NSClass c = NSClass::make<SAICScanController, SAController>("SAICScanController")
                                 .method<&SAICScanController::didEndSave>("didEndSave:")
                                 .method<&SAICScanController::toggleDetails>("toggleDetails:");
    return c;
}
QV_REGISTER_CLASS(SAICScanController);

// Builds the two controllers this class joins, the capture side and the output side, and for an
// archived action loads the saved parameters into the owner. The view is not filled here:
// initializeUI does that later, and a run without a view does not need it. The action is kept as a
// plain pointer and must outlive this object.
SAICScanController* SAICScanController::initWithDefinition(CFDictionaryRef definition, bool archived,
                                                           Scan_from_an_QV_Device* action) {
    delegate_ = action;
    mArchived_ = archived;
    // Starts true, which means the action is run from its parameters. An archived action keeps
    // this until initializeUI shows its view; run() then takes the settings from the view instead.
    mIsAppRun_ = true;
    isDetailsHidden_ = false;
    actionView_ = NSRef<ActionView*>::adopt(ActionView::alloc());
    actionView_->initWithFrame(NSMakeRect(0, 0, 420, 200));
    if (!scanCaptureUIController_) {
        scanCaptureUIController_ = NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
    }
    outputManager_ = NSRef<SOMMainController*>::adopt(SOMMainController::alloc()->init());
    savedDestinationPath_ = nullptr;
    outputType_ = nullptr;
    outputManager_->setSaveUpdateDelegate(NSId(this));
    if (archived) {
        CFDictionaryRef params = DictionaryIn(definition, CFSTR("ActionParameters"));
        // A definition without "ActionParameters" gives null here, and setParameters turns that
        // into an empty dictionary.
        action->setParameters(params);
        CFDictionaryRef change = DictionaryIn(params, CFSTR("ChangeTypeActionParameters"));
        // The output manager adjusts a stored choice only as long as it does not carry the mark
        // that its parameters were edited.
        if (change != nullptr && !CFDictionaryContainsKey(change, kParametersEdited)) {
            outputManager_->updateParametersWithOSLangaugeForOCRFormats(change);
        }
        outputManager_->fileFormatView();
    }
    return this;
}

// The observer and the delegate link both point at this object, so they are taken back before it
// goes. The members are destroyed after this body, so outputManager_ can still be used here. The
// flag keeps an observer from being removed that setUpUI did not add.
SAICScanController::~SAICScanController() {
    if (observingType_) {
        NSRemoveObserver(outputManager_->typeButton(), this, CFSTR("indexOfSelectedItem"));
    }
    outputManager_->setSaveUpdateDelegate(nullptr);
}

std::string SAICScanController::handOverPath() const {
    if (!handOverPath_.empty()) {
        return handOverPath_;
    }
    CFStringRef folder = scanCaptureUIController_->findSystemFolderType(SCSystemFolderType::Preferences,
                                                                        SCSystemFolderDomain::User);
    if (folder == nullptr) {
        std::fprintf(stderr, "scanaction: Could not construct path to preference folder\n");
        // An empty path is the sign that there is no folder. run() tests the path for existence,
        // which an empty path fails, so the run goes on without a hand-over file.
        return {};
    }
    return UTF8(folder) + "/com.qv.workflow.scanparameters.plist";
}

// Reads the parameters afresh at each call, so a change made between two calls, such as by
// setParameters, shows in the next preset. Values of an unexpected type are treated as absent
// rather than converted.
SCMPreset* SAICScanController::presetFromPropertyList() const {
    CFDictionaryRef p = DictionaryIn(delegate_->parameters(), CFSTR("ScanActionParameters"));
    SCMPreset* preset = NSAutorelease(SCMPreset::alloc()->init());
    auto number = [&](CFStringRef key) -> long {
        CFTypeRef v = p != nullptr ? CFDictionaryGetValue(p, key) : nullptr;
        long n = 0;
        if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        } else if (v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID()) {
            // A switch may be stored as a boolean or as a number, so both are brought to 0 or
            // non-zero here and the two switch settings below compare the result with 0.
            n = CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? 1 : 0;
        }
        return n;
    };
    // An absent key gives 0, NO or null, not the preset's initial value.
    preset->setName(StringIn(p, kSCMPresetName));
    preset->setScanResolution(static_cast<UInt64>(number(kSCMPresetScanResolution)));
    preset->setScanMode(static_cast<SInt32>(number(kSCMPresetScanMode)));
    preset->setScanOptimization(static_cast<SInt32>(number(kSCMPresetScanOptimization)));
    preset->setOrientation(static_cast<SInt32>(number(kSCMPresetOrientation)));
    preset->setAdfPaperBinding(static_cast<SInt32>(number(kSCMPresetADFPaperBinding)));
    CFTypeRef date = p != nullptr ? CFDictionaryGetValue(p, kSCMPresetCreationDate) : nullptr;
    preset->setCreationDate(
        date != nullptr && CFGetTypeID(date) == CFDateGetTypeID() ? static_cast<CFDateRef>(date) : nullptr);
    preset->setCropSize(StringIn(p, kSCMPresetCropSize));
    preset->setScanSource(static_cast<SInt32>(number(kSCMPresetScanSource)));
    preset->setScanType(static_cast<SInt32>(number(kSCMPresetScanType)));
    preset->setShouldStraightenSkewedPages(number(kSCMPresetShouldStraightenSkewedPages) != 0);
    preset->setShouldRemoveBackground(number(kSCMPresetShouldRemoveBackground) != 0);
    return preset;
}

// Missing entries become null fields, so a device is returned even when the parameters name none;
// whether it can be used shows when startScan is called with it.
SCScanDevice* SAICScanController::deviceFromParameters() const {
    CFDictionaryRef p = DictionaryIn(delegate_->parameters(), CFSTR("ScanActionParameters"));
    SCScanDevice* d = NSAutorelease(SCScanDevice::alloc()->init());
    d->setModelName(StringIn(p, CFSTR("modelName")));
    d->setUri(StringIn(p, CFSTR("uri")));
    d->setProductNumber(StringIn(p, CFSTR("productNumber")));
    d->setSerialNumber(StringIn(p, CFSTR("serialNumber")));
    d->setDeviceName(StringIn(p, CFSTR("deviceName")));
    return d;
}

namespace {

// The two-sided instruction without a person: its text goes to standard error; the job stops after
// the fronts, or goes on with the backs once the time to turn the stack over has passed.
bool TurnTheStackWithoutAPerson(void* context) {
    auto* c = static_cast<SAICScanController*>(context);
    std::string text = UTF8(SCMLocalizedString(CFSTR("ASSISTED_DUPLEX_MESSAGE"), CFSTR(""))) + " " +
                       UTF8(SCMLocalizedString(CFSTR("ASSISTED_DUPLEX_TEXT"), CFSTR("")));
    if (c->backsAfter() < 0) {
        std::fprintf(stderr, "scanaction: %s [%s]\n", text.c_str(),
                     UTF8(SCMLocalizedString(CFSTR("STOP_SCANNING"), CFSTR(""))).c_str());
        return false;
    }
    std::fprintf(stderr, "scanaction: %s [%s in %g s]\n", text.c_str(),
                 UTF8(SCMLocalizedString(CFSTR("CONTINUE"), CFSTR(""))).c_str(), c->backsAfter());
    // The main loop goes on serving while the stack is turned.
    CFAbsoluteTime until = CFAbsoluteTimeGetCurrent() + c->backsAfter();
    while (CFAbsoluteTimeGetCurrent() < until) {
        // The call returns after each handled source, long before the time is up when the loop is
        // busy, so the outer loop enters it again with the time that remains. With a wait of 30 s
        // and an event after 10 s, the second call gets about 20 s.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, until - CFAbsoluteTimeGetCurrent(), true);
    }
    return true;
}

// Compares the exact format names "PNG" and "TIFF". Null and other names answer false, and the
// preset then keeps its own optimization in startScan.
bool IsLossless(CFStringRef format) {
    return format != nullptr && (CFEqual(format, CFSTR("PNG")) || CFEqual(format, CFSTR("TIFF")));
}

} // namespace

// True means the scan went through. The entry called "error" is read the other way round from its
// name: a true value there is taken as success, and false, a missing entry or a missing result as
// failure. run() reads the result of its own scan call in the same way.
bool SAICScanController::startScan(SCMPreset* preset, SCScanDevice* device) {
    ++scansStarted_;
    // A lossless output format gets lossless pages: JPEG's losses are never written into a PNG.
    CFStringRef format = outputType_.get();
    // The format from the hand-over entry comes first and the stored one is used when there is
    // none. This is the same precedence as in runChangeTypeActionWithInput, so the pages are
    // scanned for the format they are later written in.
    if (format == nullptr) {
        format = StringIn(DictionaryIn(delegate_->parameters(), CFSTR("ChangeTypeActionParameters")),
                          CFSTR("CurrentSelectedFileFormat"));
    }
    if (preset != nullptr && IsLossless(format)) {
        // Changes the caller's preset object, not a copy. The page loop passes the same preset for
        // each page, so the setting stays for the pages that follow.
        preset->setScanOptimization(SCMScanOptimizationImageQuality);
    }
    if (!gInteractive) {
        scanCaptureUIController_->setTwoSidedPrompt(&TurnTheStackWithoutAPerson, this);
    }
    CFDictionaryRef result = scanCaptureUIController_->initiateScanWithPresetAndDevice(preset, device);
    CFTypeRef error = result != nullptr ? CFDictionaryGetValue(result, CFSTR("error")) : nullptr;
    return error == kCFBooleanTrue;
}

// Picks one of three ways: the page loop when a hand-over file has an entry, a scan from the saved
// parameters when no view is shown, or a scan from the view's choices. The hand-over file is
// looked at only for an archived action. Images are not returned but reach the owner through the
// callbacks, so an early return here ends as an empty run there.
void SAICScanController::run() {
    scanCaptureUIController_->setDelegate(NSId(delegate_));
    // Clears the format of a former page loop; otherwise a later run without a hand-over entry
    // would still be written in that format.
    outputType_ = nullptr;
    std::string handOver = handOverPath();
    if (mArchived_ && Exists(handOver)) {
        NSRef<CFDictionaryRef> file = NSRef<CFDictionaryRef>::adopt(ReadPlist(handOver));
        if (!file) {
            // Kept aside rather than read again or written over; the run goes on without it.
            std::string aside = handOver + ".unreadable";
            if (std::rename(handOver.c_str(), aside.c_str()) == 0) {
                std::fprintf(stderr, "scanaction: %s could not be read; it was set aside as %s\n",
                             handOver.c_str(), aside.c_str());
            }
        }
        // When the file could not be read it is null here, and both lookups then answer null. The
        // common key is tried first and the host's own identifier second; with neither present the
        // run goes on in the ordinary way.
        CFDictionaryRef entry = DictionaryIn(file, CFSTR("WorkflowDeviceInformation"));
        if (entry == nullptr) {
            entry = DictionaryIn(file, Scan_from_an_QV_Device::hostIdentifier());
        }
        if (entry != nullptr) {
            pageLoop(entry);
            return;
        }
    }
    bool ran = false;
    if (mArchived_ && mIsAppRun_) {
        SCMPreset* preset = presetFromPropertyList();
        // The first try uses the saved device. When it fails, a person may choose another scanner
        // and the scan is tried once more, with the preset read again from the parameters. The
        // failure message comes only after the second try; when no device is chosen the run ends
        // without it.
        if (startScan(preset, deviceFromParameters())) {
            return;
        }
        if (!chooseDevice()) {
            return;
        }
        ran = startScan(presetFromPropertyList(), scanCaptureUIController_->currentDevice());
    } else {
        bool listed = false;
        // The device list belongs to the view side, so the question is put on the main thread, and
        // the answer is ready when OnMain returns. A device is asked for only when the present one
        // is not listed.
        OnMain([&] { listed = scanCaptureUIController_->isDeviceListed(); });
        if (!listed && !chooseDevice()) {
            return;
        }
        ++scansStarted_;
        CFDictionaryRef result = scanCaptureUIController_->initiateScanReferingUIOptions();
        ran = result != nullptr && CFDictionaryGetValue(result, CFSTR("error")) == kCFBooleanTrue;
    }
    if (!ran) {
        displayMessage(scanCaptureUIController_->activeScanDeviceName());
    }
}

// Scans at least once, then again for as long as the device asks for another page. A device that
// does not support several items on the platen makes a single pass, because morePagesToScan_
// starts false and nothing waits for an event. The listener exists for just the length of this
// loop.
void SAICScanController::pageLoop(CFDictionaryRef entryIn) {
    NSRef<CFDictionaryRef> entry(entryIn);
    // The hand-over file is used up before the first scan, so a run that fails or is broken off
    // does not make the next run take up the same job again.
    unlink(handOverPath().c_str());
    SCScanDevice* device = NSAutorelease(SCScanDevice::alloc()->init());
    device->setModelName(StringIn(entry, CFSTR("modelName")));
    device->setUri(StringIn(entry, CFSTR("deviceURI")));
    SCMPreset* preset = presetFromPropertyList();
    // "Duplex" keeps a stored binding of 2 and turns other values into 1. Another text sets 0,
    // whatever the preset held. Without the entry the preset's own binding stays.
    if (CFStringRef plex = StringIn(entry, CFSTR("scanPlexMode"))) {
        if (CFEqual(plex, CFSTR("Duplex"))) {
            if (preset->adfPaperBinding() != 2) {
                preset->setAdfPaperBinding(1);
            }
        } else {
            preset->setAdfPaperBinding(0);
        }
    }
    if (CFStringRef type = StringIn(entry, CFSTR("OutputType"))) {
        outputType_ = type;
    }
    // Set before the listener exists: its thread reads it for each event.
    mDeviceURI_ = UTF8(device->uri());
    std::unique_ptr<QVScanEventListener> listener;
    // The listener is made on the main thread, where its events are delivered, and destroyed there
    // after the loop. That keeps an event from being handled while the listener is being taken
    // down. OnMain waits, so the listener can be used on the next line.
    OnMain([&] { listener = std::make_unique<QVScanEventListener>(this); });
    // A daemon's log says what the run waits for.
    std::fprintf(stderr, "scanaction: %s scan events for %s\n",
                 listener->isListening() ? "listening for" : "cannot listen for",
                 UTF8(device->uri()).c_str());
    CFTypeRef multi = CFDictionaryGetValue(entry, CFSTR("isMultiItemScanFromPlatenSupported"));
    // A true boolean is needed: a number 1 or a missing entry counts as not supported, since the
    // value is compared by identity.
    bool multiItem = multi == kCFBooleanTrue;
    morePagesToScan_ = multiItem;
    do {
        // Cleared before each scan so that a success left by the page before cannot be taken for
        // this one. didEndScanJob sets it when the job has ended without a failure.
        delegate_->setIsScanSuccess(false);
        {
            std::lock_guard<std::mutex> g(eventLock_);
            // Raised before the scan starts, not after it. The device may ask for the next page
            // while the scan is still finishing; that event clears the flag and the wait below
            // returns at once. Raised afterwards, it would wipe out the event and the loop would
            // wait until the deadline.
            waitForEvent_ = true;
        }
        if (!startScan(preset, device)) {
            displayMessage(device->modelName());
            break;
        }
        if (multiItem) {
            if (!delegate_->isScanSuccess()) {
                break;
            }
            waitForScanEvent();
        }
    } while (morePagesToScan_.load());
    OnMain([&] { listener.reset(); });
}

// Returns for one of two reasons: an event has cleared waitForEvent_, or the time is up. In the
// first case scanEventChanged has already decided about another page; in the second this method
// decides that there is none, which ends the page loop.
void SAICScanController::waitForScanEvent() {
    // The timer's deadline; the wait runs in slices of a second, as on the run loop.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(eventWait_));
    std::unique_lock<std::mutex> g(eventLock_);
    // The flag is tested before the clock, so an event that arrived just before the deadline still
    // counts. The test under the lock also makes early or unfounded wake-ups harmless: they only
    // lead to another turn.
    while (waitForEvent_.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            morePagesToScan_ = false;
            waitForEvent_ = false;
            break;
        }
        std::chrono::steady_clock::time_point next =
            std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // The last slice is cut at the deadline, so the wait does not run over by up to a second.
        // With a wait of 2.5 s the slices end at 1, 2 and 2.5 s. The steady clock keeps a change
        // of the system time from shortening or stretching the wait.
        auto slice = std::min(deadline, next);
        eventCondition_.wait_until(g, slice);
    }
}

// Wakes the page loop with the device's answer. The text of the address must match exactly. An
// event of this device that is not a request for a new page also ends the waiting, and with it the
// loop, so an event type that should leave the loop waiting would need its own case here.
void SAICScanController::scanEventChanged(const std::string& deviceURI, const std::string& eventType) {
    if (deviceURI != mDeviceURI_) {
        return; // another device's
    }
    std::fprintf(stderr, "scanaction: scan event %s for %s\n", eventType.c_str(), deviceURI.c_str());
    std::lock_guard<std::mutex> g(eventLock_);
    // Both flags are set under the lock that the waiting thread holds while testing, so it cannot
    // see the wait as over while the decision about another page is still the old one.
    morePagesToScan_ = eventType == "kDMScanNewPageRequestedScanEventType";
    waitForEvent_ = false;
    eventCondition_.notify_all();
}

void SAICScanController::setInteractive(bool interactive) {
    gInteractive = interactive;
}

// True means that a scanner was chosen, and the caller then reads it from the capture controller's
// currentDevice(). False covers both a refusal and a run without a person, for which the message
// on standard error is the only notice.
bool SAICScanController::chooseDevice() {
    if (!gInteractive) {
        std::fprintf(stderr, "scanaction: %s\n",
                     UTF8(SCMLocalizedString(CFSTR("NO_SCANNER_ALERT"), CFSTR(""))).c_str());
        return false;
    }
    // A run from the parameters has not built the capture view yet, and it is needed for browsing.
    // When initializeUI has already shown the action's view, mIsAppRun_ can be false and the
    // building is not repeated.
    if (mIsAppRun_) {
        OnMain([&] {
            scanCaptureUIController_->view();
            scanCaptureUIController_->initializeUI();
        });
    }
    NSRef<CFMutableArrayRef> answers =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The answer comes back through the array: the call fills it on the main thread and the first
    // item is compared with the true object. An array left empty counts as a refusal.
    OnMain([&] { scanCaptureUIController_->shouldInitiateDeviceDiscoveryOnMainThread(answers.get()); });
    if (CFArrayGetCount(answers) > 0 && CFArrayGetValueAtIndex(answers, 0) == kCFBooleanTrue) {
        return scanCaptureUIController_->initateDeviceDiscovery();
    }
    return false;
}

void SAICScanController::displayMessage(CFStringRef deviceName) {
    // Sets the owner's flag, not breakLoop_ of this class, which belongs to the writing of the
    // images.
    delegate_->setBreakLoop(true);
    if (!gInteractive) {
        std::string text = UTF8(
            Format(L(CFSTR("DEVICE_OFFLINE_ERROR_MSG")), deviceName != nullptr ? deviceName : CFSTR("")));
        std::fprintf(stderr, "scanaction: %s %s\n", UTF8(L(CFSTR("DEVICE_OFFLINE_ERROR_TITLE"))).c_str(),
                     text.c_str());
        return;
    }
    OnMain([&] {
        NSAlert* alert = NSAutorelease(NSAlert::alloc());
        alert->setMessageText(L(CFSTR("DEVICE_OFFLINE_ERROR_TITLE")));
        alert->setInformativeText(
            Format(L(CFSTR("DEVICE_OFFLINE_ERROR_MSG")), deviceName != nullptr ? deviceName : CFSTR("")));
        alert->addButtonWithTitle(L(CFSTR("DEVICE_OFFLINE_BUTTON_TITLE")));
        alert->runModal();
    });
}

// ---- writing the scanned images

SInt32 SAICScanController::colorMode(CFStringRef model, long depth) {
    bool rgb = model != nullptr && CFEqual(model, CFSTR("RGB"));
    bool gray = model != nullptr && CFEqual(model, CFSTR("Gray"));
    if (depth == 8 && rgb) {
        colorMode_ = 0;
    } else if (depth == 16 && rgb) {
        colorMode_ = 1;
    } else if ((depth == 8 || depth == 16) && gray) {
        colorMode_ = 2;
    } else if (depth == 1) {
        colorMode_ = 3;
    }
    return colorMode_;
}

// The depth counts bits per sample, so the two RGB modes multiply it by three. The factor turns
// bits into mebibytes: 2^3 bits to a byte and 2^20 bytes to a mebibyte. A page of 2480 by 3508
// pixels in RGB at depth 8 has 208,796,160 bits, about 24.9; the same page in Gray gives about
// 8.3.
double SAICScanController::computeSize(double w, double h, long d) const {
    double bits = 0;
    if (colorMode_ == 0 || colorMode_ == 1) {
        bits = w * h * 3 * static_cast<double>(d);
    } else if (colorMode_ == 2 || colorMode_ == 3) {
        bits = w * h * static_cast<double>(d);
    }
    return bits * std::pow(2.0, -23);
}

// Turns the scanned files into the chosen format and answers with the paths that were written.
// Images are gathered first and saved in one operation, which ends in didEndSave on the save
// delegate; this method waits for that. Problems with single images are gathered in failures_ and
// do not stop the others, so the answer can be shorter than the input.
CFArrayRef SAICScanController::runChangeTypeActionWithInput(CFArrayRef input) {
    failures_.clear();
    destinationRefused_ = false;
    CFIndex count = input != nullptr ? CFArrayGetCount(input) : 0;
    if (count == 1 && CFEqual(CFArrayGetValueAtIndex(input, 0), CFSTR("ScanError"))) {
        return input;
    }
    breakLoop_ = false;
    outputManager_->setSaveUpdateDelegate(NSId(this));
    CFDictionaryRef stored = DictionaryIn(delegate_->parameters(), CFSTR("ChangeTypeActionParameters"));
    // Works on a copy so that the format of a hand-over entry applies to this run and is not
    // written into the saved parameters. Without stored parameters the output manager's present
    // ones are the starting point.
    NSRef<CFMutableDictionaryRef> change = NSRef<CFMutableDictionaryRef>::adopt(
        stored != nullptr
            ? CFDictionaryCreateMutableCopy(nullptr, 0, stored)
            : CFDictionaryCreateMutableCopy(nullptr, 0, outputManager_->parametersDictionary()));
    if (outputType_) {
        CFDictionarySetValue(change, CFSTR("CurrentSelectedFileFormat"), outputType_.get());
    }
    CFStringRef format = StringIn(change, CFSTR("CurrentSelectedFileFormat"));
    CFStringRef extension = outputManager_->getFileExtensionForFormat(format);
    NSRef<CFMutableArrayRef> passed =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    NSRef<CFMutableArrayRef> images =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // A format without an extension means that nothing is converted: the scanned files are passed
    // on under their own paths, without a test that they exist.
    bool converting = extension != nullptr && CFStringGetLength(extension) > 0;
    for (CFIndex i = 0; i < count; ++i) {
        auto path = static_cast<CFStringRef>(CFArrayGetValueAtIndex(input, i));
        if (!converting) {
            CFArrayAppendValue(passed, path);
            continue;
        }
        std::string p = UTF8(path);
        // Each input that cannot be used is reported; the others are still written.
        if (!Exists(p)) {
            failures_.push_back(p + ": Scanned image does not exits at specified path");
            continue;
        }
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(p.c_str()), static_cast<CFIndex>(p.size()), false);
        CGImageSourceRef source = CGImageSourceCreateWithURL(url, nullptr);
        CFDictionaryRef props =
            source != nullptr ? CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr) : nullptr;
        // The source only serves the properties, while the picture itself is loaded separately
        // from the same address. Both have to succeed, and when one fails the file is reported
        // once and the loop goes on.
        QVOutputImage* image = source != nullptr ? QVOutputImage::imageWithContentsOfURL(url) : nullptr;
        CFRelease(url);
        if (source != nullptr) {
            CFRelease(source);
        }
        if (image == nullptr || props == nullptr) {
            failures_.push_back(p + ": the image cannot be read");
            if (props != nullptr) {
                CFRelease(props);
            }
            continue;
        }
        // Reads from props, as model below does, so props must not be released until the last of
        // these reads is done. The fallbacks are used when a property is missing or no number:
        // upright orientation, 72 dpi and depth 8.
        auto num = [&](CFStringRef key, double fallback) {
            CFTypeRef v = CFDictionaryGetValue(props, key);
            double d = fallback;
            if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
                CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
            }
            return d;
        };
        double orientation = num(kCGImagePropertyOrientation, 1);
        double dpi = num(kCGImagePropertyDPIHeight, 72.0);
        long depth = static_cast<long>(num(kCGImagePropertyDepth, 8));
        CFStringRef model = StringIn(props, kCGImagePropertyColorModel);
        // From 1200 dpi on, the orientation stored in the image is not passed to the writer; it
        // gets 1, the same value as for an image that stores none.
        if (dpi >= 1200) {
            orientation = 1;
        }
        // Called for its effect on colorMode_, which computeSize reads on the next step; the
        // returned value is not needed. An image that names no colour model is counted as RGB.
        colorMode(model != nullptr ? model : CFSTR("RGB"), depth);
        double size =
            computeSize(num(kCGImagePropertyPixelWidth, 0), num(kCGImagePropertyPixelHeight, 0), depth);
        CFRelease(props);
        NSRef<CFNumberRef> nDpi =
            NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &dpi));
        NSRef<CFNumberRef> nSize =
            NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &size));
        NSRef<CFNumberRef> nOrient =
            NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &orientation));
        NSRef<CFNumberRef> nDepth =
            NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &depth));
        const void* keys[] = {kSOMImageDescription,   kSOMInputCIImage,     kSOMImageDPI,
                              kSOMEstimatedImageSize, kSOMImageOrientation, kSOMImageDepth};
        const void* values[] = {CFSTR(""), NSId(image), nDpi.get(), nSize.get(), nOrient.get(), nDepth.get()};
        NSRef<CFDictionaryRef> d = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
            nullptr, keys, values, 6, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFArrayAppendValue(images, d.get());
        breakLoop_ = true;
    }
    // A new list for this call, made before the save starts because didEndSave appends to it. The
    // paths passed through unconverted go in first, the written files after them.
    savedDestinationPath_ =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    if (count > 0) {
        if (mArchived_) {
            OnMain([&] { outputManager_->setParametersDictionary(change); });
        }
        CFArrayAppendArray(savedDestinationPath_, passed, CFRangeMake(0, CFArrayGetCount(passed)));
        if (CFArrayGetCount(images) > 0) {
            std::string first = UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(input, 0)));
            size_t dot = first.rfind('.');
            size_t slash = first.rfind('/');
            // Only a dot in the last path component starts an extension. "/tmp/scan1.jpg" gives
            // "/tmp/scan1", while "/tmp/a.b/scan" stays whole because its dot comes before the
            // last slash. The first input gives the name even if that file itself could not be
            // used.
            std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                   ? first.substr(0, dot)
                                   : first;
            // Read back from the output manager rather than from the copy above, so the name is
            // fitted to the format the manager really has after it was given the parameters.
            CFStringRef chosenFormat =
                StringIn(outputManager_->parametersDictionary(), kCurrentSelectedFileFormat);
            CFStringRef chosen = outputManager_->getFileExtensionForFormat(chosenFormat);
            // Names are cut to fit 255 bytes with their extension and numbering, as the scanning
            // application cuts them.
            bool oneFile = chosenFormat != nullptr && CFEqual(chosenFormat, CFSTR("PDF"));
            // A PDF takes all images into one file, so no room for numbering is asked for; other
            // formats count one file per image that could be read.
            size_t files = oneFile ? 1 : static_cast<size_t>(CFArrayGetCount(images));
            if (CFStringRef name = StringIn(outputManager_->parametersDictionary(), kDestinationFileName)) {
                std::string fitted = SOMMainController::fittedBaseName(UTF8(name), UTF8(chosen), files);
                OnMain([&] {
                    CFDictionarySetValue(outputManager_->parametersDictionary(), kDestinationFileName,
                                         Str(fitted));
                });
            }
            // Without a slash the search gives the largest value, and adding 1 wraps it to 0, so
            // the whole name is taken. For "/tmp/scan1" and PDF, last is "scan1", the part before
            // it "/tmp/", and the proposal, when nothing has to be cut, "/tmp/scan1" with the
            // extension added.
            std::string last = base.substr(base.rfind('/') + 1);
            std::string proposed = base.substr(0, base.size() - last.size()) +
                                   SOMMainController::fittedBaseName(last, UTF8(chosen), files) + "." +
                                   UTF8(chosen);
            CFErrorRef error = nullptr;
            bool go = false;
            OnMain([&] { go = outputManager_->confirmSaveDestination(Str(proposed), true, &error); });
            if (go) {
                {
                    std::lock_guard<std::mutex> g(saveLock_);
                    // Raised before the save is started, because the save may end before the
                    // starting call returns. Raised afterwards, it would cover up the end already
                    // reported by didEndSave, and the loop below would not finish.
                    breakLoop_ = true;
                }
                OnMain([&] { outputManager_->initiateSaveOperationForCIImage(images); });
                std::unique_lock<std::mutex> g(saveLock_);
                // The flag decides, not the wake-up, so an unfounded wake-up leads to another
                // turn. The wait gives up the lock while it sleeps, which didEndSave needs to add
                // its results and clear the flag.
                while (breakLoop_.load()) {
                    saveDone_.wait_for(g, std::chrono::seconds(1));
                }
            } else {
                destinationRefused_ = true;
                NSRef<CFStringRef> why;
                if (error != nullptr) {
                    // The error is owned here and released once its text has been copied. Without
                    // an error object the refusal is still reported, and destinationRefused_ lets
                    // the caller tell it from images that failed.
                    why = NSRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
                    CFRelease(error);
                }
                failures_.push_back("the destination was refused: " + UTF8(why.get()));
            }
        }
    }
    // An autoreleased copy, so the list given to the caller does not change when a later call
    // starts a new one.
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreateCopy(nullptr, savedDestinationPath_)));
}

// The end of a save, sent by the output manager. The written paths, the errors and the cleared
// flag are all set under saveLock_, so the waiting thread sees them together and can read the
// lists once it wakes.
void SAICScanController::didEndSave(id result) {
    CFArrayRef written = outputManager_->destinationLocation();
    std::lock_guard<std::mutex> g(saveLock_);
    CFArrayAppendArray(savedDestinationPath_, written, CFRangeMake(0, CFArrayGetCount(written)));
    if (result != nullptr && CFGetTypeID(result) == CFDictionaryGetTypeID()) {
        auto errors = static_cast<CFArrayRef>(
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(result), kSOMSaveErrors));
        // A result that is no dictionary, or one without the error list, adds no failures: errors
        // is then null and the condition ends the loop before its first turn.
        for (CFIndex i = 0; errors != nullptr && i < CFArrayGetCount(errors); ++i) {
            failures_.push_back(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(errors, i))));
        }
    }
    breakLoop_ = false;
    saveDone_.notify_all();
}

// ---- view and parameters

void SAICScanController::initializeUI() {
    if (mArchived_) {
        // From here on the view holds the settings: run() scans with the choices made there and
        // updateActionPresetUI brings changed parameters into it.
        mIsAppRun_ = false;
    }
    SCScanUIController* capture = scanCaptureUIController_;
    capture->setShouldHidePresetControls(true);
    capture->setDelegate(NSId(delegate_));
    capture->view();
    outputManager_->fileFormatView();
    capture->initializeUI();
    CFDictionaryRef params = DictionaryIn(delegate_->parameters(), CFSTR("ScanActionParameters"));
    if (mArchived_) {
        CFStringRef last = SCMLocalizedString(CFSTR("LAST_USED_SETTINGS"), CFSTR(""));
        CFStringRef selected = capture->selectedPresetName();
        if (selected == nullptr || !CFEqual(selected, last)) {
            capture->selectPresetWithName(last);
        }
        if (CFStringRef model = StringIn(params, CFSTR("modelName"))) {
            capture->setActiveScanDevice(model);
        }
        // The saved values are set after the "last used settings" entry was selected; selecting a
        // preset afterwards would put its values in place of the saved ones.
        capture->setCurrentPreset(presetFromPropertyList());
        if (CFDictionaryRef change =
                DictionaryIn(delegate_->parameters(), CFSTR("ChangeTypeActionParameters"))) {
            outputManager_->setParametersDictionary(change);
        }
    } else {
        updateParameters();
        // The host's "PresetName" default, else (missing, or no preset of that name) the standard one.
        CFPropertyListRef wanted = NSUserDefaults::standardUserDefaults()->objectForKey(CFSTR("PresetName"));
        // The selection itself is the last test: it answers false for a name that does not exist,
        // and the standard preset is then chosen as if there had been no default.
        if (wanted == nullptr || CFGetTypeID(wanted) != CFStringGetTypeID() ||
            !capture->selectPresetWithName(static_cast<CFStringRef>(wanted))) {
            capture->selectPresetWithName(capture->standardPresetName());
        }
    }
    setUpUI();
}

// Builds the form that presetFromPropertyList and deviceFromParameters read back, with preset and
// device entries side by side in one dictionary. Without an active preset the device entries and
// the hidden state are still written.
CFDictionaryRef SAICScanController::propertyListRepresentation() {
    SCScanUIController* capture = scanCaptureUIController_;
    CFMutableDictionaryRef d = nullptr;
    if (SCMPreset* preset = capture->currentActivePreset()) {
        d = preset->propertyListRepresentation();
    } else {
        d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
    }
    if (SCScanDevice* device = capture->currentDevice();
        device != nullptr && device->modelName() != nullptr) {
        CFDictionarySetValue(d, CFSTR("modelName"), device->modelName());
    }
    // These entries go in after the model name and replace it when they carry that key themselves,
    // so the selected device's own description wins over the current device's name.
    if (CFDictionaryRef device = capture->propertyListOfSelectedDevice()) {
        CFIndex n = CFDictionaryGetCount(device);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(device, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            CFDictionarySetValue(d, keys[i], values[i]);
        }
    }
    CFDictionarySetValue(d, CFSTR("presetHiddenState"),
                         capture->presetHiddenState() ? kCFBooleanTrue : kCFBooleanFalse);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

CFDictionaryRef SAICScanController::parametersDictionary() {
    CFDictionaryRef source = outputManager_->parametersDictionary();
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFIndex n = CFDictionaryGetCount(source);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(source, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef v = values[i];
        if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
            // Numbers become their texts, so a quality of 0.8 is stored as "0.8", a form that
            // SAParametersProblem accepts. Booleans are a type of their own and stay as they are.
            // The dictionary retains the text, so the created reference is given up right after.
            CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@"), v);
            CFDictionarySetValue(d, keys[i], text);
            CFRelease(text);
        } else {
            CFDictionarySetValue(d, keys[i], v);
        }
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// Replaces the owner's parameters as a whole with what the view holds. Entries of the former
// dictionary outside the two groups written here are not carried over.
void SAICScanController::updateParameters() {
    NSRef<CFMutableDictionaryRef> d = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (CFDictionaryRef p = propertyListRepresentation()) {
        CFDictionarySetValue(d, CFSTR("ScanActionParameters"), p);
    }
    if (CFDictionaryRef c = parametersDictionary()) {
        CFDictionarySetValue(d, CFSTR("ChangeTypeActionParameters"), c);
    }
    delegate_->setParameters(d);
}

void SAICScanController::updateTitles() {
    // The callbacks that lead here can come before setUpUI has fetched the boxes; there is no
    // title to set then, and setUpUI calls this method itself once they are known.
    if (presetBox_ == nullptr) {
        return;
    }
    SCICPresetUIController* panel = scanCaptureUIController_->presetUIController();
    CFStringRef preset = panel != nullptr ? panel->presetPopUp()->titleOfSelectedItem() : nullptr;
    presetBox_->setTitle(
        Format(CFSTR("%@ (%@) "), L(CFSTR("SCAN_PRESETS")), preset != nullptr ? preset : CFSTR("")));
    CFStringRef type = outputManager_->typeButton()->titleOfSelectedItem();
    formatBox_->setTitle(
        Format(CFSTR("%@ (%@) "), L(CFSTR("OUTPUT_TYPE")), type != nullptr ? type : CFSTR("")));
}

void SAICScanController::setUpUI() {
    // The pieces are placed from the top here; they must not follow the view's height on their own.
    actionView_->setAutoresizesSubviews(false);
    SCScanUIController* capture = scanCaptureUIController_;
    SCICPresetUIController* panel = capture->presetUIController();
    presetMainView_ = capture->presetMainView();
    presetSubView_ = capture->presetSubView();
    typeMainView_ = outputManager_->typeMainView();
    typeSubView_ = outputManager_->typeSubView();
    presetBox_ = panel->presetSubView()->contentBox;
    formatBox_ = outputManager_->contentBox();
    // Labels and titles.
    panel->presetMainView()->deviceLabel->setStringValue(Format(CFSTR("%@:"), L(CFSTR("DEVICE"))));
    outputManager_->typeLabel()->setStringValue(Format(CFSTR("%@:"), L(CFSTR("OUTPUT_TYPE"))));
    outputManager_->typeLabel()->setAlignment(NSRightTextAlignment); // as the preset line's labels
    // The view's own button shows and hides both panels ("Show Details"); the preset line's button
    // only the scan settings: it says so.
    if (NSButton* disclosure = panel->disclosureButton()) {
        disclosure->setTitle(L(CFSTR("SHOW_SETTINGS")));
        disclosure->setAlternateTitle(L(CFSTR("HIDE_SETTINGS")));
    }
    updateTitles();
    // Sizes.
    NSRect p1 = presetMainView_->frame();
    // The heights are trimmed before h1_ and h2_ are read from the frames below, because the later
    // positions are sums of these values.
    p1.size.height -= 18;
    presetMainView_->setFrameSize(p1.size);
    NSRect t1 = typeMainView_->frame();
    t1.size.width = p1.size.width;
    t1.size.height -= 20;
    typeMainView_->setFrameSize(t1.size);
    NSRect t2 = typeSubView_->frame();
    t2.size.width = presetSubView_->frame().size.width;
    typeSubView_->setFrameSize(t2.size);
    h1_ = presetMainView_->frame().size.height;
    h2_ = typeMainView_->frame().size.height;
    h3_ = presetPanelHeight();
    h4_ = typeSubView_->frame().size.height;
    // Allows for a total with the details shown. With h1_ 60, h2_ 40, h3_ 200 and h4_ 150 it is
    // 440; the format panel then starts at 260 and ends at 410, and the button at 400 ends at 424,
    // inside the view.
    actionView_->setFrame(NSMakeRect(0, 0, p1.size.width, h1_ + h2_ + h3_ + h4_ - 10));
    // The output-type line's label and pop-up line up with the preset line's.
    NSTextField* presetLabel = panel->presetMainView()->presetLabel;
    NSPopUpButton* presetButton = panel->presetMainView()->presetButton;
    NSTextField* typeLabel = outputManager_->typeLabel();
    // The label is set first because the pop-up's left edge is worked out from its new width. Only
    // the horizontal values and the label's offset change; the heights stay as they were.
    typeLabel->setFrame(
        NSMakeRect(0, 5, presetLabel->frame().size.width - 3, typeLabel->frame().size.height));
    NSPopUpButton* typeButton = outputManager_->typeButton();
    typeButton->setFrame(NSMakeRect(typeLabel->frame().size.width + 2, typeButton->frame().origin.y,
                                    presetButton->frame().size.width, typeButton->frame().size.height));
    // The separator and the button.
    separator_ = NSAutorelease(NSBox::alloc()->initWithFrame(NSMakeRect(0, 0, p1.size.width - 40, 1.0)));
    toggle_ = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 100, 24)));
    toggle_->setTitle(L(CFSTR("SHOW_DETAILS")));
    // The room needed depends on the translated title, so the button's width follows the widget's
    // own wish plus a margin of 25. Without a widget a width of 80 is assumed, which gives 105.
    double fitted = toggle_->widget() != nullptr ? toggle_->widget()->sizeHint().width() : 80;
    toggle_->setFrameSize(NSSize{fitted + 25, 24});
    actionView_->addSubview(presetMainView_);
    actionView_->addSubview(typeMainView_);
    actionView_->addSubview(separator_);
    actionView_->addSubview(toggle_);
    actionView_->addSubview(presetSubView_);
    actionView_->addSubview(typeSubView_);
    actionView_->placeFlipped(presetMainView_, 0, 0);
    actionView_->placeFlipped(typeMainView_, 0, h1_ - 10);
    actionView_->placeFlipped(separator_, 20, h1_ + h2_);
    actionView_->placeFlipped(toggle_, (p1.size.width - toggle_->frame().size.width) / 2, h1_ + h2_);
    actionView_->placeFlipped(presetSubView_, 0, h1_ + h2_ - 10);
    actionView_->placeFlipped(typeSubView_, 0, h1_ + h2_ + h3_ - 40);
    toggle_->setTarget(NSId(this));
    toggle_->setAction(QV_SEL("toggleDetails:"));
    // Registered once even if the view is set up again, since the destructor removes a single
    // registration. The observation keeps the format box's title in step with the pop-up.
    if (!observingType_) {
        NSAddObserver(typeButton, this, CFSTR("indexOfSelectedItem"), NSKeyValueObservingOptionNew, nullptr);
        observingType_ = true;
    }
    // isDetailsHidden_ is false from the initialiser, so this first call hides the details and
    // gives the view its small height. It must come after the placing and before the owner's view
    // takes its size from the action view.
    toggleDetails(nullptr);
    NSView* own = delegate_->view();
    own->setFrameSize(actionView_->frame().size);
    own->addSubview(actionView_);
}

// The flag describes the state before the call: false means the details are showing and are now
// hidden. The button is the only piece that moves; the panels keep their places from the top and
// are just hidden or shown. The owner's view gets the same height at the end, so the host sees the
// change.
void SAICScanController::toggleDetails(id) {
    double height = 0;
    if (!isDetailsHidden_) {
        separator_->setHidden(true);
        presetSubView_->setHidden(true);
        typeSubView_->setHidden(true);
        isDetailsHidden_ = true;
        toggle_->setTitle(L(CFSTR("SHOW_DETAILS")));
        // The small view ends 10 below the button. With h1_ 60, h2_ 40 and a button 24 high it is
        // 134, and the button sits at 100, just under the two main lines.
        height = h1_ + h2_ + toggle_->frame().size.height + 10;
        actionView_->setHeight(height);
        actionView_->placeFlipped(toggle_, toggle_->frame().origin.x, h1_ + h2_);
    } else {
        separator_->setHidden(false);
        presetSubView_->setHidden(false);
        typeSubView_->setHidden(false);
        isDetailsHidden_ = false;
        toggle_->setTitle(L(CFSTR("HIDE_DETAILS")));
        height = h1_ + h2_ + h3_ + h4_ - 10;
        // The height is set before the button is placed; either order gives the right origin,
        // because both calls lay out all places again. The button's horizontal position is read
        // back from its frame, so it stays where setUpUI centred it.
        actionView_->setHeight(height);
        actionView_->placeFlipped(toggle_, toggle_->frame().origin.x, h1_ + h2_ + h3_ + h4_ - 50);
    }
    delegate_->view()->setFrameSize(NSSize{actionView_->frame().size.width, height});
}

void SAICScanController::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) {
    updateTitles();
}

// Gives the height the scan settings take at the moment, which is why refreshActionView asks again
// when the frame size has changed. Before setUpUI has found the box the full panel height is
// returned.
double SAICScanController::presetPanelHeight() const {
    // The presets box hidden by its disclosure button takes no room: the format panel moves up.
    double h = presetSubView_->frame().size.height;
    if (presetBox_ != nullptr && presetBox_->isHidden()) {
        h -= presetBox_->frame().size.height;
    }
    return h;
}

// Called when the capture view changes its size, for instance after the presets box was opened or
// closed. The new panel height is measured, the format panel moved to follow it, and the present
// state of the details applied again with the new sums.
void SAICScanController::refreshActionView() {
    if (actionView_ == nullptr || presetSubView_ == nullptr) {
        return;
    }
    h3_ = presetPanelHeight();
    // Turned over here so that toggleDetails at the end turns it back and ends in the state the
    // view was in. With the details showing, false becomes true, and toggleDetails then takes the
    // branch that shows them and sets false again.
    isDetailsHidden_ = !isDetailsHidden_;
    actionView_->setHeight(h1_ + h2_ + h3_ + h4_ - 10);
    actionView_->placeFlipped(typeSubView_, 0, h1_ + h2_ + h3_ - 40);
    delegate_->view()->setFrameSize(actionView_->frame().size);
    toggleDetails(nullptr);
}
