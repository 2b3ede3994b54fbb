#pragma once
// The element: a counted object with a non-owning link to the element that contains it. Changes climb
// the owner links to the document; references resolve through them; cached objects are released down.

#include "APDFShared.h"

#include <cstdint>

class APDFData;
class APDFIndirectData;
class APDFXRefItem;
class APDFContentProxy;
class APDFReferenceValue;
class APDFContentComposer;

class APDFElement : public IPDFSharedBase {
public:
    APDFElement() = default;
    // A copy stands alone: owner links are never copied.
    APDFElement(const APDFElement&) : IPDFSharedBase() {}
    APDFElement& operator=(const APDFElement&) { return *this; }
    ~APDFElement() override = default;

    // The owner, not retained; null when the element stands alone.
    virtual APDFElement* GetOwner() const;
    // Stores the owner; takes no reference to it.
    virtual void SetOwner(APDFElement* owner);
    // The value this element stands for: a value itself, an indirect object's value. Base: empty.
    virtual APDFAutoType<APDFData> GetData();
    // The indirect object that this element is or belongs to. Base: empty.
    virtual APDFAutoType<APDFIndirectData> GetIndirect();
    // The cross-reference entry. Base: empty.
    virtual APDFAutoType<APDFXRefItem> GetXRefItem();
    // The nearest element backed by input bytes: asks the owner; empty without owner.
    virtual APDFAutoType<APDFContentProxy> GetContentProxy();
    // The element that stands for the referenced object: asks the owner; empty without owner.
    virtual APDFAutoType<APDFElement> Resolve(const APDFReferenceValue& reference);
    // Reports this element to its owner's ChildChanged; true when there is an owner.
    virtual bool NotifyChanged();
    // Base: passes the change on with NotifyChanged of this element.
    virtual void ChildChanged(APDFElement* child);
    // Writes the element's PDF form.
    virtual void Write(APDFContentComposer& composer) = 0;
    // Drops cached resolved objects below this element (only when the flag is true); answers how many.
    virtual uint64_t ReleaseResolved(bool release);

    // Throwing forms: the holder, or AQVNotFoundException (-43) when it is empty.
    static APDFAutoType<APDFData> RequireData(APDFElement& element);
    static APDFAutoType<APDFIndirectData> RequireIndirect(APDFElement& element);
    static APDFAutoType<APDFXRefItem> RequireXRefItem(APDFElement& element);
    // The same for holders; an empty holder throws too.
    static APDFAutoType<APDFData> RequireData(const APDFAutoType<APDFElement>& element);
    static APDFAutoType<APDFIndirectData> RequireIndirect(const APDFAutoType<APDFElement>& element);
    static APDFAutoType<APDFXRefItem> RequireXRefItem(const APDFAutoType<APDFElement>& element);

private:
    APDFElement* fOwner = nullptr;
};
