// The object runtime: selectors, protocols, classes and the root object.

#include <foundation/NSException.h>
#include <foundation/NSObject.h>

#include "FoundationSupport.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

// Implements the object runtime: unique selectors, protocols and classes found by name, and the
// root object that sends messages through them. Registering a name yields one lasting selector
// pointer, so method tables compare selectors by address. A message looks up its selector in the
// receiver's class and then in each superclass, checks the argument count and calls the function
// found with an array of arguments. Protocols and classes sit in separate locked tables that hold
// plain pointers, so whatever is registered must live as long as lookups can happen.
struct QVSelector {
    std::string name;
    unsigned arguments;
};

namespace {

using qv::foundation::AutoString;
using qv::foundation::UTF8;

struct SelectorTable {
    std::mutex lock;
    // Selectors are held through unique_ptr, so their addresses stay put when the map grows or
    // rehashes.
    std::unordered_map<std::string, std::unique_ptr<QVSelector>> selectors;
};

// Built on the first call, which makes it usable from static initializers in any order.
SelectorTable& Selectors() {
    static SelectorTable* table = new SelectorTable(); // lives for the process
    return *table;
}

template <typename T> struct NameTable {
    std::mutex lock;
    std::unordered_map<std::string, const T*> entries;
};

NameTable<NSProtocol>& Protocols() {
    static auto* table = new NameTable<NSProtocol>();
    return *table;
}

NameTable<NSClass>& Classes() {
    static auto* table = new NameTable<NSClass>();
    return *table;
}

template <typename T> const T* Find(NameTable<T>& table, const char* name) {
    // Checked first because the lookup builds a std::string from the name, which null does not
    // allow.
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(name);
    return it == table.entries.end() ? nullptr : it->second;
}

} // namespace

// ---- selectors ----
SEL sel_registerName(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    SelectorTable& table = Selectors();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.selectors.find(name);
    if (it != table.selectors.end()) {
        return it->second.get();
    }
    auto sel = std::make_unique<QVSelector>();
    sel->name = name;
    sel->arguments = 0;
    for (char c : sel->name) {
        // Each colon stands for one argument: isEqual: takes one, setArgument:atIndex: takes two,
        // init takes none.
        sel->arguments += c == ':' ? 1 : 0;
    }
    SEL answer = sel.get();
    table.selectors.emplace(sel->name, std::move(sel));
    return answer;
}

const char* sel_getName(SEL sel) {
    return sel ? sel->name.c_str() : "<null selector>";
}

unsigned sel_getArgumentCount(SEL sel) {
    return sel ? sel->arguments : 0;
}

SEL NSSelectorFromString(CFStringRef name) {
    return name ? sel_registerName(UTF8(name).c_str()) : nullptr;
}

CFStringRef NSStringFromSelector(SEL sel) {
    return sel ? AutoString(sel->name) : nullptr;
}

// ---- protocols ----
NSProtocol::NSProtocol(const char* name, std::vector<const NSProtocol*> adopted,
                       std::vector<const char*> required, std::vector<const char*> optional)
    : name_(name ? name : ""), adopted_(std::move(adopted)) {
    for (const char* s : required) {
        required_.push_back(sel_registerName(s));
    }
    for (const char* s : optional) {
        optional_.push_back(sel_registerName(s));
    }
}

// Searches depth first: the protocol itself, then what each adopted protocol conforms to in turn,
// so indirect adoption counts.
bool NSProtocol::conformsToProtocol(const NSProtocol* other) const {
    if (other == nullptr) {
        return false;
    }
    if (protocol_isEqual(this, other)) {
        return true;
    }
    for (const NSProtocol* p : adopted_) {
        if (p != nullptr && p->conformsToProtocol(other)) {
            return true;
        }
    }
    return false;
}

