// Description files of the model database turned into merged information trees.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMModelInfoHandler.h>
#include <devicemodel/ADMModelInfoManager.h>
#include <devicemodel/ADMPlistInfoElement.h>
#include <devicemodel/ADMXMLParserFactory.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>

#include "DMSupport.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Merging starts at depth 0 and adds one per level. At depth 256 MergePlist leaves a nested
// dictionary of this file as it is and MergeXML returns at once, so deeply nested input cannot
// exhaust the stack here.
constexpr int kMaxMergeDepth = 256; // levels of a tree that merging walks

// Trees of all files are built under one lock: a parent is built while its child's build waits, and one
// lock cannot be taken in two orders by two threads.
std::recursive_mutex& BuildLock() {
    // Recursive, because info() of a child calls info() of its parent on the same thread with the
    // lock held. Allocated and not deleted, so handlers used late in process exit still find a
    // live mutex.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

// The handlers whose trees this thread is building, outermost first.
thread_local std::vector<const ADMModelInfoHandler*> tBuilding;

// The comparison is exact: "true" switches merging off for the element, while "TRUE" or "1" does
// not. A missing element or attribute counts as no override.
bool IsOverride(ADMXMLElementImp* e) {
    CFStringRef v = e ? qv::dm::StringFor(e->attributes(), CFSTR("override")) : nullptr;
    return v != nullptr && CFEqual(v, CFSTR("true"));
}

// ---- property lists ----
void MergePlist(CFMutableDictionaryRef mine, CFDictionaryRef parent, int depth) {
    // Fills mine from parent, with this file's values winning. With mine {A=1, D={x=1}} and parent
    // {A=2, B=3, D={x=9, y=2}} the result is {A=1, B=3, D={x=1, y=2}}. Only two dictionaries under
    // the same key are merged; an array or a scalar of this file replaces the parent's value
    // whole.
    CFIndex n = CFDictionaryGetCount(parent);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(parent, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef own = CFDictionaryGetValue(mine, keys[i]);
        if (own == nullptr) {
            CFDictionarySetValue(mine, keys[i], values[i]); // shared with the parent
        } else if (CFGetTypeID(own) == CFDictionaryGetTypeID() &&
                   CFGetTypeID(values[i]) == CFDictionaryGetTypeID() && depth < kMaxMergeDepth) {
            // Merged into a copy of this file's dictionary, so that nothing another tree shares is changed.
            CFMutableDictionaryRef merged =
                CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(own));
            MergePlist(merged, static_cast<CFDictionaryRef>(values[i]), depth + 1);
            // mine retains the merged copy, so the reference from the create call is released
            // right after.
            CFDictionarySetValue(mine, keys[i], merged);
            CFRelease(merged);
        }
    }
    // Applied after the loop above, so the listed keys go whether they came from this file or from
    // the parent. Done before it, the parent's values would come back in.
    CFTypeRef removed = CFDictionaryGetValue(mine, kDMRemoveKey);
    if (removed != nullptr && CFGetTypeID(removed) == CFArrayGetTypeID()) {
        // The list may name the key it is stored under. Removing that entry would drop the
        // dictionary's reference, so the list is retained until the loop is over.
        CFArrayRef list = static_cast<CFArrayRef>(CFRetain(removed));
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            CFDictionaryRemoveValue(mine, CFArrayGetValueAtIndex(list, i));
        }
        CFRelease(list);
    }
    // The list is an instruction to the merge, not model data, so it leaves the merged level even
    // when its value is not an array.
    CFDictionaryRemoveValue(mine, kDMRemoveKey);
}

// ---- XML ----
void AddAllChildren(ADMXMLElementImp* to, ADMXMLElementImp* from) {
    if (IsOverride(to)) {
        return;
    }
    // The children are collected before the first one is added, so the walk does not depend on a
    // list that addElement might touch.
    std::vector<NSObject*> children;
    for (CFIndex i = 0; i < from->childCount(); ++i) {
        children.push_back(from->childAtIndex(i));
    }
    for (NSObject* child : children) {
        to->addElement(child); // shared with the parent
    }
}

