// Key/value tables. Entries keep insertion order; lookups scan a hash of each key.

#include "CFInternal.h"

#include <algorithm>
#include <cstdio>

// Implements dictionaries as two parallel vectors, keys and values, plus an index that maps a
// key's hash to its position in them. Lookups go through Find, and the public setters go through
// Put, which decides between adding, replacing and doing nothing. Callbacks stored in each
// dictionary define how entries are retained, released, compared and hashed; without them,
// pointers are stored as they are and compared by identity. Insert and Erase move pointers without
// touching reference counts, so their callers pair them with the Keep and Drop helpers. The
// vectors and the index must change together, or Find returns wrong positions.
static CFHashCode HashValue(const void* v) {
    return CFHash(v);
}
// Copying a string key keeps later edits to a caller's mutable string from changing the stored
// key, whose hash is already in the index. Other objects are just retained.
static const void* CopyStringKey(CFAllocatorRef, const void* value) {
    if (QVIsString(value)) {
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    }
    return CFRetain(value);
}

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, QVRetainCallBack, QVReleaseCallBack, CFCopyDescription, QVEqualCallBack, HashValue};
// Differs from the plain type callbacks in the retain step alone; one release balances either a
// copy or a retain.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, CopyStringKey, QVReleaseCallBack, CFCopyDescription, QVEqualCallBack, HashValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, QVRetainCallBack, QVReleaseCallBack,
                                                                    CFCopyDescription, QVEqualCallBack};

CFTypeID CFDictionaryGetTypeID(void) {
    return kQVTypeDictionary;
}

namespace {

QVCFDictionary* DictOf(CFDictionaryRef d) {
    return QVCast<QVCFDictionary>(d, kQVTypeDictionary);
}

// Gate for the public editing functions, which do nothing when this returns null.
QVCFDictionary* MutableDict(CFMutableDictionaryRef d) {
    auto* dict = DictOf(d);
    return dict != nullptr && dict->isMutable ? dict : nullptr;
}

// Returns the pointer to store, which can differ from k when the retain callback makes a copy, so
// callers must insert the result and not the original.
const void* KeepKey(const QVCFDictionary* d, const void* k) {
    return d->hasKeyCallBacks && d->keyCallBacks.retain ? d->keyCallBacks.retain(nullptr, k) : k;
}
void DropKey(const QVCFDictionary* d, const void* k) {
    if (d->hasKeyCallBacks && d->keyCallBacks.release) {
        d->keyCallBacks.release(nullptr, k);
    }
}
const void* KeepValue(const QVCFDictionary* d, const void* v) {
    return d->hasValueCallBacks && d->valueCallBacks.retain ? d->valueCallBacks.retain(nullptr, v) : v;
}
void DropValue(const QVCFDictionary* d, const void* v) {
    if (d->hasValueCallBacks && d->valueCallBacks.release) {
        d->valueCallBacks.release(nullptr, v);
    }
}

// The callback structs are copied by value, so the caller's structs need not outlive this call.
QVCFDictionary* NewDict(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb,
                        bool isMutable) {
    auto* d = new QVCFDictionary();
    d->isMutable = isMutable;
    if (kcb != nullptr) {
        d->keyCallBacks = *kcb;
        d->hasKeyCallBacks = true;
    }
    if (vcb != nullptr) {
        d->valueCallBacks = *vcb;
        d->hasValueCallBacks = true;
    }
    return d;
}

QVCFDictionary* CopyOf(const QVCFDictionary* src, bool isMutable) {
    QVCFDictionary* d = NewDict(src->hasKeyCallBacks ? &src->keyCallBacks : nullptr,
                                src->hasValueCallBacks ? &src->valueCallBacks : nullptr, isMutable);
    d->keys.reserve(src->keys.size());
    d->values.reserve(src->values.size());
    for (size_t i = 0; i < src->keys.size(); ++i) {
        // Source keys are already distinct, so entries go straight to Insert without a lookup.
        // Keys and values are retained for the new dictionary but not cloned, unless the retain
        // callback itself copies.
        d->Insert(KeepKey(d, src->keys[i]), KeepValue(d, src->values[i]));
    }
    return d;
}

// The two flags give the three public behaviours: add alone keeps an existing value, replace alone
// ignores a missing key, and both together set the value either way. It does not check isMutable,
// which lets CFDictionaryCreate fill an immutable dictionary.
void Put(QVCFDictionary* d, const void* key, const void* value, bool add, bool replace) {
    CFIndex at = d->Find(key);
    if (at >= 0) {
        if (!replace) {
            return;
        }
        const void* old = d->values[static_cast<size_t>(at)];
        // The new value is retained before the old one is released. If both are the same object
        // and the dictionary holds its last reference, the reverse order would destroy it. The
        // stored key stays as it was.
        d->values[static_cast<size_t>(at)] = KeepValue(d, value);
        DropValue(d, old);
        return;
    }
    if (!add) {
        return;
    }
    d->Insert(KeepKey(d, key), KeepValue(d, value));
}

} // namespace

