// Binary property lists ("bplist00"): a bounded reader and the writer.
//
// The reader checks the trailer and the offset table, then looks at every object's header once
// (its kind and that its bytes lie inside the object area) before any value is made. Values are then
// made from the root down with the nesting bounded, a reference back into the path refused, and the
// size of the tree bounded by the references the list holds: an object that many containers share
// is made once where the options allow, but counts at every place it is held, and nests as deep there
// (whoever walks the tree, a writer or a comparison, walks it there); a list whose shared containers
// would make a tree of more than twice its references and kExtraValues values is refused.
//
// The writer lays the list out as it always has (one object per container, equal leaves written
// once, objects in the order they are first met, the smallest sizes of references and offsets).

#include "CFPropertyListFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Turns bytes into CF values and CF values into bytes, with one short-lived object for each
// direction. Reading runs through Trailer, CheckObjects and then Make, which recurses through
// MakeContainer; Header decodes a marker during the check and again when the value is made. These
// methods share members: error_ keeps the first reason, made_ is counted against budget_, and
// height_ carries the nesting of the last value back to the container that asked for it. Writing
// takes two passes: Flatten numbers the objects in nodes_, then Write lays them out, since the
// width of a reference depends on how many there are.
constexpr UInt64 kExtraValues = 1024;