// The receiver's own child (one it had before this merge) that matches c: the last own child of the same
// identifier, else the first own child of c's name whose attributes contain c's.
ADMXMLElementImp* OwnMatch(const std::vector<ADMXMLElementImp*>& own, ADMXMLElementImp* c) {
    // Called when the lookup in MergeXML returned an element that was itself just added from the
    // parent. The search is confined to own, so a shared element cannot come back from here. The
    // identifier is tried against all own children before the weaker match by name and attributes.
    CFStringRef wanted = c->elementIdentifier();
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        if (CFEqual((*it)->elementIdentifier(), wanted)) {
            return *it;
        }
    }
    // Stands in for the attributes of an element that has none, so the containment test gets a
    // dictionary as its first argument. The loop below leaves by break, not by return, so that the
    // release after it is reached.
    CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    ADMXMLElementImp* found = nullptr;
    for (ADMXMLElementImp* e : own) {
        // Both names are tested first because CFEqual must not be given a null argument.
        if (e->name() && c->name() && CFEqual(e->name(), c->name()) &&
            com_qv_dmf_containsObjectsFromDictionary(e->attributes() ? e->attributes() : empty,
                                                     c->attributes())) {
            found = e;
            break;
        }
    }
    CFRelease(empty);
    return found;
}

// Merges the parent's element b into this file's element a. A parent element added to a during this
// merge is never merged into again: it belongs to the parent's tree, which other files share.
void MergeXML(ADMXMLElementImp* a, ADMXMLElementImp* b, int depth) {
    // For each parent element there are three outcomes: no match adds the shared element itself, a
    // matching leaf of the parent is dropped in favour of this file's value, and any other match
    // takes in the parent's children. An override on a stops all of this for a and what lies below
    // it.
    if (IsOverride(a) || depth >= kMaxMergeDepth) {
        return;
    }
    // Taken before anything is added, so it holds this file's children alone; OwnMatch depends on
    // that.
    std::vector<ADMXMLElementImp*> own;
    for (CFIndex i = 0; i < a->childCount(); ++i) {
        if (auto* e = dynamic_cast<ADMXMLElementImp*>(a->childAtIndex(i));
            e && e->kind() == kDMXMLElementKind) {
            own.push_back(e);
        }
    }
    std::set<const NSObject*> added;
    // Only children of the element kind are passed on here. AddAllChildren, in contrast, hands
    // over children of every kind.
    std::vector<ADMXMLElementImp*> parentChildren;
    for (CFIndex i = 0; i < b->childCount(); ++i) {
        if (auto* e = dynamic_cast<ADMXMLElementImp*>(b->childAtIndex(i));
            e && e->kind() == kDMXMLElementKind) {
            parentChildren.push_back(e);
        }
    }
    for (ADMXMLElementImp* c : parentChildren) {
        ADMXMLElementImp* found = a->elementNamedWithAttributes(c->name(), c->attributes());
        // Say the parent has two equal items and this file has none. The first is added; if the
        // lookup for the second then finds that first one, OwnMatch returns null and the second is
        // added as well, so repeated parent entries are not folded into one.
        if (found != nullptr && added.count(found) != 0) {
            found = OwnMatch(own, c);
        }
        if (found == nullptr) {
            a->addElement(c);
            added.insert(c);
        } else if (c->isLeaf()) {
            // This file's value stays.
        } else if (!found->isMatrix() || !c->isMatrix()) {
            // With one side not a matrix, the children are not paired up; those of the parent are
            // appended to the ones found already has.
            AddAllChildren(found, c);
        } else {
            MergeXML(found, c, depth + 1);
        }
    }
}

} // namespace

