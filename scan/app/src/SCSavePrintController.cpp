// Saving, printing and the unsaved-changes questions of the scan window.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCSavePrintController.h>

#include <foundation/NSUserDefaults.h>
#include <imageio/ImageIO.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

// Runs saving, printing and the question about unsaved changes as chains of sheets, where each
// sheet returns at once and its did-end method carries on. A save goes from saveAs through the
// panel's delegate calls, which put folder and file name into the output manager's parameters, to
// scanSaveSheetDidEnd, which turns the items into descriptors and hands them over; didEndSave or
// didCancelSave closes the chain. mContinueSave carries the verdict of the destination check to
// the sheet's end, and mShouldTerminateAfterSave carries a requested quit through the whole save.
// mSavePanel and mPrintOperation double as the lock that keeps a second panel from opening.
const CFStringRef kSCDestinationSettings = CFSTR("DestinationSettings");

// The edited state lives in the window itself. With no window there is nothing unsaved, so the
// answer is false. The cast is needed because mainWindow() is not const.
bool SCSavePrintWindow::isDocumentEdited() const {
    NSWindow* w = const_cast<SCSavePrintWindow*>(this)->mainWindow();
    return w != nullptr && w->isDocumentEdited();
}

void SCSavePrintWindow::setDocumentEdited(bool edited) {
    if (NSWindow* w = mainWindow()) {
        w->setDocumentEdited(edited);
    }
}

void SCSavePrintWindow::terminateApplication() {
    NSApplication* app = NSApplication::sharedApplication();
    // A termination that still waits for its answer is refused first, and then a new one is
    // started, so the request runs again from the beginning with the state as it is now.
    if (app->isTerminationPending()) {
        app->replyToApplicationShouldTerminate(false);
    }
    app->terminate(nullptr);
}

void SCSavePrintWindow::replyToApplicationShouldTerminate(bool quit) {
    NSApplication::sharedApplication()->replyToApplicationShouldTerminate(quit);
}

namespace {

// Gives an empty reference when the bytes are not valid UTF-8.
NSRef<CFStringRef> CFText(const std::string& s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

// The fallback covers both a null reference and an object that is not a number, so property and
// dictionary values can be passed in without checking them first.
long IntOf(CFTypeRef n, long fallback) {
    long v = fallback;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &v);
    }
    return v;
}

// The overload picks the stored number type: Num(dpi) with a double keeps fractions, Num(1) stores
// an int.
NSRef<CFNumberRef> Num(double v) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &v));
}
NSRef<CFNumberRef> Num(int v) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &v));
}

// The number a text starts with, up to its first blank ("600 PPI" -> 600); 0 when none.
double LeadingNumber(const std::string& text, std::string* rest = nullptr) {
    // Without a blank, find gives npos and substr takes the whole text. "1.5 GB" gives 1.5 with
    // "GB" as the rest.
    size_t blank = text.find(' ');
    std::string head = text.substr(0, blank);
    if (rest != nullptr) {
        *rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    }
    char* end = nullptr;
    double v = std::strtod(head.c_str(), &end);
    // strtod leaves end at the start when it read no digits, which tells a text without a number
    // from a real one.
    return end == head.c_str() ? 0 : v;
}

// Last path component without its extension, and the extension ("" when none).
void SplitName(const std::string& name, std::string* base, std::string* extension) {
    // The last dot counts: "a.tar.gz" splits into "a.tar" and "gz". A name whose only dot comes
    // first, such as ".scan", is all base, so the base does not come out empty.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        *base = name;
        extension->clear();
    } else {
        *base = name.substr(0, dot);
        *extension = name.substr(dot + 1);
    }
}

// Inverts the 2x2 part through its determinant, which must not be zero, then picks the translation
// that undoes the original one. With a = d = 2, b = c = 0 and tx = 10, the result has a = 0.5 and
// tx = -5: x = 3 maps to 16, and 16 * 0.5 - 5 gives 3 again.
SCAffineTransform Inverse(const SCAffineTransform& t) {
    double det = t.a * t.d - t.b * t.c;
    SCAffineTransform i{t.d / det, -t.b / det, -t.c / det, t.a / det, 0, 0};
    i.tx = -(i.a * t.tx + i.c * t.ty);
    i.ty = -(i.b * t.tx + i.d * t.ty);
    return i;
}