// Builds the number from its most significant byte down, so the bytes 01 02 give (1 << 8) | 2 =
// 258. Sizes 1 to 8 work, odd ones such as 3 included; a larger size would shift the leading bytes
// out. The caller must have checked that size bytes are there.
UInt64 ReadBE(const UInt8* p, unsigned size) {
    UInt64 v = 0;
    for (unsigned i = 0; i < size; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// What Header learned from a marker and its count. It is decoded again when needed instead of
// being kept per object, and may be used only after Header answered true, as a failure can leave
// it half filled.
struct Object {
    unsigned kind = 0; // the high nibble of the marker
    unsigned info = 0; // the low nibble
    UInt64 count = 0;  // bytes, characters or references (a dictionary: its pairs)
    UInt64 start = 0;  // where the payload starts
};

// Borrows the bytes, which must outlive it, and owns the references in memo_. Read may run once
// per reader: the counters are not set back, and a second run would overwrite memo_ without
// releasing what it holds.
class BinaryReader {
public:
    BinaryReader(const UInt8* b, size_t n, CFOptionFlags options) : b_(b), n_(n) {
        // Any option but kCFPropertyListImmutable gives mutable containers, so mutable leaves
        // imply mutable containers. Memoized relies on that when it tests the containers first.
        mutableContainers_ = options != kCFPropertyListImmutable;
        mutableLeaves_ = options == kCFPropertyListMutableContainersAndLeaves;
    }
    // Drops the reference memo_ took for each value kept. The root that Read answered has a
    // reference of its own and outlives the reader; after a failure this frees the shared values
    // made before it.
    ~BinaryReader() {
        for (CFTypeRef v : memo_) {
            if (v != nullptr) {
                CFRelease(v);
            }
        }
    }

    CFPropertyListRef Read(std::string& error) {
        if (!Trailer() || !CheckObjects()) {
            error = error_;
            return nullptr;
        }
        // objects_ may size these tables only because Trailer has shown that an offset table for
        // that many objects fits in the buffer. A count far beyond the buffer's length has been
        // refused by now.
        memo_.assign(static_cast<size_t>(objects_), nullptr);
        memoSize_.assign(static_cast<size_t>(objects_), 0);
        memoHeight_.assign(static_cast<size_t>(objects_), 0);
        onPath_.assign(static_cast<size_t>(objects_), 0);
        // Take twenty arrays that each hold the next one twice, the last holding one string twice:
        // 40 references stand for over a million values, but the budget is 2 * 40 + 1 + 1024 =
        // 1105, so the list is refused. A list that shares nothing makes at most references_ + 1
        // values and stays below its budget.
        budget_ = 2 * references_ + 1 + kExtraValues;
        CFTypeRef root = Make(root_, 0, false);
        if (root == nullptr) {
            error = error_;
        }
        return root;
    }

private:
    // Keeps the first reason and ignores later ones, so a caller that fails because a deeper call
    // failed does not cover up the cause. The false lets a check return it directly.
    bool Fail(const std::string& why) {
        if (error_.empty()) {
            error_ = why;
        }
        return false;
    }

    // Sets the sizes and positions that OffsetOf and Ref compute with, so it has to pass before
    // either is called.
    bool Trailer() {
        // Eight bytes of magic, at least one byte of object and the 32-byte trailer make 41. With
        // less, the reads of the trailer below could reach before the buffer or into the magic.
        if (n_ < 8 + 1 + 32) {
            return Fail("binary property list too short");
        }
        if (std::memcmp(b_, "bplist00", 8) != 0) {
            return Fail("unknown binary property list version");
        }
        const UInt8* t = b_ + n_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        objects_ = ReadBE(t + 8, 8);
        root_ = ReadBE(t + 16, 8);
        table_ = ReadBE(t + 24, 8);
        const UInt64 trailer = n_ - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
            return Fail("binary property list with bad offset or reference sizes");
        }
        // table_ must leave at least one object byte after the magic. The object count is tested
        // by dividing the space up to the trailer, since objects_ * offsetSize_ could wrap: with
        // 10 bytes there and 2-byte offsets, five objects pass and six do not.
        if (objects_ < 1 || root_ >= objects_ || table_ < 9 || table_ > trailer ||
            objects_ > (trailer - table_) / offsetSize_) {
            return Fail("binary property list with a bad trailer");
        }
        return true;
    }

    UInt64 OffsetOf(UInt64 index) const { return ReadBE(b_ + table_ + index * offsetSize_, offsetSize_); }

    // The object's header, with its payload inside the object area (before the offset table).
    bool Header(UInt64 index, Object& o) {
        const UInt64 at = OffsetOf(index);
        const UInt64 end = table_;
        // Offsets need not rise from one object to the next; each must land after the magic and
        // before the offset table.
        if (at < 8 || at >= end) {
            return Fail("binary property list with an object outside its object area");
        }
        const UInt8 marker = b_[at];
        o.kind = marker >> 4;
        o.info = marker & 0x0f;
        o.start = at + 1;
        o.count = 0;
        // Divides the space left instead of multiplying, because a count read from eight bytes
        // could overflow the product. With 10 bytes left and a unit of 2, a count of 5 fits and 6
        // does not.
        auto fits = [&](UInt64 count, UInt64 unit) { return count <= (end - std::min(o.start, end)) / unit; };
        // A low nibble below 15 is the count itself. With 15, an integer object follows the marker
        // and holds the count, and the payload starts after it: at offset 8, A3 gives count 3 and
        // start 9, while AF 10 14 gives count 20 and start 11.
        auto extendedCount = [&]() {
            if (o.info != 0x0f) {
                o.count = o.info;
                return true;
            }
            if (o.start >= end || (b_[o.start] >> 4) != 0x1 || (b_[o.start] & 0x0f) > 3) {
                return Fail("binary property list with a bad count");
            }
            unsigned size = 1u << (b_[o.start] & 0x0f);
            if (!fits(size + 1, 1)) {
                return Fail("binary property list with a cut count");
            }
            o.count = ReadBE(b_ + o.start + 1, size);
            o.start += 1 + size;
            return true;
        };
        switch (o.kind) {
        case 0x0:
            if (o.info != 0x8 && o.info != 0x9) {
                return Fail("binary property list with a null or unknown value");
            }
            return true;
        case 0x1:
            // The nibble is a power of two, so 0 to 4 mean 1, 2, 4, 8 or 16 bytes. Whether a
            // 16-byte integer can be held in 64 bits is left to MakeLeaf, which sees only objects
            // reached from the root.
            if (o.info > 4 || !fits(UInt64{1} << o.info, 1)) {
                return Fail("binary property list with a bad integer");
            }
            return true;
        case 0x2:
            if ((o.info != 2 && o.info != 3) || !fits(UInt64{1} << o.info, 1)) {
                return Fail("binary property list with a bad real");
            }
            return true;
        case 0x3:
            if (o.info != 3 || !fits(8, 1)) {
                return Fail("binary property list with a bad date");
            }
            return true;
        case 0x4:
        case 0x5:
        case 0x6:
            if (!extendedCount()) {
                return false;
            }
            if (!fits(o.count, o.kind == 0x6 ? 2 : 1)) {
                return Fail("binary property list with a length beyond its end");
            }
            return true;
        case 0x8:
            // The payload is one byte longer than the nibble says, so lengths up to 16 pass here;
            // MakeLeaf refuses those above 8.
            if (!fits(o.info + 1, 1)) {
                return Fail("binary property list with a bad reference");
            }
            return true;
        case 0xA:
        case 0xD:
            if (!extendedCount()) {
                return false;
            }
            // A dictionary has two references per pair, so three pairs with 2-byte references need
            // 12 bytes.
            if (!fits(o.count, (o.kind == 0xD ? 2 : 1) * refSize_)) {
                return Fail("binary property list with a container beyond its end");
            }
            return true;
        default:
            return Fail("binary property list with an unsupported object (a set or an unknown kind)");
        }
    }

    // Goes by table index and not by reference, so a malformed object that nothing refers to still
    // refuses the list. It also sums references_, which Read needs for the budget before the first
    // Make.
    bool CheckObjects() {
        for (UInt64 i = 0; i < objects_; ++i) {
            Object o;
            if (!Header(i, o)) {
                return false;
            }
            if (o.kind == 0xA || o.kind == 0xD) {
                references_ += o.count * (o.kind == 0xD ? 2 : 1);
            }
        }
        return true;
    }

    // A dictionary stores its keys' references first and its values' after them, so pair k is
    // found at k and at o.count + k. The number answered is unchecked; Make compares it with
    // objects_.
    UInt64 Ref(const Object& o, UInt64 k) const { return ReadBE(b_ + o.start + k * refSize_, refSize_); }

    // Tells whether one value may stand in several places. A mutable one may not, or a change made
    // through one holder would show in the others. With mutable containers and fixed leaves, just
    // the leaves are shared.
    bool Memoized(unsigned kind) const {
        if (!mutableContainers_) {
            return true;
        }
        if (mutableLeaves_) {
            return false;
        }
        return kind != 0xA && kind != 0xD && kind != 0x8; // a reference reads as a dictionary
    }

    // Answers a string the caller owns, or null with error_ set. Keys pass false for isMutable
    // whatever the options are, while leaves pass what the options ask.
    CFTypeRef MakeString(const Object& o, bool isMutable) {
        const UInt8* p = b_ + o.start;
        const size_t count = static_cast<size_t>(o.count);
        if (o.kind == 0x5) {
            if (std::memchr(p, 0, count) != nullptr) {
                Fail("string with a NUL character");
                return nullptr;
            }
            CFStringRef s = QVPlistMakeString(reinterpret_cast<const char*>(p), count, isMutable);
            if (s == nullptr) {
                // Not UTF-8: each byte is kept as the character of that number.
                std::u16string text(p, p + count);
                s = QVStringFromUTF16(text, isMutable);
            }
            return s;
        }
        // The units are put together byte by byte, high byte first, because the payload may lie at
        // an odd address and the machine may store the low byte first.
        std::u16string text(count, u'\0');
        for (size_t i = 0; i < count; ++i) {
            text[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
        }
        // A proper pair is stepped over as a whole, so a low surrogate seen at the top of the loop
        // has no partner. D83D DE00 passes; D83D 0041 fails at its first unit, and so does a high
        // surrogate at the end.
        for (size_t i = 0; i < count; ++i) {
            char16_t c = text[i];
            if (c == 0) {
                Fail("string with a NUL character");
                return nullptr;
            }
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                Fail("string with a lone surrogate");
                return nullptr;
            }
        }
        return QVStringFromUTF16(text, isMutable);
    }

    // Answers a value the caller owns, hence the retain on the shared booleans. Header must have
    // passed for o, since the reads here do not check bounds again.
    CFTypeRef MakeLeaf(const Object& o) {
        const UInt8* p = b_ + o.start;
        switch (o.kind) {
        case 0x0:
            return CFRetain(o.info == 0x9 ? kCFBooleanTrue : kCFBooleanFalse);
        case 0x1: {
            unsigned size = 1u << o.info;
            // The short forms are unsigned and the 8-byte form is signed: 10 FF reads as 255, and
            // -1 needs 13 followed by eight bytes FF.
            if (size <= 4) {
                return QVNumberInt(static_cast<SInt64>(ReadBE(p, size)));
            }
            if (size == 8) {
                return QVNumberInt(static_cast<SInt64>(ReadBE(p, 8)));
            }
            UInt64 high = ReadBE(p, 8), low = ReadBE(p + 8, 8);
            // A 16-byte integer fits when its high half only repeats the sign of the low one. For
            // 2^63 the high half is zero but the top bit of low is set, so it is refused instead
            // of turning negative.
            bool fits =
                (high == 0 && low < (UInt64{1} << 63)) || (high == ~UInt64{0} && low >= (UInt64{1} << 63));
            if (!fits) {
                Fail("integer outside the signed 64-bit range");
                return nullptr;
            }
            return QVNumberInt(static_cast<SInt64>(low));
        }
        case 0x2: {
            if (o.info == 2) {
                UInt32 bits = static_cast<UInt32>(ReadBE(p, 4));
                float f;
                // Copies the bit pattern as it is; a cast from the integer would convert its
                // number instead.
                std::memcpy(&f, &bits, 4);
                return QVNumberDouble(static_cast<double>(f));
            }
            UInt64 bits = ReadBE(p, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            return QVNumberDouble(d);
        }
        case 0x3: {
            UInt64 bits = ReadBE(p, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            // This turns away the infinities as well as NaN.
            if (!std::isfinite(d)) {
                Fail("date that is not a number");
                return nullptr;
            }
            return CFDateCreate(nullptr, d);
        }
        case 0x4:
            return QVPlistMakeData(p, static_cast<size_t>(o.count), mutableLeaves_);
        case 0x5:
        case 0x6:
            return MakeString(o, mutableLeaves_);
        case 0x8: {
            // The length is tested before the read, since ReadBE over more than eight bytes would
            // lose the leading ones and could make a huge reference look small.
            UInt64 v = o.info < 8 ? ReadBE(p, o.info + 1) : 0;
            if (o.info >= 8 || v > static_cast<UInt64>(std::numeric_limits<SInt64>::max())) {
                Fail("keyed-archive reference out of range");
                return nullptr;
            }
            return QVPlistMakeUID(static_cast<SInt64>(v), mutableContainers_);
        }
        default:
            Fail("binary property list with an unsupported object");
            return nullptr;
        }
    }

    // Makes the object as it is held under depth containers, the root having depth 0. Answers an
    // owned value, or null with error_ set, and leaves the value's nesting in height_, which the
    // next call overwrites.
    CFTypeRef Make(UInt64 index, int depth, bool asKey) {
        if (index >= objects_) {
            Fail("binary property list with a reference to no object");
            return nullptr;
        }
        if (++made_ > budget_) {
            Fail("binary property list whose shared containers make too many values");
            return nullptr;
        }
        Object o;
        if (!Header(index, o)) {
            return nullptr;
        }
        if (asKey && o.kind != 0x5 && o.kind != 0x6) {
            Fail("dictionary key that is not a string");
            return nullptr;
        }
        const size_t i = static_cast<size_t>(index);
        // A key is a fixed string in any mode. Only mutable leaves keep it out of memo_, because
        // there the same object may also be held as a value, which must be a string of its own
        // that can change.
        const bool memoized = asKey ? !mutableLeaves_ : Memoized(o.kind);
        // The increment above has already counted one value, so a hit adds just the rest of the
        // shared subtree, memoSize_ less one.
        if (memoized && memo_[i] != nullptr) {
            // A shared value counts at every place it is held, and nests as deep there: whoever
            // walks the tree walks it there.
            made_ += memoSize_[i] - 1;
            height_ = memoHeight_[i];
            if (made_ > budget_) {
                Fail("binary property list whose shared containers make too many values");
                return nullptr;
            }
            // A value first made near the root can be met again far down. With a height of 10 it
            // passes at depth 1, but at depth 505 the sum is 515 and it is refused.
            if (depth + height_ > kQVPlistMaxDepth) {
                Fail("property list nested too deeply");
                return nullptr;
            }
            return CFRetain(memo_[i]);
        }
        // made_ already includes this value, so made_ - before + 1 is later the size of its whole
        // subtree. For a root array of two strings, made_ goes from 1 to 3 and the size is 3.
        const UInt64 before = made_;
        CFTypeRef value = nullptr;
        if (asKey) {
            value = MakeString(o, false);
            height_ = 0;
        } else if (o.kind != 0xA && o.kind != 0xD) {
            value = MakeLeaf(o);
            height_ = o.kind == 0x8 ? 1 : 0; // a reference reads as a dictionary
        } else {
            value = MakeContainer(o, i, depth + 1);
        }
        // Containers were bounded by level on the way down. This test is needed for a
        // keyed-archive reference, a leaf that counts as one container: at depth 512 it makes 513.
        if (value != nullptr && depth + height_ > kQVPlistMaxDepth) {
            CFRelease(value);
            Fail("property list nested too deeply");
            return nullptr;
        }
        // The value is stored only once it is finished, so a container met inside itself finds no
        // memo and runs into the onPath_ test. memo_ takes a second reference; the first goes to
        // the caller.
        if (value != nullptr && memoized) {
            memo_[i] = CFRetain(value);
            memoSize_[i] = made_ - before + 1;
            memoHeight_[i] = height_;
        }
        return value;
    }

    // level counts this container too, so a root container has level 1 and the 512th one nested is
    // the last allowed.
    CFTypeRef MakeContainer(const Object& o, size_t index, int level) {
        if (level > kQVPlistMaxDepth) {
            Fail("property list nested too deeply");
            return nullptr;
        }
        // The marks cover just the containers from the root down to here. An array held twice by
        // one parent therefore passes, while one that leads back to itself fails at once and not
        // only when the depth limit or the budget is reached.
        if (onPath_[index]) {
            Fail("binary property list whose container holds itself");
            return nullptr;
        }
        onPath_[index] = 1;
        CFTypeRef result = nullptr;
        int below = 0; // the most containers nested in one value held
        if (o.kind == 0xA) {
            CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            bool ok = true;
            for (UInt64 k = 0; k < o.count && ok; ++k) {
                CFTypeRef v = Make(Ref(o, k), level, false);
                below = std::max(below, height_);
                ok = v != nullptr;
                if (ok) {
                    // The callbacks make the array retain v, so the reference Make handed over is
                    // released here.
                    CFArrayAppendValue(a, v);
                    CFRelease(v);
                }
            }
            if (ok) {
                result = a;
            } else {
                CFRelease(a);
            }
        } else {
            CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
            bool ok = true;
            for (UInt64 k = 0; k < o.count && ok; ++k) {
                CFTypeRef key = Make(Ref(o, k), level, true);
                CFTypeRef v = key != nullptr ? Make(Ref(o, o.count + k), level, false) : nullptr;
                // A key leaves height_ at 0, so reading it once, after the value's call, misses
                // nothing.
                below = std::max(below, height_);
                ok = v != nullptr;
                if (ok) {
                    CFDictionarySetValue(d, key, v); // a key given twice takes its last value
                }
                if (key != nullptr) {
                    CFRelease(key);
                }
                if (v != nullptr) {
                    CFRelease(v);
                }
            }
            if (ok) {
                result = d;
            } else {
                CFRelease(d);
            }
        }
        onPath_[index] = 0;
        // An empty container or one of plain leaves has height 1; an array that holds such an
        // array has 2.
        height_ = below + 1;
        if (result != nullptr) {
            // Has to come after the last value is added, because the container may turn immutable
            // here.
            QVPlistSetMutable(result, mutableContainers_);
        }
        return result;
    }

    const UInt8* b_;
    size_t n_;
    bool mutableContainers_ = false;
    bool mutableLeaves_ = false;
    unsigned offsetSize_ = 0, refSize_ = 0;
    UInt64 objects_ = 0, root_ = 0, table_ = 0;
    UInt64 references_ = 0;
    UInt64 made_ = 0, budget_ = 0;
    std::vector<CFTypeRef> memo_;
    std::vector<UInt64> memoSize_; // the values a memoized value stands for, itself included
    std::vector<int> memoHeight_;  // the containers nested in it, itself included
    int height_ = 0;               // of the value Make answered last
    std::vector<UInt8> onPath_;
    std::string error_;
};

// ---- writing

void AppendBE(std::string& out, UInt64 v, unsigned size) {
    // The test comes before the decrement because i is unsigned: a condition i >= 0 would never
    // end the loop.
    for (unsigned i = size; i-- > 0;) {
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

// The widths step 1, 2, 4, 8 because an integer object's size is a power of two: 255 takes one
// byte, 256 two and 65536 four.
unsigned NeededBytes(UInt64 v) {
    return v < (UInt64{1} << 8) ? 1 : v < (UInt64{1} << 16) ? 2 : v < (UInt64{1} << 32) ? 4 : 8;
}

unsigned Log2(unsigned size) {
    return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
}

// A negative number passed as unsigned is at least 2^63 and so gets eight bytes, the form MakeLeaf
// reads as signed. 200 becomes 10 C8, and -1 becomes 13 followed by eight bytes FF.
void AppendInt(std::string& out, UInt64 v) {
    unsigned size = NeededBytes(v);
    out += static_cast<char>(0x10 | Log2(size));
    AppendBE(out, v, size);
}

// A nibble of 15 announces an integer, so a count of exactly 15 must take the long form too: 14
// ASCII characters give 5E, 15 give 5F 10 0F.
void AppendMarker(std::string& out, unsigned kind, UInt64 count) {
    out += static_cast<char>((kind << 4) | (count < 15 ? count : 0x0f));
    if (count >= 15) {
        AppendInt(out, count);
    }
}

// An object waiting to be laid out. Its position in nodes_ is the number that references to it
// use, so nodes may not be reordered or removed.
struct Node {
    bool container = false;
    bool isDict = false;
    std::string_view bytes;           // a leaf's whole object (in the writer's store)
    std::vector<UInt64> keys, values; // a container's objects (an array's in values)
};

// Serves one list per instance, since nodes_ and leaves_ are not cleared between writes.
class BinaryWriter {
public:
    bool Write(CFPropertyListRef plist, std::vector<UInt8>& out, std::string& error) {
        if (Flatten(plist, 0, false) == kNone) {
            error = error_;
            return false;
        }
        const UInt64 count = nodes_.size();
        // The count is above the highest index, so a width that holds it holds any reference.
        const unsigned refSize = NeededBytes(count);
        std::string body = "bplist00";
        std::vector<UInt64> offsets;
        offsets.reserve(nodes_.size());
        for (const Node& node : nodes_) {
            offsets.push_back(body.size());
            if (!node.container) {
                body += node.bytes.substr(1); // after the leaf's space
                continue;
            }
            AppendMarker(body, node.isDict ? 0xD : 0xA, node.values.size());
            for (UInt64 k : node.keys) {
                AppendBE(body, k, refSize);
            }
            for (UInt64 v : node.values) {
                AppendBE(body, v, refSize);
            }
        }
        const UInt64 table = body.size();
        // The table follows the last object, so a width that holds its position also holds the
        // offsets in it.
        const unsigned offsetSize = NeededBytes(table);
        for (UInt64 at : offsets) {
            AppendBE(body, at, offsetSize);
        }
        body.append(6, '\0'); // five unused bytes and the sort version
        body += static_cast<char>(offsetSize);
        body += static_cast<char>(refSize);
        AppendBE(body, count, 8);
        AppendBE(body, 0, 8); // the root is the first object
        AppendBE(body, table, 8);
        out.assign(body.begin(), body.end());
        return true;
    }

private:
    static constexpr UInt64 kNone = ~UInt64{0};

    UInt64 Fail(const std::string& why) {
        if (error_.empty()) {
            error_ = why;
        }
        return kNone;
    }

    // A leaf's object, its first byte the space it is equal in (keys and strings apart): an equal
    // leaf met before is that object.
    UInt64 Leaf(std::string&& bytes) {
        auto found = leaves_.find(bytes);
        if (found != leaves_.end()) {
            return found->second;
        }
        UInt64 index = nodes_.size();
        // nodes_ and leaves_ both keep views into this string. push_back on a deque leaves the
        // earlier elements in place; a growing vector would move short strings together with their
        // characters and leave the views dangling.
        store_.push_back(std::move(bytes));
        Node n;
        n.bytes = store_.back();
        nodes_.push_back(std::move(n));
        leaves_.emplace(nodes_.back().bytes, index);
        return index;
    }

    // One unit of 0x80 or above puts the whole string in UTF-16, with the count in units, so a
    // character outside the basic plane counts as 2. The leading tag serves Leaf's comparison, and
    // Write cuts it off.
    static std::string StringObject(CFStringRef s, char space) {
        auto* str = QVCast<QVCFString>(s, kQVTypeString);
        const UniChar* t = str->chars();
        const size_t n = static_cast<size_t>(str->length());
        bool ascii = true;
        for (size_t i = 0; i < n && ascii; ++i) {
            ascii = t[i] < 0x80;
        }
        std::string bytes(1, space);
        bytes.reserve(10 + n * (ascii ? 1 : 2));
        AppendMarker(bytes, ascii ? 0x5 : 0x6, n);
        for (size_t i = 0; i < n; ++i) {
            if (ascii) {
                bytes += static_cast<char>(t[i]);
            } else {
                bytes += static_cast<char>(t[i] >> 8);
                bytes += static_cast<char>(t[i] & 0xff);
            }
        }
        return bytes;
    }

    // Numbers obj and what it holds, and answers its index, or kNone with error_ set. Containers
    // are not looked up as leaves are, so an array held in two places gets two nodes, and one that
    // holds itself ends at the depth limit.
    UInt64 Flatten(CFTypeRef obj, int depth, bool asKey) {
        if (depth > kQVPlistMaxDepth) {
            return Fail("property list nested too deeply");
        }
        if (obj == nullptr) {
            return Fail("no property list");
        }
        const CFTypeID type = CFGetTypeID(obj);
        if (type == CFStringGetTypeID()) {
            std::string problem = QVPlistStringProblem(static_cast<CFStringRef>(obj), false);
            if (!problem.empty()) {
                return Fail(asKey ? "key: " + problem : problem);
            }
            return Leaf(StringObject(static_cast<CFStringRef>(obj), asKey ? 'k' : 's'));
        }
        if (asKey) {
            return Fail("dictionary key that is not a string");
        }
        if (type == CFBooleanGetTypeID()) {
            return Leaf(CFBooleanGetValue(static_cast<CFBooleanRef>(obj)) ? "v\x09" : "v\x08");
        }
        if (type == CFNumberGetTypeID()) {
            auto n = static_cast<CFNumberRef>(obj);
            std::string bytes = "v";
            if (CFNumberIsFloatType(n)) {
                double d = 0;
                CFNumberGetValue(n, kCFNumberFloat64Type, &d);
                // A real that a float holds exactly is written as one.
                const bool small = std::isinf(d) || std::fabs(d) <= std::numeric_limits<float>::max();
                // The range is tested before the cast because converting a double beyond float's
                // range is undefined. 0.5 survives the round trip and takes four bytes, 0.1 does
                // not and takes eight; NaN fails the range test and keeps its eight.
                float f = small ? static_cast<float>(d) : 0.0f;
                if (small && static_cast<double>(f) == d) {
                    UInt32 bits;
                    std::memcpy(&bits, &f, 4);
                    bytes += '\x22';
                    AppendBE(bytes, bits, 4);
                } else {
                    UInt64 bits;
                    std::memcpy(&bits, &d, 8);
                    bytes += '\x23';
                    AppendBE(bytes, bits, 8);
                }
            } else {
                SInt64 v = 0;
                CFNumberGetValue(n, kCFNumberSInt64Type, &v);
                AppendInt(bytes, static_cast<UInt64>(v));
            }
            return Leaf(std::move(bytes));
        }
        if (type == CFDataGetTypeID()) {
            auto d = static_cast<CFDataRef>(obj);
            std::string bytes = "v";
            AppendMarker(bytes, 0x4, static_cast<UInt64>(CFDataGetLength(d)));
            bytes.append(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                         static_cast<size_t>(CFDataGetLength(d)));
            return Leaf(std::move(bytes));
        }
        if (type == CFDateGetTypeID()) {
            double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj));
            std::string problem = QVPlistDateProblem(t, false);
            if (!problem.empty()) {
                return Fail(problem);
            }
            UInt64 bits;
            std::memcpy(&bits, &t, 8);
            std::string bytes = "v\x33";
            AppendBE(bytes, bits, 8);
            return Leaf(std::move(bytes));
        }
        if (type == CFArrayGetTypeID()) {
            auto a = static_cast<CFArrayRef>(obj);
            UInt64 index = nodes_.size();
            // The slot is taken before the children are visited, which gives the root number 0.
            // The recursion grows nodes_, so the node must be reached by index each time; a
            // reference kept across Flatten could dangle.
            nodes_.emplace_back();
            nodes_[index].container = true;
            for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
                UInt64 v = Flatten(CFArrayGetValueAtIndex(a, i), depth + 1, false);
                if (v == kNone) {
                    return kNone;
                }
                nodes_[index].values.push_back(v);
            }
            return index;
        }
        if (type == CFDictionaryGetTypeID()) {
            auto d = static_cast<CFDictionaryRef>(obj);
            CFIndex n = CFDictionaryGetCount(d);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            UInt64 index = nodes_.size();
            nodes_.emplace_back();
            nodes_[index].container = true;
            nodes_[index].isDict = true;
            for (size_t i = 0; i < keys.size(); ++i) {
                // Keys and values are numbered in turn but listed apart. If a = 1 and b = 2 are
                // met in that order under a root dictionary, a is 1, its value 2, b is 3 and its
                // value 4, so keys holds 1, 3 and values holds 2, 4.
                UInt64 k = Flatten(keys[i], depth + 1, true);
                UInt64 v = k == kNone ? kNone : Flatten(values[i], depth + 1, false);
                if (v == kNone) {
                    return kNone;
                }
                nodes_[index].keys.push_back(k);
                nodes_[index].values.push_back(v);
            }
            return index;
        }
        return Fail("value that is no property-list type");
    }

    std::vector<Node> nodes_;
    std::deque<std::string> store_; // the leaves' bytes, which stay where they are
    std::unordered_map<std::string_view, UInt64> leaves_;
    std::string error_;
};

} // namespace

CFPropertyListRef QVReadBinaryPropertyList(const UInt8* bytes, size_t length, CFOptionFlags options,
                                           std::string& error) {
    BinaryReader reader(bytes, length, options);
    return reader.Read(error);
}

// out is replaced only at the very end of a successful write; after a failure it still has its old
// contents.
bool QVWriteBinaryPropertyList(CFPropertyListRef plist, std::vector<UInt8>& out, std::string& error) {
    BinaryWriter writer;
    return writer.Write(plist, out, error);
}
