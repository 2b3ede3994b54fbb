/*
 * Offers address book entries while the user types in a token field and turns the chosen text back
 * into a record. A completion request rebuilds both the list of items and m_ABPersonRecords, which
 * maps each lowercased item to its record. When the field later asks for the object behind a text,
 * that map is searched, and a text not found there becomes a record with a display string only.
 * The display calls read that string from either kind of record. The map covers just the latest
 * rebuilt list, so a text should be resolved before the next completion.
 */
#include "STKAddressBookTokenFieldDelegate.h"

#include <addressbook/AddressBook.h>
#include <appkit/NSView.h>
#include <foundation/Gestalt.h>
#include <foundation/NSNotificationCenter.h>

#include <string>

const CFStringRef kSTKPersonNameKey = CFSTR("PersonName");
const CFStringRef kSTKAutoCompleteItemKey = CFSTR("AutoCompleteItem");
const CFStringRef kSTKDisplayStringKey = CFSTR("DisplayString");

namespace {

// The plain-text type of the pasteboard.
const CFStringRef kPlainTextType = CFSTR("NSStringPboardType");

// Address book values and represented objects arrive untyped, so they are checked here before a
// cast to CFStringRef. Null counts as no string.
bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}

bool NonEmpty(CFTypeRef v) {
    return IsString(v) && CFStringGetLength(static_cast<CFStringRef>(v)) > 0;
}

// The prefix test of the completion: letter case ignored.
bool StartsWith(CFTypeRef text, CFStringRef prefix) {
    if (!IsString(text) || prefix == nullptr) {
        return false;
    }
    CFStringRef t = static_cast<CFStringRef>(text);
    if (CFStringGetLength(prefix) > CFStringGetLength(t)) {
        return false;
    }
    // The anchored option ties the match to the start of the range; without it "ann" would also be
    // found inside "Joanne".
    return CFStringFindWithOptions(t, prefix, CFRangeMake(0, CFStringGetLength(t)),
                                   kCFCompareCaseInsensitive | kCFCompareAnchored, nullptr);
}

// The non-empty parts joined by single blanks (autoreleased).
CFStringRef Joined(std::initializer_list<CFTypeRef> parts) {
    CFMutableStringRef out = CFStringCreateMutable(nullptr, 0);
    // The blank goes in only when something already stands before it: "Ann", null and "Lee" give
    // "Ann Lee" with one blank. If all parts are missing the result is an empty string, not null,
    // and callers test its length.
    for (CFTypeRef p : parts) {
        if (NonEmpty(p)) {
            if (CFStringGetLength(out) > 0) {
                CFStringAppend(out, CFSTR(" "));
            }
            CFStringAppend(out, static_cast<CFStringRef>(p));
        }
    }
    return static_cast<CFStringRef>(CFAutorelease(out));
}

// Used both for storing and for looking up a record, so letter case in the field's text does not
// matter.
CFStringRef Lowercased(CFStringRef s) {
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
    CFStringLowercase(m, nullptr);
    return static_cast<CFStringRef>(CFAutorelease(m));
}

// The dictionary retains the text, so a caller may release its own reference afterwards. The
// missing person and value keys tell such a record from a completed one.
CFDictionaryRef TextRecord(CFStringRef text) {
    const void* keys[] = {kSTKDisplayStringKey};
    const void* values[] = {text != nullptr ? text : CFSTR("")};
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
}

} // namespace

const NSClass& STKAddressBookTokenFieldDelegate::classObject() {
    static const NSClass c =
        NSClass::make<STKAddressBookTokenFieldDelegate, NSObject>("STKAddressBookTokenFieldDelegate")
            .method<&STKAddressBookTokenFieldDelegate::controlTextDidChange>("controlTextDidChange:");
    return c;
}

STKAddressBookTokenFieldDelegate* STKAddressBookTokenFieldDelegate::init() {
    m_bShowLabels = false;
    m_DisplayStringType = 1;
    m_bAllowMultipleTokens = false;
    // Without a property getAutoCompletionListFor returns null, so the e-mail property makes the
    // delegate usable straight after init.
    m_ABPropertyType = kABEmailProperty;
    m_Formatter = nullptr;
    return this;
}

void STKAddressBookTokenFieldDelegate::setFormatter(NSFormatter* formatter) {
    // A formatter once set stays in force until another one replaces it or init runs again.
    if (formatter != nullptr) {
        m_Formatter = formatter;
    }
}