// The rendered samples as the output manager writes them: straight alpha only when some sample is
// not opaque, grey for grey items, 16 bits for 16-bit items.
QVOutputImage* OutputImage(const SCImage* image, SCImageProperties* properties) {
    const cv::Mat& px = image->pixels();
    if (px.empty()) {
        return nullptr;
    }
    std::vector<cv::Mat> planes;
    // The code below uses planes[3] as alpha, so the image must have four channels, with the
    // colours already multiplied by alpha.
    cv::split(px, planes);
    double minAlpha = 1;
    cv::minMaxLoc(planes[3], &minAlpha, nullptr);
    // The small margin keeps rounding noise in a fully opaque image from adding an alpha channel
    // to the output.
    bool alpha = minAlpha < 1.0 - 1e-6;
    cv::Mat a = planes[3];
    cv::Mat safe;
    // Alpha is raised to a tiny minimum so the division below never has a zero divisor. A colour
    // sample of 0.25 at alpha 0.5 becomes 0.5.
    cv::max(a, 1e-12, safe);
    for (int c = 0; c < 3; ++c) {
        cv::Mat straight;
        cv::divide(planes[static_cast<size_t>(c)], safe, straight);
        // Fully transparent pixels have no colour to recover, so they are set to black instead of
        // keeping the quotient by the tiny minimum.
        straight.setTo(0, a <= 0);
        planes[static_cast<size_t>(c)] = straight;
    }
    bool grey = properties != nullptr && properties->colorModel() != nullptr &&
                CFEqual(properties->colorModel(), kCGImagePropertyColorModelGray);
    // 16 is used just for items that say 16. A missing depth or another value gives 8.
    int depth = properties != nullptr && IntOf(properties->depth(), 8) == 16 ? 16 : 8;
    cv::Mat merged;
    if (grey) {
        // The three weights add up to 1, so white stays white. Pure red gives 0.299, which is 76
        // at 8 bits.
        cv::Mat y = planes[0] * 0.299 + planes[1] * 0.587 + planes[2] * 0.114;
        if (alpha) {
            cv::merge(std::vector<cv::Mat>{y, a}, merged);
        } else {
            merged = y;
        }
    } else {
        std::vector<cv::Mat> rgb{planes[0], planes[1], planes[2]};
        if (alpha) {
            rgb.push_back(a);
        }
        cv::merge(rgb, merged);
    }
    cv::Mat out;
    // Samples from 0 to 1 are scaled to the full integer range, and convertTo rounds and clamps,
    // so a value above 1 ends at 255 or 65535 instead of wrapping round.
    merged.convertTo(out, depth == 16 ? CV_16U : CV_8U, depth == 16 ? 65535.0 : 255.0);
    // The samples are passed on as a bare pointer with no row stride, so the rows must follow each
    // other without gaps.
    if (!out.isContinuous()) {
        out = out.clone();
    }
    return QVOutputImage::imageWithSamples(static_cast<size_t>(out.cols), static_cast<size_t>(out.rows),
                                           out.channels(), depth, out.data);
}

// The dictionary retains its keys and values, and the caller owns the result.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

