// Pasteboards of the process and of drops; the index-set archive.

#include <appkit/NSPasteboard.h>
#include <appkit/NSView.h>

#include <QMimeData>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

// Keeps typed data on named boards that last for the process, and carries such data through Qt
// drags as one MIME format per type. types_ and data_ are parallel: declareTypes lays out the
// slots, setData fills the slot of a declared type and dataForType reads it. createMimeData writes
// the filled slots into a QMimeData, from which pasteboardWithMimeData rebuilds a board. The two
// functions at the end turn a list of indexes into a binary property list of ranges and back.
const CFStringRef NSDragPboard = CFSTR("Apple CFPasteboard drag");

const NSClass& NSPasteboard::classObject() {
    static const NSClass c = NSClass::make<NSPasteboard, NSObject>("NSPasteboard");
    return c;
}
QV_REGISTER_CLASS(NSPasteboard);

namespace {
// Marks the formats that belong to this layer. A type "rows" travels as
// "application/x-qv-pasteboard;type=rows", and the drop side cuts the prefix off again.
const QString kMimePrefix = QStringLiteral("application/x-qv-pasteboard;type=");
} // namespace

// Creates the board on the first request for a name and hands out that same one afterwards;
// callers don't own it. The lock guards the map, not the contents of the boards.
NSPasteboard* NSPasteboard::pasteboardWithName(CFStringRef name) {
    static std::mutex lock;
    static auto* boards = new std::map<std::string, NSPasteboard*>(); // kept for the process
    std::lock_guard<std::mutex> hold(lock);
    // The reference names the slot inside the map, so the assignment below also stores the new
    // board there.
    NSPasteboard*& board = (*boards)[qv::cf::UTF8(name)];
    if (board == nullptr) {
        board = NSPasteboard::alloc();
    }
    return board;
}

QString NSPasteboard::mimeTypeForType(CFStringRef type) {
    return kMimePrefix + QVQString(type);
}

// Gives an autoreleased board, empty when data is null or holds no format with the prefix.
NSPasteboard* NSPasteboard::pasteboardWithMimeData(const QMimeData* data) {
    auto* board = NSPasteboard::alloc();
    board->autorelease();
    if (data == nullptr) {
        return board;
    }
    for (const QString& format : data->formats()) {
        if (!format.startsWith(kMimePrefix)) {
            continue;
        }
        QByteArray bytes = data->data(format);
        board->types_.push_back(NSRef<CFStringRef>::adopt(QVCFStringCreate(format.mid(kMimePrefix.size()))));
        // One push to each vector per format keeps types_ and data_ in step. CFDataCreate copies
        // the bytes, so the board doesn't depend on the QByteArray.
        board->data_.push_back(NSRef<CFDataRef>::adopt(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size())));
    }
    return board;
}

// Starts a new generation of contents: old data goes and the change count rises, which setData
// doesn't do. The types are copied, so a caller's mutable string can't alter them later.
NSInteger NSPasteboard::declareTypes(const std::vector<NSRef<CFStringRef>>& types, id owner) {
    types_.clear();
    data_.clear();
    for (auto& t : types) {
        types_.push_back(NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, t)));
        // An empty slot means declared but not yet supplied: dataForType gives null for it and
        // createMimeData leaves it out.
        data_.emplace_back();
    }
    owner_ = owner;
    return ++changeCount_;
}

// Matches by content, not by pointer, and refuses a type that wasn't declared. The type must not
// be null, as CFEqual accepts none.
bool NSPasteboard::setData(CFDataRef data, CFStringRef type) {
    for (size_t i = 0; i < types_.size(); ++i) {
        if (CFEqual(types_[i], type)) {
            data_[i] = data;
            return true;
        }
    }
    return false;
}

// The result is borrowed from the board; setting that type again or declaring new types can end
// its life, so retain it to keep it.
CFDataRef NSPasteboard::dataForType(CFStringRef type) const {
    for (size_t i = 0; type != nullptr && i < types_.size(); ++i) {
        if (CFEqual(types_[i], type)) {
            return data_[i];
        }
    }
    return nullptr;
}

// The caller owns the returned object. Its byte arrays are copies, so it may outlive the board.
QMimeData* NSPasteboard::createMimeData() const {
    auto* mime = new QMimeData();
    for (size_t i = 0; i < types_.size(); ++i) {
        if (!data_[i]) {
            continue;
        }
        CFDataRef d = data_[i];
        mime->setData(mimeTypeForType(types_[i]),
                      QByteArray(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                                 static_cast<qsizetype>(CFDataGetLength(d))));
    }
    return mime;
}

