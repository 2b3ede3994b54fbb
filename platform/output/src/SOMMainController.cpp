// The output manager. A save writes into the destination fixed by the last confirmation; each image
// is written on its own, so one image that fails costs only its own file (or page).

#include <output/SOMMainController.h>

#include "ImageFiles.h"

#include <foundation/NSNotificationCenter.h>
#include <foundation/NSThread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the settings of an output panel and turns a list of image descriptors into PNG, JPEG, TIFF
// or PDF files on a worker thread. The settings live in one dictionary, which callers merge into
// and the panel's controls edit. Confirming checks the folder and file name and copies them, so
// later edits do not move a confirmed destination. A save copies the format, destination and
// quality before its thread starts, so the worker never reads the dictionary. The worker stores
// the written paths under a lock, then reports the result to the delegate on the main thread.
const CFStringRef kCurrentSelectedFileFormat = CFSTR("CurrentSelectedFileFormat");
const CFStringRef kDestinationFileName = CFSTR("DestinationFileName");
const CFStringRef kDestinationFolder = CFSTR("DestinationFolder");
const CFStringRef kJPEGCompressionQuality = CFSTR("JPEGCompressionQuality");
const CFStringRef kParametersEdited = CFSTR("ParametersEdited");
const CFStringRef kSOMImageDescription = CFSTR("ImageDescription");
const CFStringRef kSOMInputCIImage = CFSTR("InputCIImage");
const CFStringRef kSOMImageDPI = CFSTR("ImageDPI");
const CFStringRef kSOMEstimatedImageSize = CFSTR("EstimatedImageSize");
const CFStringRef kSOMImageOrientation = CFSTR("ImageOrientation");
const CFStringRef kSOMImageDepth = CFSTR("ImageDepth");
const CFStringRef kSOMImageColorModel = CFSTR("ImageColorModel");
const CFStringRef kSOMSaveErrorCode = CFSTR("SaveErrorCode");
const CFStringRef kSOMSaveErrors = CFSTR("SaveErrors");
const CFStringRef kSOMErrorDomain = CFSTR("com.qv.scan.output");

namespace {

// The create call hands over one reference, which adopt takes without adding another, so the
// string is released with the returned holder.
NSRef<CFStringRef> CFText(const std::string& s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

// A number, or the text of one; fallback otherwise.
double Number(CFTypeRef value, double fallback) {
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
        double d = fallback;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d);
        return d;
    }
    std::string t = qv::cf::UTF8(value);
    if (!t.empty()) {
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        // The whole text has to be a number: "300" gives 300, while "300 dpi" stops at the space
        // and gives the fallback.
        if (end != t.c_str() && *end == '\0') {
            return d;
        }
    }
    return fallback;
}

NSRef<CFNumberRef> CFNum(int v) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &v));
}

// The name is at once the menu title, the stored setting and the key that saveOnThread compares,
// so the three have to change together.
struct Format {
    const char* name;
    const char* extension;
};
// The order here is the order of the menu. A new row with an extension also needs its own branch
// in saveOnThread, because names not matched there end up in the TIFF writer.
constexpr Format kFormats[] = {
    {"PNG", "png"}, {"JPEG", "jpg"}, {"TIFF", "tiff"}, {"PDF", "pdf"}, {"Original", ""}};

// The match is exact and case-sensitive, so "png" finds nothing. The result points into the static
// table and is never freed.
const Format* FindFormat(const std::string& name) {
    for (const Format& f : kFormats) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

std::string DefaultFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the path tested below would be "/Pictures" at the
    // root.
    std::string base = home != nullptr && *home != '\0' ? home : "/tmp";
    struct stat st {};
    std::string pictures = base + "/Pictures";
    // With HOME=/home/u this gives /home/u/Pictures if that is a directory, or a link to one, and
    // /home/u if not.
    return stat(pictures.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? pictures : base;
}

// The caller owns the error stored here and has to release it. A caller that passes null just gets
// no details.
void SetError(CFErrorRef* error, CFIndex code, const std::string& message) {
    if (error == nullptr) {
        return;
    }
    NSRef<CFStringRef> text = CFText(message);
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {text.get()};
    NSRef<CFDictionaryRef> info = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    *error = CFErrorCreate(nullptr, kSOMErrorDomain, code, info);
}

// The files of a save of n images in a single-image format: "base.ext" for one, "base-1.ext" ...
std::string FilePath(const std::string& folder, const std::string& base, const std::string& ext, size_t index,
                     size_t count) {
    // Base "Scan" with "png" gives Scan.png when count is 1; with count 3, index 1 gives
    // Scan-2.png.
    std::string name = count == 1 ? base : base + "-" + std::to_string(index + 1);
    return folder + "/" + name + "." + ext;
}

} // namespace