// These selector strings are how the sheets find their way back: the ones given to QV_SEL further
// down must match an entry here letter for letter. Renaming one means changing both places.
const NSClass& SCSavePrintController::classObject() {
    static const NSClass c =
        NSClass::make<SCSavePrintController, NSObject>("SCSavePrintController")
            .method<&SCSavePrintController::saveAs>("saveAs:")
            .method<&SCSavePrintController::panelIsValidFilename>("panel:isValidFilename:")
            .method<&SCSavePrintController::panelUserEnteredFilename>("panel:userEnteredFilename:confirmed:")
            .method<&SCSavePrintController::scanSaveSheetDidEnd>(
                "scanSaveSheetDidEnd:returnCode:contextInfo:")
            .method<&SCSavePrintController::didBeginSave>("didBeginSave:")
            .method<&SCSavePrintController::didEndSave>("didEndSave:")
            .method<&SCSavePrintController::didCancelSave>("didCancelSave:")
            .method<&SCSavePrintController::print>("print:")
            .method<&SCSavePrintController::printOperationDidRun>("printOperationDidRun:success:contextInfo:")
            .method<&SCSavePrintController::saveScannedImages>("saveScannedImages:")
            .method<&SCSavePrintController::printScannedImages>("printScannedImages:")
            .method<&SCSavePrintController::sendScannedImagesToiPhoto>("sendScannedImagesToiPhoto:")
            .method<&SCSavePrintController::windowShouldClose>("windowShouldClose:")
            .method<&SCSavePrintController::terminateWarningSheetDidEnd>(
                "terminateWarningSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(SCSavePrintController);

SCSavePrintController::SCSavePrintController() = default;

// The panel and the output manager were given this controller as delegate, so both are detached
// here before it goes away.
SCSavePrintController::~SCSavePrintController() {
    if (mSavePanel) {
        mSavePanel->setDelegate(nullptr);
    }
    if (mOutputManager) {
        mOutputManager->setSaveUpdateDelegate(nullptr);
    }
}

SCSavePrintController* SCSavePrintController::initWithWindow(SCSavePrintWindow* window) {
    mWindow = window;
    mOutputManager = NSRef<SOMMainController*>::adopt(SOMMainController::alloc()->init());
    mOutputManager->setSaveUpdateDelegate(NSId(this));
    // The view starts with an empty frame, and print() sets the same empty frame again before each
    // job.
    mPrintView = NSRef<SCPrintView*>::adopt(SCPrintView::alloc()->initWithFrame(NSMakeRect(0, 0, 0, 0)));
    return this;
}

// Builds a new list from the arranged objects without the first one, so four arranged objects give
// three items. With none or one arranged, the list is empty, not null. The result is autoreleased:
// callers must not release it.
CFArrayRef SCSavePrintController::items() {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayRef arranged = mWindow->arrangedObjects();
    for (CFIndex i = 1; arranged != nullptr && i < CFArrayGetCount(arranged); ++i) {
        CFArrayAppendValue(list, CFArrayGetValueAtIndex(arranged, i));
    }
    return NSAutorelease(static_cast<CFArrayRef>(list));
}

// ---- saving ----

void SCSavePrintController::saveAs(id) {
    // Both members are cleared by the did-end methods, so a second request is dropped for as long
    // as a sheet is up.
    if (mSavePanel || mPrintOperation) {
        return; // one panel at a time on the window
    }
    mWindow->hideSidebarPanel();
    mWindow->resetImageEditing();
    NSRef<CFStringRef> proposed;
    CFPropertyListRef stored = NSUserDefaults::standardUserDefaults()->objectForKey(kSCDestinationSettings);
    if (stored != nullptr && CFGetTypeID(stored) == CFDictionaryGetTypeID()) {
        auto settings = static_cast<CFDictionaryRef>(stored);
        CFTypeRef name = CFDictionaryGetValue(settings, kDestinationFileName);
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            proposed = static_cast<CFStringRef>(name);
        }
        // Values from the user defaults are immutable, while this class writes folder, name and
        // format into the parameters. The manager therefore gets a mutable copy, and keeps its
        // present parameters when the copy fails.
        NSRef<CFMutableDictionaryRef> copy = NSRef<CFMutableDictionaryRef>::adopt(deepMutableCopy(settings));
        if (copy) {
            mOutputManager->setParametersDictionary(copy);
        }
    } else {
        CFTypeRef name = CFDictionaryGetValue(mOutputManager->parametersDictionary(), kDestinationFileName);
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            proposed = static_cast<CFStringRef>(name);
        }
    }
    // The panel names the folder and the file itself: the format line of the format view is its
    // accessory. Rendered items cannot be kept "as they were scanned", so that choice is not offered.
    mOutputManager->fileFormatView();
    NSPopUpButton* formats = mOutputManager->typeButton();
    if (NSMenuItem* original = formats->itemWithTitle(CFSTR("Original"))) {
        formats->removeItemAtIndex(formats->indexOfItem(original));
    }
    CFTypeRef format =
        CFDictionaryGetValue(mOutputManager->parametersDictionary(), kCurrentSelectedFileFormat);
    // This test must follow the removal above. A stored "Original" no longer has a menu item, so
    // it falls back to PNG, as does a missing entry or one that is not a string.
    if (format == nullptr || CFGetTypeID(format) != CFStringGetTypeID() ||
        formats->itemWithTitle(static_cast<CFStringRef>(format)) == nullptr) {
        CFDictionarySetValue(mOutputManager->parametersDictionary(), kCurrentSelectedFileFormat,
                             CFSTR("PNG"));
    }
    // The format entry may just have been changed in place, so the dictionary is handed to the
    // manager again.
    mOutputManager->setParametersDictionary(mOutputManager->parametersDictionary());
    NSRef<NSView*> accessory(mOutputManager->typeMainView()); // kept while it changes superview
    accessory->removeFromSuperview();

    // From here until scanSaveSheetDidEnd the member is set, which holds the panel and blocks
    // further saves and prints.
    mSavePanel = NSSavePanel::savePanel();
    mSavePanel->setAccessoryView(accessory);
    mSavePanel->setExtensionHidden(false);
    mSavePanel->setCanSelectHiddenExtension(true);
    mSavePanel->setDelegate(NSId(this));
    mSavePanel->beginSheetForDirectory(nullptr, proposed, mWindow->mainWindow(), NSId(this),
                                       QV_SEL("scanSaveSheetDidEnd:returnCode:contextInfo:"), nullptr);
}

