// Point, rectangle and pointer values.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSValue.h>

#include <corefoundation/CFRuntime.h>

#include <cstdio>
#include <functional>

// An immutable CF object that holds one point, rectangle, pointer or range, with kind telling
// which. The create and "With" functions build one, and each getter hands the contents out only
// when the kind matches. A point travels in the origin of rect with a zero size, so points and
// rectangles share storage and comparison code. Equality, hash and description all branch on kind.
struct QVNSValue : QVCFObject {
    enum class Kind { Point, Rect, Pointer, Range };

    QVNSValue(Kind k, NSRect r) : QVCFObject(NSValueGetTypeID()), kind(k), rect(r) {}
    explicit QVNSValue(const void* p)
        : QVCFObject(NSValueGetTypeID()), kind(Kind::Pointer), rect(NSRect{}), pointer(p) {}
    explicit QVNSValue(NSRange r)
        : QVCFObject(NSValueGetTypeID()), kind(Kind::Range), rect(NSRect{}), range(r) {}

    // The cast is unchecked, so other must be a QVNSValue. Kinds never mix: the point {1, 2}
    // differs from the rectangle {{1, 2}, {0, 0}} although their rect fields are the same.
    bool Equal(const QVCFObject* other) const override {
        auto* o = static_cast<const QVNSValue*>(other);
        if (kind == Kind::Pointer || o->kind == Kind::Pointer) {
            return o->kind == kind && o->pointer == pointer;
        }
        if (kind == Kind::Range || o->kind == Kind::Range) {
            return o->kind == kind && o->range.location == range.location && o->range.length == range.length;
        }
        return o->kind == kind && o->rect.origin.x == rect.origin.x && o->rect.origin.y == rect.origin.y &&
               o->rect.size.width == rect.size.width && o->rect.size.height == rect.size.height;
    }

    // Uses the same fields as Equal, so equal values hash alike; a field added to one must be
    // added to the other. The range {1, 2} gives 1 ^ (2 << 7) = 257.
    CFHashCode Hash() const override {
        if (kind == Kind::Pointer) {
            return reinterpret_cast<CFHashCode>(pointer) >> 3;
        }
        if (kind == Kind::Range) {
            return range.location ^ (range.length << 7);
        }
        std::hash<double> h;
        return h(rect.origin.x) ^ (h(rect.origin.y) << 1) ^ (h(rect.size.width) << 2) ^
               (h(rect.size.height) << 3) ^ static_cast<CFHashCode>(kind);
    }

    // The platform's texts: "NSPoint: {1, 2}" and "NSRect: {{1, 2}, {3, 4}}".
    std::u16string Describe() const override {
        // Large enough for the longest case: four numbers of up to 24 characters plus 20 of fixed
        // text make 116. The 17 significant digits let a double be read back exactly, so 0.1
        // prints as 0.10000000000000001.
        char buf[160];
        if (kind == Kind::Pointer) {
            std::snprintf(buf, sizeof buf, "<%p>", pointer);
        } else if (kind == Kind::Range) {
            std::snprintf(buf, sizeof buf, "NSRange: {%lu, %lu}", range.location, range.length);
        } else if (kind == Kind::Point) {
            std::snprintf(buf, sizeof buf, "NSPoint: {%.17g, %.17g}", rect.origin.x, rect.origin.y);
        } else {
            std::snprintf(buf, sizeof buf, "NSRect: {{%.17g, %.17g}, {%.17g, %.17g}}", rect.origin.x,
                          rect.origin.y, rect.size.width, rect.size.height);
        }
        std::u16string out;
        for (const char* p = buf; *p != '\0'; ++p) {
            out.push_back(static_cast<char16_t>(*p));
        }
        return out;
    }

    // These are const because the hash depends on them: a change while the value is a dictionary
    // key would make it unfindable.
    const Kind kind;
    const NSRect rect;
    const void* const pointer = nullptr;
    const NSRange range{0, 0};
};

CFTypeID NSValueGetTypeID() {
    // The type is registered on the first call, and the static keeps the id the same from then on.
    static const CFTypeID id = QVCFRegisterType("NSValue");
    return id;
}

// The create functions return a reference the caller must release, while the "With" functions
// autorelease theirs.
NSValueRef NSValueCreateWithPoint(NSPoint point) {
    return new QVNSValue(QVNSValue::Kind::Point, NSRect{point, NSSize{0, 0}});
}

NSValueRef NSValueCreateWithRect(NSRect rect) {
    return new QVNSValue(QVNSValue::Kind::Rect, rect);
}

NSValueRef NSValueWithPoint(NSPoint point) {
    return static_cast<NSValueRef>(CFAutorelease(NSValueCreateWithPoint(point)));
}

NSValueRef NSValueWithRect(NSRect rect) {
    return static_cast<NSValueRef>(CFAutorelease(NSValueCreateWithRect(rect)));
}

// Returns false and leaves *out alone if value is of another type or kind, or if out is null. A
// rectangle is not accepted as a point; the other getters follow the same rule.
bool NSValueGetPoint(CFTypeRef value, NSPoint* out) {
    auto* v = QVCast<QVNSValue>(value, NSValueGetTypeID());
    if (v == nullptr || v->kind != QVNSValue::Kind::Point || out == nullptr) {
        return false;
    }
    *out = v->rect.origin;
    return true;
}

bool NSValueGetRect(CFTypeRef value, NSRect* out) {
    auto* v = QVCast<QVNSValue>(value, NSValueGetTypeID());
    if (v == nullptr || v->kind != QVNSValue::Kind::Rect || out == nullptr) {
        return false;
    }
    *out = v->rect;
    return true;
}

NSValueRef NSValueWithPointer(const void* pointer) {
    return static_cast<NSValueRef>(CFAutorelease(new QVNSValue(pointer)));
}

bool NSValueGetPointer(CFTypeRef value, const void** out) {
    auto* v = QVCast<QVNSValue>(value, NSValueGetTypeID());
    if (v == nullptr || v->kind != QVNSValue::Kind::Pointer || out == nullptr) {
        return false;
    }
    *out = v->pointer;
    return true;
}

NSValueRef NSValueWithRange(NSRange range) {
    return static_cast<NSValueRef>(CFAutorelease(new QVNSValue(range)));
}

bool NSValueGetRange(CFTypeRef value, NSRange* out) {
    auto* v = QVCast<QVNSValue>(value, NSValueGetTypeID());
    if (v == nullptr || v->kind != QVNSValue::Kind::Range || out == nullptr) {
        return false;
    }
    *out = v->range;
    return true;
}
