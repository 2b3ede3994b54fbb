/*
 * Wraps a platform bundle reference and turns its queries into the host string, array and URL
 * types. Constructors, assignment and Reset keep one owned reference per object, retaining
 * references that are merely borrowed and adopting those that were created for it. Copies share
 * the same bundle, so loading or unloading its executable through one affects the others. With no
 * bundle the queries answer an empty value, 0, null or false.
 */
#include "host/ABundle.h"

#include <utility>

namespace {

// For results of the platform's Copy functions, which arrive with a reference already owned;
// retaining again would leak the URL.
AURL AdoptedURL(CFURLRef url) {
    return AURL(url, false);
}

// The platform takes null as "not specified", which differs from an empty name. The returned
// string is borrowed from text, so text must outlive the call that uses it.
CFStringRef NoneWhenEmpty(const AQVString& text) {
    return text.IsEmpty() ? nullptr : text.GetCFString();
}

} // namespace

ABundle::ABundle(CFBundleRef bundle, bool retain) : fBundle(bundle) {
    if (fBundle && retain)
        CFRetain(fBundle);
}

ABundle::ABundle(const ABundle& other) : fBundle(other.fBundle) {
    if (fBundle)
        CFRetain(fBundle);
}

// The lookup finds bundles the process already knows and returns a borrowed reference, hence the
// retain to balance the destructor's release. The URL constructor needs none because
// CFBundleCreate returns an owned one.
ABundle::ABundle(const AQVString& identifier)
    : fBundle(CFBundleGetBundleWithIdentifier(identifier.GetCFString())) {
    if (fBundle)
        CFRetain(fBundle);
}

ABundle::ABundle(const AURL& url) {
    if (url.GetCFURL())
        fBundle = CFBundleCreate(kCFAllocatorDefault, url.GetCFURL());
}

ABundle::~ABundle() {
    if (fBundle)
        CFRelease(fBundle);
}

ABundle& ABundle::operator=(const ABundle& other) {
    Reset(other.fBundle, true);
    return *this;
}

// With retain false the caller's own reference passes to this object. The new bundle is retained
// before the old one is released, so assigning an object to itself does not destroy the bundle in
// between.
void ABundle::Reset(CFBundleRef bundle, bool retain) {
    if (bundle && retain)
        CFRetain(bundle);
    if (fBundle)
        CFRelease(fBundle);
    fBundle = bundle;
}

void ABundle::Swap(ABundle& other) noexcept {
    std::swap(fBundle, other.fBundle);
}

CFIndex ABundle::GetRetainCount() const {
    return fBundle ? CFGetRetainCount(fBundle) : 0;
}

// The platform lends the main bundle without a reference, so the static object retains it and
// callers get a reference to that one object.
const ABundle& ABundle::GetMainBundle() {
    // A function-local static: made once, safely also when threads ask first together.
    static const ABundle mainBundle(CFBundleGetMainBundle(), true);
    return mainBundle;
}

AQVString ABundle::GetIdentifier() const {
    return fBundle ? AQVString(CFBundleGetIdentifier(fBundle)) : AQVString();
}

// Ordering looks at the identifier alone, so two bundles with the same identifier count as
// equivalent in a sorted container, even at different locations.
bool ABundle::operator<(const ABundle& other) const {
    return GetIdentifier() < other.GetIdentifier();
}

AURL ABundle::GetBundleURL() const {
    return fBundle ? AdoptedURL(CFBundleCopyBundleURL(fBundle)) : AURL();
}
AURL ABundle::GetExecutableURL() const {
    return fBundle ? AdoptedURL(CFBundleCopyExecutableURL(fBundle)) : AURL();
}
AURL ABundle::GetResourcesDirectoryURL() const {
    return fBundle ? AdoptedURL(CFBundleCopyResourcesDirectoryURL(fBundle)) : AURL();
}
AURL ABundle::GetBuiltInPlugInsURL() const {
    return fBundle ? AdoptedURL(CFBundleCopyBuiltInPlugInsURL(fBundle)) : AURL();
}
AURL ABundle::GetPrivateFrameworksURL() const {
    return fBundle ? AdoptedURL(CFBundleCopyPrivateFrameworksURL(fBundle)) : AURL();
}
AURL ABundle::GetAuxiliaryExecutableURL(const AQVString& name) const {
    return fBundle ? AdoptedURL(CFBundleCopyAuxiliaryExecutableURL(fBundle, name.GetCFString())) : AURL();
}

AURL ABundle::GetResourceURL(const AQVString& name, const AQVString& type,
                             const AQVString& localization) const {
    if (!fBundle)
        return AURL();
    return AdoptedURL(CFBundleCopyResourceURLForLocalization(fBundle, name.GetCFString(), NoneWhenEmpty(type),
                                                             nullptr, NoneWhenEmpty(localization)));
}

// The value is borrowed from the bundle: the caller must not release it, and must retain it to use
// it after the bundle is gone.
CFTypeRef ABundle::GetValueForInfoDictionaryKey(const AQVString& key) const {
    return fBundle ? CFBundleGetValueForInfoDictionaryKey(fBundle, key.GetCFString()) : nullptr;
}

AQVString ABundle::GetLocalizedString(const AQVString& key, const AQVString& value,
                                      const AQVString& table) const {
    if (!fBundle)
        return AQVString();
    // An empty value or table is passed as null, which selects the platform's fallback text and
    // default strings table. The copied string is released below once result has been built from
    // it.
    CFStringRef localized =
        CFBundleCopyLocalizedString(fBundle, key.GetCFString(), NoneWhenEmpty(value), NoneWhenEmpty(table));
    AQVString result(localized);
    if (localized)
        CFRelease(localized);
    return result;
}

AArray ABundle::GetLocalizations() const {
    if (!fBundle)
        return AArray();
    CFArrayRef localizations = CFBundleCopyBundleLocalizations(fBundle);
    AArray result(localizations);
    if (localizations)
        CFRelease(localizations);
    return result;
}

uint32_t ABundle::GetVersionNumber() const {
    return fBundle ? CFBundleGetVersionNumber(fBundle) : 0;
}

bool ABundle::LoadExecutable() const {
    return fBundle && CFBundleLoadExecutable(fBundle);
}

void ABundle::UnloadExecutable() const {
    if (fBundle)
        CFBundleUnloadExecutable(fBundle);
}

bool ABundle::IsExecutableLoaded() const {
    return fBundle && CFBundleIsExecutableLoaded(fBundle);
}

// The platform loads the executable when needed to find the symbol. The pointer stays usable until
// the code is unloaded, so UnloadExecutable must wait until calls through it have ended.
void* ABundle::GetFunctionPointerForName(const AQVString& name) const {
    return fBundle ? CFBundleGetFunctionPointerForName(fBundle, name.GetCFString()) : nullptr;
}

void* ABundle::GetDataPointerForName(const AQVString& name) const {
    return fBundle ? CFBundleGetDataPointerForName(fBundle, name.GetCFString()) : nullptr;
}