// Completes or corrects the name typed in the panel. With no extension typed, the one for the
// chosen format is added; otherwise the manager decides which extension to use. "scan.v2" counts
// as having the extension "v2", because the split is at the last dot.
CFStringRef SCSavePrintController::panelUserEnteredFilename(id, CFStringRef filename, bool) {
    CFStringRef format = static_cast<CFStringRef>(
        CFDictionaryGetValue(mOutputManager->parametersDictionary(), kCurrentSelectedFileFormat));
    std::string base, typed;
    SplitName(qv::cf::UTF8(filename), &base, &typed);
    CFStringRef extension = nullptr;
    if (typed.empty()) {
        extension = mOutputManager->getFileExtensionForFormat(format);
    } else {
        CFErrorRef error = nullptr;
        extension = mOutputManager->validateFileExtenstion(CFText(typed).get(), format, &error);
        // The error is released and not shown: the extension that came back is used either way.
        if (error != nullptr) {
            CFRelease(error);
        }
    }
    std::string ext = qv::cf::UTF8(extension);
    std::string name = ext.empty() ? base : base + "." + ext;
    return NSAutorelease(CFText(name).release());
}

std::string SCSavePrintController::fittedBaseName(const std::string& base, const std::string& extension,
                                                  size_t count) {
    return SOMMainController::fittedBaseName(base, extension, count);
}

// Takes the path the user confirmed, fits the name, and records folder and name as the
// destination. Its result tells the panel whether it may close, while mContinueSave tells
// scanSaveSheetDidEnd whether to save. The two differ for a null path: the panel may close, but
// nothing is saved.
bool SCSavePrintController::panelIsValidFilename(id, CFStringRef path) {
    if (path == nullptr) {
        mContinueSave = false;
        return true;
    }
    std::string full = qv::cf::UTF8(path);
    size_t slash = full.rfind('/');
    // "/scans/a.png" gives "/scans", "/a.png" gives "/", and a bare "a.png" gives ".".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    std::string base, extension;
    SplitName(slash == std::string::npos ? full : full.substr(slash + 1), &base, &extension);
    CFTypeRef format =
        CFDictionaryGetValue(mOutputManager->parametersDictionary(), kCurrentSelectedFileFormat);
    bool oneFile = format != nullptr && CFEqual(format, CFSTR("PDF"));
    // A PDF takes all items into one file. Other formats are counted as one file for each item,
    // and that count goes into fitting the name.
    size_t count = oneFile ? 1 : static_cast<size_t>(CFArrayGetCount(items()));
    base = fittedBaseName(base, extension, count);
    // The root folder is left out here, since the slash added after it would otherwise make
    // "//a.png".
    std::string tested =
        (folder == "/" ? "" : folder) + "/" + base + (extension.empty() ? "" : "." + extension);
    // The panel's folder and name are where the save goes.
    CFDictionarySetValue(mOutputManager->parametersDictionary(), kDestinationFolder, CFText(folder).get());
    // The name is stored without its extension.
    CFDictionarySetValue(mOutputManager->parametersDictionary(), kDestinationFileName, CFText(base).get());
    CFErrorRef error = nullptr;
    // A refusal keeps the panel open, so the user can pick another name or folder. An alert
    // appears just when the check also gives an error.
    if (!mOutputManager->confirmSaveDestination(CFText(tested).get(), true, &error)) {
        mContinueSave = false;
        if (error != nullptr) {
            NSAlert* alert = NSAlert::alertWithError(error);
            CFRelease(error);
            alert->runModal();
        }
        return false;
    }
    if (error != nullptr) {
        CFRelease(error);
    }
    mContinueSave = true;
    mIsScanDocSave = true;
    return true;
}

// Keeps the manager's parameters under the key that saveAs reads, so the next panel starts with
// the same name and format.
void SCSavePrintController::storeDestinationSettings() {
    NSUserDefaults::standardUserDefaults()->setObjectForKey(mOutputManager->parametersDictionary(),
                                                            kSCDestinationSettings);
}

// The containers and the values inside them are copied as mutable objects. The caller owns the
// result, which is null when there is nothing to copy, the copy fails or the copy is not a
// dictionary.
CFMutableDictionaryRef SCSavePrintController::deepMutableCopy(CFDictionaryRef dictionary) {
    if (dictionary == nullptr) {
        return nullptr;
    }
    CFPropertyListRef copy =
        CFPropertyListCreateDeepCopy(nullptr, dictionary, kCFPropertyListMutableContainersAndLeaves);
    if (copy == nullptr || CFGetTypeID(copy) != CFDictionaryGetTypeID()) {
        if (copy != nullptr) {
            CFRelease(copy);
        }
        return nullptr;
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy));
}