// Defined here rather than in the class, so that users of the class do not need the decoder's
// header.
struct QVOutputImage::Pixels : qv::output::Image {};

const NSClass& QVOutputImage::classObject() {
    // A function's static is built once, on the first call, even when several threads arrive
    // together.
    static const NSClass c = NSClass::make<QVOutputImage, NSObject>("QVOutputImage");
    return c;
}
QV_REGISTER_CLASS(QVOutputImage);

QVOutputImage* QVOutputImage::imageWithContentsOfURL(CFURLRef url) {
    if (url == nullptr) {
        return nullptr;
    }
    NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    auto* pixels = new Pixels();
    std::string why;
    std::optional<std::string> file = qv::cf::UTF8CString(path.get());
    // A path with no C string form and a file that cannot be decoded both end in null. The reason
    // in why is dropped, so callers learn only that there is no image.
    if (!file || !qv::output::ReadImage(*file, pixels, &why)) {
        delete pixels;
        return nullptr;
    }
    auto* image = alloc();
    // From here the image owns the pixels, and its destructor deletes them.
    image->pixels_ = pixels;
    image->path_ = path.get();
    return NSAutorelease(image);
}

QVOutputImage* QVOutputImage::imageWithSamples(size_t width, size_t height, int channels, int bitsPerSample,
                                               const void* samples) {
    // The size limits make the casts to int below lossless. One-bit samples are not taken here;
    // such data has to arrive widened to 8 bits.
    if (samples == nullptr || width == 0 || height == 0 || width > 1000000 || height > 1000000 ||
        channels < 1 || channels > 4 || (bitsPerSample != 8 && bitsPerSample != 16)) {
        return nullptr;
    }
    auto* pixels = new Pixels();
    pixels->width = static_cast<int>(width);
    pixels->height = static_cast<int>(height);
    pixels->channels = channels;
    pixels->depth = bitsPerSample;
    const auto* bytes = static_cast<const uint8_t*>(samples);
    // The samples are copied, so the caller may free its buffer afterwards. Rows have to be
    // tightly packed: 100 by 50 RGB pixels at 16 bits are 100 * 3 * 2 = 600 bytes a row, 30000 in
    // all. Depth and channels must be set before this line, as rowBytes reads them.
    pixels->samples.assign(bytes, bytes + pixels->rowBytes() * height);
    auto* image = alloc();
    image->pixels_ = pixels;
    return NSAutorelease(image);
}

QVOutputImage::~QVOutputImage() {
    delete pixels_;
}
size_t QVOutputImage::width() const {
    return static_cast<size_t>(pixels_->width);
}
size_t QVOutputImage::height() const {
    return static_cast<size_t>(pixels_->height);
}
int QVOutputImage::bitsPerSample() const {
    return pixels_->depth;
}
int QVOutputImage::channels() const {
    return pixels_->channels;
}

const NSClass& SOMMainController::classObject() {
    // The text names are the selectors by which the controls reach these methods: "formatChosen:"
    // must equal the action set in fileFormatView, and "controlTextDidChange:" is the message a
    // text field's delegate receives.
    static const NSClass c = NSClass::make<SOMMainController, NSObject>("SOMMainController")
                                 .method<&SOMMainController::formatChosen>("formatChosen:")
                                 .method<&SOMMainController::controlTextDidChange>("controlTextDidChange:");
    return c;
}
QV_REGISTER_CLASS(SOMMainController);