// Looks only at this protocol's own required list, not at optional methods or those of adopted
// protocols. Comparing addresses suffices because selectors are unique.
bool NSProtocol::hasRequiredInstanceMethod(SEL sel) const {
    for (SEL s : required_) {
        if (s == sel) {
            return true;
        }
    }
    return false;
}

const NSProtocol* NSProtocolFromString(CFStringRef name) {
    return name ? objc_getProtocol(UTF8(name).c_str()) : nullptr;
}

const NSProtocol* objc_getProtocol(const char* name) {
    return Find(Protocols(), name);
}

CFStringRef NSStringFromProtocol(const NSProtocol* protocol) {
    return protocol ? AutoString(protocol->name()) : nullptr;
}

bool protocol_isEqual(const NSProtocol* a, const NSProtocol* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // Separate objects with the same name count as one protocol.
    return a == b || std::string(a->name()) == b->name();
}

bool QVRegisterProtocol(const NSProtocol& protocol) {
    auto& table = Protocols();
    std::lock_guard<std::mutex> guard(table.lock);
    // A later registration under the same name replaces the earlier one; only the address is
    // stored.
    table.entries[protocol.name()] = &protocol;
    return true;
}

// ---- classes ----
NSClass::NSClass(const char* name, const NSClass* superclass, NSObject* (*allocator)())
    : name_(name ? name : ""), superclass_(superclass), allocator_(allocator) {}

void NSClass::addMethod(const char* selector, NSMethodImp imp, unsigned arity) {
    SEL sel = sel_registerName(selector);
    if (sel_getArgumentCount(sel) != arity) {
        // A listing mistake in the code: fail loudly at start-up rather than call with the wrong arguments.
        std::fprintf(stderr, "class %s: selector %s does not take %u arguments\n", name_.c_str(), selector,
                     arity);
        std::abort();
    }
    // Adding a selector again replaces the function in this class. Superclass tables are not
    // touched, so an override lives beside the inherited method.
    for (Method& m : methods_) {
        if (m.selector == sel) {
            m.imp = imp;
            return;
        }
    }
    methods_.push_back(Method{sel, imp});
}

// Works on a temporary and hands it on, so that calls can be chained while a class is being built.
// The protocol is kept by address and must outlive the class.
NSClass&& NSClass::conformsTo(const NSProtocol& protocol) && {
    protocols_.push_back(&protocol);
    return std::move(*this);
}

NSMethodImp NSClass::methodForSelector(SEL sel) const {
    if (sel == nullptr) {
        return nullptr;
    }
    // Goes from the class itself upwards, so the nearest definition wins and an override hides the
    // inherited one.
    for (const NSClass* c = this; c != nullptr; c = c->superclass_) {
        for (const Method& m : c->methods_) {
            if (m.selector == sel) {
                return m.imp;
            }
        }
    }
    return nullptr;
}

bool NSClass::conformsToProtocol(const NSProtocol* protocol) const {
    if (protocol == nullptr) {
        return false;
    }
    // Conformance is inherited: a protocol listed by a superclass, or adopted by such a protocol,
    // counts as well.
    for (const NSClass* c = this; c != nullptr; c = c->superclass_) {
        for (const NSProtocol* p : c->protocols_) {
            if (p->conformsToProtocol(protocol)) {
                return true;
            }
        }
    }
    return false;
}

// A class counts as a subclass of itself, and a null argument gives false.
bool NSClass::isSubclassOfClass(const NSClass* other) const {
    for (const NSClass* c = this; c != nullptr; c = c->superclass_) {
        if (c == other) {
            return true;
        }
    }
    return false;
}

const NSClass* NSClassFromString(CFStringRef name) {
    return name ? objc_getClass(UTF8(name).c_str()) : nullptr;
}

const NSClass* objc_getClass(const char* name) {
    return Find(Classes(), name);
}

CFStringRef NSStringFromClass(const NSClass* cls) {
    return cls ? AutoString(cls->name()) : nullptr;
}