// The caller owns the image. Null stands for a missing URL and for a path that cannot be turned
// into text.
SCImage* SCSavePrintController::scanImageFromURL(CFURLRef url) {
    if (url == nullptr) {
        return nullptr;
    }
    NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    std::optional<std::string> file = qv::cf::UTF8CString(path.get());
    return file ? SCImage::createWithContentsOfFile(*file) : nullptr;
}

bool SCSavePrintController::transparentImageExists() {
    CFArrayRef list = items();
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        auto* item = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(list, i));
        // Comparing pointers is enough here, because kCFBooleanTrue is a single shared object.
        if (item != nullptr && item->imageProcessingAttributes() != nullptr &&
            item->imageProcessingAttributes()->removeBackgroundState() == kCFBooleanTrue) {
            return true;
        }
    }
    return false;
}

// Turns one item into the dictionary the output manager works from: the image plus its resolution,
// size, depth, orientation and colour model. The caller owns the result. On null, why holds the
// reason, worded to end the sentence "Item 2 cannot be saved: ...".
CFDictionaryRef SCSavePrintController::copyImageDescriptorForDocument(SCScanDocument* document,
                                                                      std::string* why) {
    NSRef<SCImageProperties*> properties(document->imageProperties());
    if (!properties) {
        properties = NSRef<SCImageProperties*>::adopt(
            SCImageProperties::alloc()->initWithFilePath(document->imageFileURL()));
    }
    double dpi = LeadingNumber(qv::cf::UTF8(properties->resolution()));
    NSRef<CFNumberRef> remembered;
    // From 1200 dpi up, the properties carry orientation 1 during rendering, and the descriptor
    // records 1 as well. At 600 dpi the item's own orientation is used for both.
    if (dpi >= 1200) {
        remembered = properties->orientation();
        properties->setOrientation(Num(1));
    }
    // The properties may be the document's own object, so the changed orientation has to be put
    // back on each way out, before the first return below.
    auto restore = [&]() {
        if (remembered) {
            properties->setOrientation(remembered);
        }
    };
    // An item nobody changed is its file: its samples (and a JPEG's own data, which a PDF embeds as it
    // is) go to the output as they are, with no rendering that could alter them.
    QVOutputImage* asStored = nullptr;
    // The file is opened for output just for an unedited item. If that gives nothing, the item is
    // loaded and rendered like an edited one.
    if (isUnedited(document)) {
        asStored = QVOutputImage::imageWithContentsOfURL(document->imageFileURL());
    }
    NSRef<SCImage*> input;
    if (asStored == nullptr) {
        input = NSRef<SCImage*>::adopt(scanImageFromURL(document->imageFileURL()));
    }
    if (asStored == nullptr && !input) {
        restore();
        *why = "its image file cannot be read";
        return nullptr;
    }
    QVOutputImage* image = asStored;
    int orientation = static_cast<int>(IntOf(properties->orientation(), 1));
    if (image == nullptr) {
        image = renderedImage(document, input, properties, why);
    }
    restore();
    if (image == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef d = NewDictionary();
    CFDictionarySetValue(d, kSOMImageDescription, properties->userDescription());
    CFDictionarySetValue(d, kSOMInputCIImage, NSId(image));
    CFDictionarySetValue(d, kSOMImageDPI, Num(dpi).get());
    std::string unit;
    double size = LeadingNumber(qv::cf::UTF8(properties->estimatedSize()), &unit);
    // Sizes in GB are multiplied by 1024, so "1.5 GB" becomes 1536. Figures in another unit pass
    // unchanged. The unit is compared in its localized form, as the size text is meant for
    // display.
    if (unit == qv::cf::UTF8(SCLocalizedString(CFSTR("GB")))) {
        size *= 1024;
    }
    CFDictionarySetValue(d, kSOMEstimatedImageSize, Num(size).get());
    if (CFNumberRef depth = properties->depth()) {
        CFDictionarySetValue(d, kSOMImageDepth, depth);
    }
    CFDictionarySetValue(d, kSOMImageOrientation, Num(dpi >= 1200 ? 1 : orientation).get());
    if (CFStringRef model = properties->colorModel()) {
        CFDictionarySetValue(d, kSOMImageColorModel, model);
    }
    return d;
}

// An item is unedited when it has a file, no editing objects, no colour adjustment and no
// background removal. Orientation is not looked at here, since the descriptor carries it beside
// the image. A new kind of adjustment must be added to this test, or items using it would be saved
// without it.
bool SCSavePrintController::isUnedited(SCScanDocument* document) {
    SCImageEditingAttributes* editing = document->imageEditingAttributes();
    SCImageProcessingAttributes* processing = document->imageProcessingAttributes();
    bool edited = editing != nullptr && !editing->imageEditingObjects().empty();
    bool coloured =
        processing != nullptr && (processing->shouldApplyTint() || processing->shouldApplyTemprature() ||
                                  processing->shouldApplySaturation() || processing->shouldApplyContrast() ||
                                  processing->shouldApplyBrightness() || processing->shouldApplyExposure() ||
                                  processing->removeBackgroundState() == kCFBooleanTrue);
    return !edited && !coloured && document->imageFileURL() != nullptr;
}

// Gathers the full-resolution inputs, runs them through the pipeline with saving turned on, and
// turns the result back to the way the file's pixels lie.
QVOutputImage* SCSavePrintController::renderedImage(SCScanDocument* document, SCImage* input,
                                                    SCImageProperties* properties, std::string* why) {
    // A reset edit renders the page instead: the page at full resolution too.
    NSRef<SCImage*> page(document->scanOriginalImage());
    if (document->originalImageURL() != nullptr) {
        if (document->imageFileURL() != nullptr &&
            CFEqual(document->originalImageURL(), document->imageFileURL())) {
            // The original is the very file already loaded as input, so it is not read a second
            // time. If a separate original cannot be read, the image held by the document stays in
            // use.
            page = input;
        } else if (SCImage* full = scanImageFromURL(document->originalImageURL())) {
            page = NSRef<SCImage*>::adopt(full);
        }
    }
    NSRef<SCImage*> transparentPage(document->transparentOriginalImage());
    if (SCImage* full = scanImageFromURL(document->transparentOriginalImageURL())) {
        transparentPage = NSRef<SCImage*>::adopt(full);
    }
    SCRenderRequest request;
    request.isSaving = true;
    request.processing = document->imageProcessingAttributes();
    request.inputImage = input;
    request.editing = document->imageEditingAttributes();
    request.properties = properties;
    request.inputOriginalImage = page;
    request.inputTransparentOriginalImage = transparentPage;
    NSRef<SCImage*> output = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
    int orientation = static_cast<int>(IntOf(properties->orientation(), 1));
    // The pipeline result is upright, while the descriptor still records the orientation. Without
    // the inverse, a page marked as rotated would be turned twice when shown.
    if (output && orientation > 0) {
        // The file keeps the pixels as stored and says how to show them.
        output = NSRef<SCImage*>::adopt(output->createTransformed(
            Inverse(SCGraphicsPipeline::imageTransformForImage(output, properties))));
    }
    QVOutputImage* image = output ? OutputImage(output, properties) : nullptr;
    if (image == nullptr) {
        *why = "it cannot be rendered";
    }
    return image;
}

// Common end for a save that went wrong: resets the progress flags, marks the window as edited so
// the items still count as unsaved, and calls off a quit that waited for the save. The message is
// a key for the localized text, while the details are shown as given.
void SCSavePrintController::saveFailed(CFStringRef message, CFStringRef details) {
    mDidSaveStart = false;
    mDidSaveEnd = true;
    mIsScanDocSave = false;
    setDocumentEdited(true);
    if (mShouldTerminateAfterSave) {
        mShouldTerminateAfterSave = false;
        // The answer goes out before the alert appears, so the application is not left waiting for
        // a quit while the user reads.
        mWindow->replyToApplicationShouldTerminate(false);
    }
    mAlert = NSAlert::alertWithMessageText(SCLocalizedString(message), SCLocalizedString(CFSTR("OK")),
                                           nullptr, nullptr, details != nullptr ? details : CFSTR(""));
    mAlert->setAlertStyle(NSCriticalAlertStyle);
    mAlert->beginSheetModalForWindow(mWindow->mainWindow(), nullptr, nullptr, nullptr);
}

void SCSavePrintController::scanSaveSheetDidEnd(NSSavePanel* panel, CFNumberRef returnCode, void*) {
    NSInteger code = IntOf(returnCode, -1);
    // The member may hold the last reference, so the panel is kept alive locally before the member
    // is cleared. Clearing it allows the next panel.
    NSRef<NSSavePanel*> keep(panel);
    mSavePanel = nullptr;
    if (panel != nullptr) {
        panel->setDelegate(nullptr); // the panel may outlive this controller
    }
    if (code == NSCancelButton) {
        // The settings are kept on cancel too, so a format picked in the panel is there next time.
        storeDestinationSettings();
        mIsScanDocSave = false;
        mDidSaveStart = false;
        mDidSaveEnd = false;
        if (mShouldTerminateAfterSave) {
            mWindow->replyToApplicationShouldTerminate(false);
            mShouldTerminateAfterSave = false;
        }
        return;
    }
    // A return code that is not a number became -1 above, matches neither button and ends here.
    if (code != NSOKButton) {
        return;
    }
    if (panel != nullptr) {
        panel->orderOut(nullptr);
    }
    // OK alone is not enough: panelIsValidFilename must have accepted the destination.
    if (!mContinueSave) {
        return;
    }
    mDidSaveStart = true;
    mDidSaveEnd = false;
    // The panel's file name is tested for presence alone; the name used for writing is the one in
    // the parameters.
    CFStringRef filename = panel != nullptr ? panel->filename() : nullptr;
    if (filename == nullptr) {
        mDidSaveStart = false;
        mDidSaveEnd = true;
        return;
    }
    // The name the destination check confirmed (cut to fit) is the one the files get.
    storeDestinationSettings();
    CFArrayRef list = items();
    NSRef<CFMutableArrayRef> descriptors =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // All descriptors are built before anything is handed over, so one bad item stops the save
    // while no file has been written. Items are numbered from 1 in the message: i = 0 is reported
    // as "Item 1".
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        auto* item = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(list, i));
        std::string why = "it is not a scanned item";
        NSRef<CFDictionaryRef> d;
        if (item != nullptr) {
            d = NSRef<CFDictionaryRef>::adopt(copyImageDescriptorForDocument(item, &why));
        }
        if (!d) {
            // Nothing is written: a save that leaves an item out would let a quit delete it.
            std::string path;
            if (item != nullptr && item->imageFileURL() != nullptr) {
                NSRef<CFStringRef> p = NSRef<CFStringRef>::adopt(
                    CFURLCopyFileSystemPath(item->imageFileURL(), kCFURLPOSIXPathStyle));
                path = qv::cf::UTF8(p.get());
            }
            std::string details = "Item " + std::to_string(i + 1) + (path.empty() ? "" : " (" + path + ")") +
                                  " cannot be saved: " + why + ". Nothing was saved.";
            saveFailed(CFSTR("The scanned items could not be saved."), CFText(details).get());
            return;
        }
        CFArrayAppendValue(descriptors, d.get());
    }
    if (CFArrayGetCount(descriptors) == 0) {
        mDidSaveStart = false;
        mDidSaveEnd = true;
        return;
    }
    // The transparency flag has to be set before the save starts in the next call.
    mOutputManager->setIsTransparentImageExists(transparentImageExists());
    mOutputManager->initiateSaveOperationForCIImage(descriptors);
}