SOMMainController* SOMMainController::init() {
    // The standard callbacks make the dictionary retain what it stores, so the temporary strings
    // and numbers passed below may go away at the end of their statements.
    parameters_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(parameters_, kCurrentSelectedFileFormat, CFSTR("PNG"));
    CFDictionarySetValue(parameters_, kDestinationFileName, CFSTR("Scan"));
    CFDictionarySetValue(parameters_, kDestinationFolder, CFText(DefaultFolder()).get());
    CFDictionarySetValue(parameters_, kJPEGCompressionQuality, CFNum(90).get());
    return this;
}

SOMMainController::~SOMMainController() = default;

// Merges instead of replacing: a key missing from the argument keeps its present value. The format
// is not checked here; an unknown one is refused at confirmation and reported by a save.
void SOMMainController::setParametersDictionary(CFDictionaryRef parameters) {
    if (parameters == nullptr) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(parameters);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(parameters, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(parameters_, keys[i], values[i]);
    }
    // The quality is kept as a number whatever form it came in.
    double q = Number(CFDictionaryGetValue(parameters_, kJPEGCompressionQuality), 90);
    // The fraction is cut off, not rounded, so a quality of "85.7" is stored as 85. Text that is
    // not a number becomes 90.
    CFDictionarySetValue(parameters_, kJPEGCompressionQuality, CFNum(static_cast<int>(q)).get());
    showParameters();
}

CFArrayRef SOMMainController::availableFormats() {
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const Format& f : kFormats) {
        CFArrayAppendValue(names, CFText(f.name).get());
    }
    return NSAutorelease(static_cast<CFArrayRef>(names));
}

// Null means an unknown format, while "Original" is known and gives an empty string, so callers
// have to tell the two apart.
CFStringRef SOMMainController::getFileExtensionForFormat(CFStringRef format) const {
    const Format* f = FindFormat(qv::cf::UTF8(format));
    if (f == nullptr) {
        return nullptr;
    }
    return NSAutorelease(CFText(f->extension).release());
}

// Shortens a name so that the last file of a save still fits in 255 bytes, the usual limit for one
// path component. The room is counted in bytes, not characters: for "tiff" and 12 images it is 255
// - 5 for ".tiff" - 3 for "-12" = 247.
std::string SOMMainController::fittedBaseName(const std::string& base, const std::string& extension,
                                              size_t count) {
    size_t room = 255;
    if (!extension.empty()) {
        room -= 1 + extension.size();
    }
    if (count > 1) {
        // The highest number has the most digits, so a base that fits with it fits with all the
        // others, and every file of the save shares one base.
        room -= 1 + std::to_string(count).size(); // "-N" of the last file
    }
    if (base.size() <= room) {
        return base;
    }
    // The base is longer than the room here, so base[cut] is a valid byte: the first one to be
    // dropped. If it continues a character, that character would be split, and the cut moves back
    // to leave it out whole. In a name made of two-byte characters, 247 falls inside one and
    // becomes 246.
    size_t cut = room;
    // Back to the first byte of a character (never inside a UTF-8 sequence).
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return base.substr(0, cut);
}

CFStringRef SOMMainController::validateFileExtenstion(CFStringRef, CFStringRef format,
                                                      CFErrorRef* error) const {
    // Only the format decides the extension; the first argument is not used.
    CFStringRef ext = getFileExtensionForFormat(format);
    if (ext == nullptr) {
        SetError(error, 1, "The format \"" + qv::cf::UTF8(format) + "\" is not known.");
    }
    return ext;
}

