#pragma once
// One deciphered description file of the model database turned into an information tree, merged with
// the file it names under "Parent" (same table), which it holds while it lives.
//
// Property lists: the parent's dictionary is merged into this file's (missing keys are taken, shared;
// dictionaries merge level by level); after merging a level, the keys its "removedKeys" array lists are
// deleted, and "removedKeys" with them. XML: the parent's children are added to this file's root, or,
// when both roots are matrices, merged element by element; an element with the attribute
// override="true" takes nothing from the parent.
//
// Trees are built once, on the first info request. A parent chain that comes back to a file being built
// or runs deeper than kDMMaxParentDepth files is cut there (with an "errors" line), so that a damaged
// database can neither recurse for ever nor lock up.

#include <devicemodel/ADMInfo.h>

#include <foundation/NSObject.h>

constexpr int kDMMaxParentDepth = 32;

// What the model-info manager keeps and hands out.
class ADMModelInfoHandler {
public:
    static const NSProtocol& protocol();
    virtual ~ADMModelInfoHandler() = default;
    // The root of the merged tree (built once; kept by the handler), or null.
    virtual ADMInfo* info() = 0;
    virtual CFStringRef table() const = 0;
};

class ADMModelInfoHandlerInitializer {
public:
    static const NSProtocol& protocol();
    virtual ~ADMModelInfoHandlerInitializer() = default;
    // Null (after releasing the receiver) for null data or table.
    virtual NSObject* initWithData(CFDataRef data, CFStringRef table) = 0;
};

// The object of a handler (what caches hold) and back.
inline id DMHandlerObject(ADMModelInfoHandler* handler) {
    return handler ? NSId(dynamic_cast<NSObject*>(handler)) : nullptr;
}
inline ADMModelInfoHandler* DMHandler(id object) {
    return NSObjectCast<ADMModelInfoHandler>(object);
}

// The common part of the two handlers: the table, the bytes, the parent held.
class ADMModelInfoHandlerBase : public NSObject,
                                public ADMModelInfoHandler,
                                public ADMModelInfoHandlerInitializer {
    QV_OBJECT_CLASS(ADMModelInfoHandlerBase)
public:
    NSObject* initWithData(CFDataRef data, CFStringRef table) override;
    CFStringRef table() const override { return table_; }
    ADMInfo* info() override;
    ADMModelInfoHandler* parentInfoHandler() const { return parent_; }
    ~ADMModelInfoHandlerBase() override;

protected:
    // Builds the tree from data_ (called once, under the build lock).
    virtual ADMInfo* buildInfo() { return nullptr; }
    // The handler of the file named by a "Parent" node, held from now on; null when there is none, or
    // when taking it would close a loop or exceed the depth.
    ADMModelInfoHandler* takeParent(CFStringRef parentName);

    NSRef<CFStringRef> table_;
    NSRef<CFDataRef> data_;
    NSRef<id> info_; // the root node's object
    ADMInfo* root_ = nullptr;
    bool built_ = false;
    ADMModelInfoHandler* parent_ = nullptr;
    NSRef<id> parentObject_;
};

class ADMPlistModelInfoHandler : public ADMModelInfoHandlerBase {
    QV_OBJECT_CLASS(ADMPlistModelInfoHandler)
protected:
    ADMInfo* buildInfo() override;
};

class ADMXMLModelInfoHandler : public ADMModelInfoHandlerBase {
    QV_OBJECT_CLASS(ADMXMLModelInfoHandler)
protected:
    ADMInfo* buildInfo() override;
};

class ADMModelInfoHandlerFactory final {
public:
    ADMModelInfoHandlerFactory() = delete;
    enum Format : int { kPlist = 0, kXML = 1, kUnknown = 2 };
    // By the first 200 bytes (up to a zero byte): "<plist" a property list, else "<?xml" XML.
    static int infoFormatForData(CFDataRef data);
    // A new handler (autoreleased) for deciphered data, or null with a "warnings" line for data of no known
    // format.
    static ADMModelInfoHandler* handlerForData(CFDataRef data, CFStringRef table);
};
