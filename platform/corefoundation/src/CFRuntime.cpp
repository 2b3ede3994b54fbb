// Object runtime: allocators, retain counts and the calls every object answers; nulls, booleans,
// numbers, dates and errors.

#include "CFInternal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <sys/time.h>

// ---- allocators ----
struct QVCFAllocator : QVCFObject {
    explicit QVCFAllocator(bool nullAllocator) : QVCFObject(kQVTypeAllocator, true), isNull(nullAllocator) {}
    bool isNull;
};

static QVCFAllocator gSystemAllocator(false);
static QVCFAllocator gMallocAllocator(false);
static QVCFAllocator gNullAllocator(true);

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &gSystemAllocator;
const CFAllocatorRef kCFAllocatorMalloc = &gMallocAllocator;
const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;

CFAllocatorRef CFAllocatorGetDefault(void) {
    return kCFAllocatorSystemDefault;
}

void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags) {
    if (allocator == kCFAllocatorNull || size <= 0) {
        return nullptr;
    }
    return std::malloc(static_cast<size_t>(size));
}

void* CFAllocatorReallocate(CFAllocatorRef allocator, void* ptr, CFIndex newsize, CFOptionFlags) {
    if (allocator == kCFAllocatorNull) {
        return nullptr;
    }
    if (newsize <= 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, static_cast<size_t>(newsize));
}

void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr) {
    if (allocator != kCFAllocatorNull) {
        std::free(ptr);
    }
}

// ---- every object ----
CFTypeRef CFRetain(CFTypeRef cf) {
    auto* o = static_cast<QVCFObject*>(const_cast<void*>(cf));
    if (o != nullptr && !o->immortal) {
        o->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

void CFRelease(CFTypeRef cf) {
    auto* o = static_cast<QVCFObject*>(const_cast<void*>(cf));
    if (o == nullptr || o->immortal) {
        return;
    }
    if (o->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete o;
    }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    auto* o = static_cast<const QVCFObject*>(cf);
    if (o == nullptr) {
        return 0;
    }
    if (o->immortal) {
        return kCFImmortalRetainCount;
    }
    return o->refCount.load(std::memory_order_acquire);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf ? static_cast<const QVCFObject*>(cf)->type : 0;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    if (cf1 == nullptr || cf2 == nullptr) {
        return false;
    }
    if (cf1 == cf2) {
        return true;
    }
    auto* a = static_cast<const QVCFObject*>(cf1);
    auto* b = static_cast<const QVCFObject*>(cf2);
    if (a->type != b->type) {
        return false;
    }
    return a->Equal(b);
}

CFHashCode CFHash(CFTypeRef cf) {
    return cf ? static_cast<const QVCFObject*>(cf)->Hash() : 0;
}

std::u16string QVCFObject::Describe() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%p>", static_cast<const void*>(this));
    return QVASCII(buf);
}

std::u16string QVDescribe(CFTypeRef obj) {
    if (obj == nullptr) {
        return u"(null)";
    }
    return static_cast<const QVCFObject*>(obj)->Describe();
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    return QVStringFromUTF16(QVDescribe(cf));
}

namespace {

// Names of the types other layers registered, in id order from kQVTypeCount.
struct RegisteredTypes {
    std::mutex lock;
    std::vector<std::string> names;
};

RegisteredTypes& Registered() {
    static RegisteredTypes types;
    return types;
}

} // namespace

CFTypeID QVCFRegisterType(const char* className) {
    RegisteredTypes& types = Registered();
    std::lock_guard<std::mutex> hold(types.lock);
    types.names.emplace_back(className ? className : "");
    return kQVTypeCount + types.names.size() - 1;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    static const char* const names[] = {
        "",         "CFNull",  "CFBoolean",    "CFNumber",      "CFString",
        "CFData",   "CFArray", "CFDictionary", "CFDate",        "CFURL",
        "CFBundle", "CFError", "CFReadStream", "CFWriteStream", "CFAllocator"};
    if (typeID == 0) {
        return nullptr;
    }
    if (typeID >= kQVTypeCount) {
        RegisteredTypes& types = Registered();
        std::lock_guard<std::mutex> hold(types.lock);
        size_t at = typeID - kQVTypeCount;
        return at < types.names.size() ? QVStringFromUTF8(types.names[at]) : nullptr;
    }
    return QVStringFromUTF8(names[typeID]);
}

CFAllocatorRef CFGetAllocator(CFTypeRef) {
    return kCFAllocatorSystemDefault;
}

void CFShow(CFTypeRef obj) {
    std::u16string d = QVDescribe(obj);
    std::string text =
        QVUTF16ToUTF8(reinterpret_cast<const UniChar*>(d.data()), static_cast<CFIndex>(d.size()));
    std::fprintf(stderr, "%s\n", text.c_str());
}

// ---- null ----
struct QVCFNull : QVCFObject {
    QVCFNull() : QVCFObject(kQVTypeNull, true) {}
    std::u16string Describe() const override { return u"<null>"; }
};
static QVCFNull gNull;
const CFNullRef kCFNull = &gNull;
CFTypeID CFNullGetTypeID(void) {
    return kQVTypeNull;
}

// ---- booleans ----
struct QVCFBoolean : QVCFObject {
    explicit QVCFBoolean(bool v) : QVCFObject(kQVTypeBoolean, true), value(v) {}
    CFHashCode Hash() const override { return value ? 1 : 0; }
    std::u16string Describe() const override { return value ? u"true" : u"false"; }
    bool value;
};
static QVCFBoolean gTrue(true);
static QVCFBoolean gFalse(false);
const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;
CFTypeID CFBooleanGetTypeID(void) {
    return kQVTypeBoolean;
}
Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = QVCast<QVCFBoolean>(boolean, kQVTypeBoolean);
    return b != nullptr && b->value;
}