bool SOMMainController::confirmSaveDestination(CFStringRef path, bool replace, CFErrorRef* error) {
    // Withdrawn first and given again only after the last check, so a refused destination does not
    // leave the previous one in force.
    confirmed_ = false;
    std::string proposed = qv::cf::UTF8(path);
    std::string format = qv::cf::UTF8(CFDictionaryGetValue(parameters_, kCurrentSelectedFileFormat));
    const Format* f = FindFormat(format);
    if (f == nullptr) {
        SetError(error, 1, "The format \"" + format + "\" is not known.");
        return false;
    }
    // The stored folder and name come first; the proposed path only fills in whichever of them is
    // empty.
    std::string folder = qv::cf::UTF8(CFDictionaryGetValue(parameters_, kDestinationFolder));
    std::string base = qv::cf::UTF8(CFDictionaryGetValue(parameters_, kDestinationFileName));
    size_t slash = proposed.rfind('/');
    if (folder.empty()) {
        folder = slash == std::string::npos ? "." : proposed.substr(0, slash);
    }
    if (base.empty()) {
        std::string last = slash == std::string::npos ? proposed : proposed.substr(slash + 1);
        size_t dot = last.rfind('.');
        // Only the last extension goes: "scan.v2.pdf" gives "scan.v2". A leading dot is part of
        // the name, so ".scan" stays whole.
        base = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
    }
    // The name comes from a stored parameters file: it names a file, never another folder.
    if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos) {
        SetError(error, 2, "The file name \"" + base + "\" cannot be used.");
        return false;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetError(error, 3, "The folder \"" + folder + "\" does not exist.");
        return false;
    }
    // Creating a file in a folder takes both write and search permission on it. The writers need
    // this even to replace a file, since they put a scratch file beside the target first.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        SetError(error, 4, "The folder \"" + folder + "\" cannot be written.");
        return false;
    }
    // A format with an empty extension has no file name to look for, so the test is left out for
    // it.
    if (!replace && *f->extension != '\0') {
        std::string first = folder + "/" + base + "." + f->extension;
        if (stat(first.c_str(), &st) == 0) {
            SetError(error, 5, "\"" + first + "\" exists already.");
            return false;
        }
    }
    // Copies, so that typing in the panel after this point has no effect on the destination until
    // the next confirmation.
    confirmedFolder_ = folder;
    confirmedBase_ = base;
    confirmed_ = true;
    return true;
}

void SOMMainController::initiateSaveOperationForCIImage(CFArrayRef descriptors) {
    std::vector<NSRef<CFDictionaryRef>> list;
    for (CFIndex i = 0; descriptors != nullptr && i < CFArrayGetCount(descriptors); ++i) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(descriptors, i));
        if (d != nullptr && CFGetTypeID(d) == CFDictionaryGetTypeID()) {
            // Each entry is held by its own reference, because the caller's array may be gone
            // before the worker is done. Entries that are not dictionaries are dropped before
            // numbering, so they leave no gap in the file numbers.
            list.emplace_back(d);
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Until the worker finishes, destinationLocation returns an empty list and not the paths
        // of the previous save.
        written_.clear();
    }
    // The format and quality are read now, not at confirmation, so a change made in between counts
    // for this save.
    std::string format = qv::cf::UTF8(CFDictionaryGetValue(parameters_, kCurrentSelectedFileFormat));
    std::string folder =
        confirmed_ ? confirmedFolder_ : qv::cf::UTF8(CFDictionaryGetValue(parameters_, kDestinationFolder));
    std::string base =
        confirmed_ ? confirmedBase_ : qv::cf::UTF8(CFDictionaryGetValue(parameters_, kDestinationFileName));
    int quality = static_cast<int>(Number(CFDictionaryGetValue(parameters_, kJPEGCompressionQuality), 90));
    // Keeps the controller alive while the worker and its main-thread blocks use it. The matching
    // release is in the last block of saveOnThread, so any new early return there has to release
    // as well.
    retain();
    NSThread::detachNewThread([this, list = std::move(list), format, folder, base, quality]() mutable {
        saveOnThread(std::move(list), format, folder, base, quality);
    });
}