// Identical pointers match without a callback; with no equal callback, identity is the whole test.
bool QVCFDictionary::KeysEqual(const void* a, const void* b) const {
    if (a == b) {
        return true;
    }
    return hasKeyCallBacks && keyCallBacks.equal && keyCallBacks.equal(a, b);
}

bool QVCFDictionary::ValuesEqual(const void* a, const void* b) const {
    if (a == b) {
        return true;
    }
    return hasValueCallBacks && valueCallBacks.equal && valueCallBacks.equal(a, b);
}

// Keys that the equal callback treats as equal must also hash alike, because Find compares only
// entries filed under the same hash. Without a hash callback the address is the hash.
CFHashCode QVCFDictionary::KeyHash(const void* key) const {
    if (hasKeyCallBacks && keyCallBacks.hash != nullptr) {
        return keyCallBacks.hash(key);
    }
    return reinterpret_cast<CFHashCode>(key);
}

CFIndex QVCFDictionary::Find(const void* key) const {
    // Different keys can share a hash, so each candidate in the range is confirmed with KeysEqual.
    auto range = index.equal_range(KeyHash(key));
    for (auto it = range.first; it != range.second; ++it) {
        if (KeysEqual(keys[it->second], key)) {
            return static_cast<CFIndex>(it->second);
        }
    }
    return -1;
}

void QVCFDictionary::Insert(const void* key, const void* value) {
    // This must run before the push_back, while keys.size() is still the position the new key will
    // take. Insert does not look for duplicates; that is up to the caller.
    index.emplace(KeyHash(key), keys.size());
    keys.push_back(key);
    values.push_back(value);
}

void QVCFDictionary::Erase(size_t at) {
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
    // Entries behind the removed one move down by one, so their indexed positions are stale: after
    // erasing 1 of 0, 1, 2, the last key sits at 1. Rebuilding hashes each remaining key again, so
    // a removal costs time proportional to the size.
    RebuildIndex();
}

void QVCFDictionary::RebuildIndex() {
    index.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        index.emplace(KeyHash(keys[i]), i);
    }
}

QVCFDictionary::~QVCFDictionary() {
    for (size_t i = 0; i < keys.size(); ++i) {
        DropKey(this, keys[i]);
        DropValue(this, values[i]);
    }
}

// Insertion order does not matter: with equal counts and distinct keys, finding each key of this
// in the other with an equal value is enough.
bool QVCFDictionary::Equal(const QVCFObject* other) const {
    auto* o = static_cast<const QVCFDictionary*>(other);
    if (keys.size() != o->keys.size()) {
        return false;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        CFIndex at = o->Find(keys[i]);
        if (at < 0 || !ValuesEqual(values[i], o->values[static_cast<size_t>(at)])) {
            return false;
        }
    }
    return true;
}