bool QVRegisterClass(const NSClass& cls) {
    auto& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    table.entries[cls.name()] = &cls;
    return true;
}

// ---- the root object ----
const NSClass& NSObject::classObject() {
    static const NSClass c = NSClass::make<NSObject, NSObject>("NSObject")
                                 .method<&NSObject::init>("init")
                                 .method<&NSObject::description>("description")
                                 .method<&NSObject::isEqual>("isEqual:")
                                 .method<&NSObject::retain>("retain")
                                 .method<&NSObject::autorelease>("autorelease");
    return c;
}
QV_REGISTER_CLASS(NSObject);

CFTypeID NSObjectGetTypeID() {
    static const CFTypeID id = QVCFRegisterType("NSObject");
    return id;
}

NSObject::NSObject() : QVCFObject(NSObjectGetTypeID()) {}

NSObject::~NSObject() = default;

NSObject* NSObject::autorelease() {
    CFAutorelease(NSId(this));
    return this;
}

CFStringRef NSObject::copyDescription() const {
    char buf[160];
    // snprintf cuts a long class name off to fit the buffer and still terminates the text.
    std::snprintf(buf, sizeof buf, "<%s: %p>", className(), static_cast<const void*>(this));
    return qv::foundation::CreateString(buf);
}

CFStringRef NSObject::description() const {
    // copyDescription returns an owned string; autoreleasing it here lets callers use the result
    // without releasing it.
    return static_cast<CFStringRef>(CFAutorelease(copyDescription()));
}

bool NSObject::Equal(const QVCFObject* other) const {
    return isEqual(other);
}

std::u16string NSObject::Describe() const {
    // Adopting takes over the reference copyDescription returned, so it is released on each way
    // out.
    NSRef<CFStringRef> d = NSRef<CFStringRef>::adopt(copyDescription());
    if (!d) {
        return u"(null)";
    }
    CFIndex length = CFStringGetLength(d);
    // The buffer gets its full length beforehand, because CFStringGetCharacters writes exactly
    // that many UTF-16 units and no terminator.
    std::u16string text(static_cast<size_t>(length), u'\0');
    CFStringGetCharacters(d, CFRangeMake(0, length), reinterpret_cast<UniChar*>(text.data()));
    return text;
}

id NSObject::performSelector(SEL sel) {
    NSMethodImp imp = objcClass()->methodForSelector(sel);
    // The count must be checked as well as the lookup: a method expecting an argument would
    // otherwise read through the null array passed below.
    if (imp == nullptr || sel_getArgumentCount(sel) != 0) {
        doesNotRecognizeSelector(sel);
    }
    return imp(this, nullptr);
}

id NSObject::performSelector(SEL sel, id arg1) {
    NSMethodImp imp = objcClass()->methodForSelector(sel);
    if (imp == nullptr || sel_getArgumentCount(sel) != 1) {
        doesNotRecognizeSelector(sel);
    }
    // The array lives only for the duration of the call, so a method that needs the argument later
    // must keep the object itself.
    id args[1] = {arg1};
    return imp(this, args);
}

id NSObject::performSelector(SEL sel, id arg1, id arg2) {
    NSMethodImp imp = objcClass()->methodForSelector(sel);
    // Exactly two colons are required; a selector such as isEqual: goes to
    // doesNotRecognizeSelector even if the class implements it.
    if (imp == nullptr || sel_getArgumentCount(sel) != 2) {
        doesNotRecognizeSelector(sel);
    }
    id args[2] = {arg1, arg2};
    return imp(this, args);
}

// Shared end of failed sends, for a selector that was not found as well as for one with the wrong
// argument count. A null selector is shown by the placeholder from sel_getName.
void NSObject::doesNotRecognizeSelector(SEL sel) const {
    NSException::raise(NSInvalidArgumentException,
                       CFSTR("-[%s %s]: unrecognized selector sent to instance %p"), className(),
                       sel_getName(sel), static_cast<const void*>(this));
}