// Builds one item for each fitting value of each person. The name is tested once a person: if it
// matches, all values of that person that pass the formatter are offered, otherwise each value has
// to begin with the typed text itself. The list and m_ABPersonRecords are filled together.
CFArrayRef STKAddressBookTokenFieldDelegate::getAutoCompletionListFor(CFStringRef typed) {
    if (!m_ABPropertyType || typed == nullptr) {
        return nullptr;
    }
    CFArrayRef people = ABAddressBook::sharedAddressBook()->people();
    if (people == nullptr || CFArrayGetCount(people) == 0) {
        return nullptr;
    }
    if (!m_ABPersonRecords) {
        m_ABPersonRecords = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    // From here on the previous records are gone; the early returns above leave them in place.
    CFDictionaryRemoveAllValues(m_ABPersonRecords);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(people); ++i) {
        auto* person = NSObjectCast<ABPerson>(CFArrayGetValueAtIndex(people, i));
        if (person == nullptr) {
            continue;
        }
        id first = person->valueForProperty(kABFirstNameProperty);
        id middle = person->valueForProperty(kABMiddleNameProperty);
        id last = person->valueForProperty(kABLastNameProperty);
        CFStringRef fullName = Joined({first, middle, last});
        CFStringRef shownName = nullptr;
        // The name is arranged so that the item begins with what was typed. For Ann Marie Lee,
        // "ann" gives "Ann Marie Lee" and "le" gives "Lee Ann Marie". "ann m" matches neither
        // single name, only the full one, and keeps the normal order.
        if (m_bUseNameForCompletion) {
            if (StartsWith(first, typed)) {
                shownName = fullName;
            } else if (StartsWith(last, typed)) {
                shownName = Joined({last, first, middle});
            } else if (StartsWith(fullName, typed)) {
                shownName = fullName;
            }
        }
        auto* values = NSObjectCast<ABMultiValue>(person->valueForProperty(m_ABPropertyType));
        for (NSUInteger v = 0; values != nullptr && v < values->count(); ++v) {
            CFTypeRef value = values->valueAtIndex(v);
            if (!IsString(value)) {
                continue;
            }
            CFStringRef text = static_cast<CFStringRef>(value);
            // A value that the formatter refuses is not offered, even when the person's name
            // matched.
            if (m_Formatter && !m_Formatter->isPartialStringValid(text, nullptr, nullptr)) {
                continue;
            }
            CFMutableStringRef item = CFStringCreateMutable(nullptr, 0);
            // A name match puts the name first and the value in brackets; a value match turns this
            // round, and a person without names gives the bare value.
            if (shownName != nullptr) {
                CFStringAppend(item, shownName);
                CFStringAppend(item, CFSTR(" <"));
                CFStringAppend(item, text);
                CFStringAppend(item, CFSTR(">"));
            } else if (StartsWith(text, typed)) {
                CFStringAppend(item, text);
                if (CFStringGetLength(fullName) > 0) {
                    CFStringAppend(item, CFSTR(" <"));
                    CFStringAppend(item, fullName);
                    CFStringAppend(item, CFSTR(">"));
                }
            } else {
                // The item was created above and is not yet held by the list, so each way out of
                // this round has to release it.
                CFRelease(item);
                continue;
            }
            // The label becomes part of the item and so of the duplicate test below: one address
            // stored under two different labels gives two items with labels shown and one without.
            if (m_bShowLabels && values->labelAtIndex(v) != nullptr) {
                CFStringAppend(item, CFSTR(" ("));
                CFStringAppend(item, ABLocalizedPropertyOrLabel(values->labelAtIndex(v)));
                CFStringAppend(item, CFSTR(")"));
            }
            if (CFArrayContainsValue(list, CFRangeMake(0, CFArrayGetCount(list)), item)) {
                CFRelease(item);
                continue;
            }
            CFArrayAppendValue(list, item);
            // A token of a person without names shows the value rather than nothing.
            CFStringRef display = m_DisplayStringType == 1
                                      ? (CFStringGetLength(fullName) > 0 ? fullName : text)
                                  : m_DisplayStringType == 2 ? text
                                                             : static_cast<CFStringRef>(item);
            CFStringRef copy = CFStringCreateCopy(nullptr, text);
            // The value is filed under the address book property itself, so whoever reads a token
            // needs the property that was set when the list was built.
            const void* keys[] = {kSTKPersonNameKey, m_ABPropertyType.get(), kSTKAutoCompleteItemKey,
                                  kSTKDisplayStringKey};
            const void* vals[] = {fullName, copy, item, display};
            CFDictionaryRef record = CFDictionaryCreate(
                nullptr, keys, vals, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFDictionarySetValue(m_ABPersonRecords, Lowercased(item), record);
            // The list and the dictionaries hold their own references, so these releases only give
            // back what was created in this round.
            CFRelease(record);
            CFRelease(copy);
            CFRelease(item);
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(list));
}

CFArrayRef STKAddressBookTokenFieldDelegate::tokenFieldCellCompletionsForSubstring(id, CFStringRef substring,
                                                                                   NSInteger,
                                                                                   NSInteger* selectedIndex) {
    // -1 means no selection and remains for a null or empty list. A single item is selected
    // without a test; among several, the first that begins with the typed text is taken.
    NSInteger selected = -1;
    CFArrayRef list = getAutoCompletionListFor(substring);
    if (list != nullptr && CFArrayGetCount(list) == 1) {
        selected = 0;
    } else if (list != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            if (StartsWith(CFArrayGetValueAtIndex(list, i), substring)) {
                selected = i;
                break;
            }
        }
    }
    if (selectedIndex != nullptr) {
        *selectedIndex = selected;
    }
    return list;
}

CFArrayRef STKAddressBookTokenFieldDelegate::tokenFieldCellShouldAddObjects(id, CFArrayRef tokens,
                                                                            NSUInteger) {
    return tokens;
}

// Takes both forms of a represented object, a plain string and a token record. Any other type, or
// a record whose display string is no string, gives null.
CFStringRef STKAddressBookTokenFieldDelegate::tokenFieldCellDisplayStringForRepresentedObject(id, id object) {
    if (IsString(object)) {
        return static_cast<CFStringRef>(object);
    }
    if (object != nullptr && CFGetTypeID(object) == CFDictionaryGetTypeID()) {
        const void* s = CFDictionaryGetValue(static_cast<CFDictionaryRef>(object), kSTKDisplayStringKey);
        return IsString(s) ? static_cast<CFStringRef>(s) : nullptr;
    }
    return nullptr;
}

CFStringRef STKAddressBookTokenFieldDelegate::tokenFieldCellEditingStringForRepresentedObject(id cell,
                                                                                              id object) {
    // A token is edited as the text it shows, which may be shorter than the item it was chosen by.
    return tokenFieldCellDisplayStringForRepresentedObject(cell, object);
}

id STKAddressBookTokenFieldDelegate::tokenFieldCellRepresentedObjectForEditingString(id, CFStringRef text) {
    if (text == nullptr) {
        return nullptr;
    }
    if (m_ABPersonRecords) {
        // The record is lent from the map, which the next completion empties, so a caller that
        // keeps it has to retain it. The fallback below is a new autoreleased record instead.
        if (const void* r = CFDictionaryGetValue(m_ABPersonRecords, Lowercased(text))) {
            return r;
        }
    }
    return TextRecord(text);
}

CFArrayRef STKAddressBookTokenFieldDelegate::tokenFieldCellReadFromPasteboard(id, NSPasteboard* pasteboard) {
    CFDataRef data = pasteboard != nullptr ? pasteboard->dataForType(kPlainTextType) : nullptr;
    if (data == nullptr) {
        return nullptr;
    }
    CFStringRef text = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                               kCFStringEncodingUTF8, false);
    // Bytes that are not valid UTF-8 give no string, and then nothing is pasted.
    if (text == nullptr) {
        return nullptr;
    }
    // The whole text becomes one token: it is not split at commas or line ends, nor looked up
    // among the offered items.
    const void* one[] = {TextRecord(text)};
    CFRelease(text);
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks)));
}