static std::u16string DescribeWith(CFDictionaryCopyDescriptionCallBack cb, const void* v) {
    if (cb != nullptr) {
        CFStringRef d = cb(v);
        std::u16string s = QVStringText(d);
        // The description callback returns a string the caller owns, so it is released once its
        // text is copied out.
        CFRelease(d);
        return s;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", v);
    return QVASCII(buf);
}

std::u16string QVCFDictionary::Describe() const {
    std::u16string s = u"{";
    for (size_t i = 0; i < keys.size(); ++i) {
        s += u"\n    ";
        s += DescribeWith(hasKeyCallBacks ? keyCallBacks.copyDescription : nullptr, keys[i]);
        s += u" = ";
        s += DescribeWith(hasValueCallBacks ? valueCallBacks.copyDescription : nullptr, values[i]);
        s += u";";
    }
    // An empty dictionary prints as {} on one line; otherwise the closing brace gets its own line.
    s += keys.empty() ? u"}" : u"\n}";
    return s;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    QVCFDictionary* d = NewDict(keyCallBacks, valueCallBacks, false);
    for (CFIndex i = 0; i < numValues; ++i) {
        // Later duplicates win but keep the first key and its place: keys A, B, A with values 1,
        // 2, 3 give A = 3, B = 2.
        Put(d, keys[i], values[i], true, true);
    }
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    auto* src = DictOf(theDict);
    if (src == nullptr) {
        return nullptr;
    }
    // An immutable dictionary can be shared, so the copy is just another reference, and a mutable
    // one is duplicated.
    if (!src->isMutable) {
        return static_cast<CFDictionaryRef>(CFRetain(src));
    }
    return CopyOf(src, false);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    return NewDict(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef theDict) {
    auto* src = DictOf(theDict);
    if (src == nullptr) {
        // A null source gives an empty dictionary with the standard object callbacks, while an
        // object that is not a dictionary gives null.
        return theDict == nullptr
                   ? NewDict(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks, true)
                   : nullptr;
    }
    return CopyOf(src, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    auto* d = DictOf(theDict);
    return d ? static_cast<CFIndex>(d->keys.size()) : 0;
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key) {
    // Keys are distinct, so the count can only be 0 or 1.
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value) {
    auto* d = DictOf(theDict);
    if (d == nullptr) {
        return 0;
    }
    // Values have no index, so this compares each of them in turn.
    return std::count_if(d->values.begin(), d->values.end(),
                         [&](const void* v) { return d->ValuesEqual(v, value); });
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    auto* d = DictOf(theDict);
    return d != nullptr && d->Find(key) >= 0;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

// Null can mean a missing key or a stored null value; CFDictionaryGetValueIfPresent tells them
// apart. The result is not retained for the caller.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const void* v = nullptr;
    CFDictionaryGetValueIfPresent(theDict, key, &v);
    return v;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    auto* d = DictOf(theDict);
    CFIndex at = d ? d->Find(key) : -1;
    if (at < 0) {
        return false;
    }
    if (value != nullptr) {
        *value = d->values[static_cast<size_t>(at)];
    }
    return true;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    auto* d = DictOf(theDict);
    if (d == nullptr) {
        return;
    }
    // Either array may be null to skip it, but one that is given needs room for the full count.
    // Both use the same order, so keys[i] belongs to values[i].
    if (keys != nullptr) {
        std::copy(d->keys.begin(), d->keys.end(), keys);
    }
    if (values != nullptr) {
        std::copy(d->values.begin(), d->values.end(), values);
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    auto* d = DictOf(theDict);
    if (d == nullptr || applier == nullptr) {
        return;
    }
    // Walks a snapshot, so an applier that adds entries does not disturb the loop, and the new
    // entries are not visited.
    std::vector<const void*> keys = d->keys, values = d->values;
    for (size_t i = 0; i < keys.size(); ++i) {
        applier(keys[i], values[i], context);
    }
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = MutableDict(theDict)) {
        Put(d, key, value, true, false);
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = MutableDict(theDict)) {
        Put(d, key, value, true, true);
    }
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = MutableDict(theDict)) {
        Put(d, key, value, false, true);
    }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    auto* d = MutableDict(theDict);
    CFIndex at = d ? d->Find(key) : -1;
    if (at < 0) {
        return;
    }
    // Both pointers are read before Erase shifts the vectors, and released only after it. A
    // release can run other code, which then finds the table consistent and the entry gone.
    const void* k = d->keys[static_cast<size_t>(at)];
    const void* v = d->values[static_cast<size_t>(at)];
    d->Erase(static_cast<size_t>(at));
    DropKey(d, k);
    DropValue(d, v);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    auto* d = MutableDict(theDict);
    if (d == nullptr) {
        return;
    }
    std::vector<const void*> keys, values;
    // Contents are swapped out and the index cleared first, so the dictionary is already empty
    // when the release callbacks run.
    keys.swap(d->keys);
    values.swap(d->values);
    d->index.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        DropKey(d, keys[i]);
        DropValue(d, values[i]);
    }
}