// didEndSave enables the buttons again, after success and after failure.
void SCSavePrintController::didBeginSave(id) {
    mWindow->disableFooterButtons();
}

void SCSavePrintController::didEndSave(CFDictionaryRef info) {
    mDidSaveStart = false;
    mDidSaveEnd = true;
    mWindow->validateToolbarItems();
    // Success is shown by the absence of an error code; a null dictionary counts as success too.
    CFTypeRef code = info != nullptr ? CFDictionaryGetValue(info, kSOMSaveErrorCode) : nullptr;
    if (code == nullptr) {
        // The edited mark is cleared before terminateApplication is called, so the new quit
        // request finds no unsaved changes.
        setDocumentEdited(false);
        mIsScanDocSave = true;
        if (NSUndoManager* undo = mWindow->undoManager()) {
            undo->removeAllActions();
        }
        mWindow->enableFooterButtons();
        if (mShouldTerminateAfterSave) {
            mWindow->terminateApplication();
        }
        return;
    }
    // Some or all files are missing: the items stay unsaved, and a quit waiting for the save stops.
    std::string details;
    CFTypeRef errors = CFDictionaryGetValue(info, kSOMSaveErrors);
    if (errors != nullptr && CFGetTypeID(errors) == CFArrayGetTypeID()) {
        // Puts each reported error on a line of its own for the alert.
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(errors)); ++i) {
            details += (details.empty() ? "" : "\n") +
                       qv::cf::UTF8(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(errors), i));
        }
    }
    mWindow->enableFooterButtons();
    // Code -2 selects the message that nothing was saved. Other codes, and one that is not a
    // number, give the message that some items are missing.
    saveFailed(IntOf(code, 0) == -2 ? CFSTR("The scanned items could not be saved.")
                                    : CFSTR("Some of the scanned items could not be saved."),
               CFText(details).get());
}