void SOMMainController::saveOnThread(std::vector<NSRef<CFDictionaryRef>> descriptors, std::string format,
                                     std::string folder, std::string base, int quality) {
    NSThread::performOnMainThread(
        [this]() {
            // The delegate is looked up when the block runs on the main thread, not on the worker.
            if (delegate_ != nullptr) {
                QVSendIfAnswered(delegate_, QV_SEL("didBeginSave:"), {nullptr});
            }
        },
        false);
    std::vector<std::string> errors;
    std::vector<std::string> written;
    const Format* f = FindFormat(format);
    struct Item {
        size_t index; // in the descriptors: a file's number stays its image's place
        // Borrowed from the image object in the descriptor, so the descriptors have to stay held
        // until the last write is done.
        const qv::output::Image* image;
        qv::output::WriteOptions options;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        CFDictionaryRef d = descriptors[i];
        auto* image = NSObjectCast<QVOutputImage>(CFDictionaryGetValue(d, kSOMInputCIImage));
        if (image == nullptr) {
            // Messages count images from 1, like the file names: a missing second image is "image
            // 2".
            errors.push_back("image " + std::to_string(i + 1) + ": no image");
            continue;
        }
        qv::output::WriteOptions o;
        o.dpi = Number(CFDictionaryGetValue(d, kSOMImageDPI), 72.0);
        // Written as a negation so that NaN, which fails every comparison, also falls back to 72.
        if (!(o.dpi > 0 && o.dpi < 100000)) {
            o.dpi = 72.0;
        }
        o.orientation = static_cast<int>(Number(CFDictionaryGetValue(d, kSOMImageOrientation), 1));
        if (o.orientation < 1 || o.orientation > 8) {
            o.orientation = 1;
        }
        o.jpegQuality = quality;
        items.push_back({i, &image->pixels(), o});
    }
    if (f == nullptr) {
        errors.push_back("the format \"" + format + "\" is not known");
    } else if (std::string(f->name) == "PDF") {
        std::vector<qv::output::PDFPage> pages;
        for (const Item& it : items) {
            pages.push_back({it.image, it.options});
        }
        std::string why;
        std::string path = folder + "/" + base + ".pdf";
        // Without any page no file is made; the messages collected above already say which images
        // were missing.
        if (!pages.empty()) {
            if (qv::output::WritePDF(path, pages, &why)) {
                written.push_back(path);
            } else {
                errors.push_back(why);
            }
        }
    } else if (*f->extension != '\0') {
        for (size_t i = 0; i < items.size(); ++i) {
            // The count is that of the descriptors, not of the usable images. If the second of
            // three has no image, the files are Scan-1 and Scan-3, and a lone survivor of two
            // still carries its number.
            std::string path = FilePath(folder, base, f->extension, items[i].index, descriptors.size());
            std::string why;
            bool ok = false;
            if (std::string(f->name) == "PNG") {
                ok = qv::output::WritePNG(path, *items[i].image, items[i].options, &why);
            } else if (std::string(f->name) == "JPEG") {
                ok = qv::output::WriteJPEG(path, *items[i].image, items[i].options, &why);
            } else {
                ok = qv::output::WriteTIFF(path, *items[i].image, items[i].options, &why);
            }
            if (ok) {
                written.push_back(path);
            } else {
                errors.push_back(why);
            }
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Stored before the end message is queued, so a delegate can ask destinationLocation from
        // inside didEndSave: and get this save's files.
        written_ = written;
    }
    NSRef<CFMutableDictionaryRef> result = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!errors.empty()) {
        // -2 means that nothing was written, -1 that some files were: one failure among three PNG
        // images gives -1, a PDF that cannot be written gives -2. Without errors the dictionary
        // carries neither key, so the absence of the code is the sign of success.
        CFDictionarySetValue(result, kSOMSaveErrorCode, CFNum(written.empty() ? -2 : -1).get());
        NSRef<CFMutableArrayRef> texts =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const std::string& e : errors) {
            CFArrayAppendValue(texts, CFText(e).get());
        }
        CFDictionarySetValue(result, kSOMSaveErrors, texts.get());
    }
    // The images are let go on the main thread, where they were made.
    NSThread::performOnMainThread(
        [this, result, descriptors = std::move(descriptors)]() mutable {
            descriptors.clear();
            if (delegate_ != nullptr) {
                QVSendIfAnswered(delegate_, QV_SEL("didEndSave:"), {result.get()});
            }
            // Has to stay the last use of the controller, since it may drop the final reference
            // and destroy it.
            release();
        },
        false);
}

CFArrayRef SOMMainController::destinationLocation() const {
    CFMutableArrayRef paths = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // The worker replaces the list under the same lock, so a caller gets a whole list and never a
    // half-copied one. The returned array is a snapshot that later saves do not change.
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& p : written_) {
        CFArrayAppendValue(paths, CFText(p).get());
    }
    return NSAutorelease(static_cast<CFArrayRef>(paths));
}

