/*
 * Gives the nodes of an ownership chain their default behaviour. Requests for the content proxy,
 * reference resolution and change notices climb from owner to owner until an override handles them
 * or the chain ends, while value lookups answer empty unless a subclass overrides them. The
 * Require functions turn such an empty answer into AQVNotFoundException, so their callers need no
 * check.
 */
#include "APDFElement.h"

#include "AQVException.h"

APDFElement* APDFElement::GetOwner() const {
    return fOwner;
}

void APDFElement::SetOwner(APDFElement* owner) {
    fOwner = owner;
}

APDFAutoType<APDFData> APDFElement::GetData() {
    return {};
}

APDFAutoType<APDFIndirectData> APDFElement::GetIndirect() {
    return {};
}

APDFAutoType<APDFXRefItem> APDFElement::GetXRefItem() {
    return {};
}

APDFAutoType<APDFContentProxy> APDFElement::GetContentProxy() {
    if (!fOwner)
        return {};
    return fOwner->GetContentProxy();
}

APDFAutoType<APDFElement> APDFElement::Resolve(const APDFReferenceValue& reference) {
    if (!fOwner)
        return {};
    return fOwner->Resolve(reference);
}

bool APDFElement::NotifyChanged() {
    if (!fOwner)
        return false;
    // Each level passes itself on, not the element that first changed: with A owning B and B
    // owning C, a change in C reaches A as ChildChanged(B), unless B overrides ChildChanged and
    // stops it.
    fOwner->ChildChanged(this);
    return true;
}

void APDFElement::ChildChanged(APDFElement* /*child*/) {
    NotifyChanged();
}

uint64_t APDFElement::ReleaseResolved(bool /*release*/) {
    return 0;
}

namespace {

template <class T> APDFAutoType<T> Required(APDFAutoType<T> holder) {
    if (!holder)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return holder;
}

} // namespace

APDFAutoType<APDFData> APDFElement::RequireData(APDFElement& element) {
    return Required(element.GetData());
}

APDFAutoType<APDFIndirectData> APDFElement::RequireIndirect(APDFElement& element) {
    return Required(element.GetIndirect());
}

APDFAutoType<APDFXRefItem> APDFElement::RequireXRefItem(APDFElement& element) {
    return Required(element.GetXRefItem());
}

APDFAutoType<APDFData> APDFElement::RequireData(const APDFAutoType<APDFElement>& element) {
    // The holder is tested before it is dereferenced, so an empty holder and an element without
    // data fail with the same exception.
    if (!element)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return RequireData(*element);
}

APDFAutoType<APDFIndirectData> APDFElement::RequireIndirect(const APDFAutoType<APDFElement>& element) {
    if (!element)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return RequireIndirect(*element);
}

APDFAutoType<APDFXRefItem> APDFElement::RequireXRefItem(const APDFAutoType<APDFElement>& element) {
    if (!element)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return RequireXRefItem(*element);
}