void SCSavePrintController::didCancelSave(id) {
    mIsScanDocSave = false;
    if (mShouldTerminateAfterSave) {
        mWindow->terminateApplication();
    }
}

// ---- printing ----

void SCSavePrintController::print(id) {
    if (mSavePanel || mPrintOperation) {
        return; // one panel at a time on the window
    }
    mWindow->hideSidebarPanel();
    mWindow->resetImageEditing();
    mPrintView->setFrame(NSMakeRect(0, 0, 0, 0));
    // The view holds the items until printOperationDidRun clears them, so the list is in place for
    // the whole run of the sheet.
    mPrintView->setDocumentPrintList(items());
    // The shared print info is copied, so the fitting and centring set here do not leak into other
    // print jobs.
    NSRef<NSPrintInfo*> info = NSRef<NSPrintInfo*>::adopt(NSPrintInfo::sharedPrintInfo()->copy());
    info->setHorizontalPagination(NSFitPagination);
    info->setVerticalPagination(NSFitPagination);
    info->setHorizontallyCentered(true);
    info->setVerticallyCentered(true);
    NSPrintOperation* op = NSPrintOperation::printOperationWithView(mPrintView, info);
    op->printPanel()->setOptions(0x2001f);
    // Set before the sheet is started, so the did-run method clears it afterwards and not the
    // other way round.
    mPrintOperation = op;
    op->runOperationModalForWindow(mWindow->mainWindow(), NSId(this),
                                   QV_SEL("printOperationDidRun:success:contextInfo:"), nullptr);
}