// ---- numbers ----
static QVCFNumber gPositiveInfinity(std::numeric_limits<double>::infinity());
static QVCFNumber gNegativeInfinity(-std::numeric_limits<double>::infinity());
static QVCFNumber gNaN(std::numeric_limits<double>::quiet_NaN());
const CFNumberRef kCFNumberPositiveInfinity = &gPositiveInfinity;
const CFNumberRef kCFNumberNegativeInfinity = &gNegativeInfinity;
const CFNumberRef kCFNumberNaN = &gNaN;

CFTypeID CFNumberGetTypeID(void) {
    return kQVTypeNumber;
}

namespace {

struct NumberKind {
    bool isFloat;
    int bytes; // 1, 2, 4, 8
};

bool KindOf(CFNumberType t, NumberKind& k) {
    switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        k = {false, 1};
        return true;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        k = {false, 2};
        return true;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        k = {false, 4};
        return true;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        k = {false, static_cast<int>(t == kCFNumberLongType ? sizeof(long) : 8)};
        return true;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        k = {true, 4};
        return true;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        k = {true, 8};
        return true;
    }
    return false;
}

CFNumberType CanonicalType(const NumberKind& k) {
    if (k.isFloat) {
        return k.bytes == 4 ? kCFNumberFloat32Type : kCFNumberFloat64Type;
    }
    switch (k.bytes) {
    case 1:
        return kCFNumberSInt8Type;
    case 2:
        return kCFNumberSInt16Type;
    case 4:
        return kCFNumberSInt32Type;
    default:
        return kCFNumberSInt64Type;
    }
}

// Converts a double to a signed integer of the given width without undefined behaviour (clamping);
// false when the result is not exactly the double.
bool DoubleToInt(double d, int bits, SInt64& out) {
    const double limit = std::ldexp(1.0, bits - 1);
    const SInt64 minValue = bits == 64 ? INT64_MIN : -(SInt64(1) << (bits - 1));
    const SInt64 maxValue = bits == 64 ? INT64_MAX : (SInt64(1) << (bits - 1)) - 1;
    if (std::isnan(d)) {
        out = 0;
        return false;
    }
    if (d < -limit) {
        out = minValue;
        return false;
    }
    if (d >= limit) {
        out = maxValue;
        return false;
    }
    out = static_cast<SInt64>(d);
    return static_cast<double>(out) == d;
}

} // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    NumberKind k;
    if (valuePtr == nullptr || !KindOf(theType, k)) {
        return nullptr;
    }
    auto* n = new QVCFNumber();
    n->numberType = CanonicalType(k);
    n->isFloat = k.isFloat;
    if (k.isFloat) {
        if (k.bytes == 4) {
            float f;
            std::memcpy(&f, valuePtr, 4);
            n->dValue = f;
        } else {
            std::memcpy(&n->dValue, valuePtr, 8);
        }
    } else {
        switch (k.bytes) {
        case 1: {
            SInt8 v;
            std::memcpy(&v, valuePtr, 1);
            n->iValue = v;
            break;
        }
        case 2: {
            SInt16 v;
            std::memcpy(&v, valuePtr, 2);
            n->iValue = v;
            break;
        }
        case 4: {
            SInt32 v;
            std::memcpy(&v, valuePtr, 4);
            n->iValue = v;
            break;
        }
        default:
            std::memcpy(&n->iValue, valuePtr, 8);
            break;
        }
    }
    return n;
}