NSView* SOMMainController::fileFormatView() {
    // The panel is built once and then reused, so the field pointers kept below stay the ones that
    // controlTextDidChange compares with.
    if (formatView_) {
        return formatView_;
    }
    // Both pieces carry spare room (20 points above the format line, 14 below the box) that a host
    // laying them out itself may overlap.
    formatView_ = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 420, 164)));
    auto main = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 110, 420, 54)));
    auto label = NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 5, 100, 22)));
    label->setEditable(false);
    label->setBezeled(false);
    label->setStringValue(CFSTR("Format:"));
    auto popUp = NSRef<NSPopUpButton*>::adopt(
        NSPopUpButton::alloc()->initWithFrame(NSMakeRect(102, 3, 200, 26), false));
    popUp->addItemsWithTitles(availableFormats());
    popUp->setTarget(NSId(this));
    popUp->setAction(QV_SEL("formatChosen:"));
    main->addSubview(label);
    main->addSubview(popUp);
    auto sub = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 420, 110)));
    auto box = NSRef<NSBox*>::adopt(NSBox::alloc()->initWithFrame(NSMakeRect(0, 14, 420, 96)));
    auto folderLabel = NSTextField::labelWithString(CFSTR("Save to:"));
    folderLabel->setFrame(NSMakeRect(8, 40, 80, 22));
    auto folder =
        NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(92, 40, 310, 24)));
    auto nameLabel = NSTextField::labelWithString(CFSTR("Name:"));
    nameLabel->setFrame(NSMakeRect(8, 8, 80, 22));
    auto name = NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(92, 8, 310, 24)));
    // Being the delegate of both fields is what brings each keystroke to controlTextDidChange,
    // with no separate step to apply the text.
    folder->setDelegate(NSId(this));
    name->setDelegate(NSId(this));
    box->addBoxSubview(folderLabel);
    box->addBoxSubview(folder);
    box->addBoxSubview(nameLabel);
    box->addBoxSubview(name);
    // A host may give the panel another width: the box and its fields follow it.
    box->setAutoresizingMask(NSViewWidthSizable);
    box->contentView()->setAutoresizingMask(NSViewWidthSizable);
    folder->setAutoresizingMask(NSViewWidthSizable);
    name->setAutoresizingMask(NSViewWidthSizable);
    sub->addSubview(box);
    formatView_->addSubview(main);
    formatView_->addSubview(sub);
    typeMainView_ = main;
    typeSubView_ = sub;
    typeLabel_ = label;
    typeButton_ = popUp;
    contentBox_ = box;
    folderField_ = folder;
    nameField_ = name;
    // Has to follow the assignments above: showParameters tests only formatView_, which is already
    // set, and then uses the button and both fields.
    showParameters();
    return formatView_;
}

void SOMMainController::showParameters() {
    // Parameters may be set before the panel exists; fileFormatView calls this again once it is
    // built, so nothing is lost by returning.
    if (!formatView_) {
        return;
    }
    typeButton_->selectItemWithTitle(
        CFText(qv::cf::UTF8(CFDictionaryGetValue(parameters_, kCurrentSelectedFileFormat))).get());
    folderField_->setStringValue(
        CFText(qv::cf::UTF8(CFDictionaryGetValue(parameters_, kDestinationFolder))).get());
    nameField_->setStringValue(
        CFText(qv::cf::UTF8(CFDictionaryGetValue(parameters_, kDestinationFileName))).get());
}

void SOMMainController::formatChosen(id) {
    // The title goes into the settings as it is, which works because the menu was filled from the
    // format table's names.
    if (CFStringRef title = typeButton_->titleOfSelectedItem()) {
        CFDictionarySetValue(parameters_, kCurrentSelectedFileFormat, title);
        CFDictionarySetValue(parameters_, kParametersEdited, kCFBooleanTrue);
    }
}

void SOMMainController::controlTextDidChange(id notification) {
    auto* note = NSObjectCast<NSNotification>(notification);
    if (note == nullptr) {
        return;
    }
    // The sender is recognised by identity, so a notification from any other object leaves the
    // settings untouched.
    CFStringRef key = note->object() == NSId(folderField_) ? kDestinationFolder
                      : note->object() == NSId(nameField_) ? kDestinationFileName
                                                           : nullptr;
    if (key != nullptr) {
        CFDictionarySetValue(
            parameters_, key,
            static_cast<NSTextField*>(NSObjectCast<NSTextField>(note->object()))->stringValue());
        CFDictionarySetValue(parameters_, kParametersEdited, kCFBooleanTrue);
    }
}