// Runs the same way whether the job was printed or not, since the success flag is not read.
// Clearing mPrintOperation allows the next save or print.
void SCSavePrintController::printOperationDidRun(NSPrintOperation* operation, bool, void*) {
    if (operation != nullptr) {
        operation->cleanUpOperation();
    }
    mPrintView->clearDocumentList();
    mPrintOperation = nullptr;
    // The print panel hung on the window as a sheet does: the window is the key window again.
    if (NSWindow* w = mWindow->mainWindow()) {
        w->makeKeyWindow();
    }
}

// ---- the send pane ----

void SCSavePrintController::saveScannedImages(id sender) {
    // The send window is hidden first, before the save sheet goes up on the main window.
    mWindow->hideSendWindow();
    saveAs(sender);
}

void SCSavePrintController::printScannedImages(id sender) {
    mWindow->hideSendWindow();
    print(sender);
}

// ---- unsaved changes ----

bool SCSavePrintController::windowShouldClose(id) {
    if (!isDocumentEdited()) {
        return true;
    }
    // The alert is a sheet and its answer comes later, so this close is refused now and
    // terminateWarningSheetDidEnd takes the next step.
    askToSave();
    return false;
}

void SCSavePrintController::askToSave() {
    // The button order sets the return codes handled below: default saves and then quits,
    // alternate quits without saving, and the third leaves everything open.
    mAlert = NSAlert::alertWithMessageText(
        SCLocalizedString(CFSTR("QUIT_ALERT_TITLE")), SCLocalizedString(CFSTR("QUIT_DEFAULT_BUTTON")),
        SCLocalizedString(CFSTR("QUIT_ALTERNATE_BUTTON")), SCLocalizedString(CFSTR("QUIT_THIRD_BUTTON")),
        SCLocalizedString(CFSTR("QUIT_ALERT_MSG")));
    mAlert->setAlertStyle(NSInformationalAlertStyle);
    mAlert->beginSheetModalForWindow(mWindow->mainWindow(), NSId(this),
                                     QV_SEL("terminateWarningSheetDidEnd:returnCode:contextInfo:"), nullptr);
}

void SCSavePrintController::terminateWarningSheetDidEnd(id, CFNumberRef returnCode, void*) {
    NSInteger code = IntOf(returnCode, -1);
    if (code == NSAlertDefaultReturn) {
        // The flag must be set before saveAs, because the end of the save reads it to decide
        // whether to quit. Cancelling the panel clears it again.
        mShouldTerminateAfterSave = true;
        saveAs(nullptr);
    } else if (code == NSAlertAlternateReturn) {
        mIsScanDocSave = false;
        // Set before the quit is requested, so it is already in place when the request is handled.
        mCanQuitWithoutSave = true;
        mWindow->terminateApplication();
    } else if (code == NSAlertOtherReturn) {
        mIsScanDocSave = false;
    }
}