CFNumberRef QVNumberInt(SInt64 v) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}
CFNumberRef QVNumberDouble(double v) {
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = QVCast<QVCFNumber>(number, kQVTypeNumber);
    return n ? n->numberType : kCFNumberSInt64Type;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    NumberKind k;
    if (QVCast<QVCFNumber>(number, kQVTypeNumber) == nullptr || !KindOf(CFNumberGetType(number), k)) {
        return 0;
    }
    return k.bytes;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    auto* n = QVCast<QVCFNumber>(number, kQVTypeNumber);
    return n != nullptr && n->isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    auto* n = QVCast<QVCFNumber>(number, kQVTypeNumber);
    NumberKind k;
    if (n == nullptr || valuePtr == nullptr || !KindOf(theType, k)) {
        return false;
    }
    if (k.isFloat) {
        double d = n->isFloat ? n->dValue : static_cast<double>(n->iValue);
        bool exact = true;
        if (!n->isFloat) {
            SInt64 back;
            exact = DoubleToInt(d, 64, back) && back == n->iValue;
        }
        if (k.bytes == 4) {
            float f = static_cast<float>(d);
            if (!std::isnan(d) && static_cast<double>(f) != d) {
                exact = false;
            }
            std::memcpy(valuePtr, &f, 4);
        } else {
            std::memcpy(valuePtr, &d, 8);
        }
        return exact;
    }
    const int bits = k.bytes * 8;
    SInt64 v;
    bool exact;
    if (n->isFloat) {
        exact = DoubleToInt(n->dValue, bits, v);
    } else {
        const SInt64 lo = bits == 64 ? INT64_MIN : -(SInt64(1) << (bits - 1));
        const SInt64 hi = bits == 64 ? INT64_MAX : (SInt64(1) << (bits - 1)) - 1;
        v = n->iValue;
        exact = v >= lo && v <= hi;
        if (!exact) {
            v = v < lo ? lo : hi;
        }
    }
    switch (k.bytes) {
    case 1: {
        SInt8 x = static_cast<SInt8>(v);
        std::memcpy(valuePtr, &x, 1);
        break;
    }
    case 2: {
        SInt16 x = static_cast<SInt16>(v);
        std::memcpy(valuePtr, &x, 2);
        break;
    }
    case 4: {
        SInt32 x = static_cast<SInt32>(v);
        std::memcpy(valuePtr, &x, 4);
        break;
    }
    default:
        std::memcpy(valuePtr, &v, 8);
        break;
    }
    return exact;
}

static int CompareIntWithDouble(SInt64 i, double d) {
    if (d >= std::ldexp(1.0, 63)) {
        return -1;
    }
    if (d < -std::ldexp(1.0, 63)) {
        return 1;
    }
    double whole = std::trunc(d);
    SInt64 t = static_cast<SInt64>(whole);
    if (i != t) {
        return i < t ? -1 : 1;
    }
    double fraction = d - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

static int CompareNumbers(const QVCFNumber* a, const QVCFNumber* b) {
    if (!a->isFloat && !b->isFloat) {
        return a->iValue < b->iValue ? -1 : (a->iValue > b->iValue ? 1 : 0);
    }
    double x = a->isFloat ? a->dValue : 0, y = b->isFloat ? b->dValue : 0;
    bool nanA = a->isFloat && std::isnan(x), nanB = b->isFloat && std::isnan(y);
    if (nanA || nanB) {
        // NaN sorts below everything and equals itself, so that the order stays total.
        return nanA && nanB ? 0 : (nanA ? -1 : 1);
    }
    if (!a->isFloat) {
        return CompareIntWithDouble(a->iValue, y);
    }
    if (!b->isFloat) {
        return -CompareIntWithDouble(b->iValue, x);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    auto* a = QVCast<QVCFNumber>(number, kQVTypeNumber);
    auto* b = QVCast<QVCFNumber>(otherNumber, kQVTypeNumber);
    if (a == nullptr || b == nullptr) {
        return a == b ? kCFCompareEqualTo : (a == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan);
    }
    return static_cast<CFComparisonResult>(CompareNumbers(a, b));
}

bool QVCFNumber::Equal(const QVCFObject* other) const {
    return CompareNumbers(this, static_cast<const QVCFNumber*>(other)) == 0;
}

CFHashCode QVCFNumber::Hash() const {
    if (!isFloat) {
        return static_cast<CFHashCode>(iValue);
    }
    SInt64 asInt;
    if (DoubleToInt(dValue, 64, asInt)) {
        return static_cast<CFHashCode>(asInt);
    }
    if (std::isnan(dValue)) {
        return 0x7ff8;
    }
    UInt64 bits;
    std::memcpy(&bits, &dValue, 8);
    return static_cast<CFHashCode>(bits ^ (bits >> 29));
}

std::u16string QVCFNumber::Describe() const {
    char buf[64];
    if (isFloat) {
        std::snprintf(buf, sizeof buf, "%.17g", dValue);
        // Use the shortest form that reads back the same.
        for (int prec = 1; prec <= 17; ++prec) {
            char tmp[64];
            std::snprintf(tmp, sizeof tmp, "%.*g", prec, dValue);
            if (std::strtod(tmp, nullptr) == dValue || std::isnan(dValue)) {
                std::memcpy(buf, tmp, sizeof tmp);
                break;
            }
        }
    } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(iValue));
    }
    return QVASCII(buf);
}