// ---- the index-set archive: {"$archiver", "$class" = "NSIndexSet", "NSRanges" = [[location, length]...]}
namespace {
// Limits the sum of all range lengths in one archive when reading: a few bytes such as [0,
// 1000000000] could otherwise ask for gigabytes.
constexpr long kMostIndexes = 1L << 20; // a drag carries rows of one list

CFNumberRef Num(long v) {
    return CFNumberCreate(nullptr, kCFNumberLongType, &v);
}
// Also false when the number can't be held exactly by a long, such as 2.5.
bool Long(CFTypeRef v, long* out) {
    return v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, out);
}
} // namespace

// Sorts, drops duplicates and joins neighbours: {7, 3, 4, 4, 5} becomes {3, 4, 5, 7} and is stored
// as [3, 3] and [7, 1]. No indexes give an empty range list, which reads back successfully. The
// caller releases the data.
CFDataRef NSKeyedArchiveIndexSet(const std::vector<NSUInteger>& input) {
    std::vector<NSUInteger> indexes = input;
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    CFMutableArrayRef ranges = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i + 1;
        while (j < indexes.size() && indexes[j] == indexes[j - 1] + 1) {
            ++j;
        }
        CFNumberRef pair[2] = {Num(static_cast<long>(indexes[i])), Num(static_cast<long>(j - i))};
        CFArrayRef range =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(pair), 2, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(ranges, range);
        // The containers retain what they hold, so the local references are dropped here.
        CFRelease(range);
        CFRelease(pair[0]);
        CFRelease(pair[1]);
        i = j;
    }
    const void* keys[] = {CFSTR("$archiver"), CFSTR("$class"), CFSTR("NSRanges")};
    const void* values[] = {CFSTR("NSKeyedArchiver"), CFSTR("NSIndexSet"), ranges};
    CFDictionaryRef root = CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFDataRef data = CFPropertyListCreateData(nullptr, root, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    CFRelease(root);
    CFRelease(ranges);
    return data;
}

// On success the indexes are ascending and unique; on failure the list is empty.
bool NSKeyedUnarchiveIndexSet(CFDataRef data, std::vector<NSUInteger>* indexes) {
    indexes->clear();
    if (data == nullptr) {
        return false;
    }
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    if (plist == nullptr) {
        return false;
    }
    bool ok = false;
    if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(plist);
        CFTypeRef cls = CFDictionaryGetValue(dict, CFSTR("$class"));
        CFTypeRef ranges = CFDictionaryGetValue(dict, CFSTR("NSRanges"));
        ok = cls != nullptr && CFEqual(cls, CFSTR("NSIndexSet")) && ranges != nullptr &&
             CFGetTypeID(ranges) == CFArrayGetTypeID();
        long total = 0;
        for (CFIndex i = 0; ok && i < CFArrayGetCount(static_cast<CFArrayRef>(ranges)); ++i) {
            CFTypeRef r = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(ranges), i);
            long location = -1;
            long length = -1;
            // The count is checked before the elements are fetched. Comparing length with what is
            // left of the limit, rather than adding it to total first, can't overflow, and the
            // bound on location keeps location + k within a long.
            ok = r != nullptr && CFGetTypeID(r) == CFArrayGetTypeID() &&
                 CFArrayGetCount(static_cast<CFArrayRef>(r)) == 2 &&
                 Long(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(r), 0), &location) &&
                 Long(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(r), 1), &length) && location >= 0 &&
                 length >= 0 && length <= kMostIndexes - total && location <= (1L << 40);
            if (ok) {
                total += length;
                for (long k = 0; k < length; ++k) {
                    indexes->push_back(static_cast<NSUInteger>(location + k));
                }
            }
        }
        if (ok) {
            // Ranges read from data may overlap or be out of order: [5, 2] and [4, 2] give 5, 6,
            // 4, 5 and end as 4, 5, 6.
            std::sort(indexes->begin(), indexes->end());
            indexes->erase(std::unique(indexes->begin(), indexes->end()), indexes->end());
        }
    }
    CFRelease(plist);
    if (!ok) {
        // Removes what earlier ranges added before a bad one was met.
        indexes->clear();
    }
    return ok;
}