bool STKAddressBookTokenFieldDelegate::tokenFieldCellWriteRepresentedObjectsToPasteboard(
    id cell, CFArrayRef objects, NSPasteboard* pasteboard) {
    SInt32 version = 0;
    // Gestalt packs the version in hexadecimal digits: 10.4.9 is 0x1049 and passes, 10.5.0 is
    // 0x1050 and does not. So text is written only up to 10.4; otherwise the pasteboard is left
    // alone, and the result is true in either case.
    if (Gestalt(gestaltSystemVersion, &version) == noErr && version <= 0x104F && pasteboard != nullptr &&
        objects != nullptr && CFArrayGetCount(objects) > 0) {
        // Only the first of the objects is written, as the text its token shows.
        CFStringRef text =
            tokenFieldCellDisplayStringForRepresentedObject(cell, CFArrayGetValueAtIndex(objects, 0));
        if (text != nullptr) {
            std::string bytes = qv::cf::UTF8(text);
            CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                          static_cast<CFIndex>(bytes.size()));
            // The type has to be declared before its data is set; declaring also clears what the
            // pasteboard held.
            pasteboard->declareTypes({NSRef<CFStringRef>(kPlainTextType)}, nullptr);
            pasteboard->setData(data, kPlainTextType);
            CFRelease(data);
        }
    }
    return true;
}

id STKAddressBookTokenFieldDelegate::tokenFieldCellMenuForRepresentedObject(id, id) {
    return nullptr;
}

// Has to agree with the method above: true would promise a menu where that one gives null.
bool STKAddressBookTokenFieldDelegate::tokenFieldCellHasMenuForRepresentedObject(id, id) {
    return false;
}

void STKAddressBookTokenFieldDelegate::controlTextDidChange(NSNotification* notification) {
    // A missing notification, a sender that is not a control or a field without a target ends here
    // quietly. The notification is passed on whole, so the target can still find the field through
    // its object.
    auto* field = NSObjectCast<NSControl>(notification != nullptr ? notification->object() : nullptr);
    auto* target = field != nullptr ? NSObjectCast<NSObject>(field->target()) : nullptr;
    if (target != nullptr && target->respondsToSelector(QV_SEL("callbackForControlDidChange:"))) {
        target->performSelector(QV_SEL("callbackForControlDidChange:"), NSId(notification));
    }
}