// ---- dates ----
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) - static_cast<double>(kCFAbsoluteTimeIntervalSince1970) +
           static_cast<double>(tv.tv_usec) * 1e-6;
}

CFTypeID CFDateGetTypeID(void) {
    return kQVTypeDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    auto* d = new QVCFDate();
    d->time = at;
    return d;
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    auto* d = QVCast<QVCFDate>(theDate, kQVTypeDate);
    return d ? d->time : 0;
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate) {
    return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*) {
    double a = CFDateGetAbsoluteTime(theDate), b = CFDateGetAbsoluteTime(otherDate);
    return a < b ? kCFCompareLessThan : (a > b ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

bool QVCFDate::Equal(const QVCFObject* other) const {
    return time == static_cast<const QVCFDate*>(other)->time;
}

CFHashCode QVCFDate::Hash() const {
    return static_cast<CFHashCode>(static_cast<SInt64>(time));
}

std::u16string QVCFDate::Describe() const {
    double unixTime = time + static_cast<double>(kCFAbsoluteTimeIntervalSince1970);
    time_t t = static_cast<time_t>(std::floor(unixTime));
    struct tm tmv;
    char buf[64];
    if (gmtime_r(&t, &tmv) == nullptr ||
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tmv) == 0) {
        std::snprintf(buf, sizeof buf, "%g", time);
    }
    return QVASCII(buf);
}

// ---- errors ----
const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSDescription");
const CFStringRef kCFErrorFilePathKey = CFSTR("NSFilePath");

CFTypeID CFErrorGetTypeID(void) {
    return kQVTypeError;
}

QVCFError::~QVCFError() {
    CFRelease(domain);
    CFRelease(userInfo);
}

std::u16string QVCFError::Describe() const {
    CFStringRef d = CFErrorCopyDescription(const_cast<QVCFError*>(this));
    std::u16string s = QVStringText(d);
    CFRelease(d);
    return s;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo) {
    if (!QVIsString(domain)) {
        return nullptr;
    }
    auto* e = new QVCFError();
    e->domain = CFStringCreateCopy(nullptr, domain);
    e->code = code;
    e->userInfo = userInfo ? CFDictionaryCreateCopy(nullptr, userInfo)
                           : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    return e;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    auto* e = QVCast<QVCFError>(err, kQVTypeError);
    return e ? e->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
    auto* e = QVCast<QVCFError>(err, kQVTypeError);
    return e ? e->code : 0;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    auto* e = QVCast<QVCFError>(err, kQVTypeError);
    return e ? static_cast<CFDictionaryRef>(CFRetain(e->userInfo)) : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    auto* e = QVCast<QVCFError>(err, kQVTypeError);
    if (e == nullptr) {
        return nullptr;
    }
    for (CFStringRef key : {kCFErrorLocalizedDescriptionKey, kCFErrorDescriptionKey}) {
        CFTypeRef v = CFDictionaryGetValue(e->userInfo, key);
        if (QVIsString(v)) {
            return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(v));
        }
    }
    std::string text = qv::cf::UTF8(e->domain) + " error " + std::to_string(e->code);
    return QVStringFromUTF8(text);
}

void QVSetError(CFErrorRef* error, CFStringRef domain, CFIndex code, const std::string& description) {
    if (error == nullptr) {
        return;
    }
    CFStringRef text = QVStringFromUTF8(description);
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    *error = CFErrorCreate(nullptr, domain, code, info);
    CFRelease(info);
    CFRelease(text);
}