const NSProtocol& ADMModelInfoHandler::protocol() {
    static const NSProtocol p("ADMModelInfoHandler", {}, {"info", "table"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMModelInfoHandler, ADMModelInfoHandler::protocol());

const NSProtocol& ADMModelInfoHandlerInitializer::protocol() {
    static const NSProtocol p("ADMModelInfoHandlerInitializer", {}, {"initWithData:table:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMModelInfoHandlerInitializer, ADMModelInfoHandlerInitializer::protocol());

const NSClass& ADMModelInfoHandlerBase::classObject() {
    static const NSClass c = NSClass::make<ADMModelInfoHandlerBase, NSObject>("ADMModelInfoHandlerBase")
                                 .conformsTo(ADMModelInfoHandler::protocol())
                                 .conformsTo(ADMModelInfoHandlerInitializer::protocol());
    return c;
}

const NSClass& ADMPlistModelInfoHandler::classObject() {
    static const NSClass c =
        NSClass::make<ADMPlistModelInfoHandler, ADMModelInfoHandlerBase>("ADMPlistModelInfoHandler");
    return c;
}
QV_REGISTER_CLASS(ADMPlistModelInfoHandler);

const NSClass& ADMXMLModelInfoHandler::classObject() {
    static const NSClass c =
        NSClass::make<ADMXMLModelInfoHandler, ADMModelInfoHandlerBase>("ADMXMLModelInfoHandler");
    return c;
}
QV_REGISTER_CLASS(ADMXMLModelInfoHandler);

// ---- the common part ----
NSObject* ADMModelInfoHandlerBase::initWithData(CFDataRef data, CFStringRef table) {
    // A failed init releases the receiver, so callers must go on with the returned pointer and not
    // the one from alloc(). Nothing is parsed and no parent is fetched here: handlerForData runs
    // while the manager holds its lock, and fetching a parent would take that lock again.
    if (data == nullptr || table == nullptr) {
        release();
        return nullptr;
    }
    // Copied, so a later change to a mutable string of the caller has no effect. The manager uses
    // this name to find the cache entry when the last use is given back.
    table_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, table));
    data_ = data;
    return this;
}

// Gives back the use that takeParent acquired. This takes the manager's lock, which is not
// recursive, so the last reference to a handler must not be dropped while that lock is held.
ADMModelInfoHandlerBase::~ADMModelInfoHandlerBase() {
    if (parent_ != nullptr) {
        ADMPrivateModelInfoManager::sharedManager()->relinquishModelInfoHandler(parent_);
    }
}

// Builds the tree on the first call and returns the same root afterwards. The handler is listed in
// tBuilding for the length of buildInfo(), which is how takeParent, reached from there, recognises
// a loop.
ADMInfo* ADMModelInfoHandlerBase::info() {
    std::lock_guard<std::recursive_mutex> guard(BuildLock());
    if (!built_) {
        tBuilding.push_back(this);
        root_ = buildInfo();
        tBuilding.pop_back();
        info_ = DMInfoObject(root_);
        data_ = nullptr; // the tree holds what is needed
        // Set even when the root is null, so a file that gave no tree is not parsed again and
        // later calls return null at once.
        built_ = true;
    }
    return root_;
}

// Fetches the named file from the child's own table and keeps one use of it until the destructor.
// Null means that the tree is built without inheritance, not that building fails.
ADMModelInfoHandler* ADMModelInfoHandlerBase::takeParent(CFStringRef parentName) {
    if (parentName == nullptr) {
        return nullptr;
    }
    ADMPrivateModelInfoManager* manager = ADMPrivateModelInfoManager::sharedManager();
    ADMModelInfoHandler* parent = manager->acquireModelInfoHandlerForFile(parentName, table_);
    if (parent == nullptr) {
        return nullptr;
    }
    // If A names B and B names A, asking for A gives tBuilding {A}, then {A, B}; B's request for A
    // is refused, B is built alone and A inherits from it. Asking for B first turns the roles
    // round. A file that names itself is caught in the same way.
    bool loop = std::find(tBuilding.begin(), tBuilding.end(), parent) != tBuilding.end();
    // tBuilding also counts the outermost file, so with a limit of N the Nth parent is still
    // accepted and the next is refused. Parents already built return their tree at once and add
    // nothing to the count.
    if (loop || tBuilding.size() > static_cast<size_t>(kDMMaxParentDepth)) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"), CFSTR("ModelInfo: the parent '%@' in '%@' table is not inherited: %s"),
                   parentName, table_.get(),
                   loop ? "the parents come back to the file" : "the chain of parents is too long");
        }
        // parent_ is not set yet, so the destructor would not return this use; it has to be given
        // back here.
        manager->relinquishModelInfoHandler(parent);
        return nullptr;
    }
    parent_ = parent;
    parentObject_ = DMHandlerObject(parent);
    return parent;
}

// ---- property lists ----
ADMInfo* ADMPlistModelInfoHandler::buildInfo() {
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data_, kCFPropertyListMutableContainers, nullptr, nullptr);
    NSRef<id> mine = NSRef<id>::adopt(plist);
    bool isDictionary = plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID();
    if (isDictionary) {
        CFStringRef parentName = qv::dm::StringFor(static_cast<CFDictionaryRef>(plist), kDMParentNameKey);
        ADMModelInfoHandler* parent = takeParent(parentName);
        ADMInfo* parentRoot = parent ? parent->info() : nullptr;
        id parentValue = parentRoot ? parentRoot->value() : nullptr;
        if (parentValue != nullptr && CFGetTypeID(parentValue) == CFDictionaryGetTypeID()) {
            // A shallow copy: MergePlist changes its top level directly and copies nested
            // dictionaries before changing them, so the parent's value is left alone.
            CFMutableDictionaryRef merged =
                CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist));
            MergePlist(merged, static_cast<CFDictionaryRef>(parentValue), 0);
            // Lets go of the parsed plist that mine held until now. The merged dictionary has
            // retained the values it took over, so this has to come after the merge.
            mine = NSRef<id>::adopt(merged);
        }
    }
    // A file that does not parse gives a root without value.
    ADMPlistInfoElement* root = ADMPlistInfoElement::alloc()->initWithName(nullptr, mine);
    NSAutorelease(root);
    return root;
}

// ---- XML ----
ADMInfo* ADMXMLModelInfoHandler::buildInfo() {
    ADMXMLParser* parser = ADMXMLParserFactory::defaultFactory()->defaultParser();
    CFStringRef error = nullptr;
    ADMXMLElementImp* root = parser ? parser->parseData(data_, &error) : nullptr;
    if (root == nullptr) {
        // Without a parser there is no error text to report, so that case stays silent.
        if (parser != nullptr && DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"), CFSTR("ModelInfo: cannot parse the model info file in '%@' table (%@)"),
                   table_.get(), error);
        }
        return nullptr;
    }
    ADMXMLElementImp* parentName = root->elementNamed(kDMParentNameKey);
    ADMModelInfoHandler* parent = parentName ? takeParent(parentName->stringValue()) : nullptr;
    // A parent whose root is not an ADMXMLElementImp contributes nothing, though its use stays
    // held until this handler is destroyed.
    auto* inherited = parent ? dynamic_cast<ADMXMLElementImp*>(parent->info()) : nullptr;
    if (inherited != nullptr) {
        if (!inherited->isMatrix() || !root->isMatrix()) {
            AddAllChildren(root, inherited);
        } else {
            MergeXML(root, inherited, 0);
        }
    }
    return root;
}

// ---- the factory ----
int ADMModelInfoHandlerFactory::infoFormatForData(CFDataRef data) {
    if (data == nullptr) {
        return kUnknown;
    }
    const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
    // Only the first 200 bytes are examined; a tag that starts later is not seen. For empty data
    // the pointer may be null, and n is then 0.
    size_t n = std::min<size_t>(static_cast<size_t>(CFDataGetLength(data)), 200);
    std::string head(bytes ? bytes : "", n);
    head.resize(std::strlen(head.c_str())); // up to the first zero byte
    // Tested before the XML tag, so a head that holds both tags counts as a property list.
    if (head.find(kDMPlistTag) != std::string::npos) {
        return kPlist;
    }
    return head.find(kDMXMLTag) != std::string::npos ? kXML : kUnknown;
}

ADMModelInfoHandler* ADMModelInfoHandlerFactory::handlerForData(CFDataRef data, CFStringRef table) {
    NSObject* made = nullptr;
    switch (infoFormatForData(data)) {
    case kPlist:
        made = ADMPlistModelInfoHandler::alloc()->initWithData(data, table);
        break;
    case kXML:
        made = ADMXMLModelInfoHandler::alloc()->initWithData(data, table);
        break;
    default:
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("warnings"), CFSTR("ModelInfo: unknown format of the model info file in '%@' table"),
                   table);
        }
        return nullptr;
    }
    // The handler is autoreleased, so a caller that wants to keep it must retain it; the manager
    // does so by putting it in its cache.
    return made ? DMHandler(NSAutorelease(NSId(made))) : nullptr;
}
