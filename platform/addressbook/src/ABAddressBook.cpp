// vCards through libebook-contacts: a file is split at each "BEGIN:VCARD" line and every card is
// parsed on its own, so that one broken card loses only itself.

#include <addressbook/AddressBook.h>

#include <libebook-contacts/libebook-contacts.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Builds the list of people from the card files of one folder and answers queries on it. The first
// call of people() runs reload(), which finds the folder, gathers and sorts its files, splits each
// text into cards and turns each usable card into a person holding a dictionary of properties.
// E-mail addresses sit in that dictionary as one multi-value object with a label beside each
// address. Getters hand out borrowed references, while the file-local helpers that create an
// object leave its release to their caller.
const CFStringRef kABFirstNameProperty = CFSTR("First");
const CFStringRef kABLastNameProperty = CFSTR("Last");
const CFStringRef kABMiddleNameProperty = CFSTR("Middle");
const CFStringRef kABEmailProperty = CFSTR("Email");
const CFStringRef kABEmailWorkLabel = CFSTR("_$!<Work>!$_");
const CFStringRef kABEmailHomeLabel = CFSTR("_$!<Home>!$_");
const CFStringRef kABOtherLabel = CFSTR("_$!<Other>!$_");

namespace {

// Null, empty or unconvertible text gives null, so callers can treat "no text" as "no property". A
// non-null result must be released.
CFStringRef Str(const char* s) {
    return s != nullptr && *s != '\0' ? CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)
                                      : nullptr;
}

std::string Folder() {
    if (const char* d = std::getenv("QV_ADDRESS_BOOK_DIR"); d != nullptr && *d != '\0') {
        return d;
    }
    // The XDG rules make a relative path invalid, so one is passed over in favour of HOME. With no
    // HOME either, the result is empty and reload() opens no folder.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') {
        return std::string(x) + "/contacts";
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) + "/.local/share/contacts" : std::string();
}

std::vector<std::string> Cards(const std::string& text) {
    std::vector<std::string> cards;
    size_t at = 0;
    // Callers keep i below text.size(), so the subtraction cannot wrap; 11 is the length of
    // "BEGIN:VCARD". The marker counts only at the start of a line, in either case.
    auto isBegin = [&](size_t i) {
        return (i == 0 || text[i - 1] == '\n') && text.size() - i >= 11 &&
               strncasecmp(text.c_str() + i, "BEGIN:VCARD", 11) == 0;
    };
    while (at < text.size()) {
        while (at < text.size() && !isBegin(at)) {
            ++at;
        }
        if (at >= text.size()) {
            break;
        }
        // The search resumes past the marker, or the card would find its own start again. For
        // "BEGIN:VCARD\nEND:VCARD\nBEGIN:VCARD\n" at is 0 and next stops at 22, so the first card
        // is the first 22 characters and the second starts there.
        size_t next = at + 11;
        while (next < text.size() && !isBegin(next)) {
            ++next;
        }
        cards.push_back(text.substr(at, next - at));
        at = next;
    }
    return cards;
}

// The caller owns the person returned.
ABPerson* PersonOf(const std::string& card) {
    EContact* contact = e_contact_new_from_vcard(card.c_str());
    if (contact == nullptr) {
        return nullptr;
    }
    ABPerson* person = ABPerson::alloc();
    auto set = [&](const char* text, CFStringRef property) {
        if (CFStringRef s = Str(text)) {
            person->setValueForProperty(s, property);
            CFRelease(s);
        }
    };
    set(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_GIVEN_NAME)), kABFirstNameProperty);
    set(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FAMILY_NAME)), kABLastNameProperty);
    // The middle name is taken from the structured name, which is handed out as a copy and must be
    // freed, unlike the two strings above that belong to the contact.
    if (auto* name = static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME))) {
        set(name->additional, kABMiddleNameProperty);
        e_contact_name_free(name);
    }
    GList* emails = e_contact_get_attributes(contact, E_CONTACT_EMAIL);
    if (emails != nullptr) {
        ABMultiValue* values = ABMultiValue::alloc();
        for (GList* l = emails; l != nullptr; l = l->next) {
            auto* attr = static_cast<EVCardAttribute*>(l->data);
            gchar* value = e_vcard_attribute_get_value(attr);
            CFStringRef address = Str(value);
            g_free(value);
            if (address == nullptr) {
                continue;
            }
            // Work is tested first, so an address typed both WORK and HOME gets the work label.
            CFStringRef label = e_vcard_attribute_has_type(attr, "WORK")   ? kABEmailWorkLabel
                                : e_vcard_attribute_has_type(attr, "HOME") ? kABEmailHomeLabel
                                                                           : kABOtherLabel;
            values->add(address, label);
            CFRelease(address);
        }
        g_list_free_full(emails, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
        // An empty list is not stored, since the final test takes any e-mail value as proof of a
        // usable card.
        if (values->count() > 0) {
            person->setValueForProperty(NSId(values), kABEmailProperty);
        }
        values->release();
    }
    // Released only now, after the borrowed name strings have been copied.
    g_object_unref(contact);
    // A card with neither a name nor an address (one that could not be read) is no person.
    if (person->valueForProperty(kABFirstNameProperty) == nullptr &&
        person->valueForProperty(kABLastNameProperty) == nullptr &&
        person->valueForProperty(kABMiddleNameProperty) == nullptr &&
        person->valueForProperty(kABEmailProperty) == nullptr) {
        person->release();
        return nullptr;
    }
    return person;
}

} // namespace

const NSClass& ABMultiValue::classObject() {
    static const NSClass c = NSClass::make<ABMultiValue, NSObject>("ABMultiValue");
    return c;
}
const NSClass& ABPerson::classObject() {
    static const NSClass c = NSClass::make<ABPerson, NSObject>("ABPerson");
    return c;
}
const NSClass& ABAddressBook::classObject() {
    static const NSClass c = NSClass::make<ABAddressBook, NSObject>("ABAddressBook");
    return c;
}

CFTypeRef ABMultiValue::valueAtIndex(NSUInteger index) const {
    return index < values_.size() ? values_[index].get() : nullptr;
}

CFStringRef ABMultiValue::labelAtIndex(NSUInteger index) const {
    return index < labels_.size() ? labels_[index].get() : nullptr;
}

// Both vectors grow together, so one index finds a value and its label.
void ABMultiValue::add(CFTypeRef value, CFStringRef label) {
    values_.emplace_back(value);
    labels_.emplace_back(label);
}

id ABPerson::valueForProperty(CFStringRef property) const {
    return values_ && property != nullptr ? CFDictionaryGetValue(values_, property) : nullptr;
}

// The dictionary is made on first use and retains what it stores; a null value removes the
// property.
void ABPerson::setValueForProperty(id value, CFStringRef property) {
    if (!values_) {
        values_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    if (value != nullptr) {
        CFDictionarySetValue(values_, property, value);
    } else {
        CFDictionaryRemoveValue(values_, property);
    }
}

// Getting the book reads no files; that waits for people().
ABAddressBook* ABAddressBook::sharedAddressBook() {
    static ABAddressBook* shared = ABAddressBook::alloc();
    return shared;
}

// The array is borrowed and replaced by the next reload(), so retain it to keep it longer. An
// empty book is still an array and is not read again.
CFArrayRef ABAddressBook::people() {
    if (!people_) {
        reload();
    }
    return people_;
}

void ABAddressBook::reload() {
    CFMutableArrayRef people = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::string folder = Folder();
    std::vector<std::string> files;
    if (DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string n = e->d_name;
            // The name needs something before the extension: "a.VCF" is taken, ".vcf" alone is
            // not.
            if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".vcf") == 0) {
                files.push_back(folder + "/" + n);
            }
        }
        closedir(dir);
    }
    // The same order on every machine.
    std::sort(files.begin(), files.end());
    // A file that cannot be opened yields empty text and so no cards, and the loop goes on.
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        for (const std::string& card : Cards(text.str())) {
            if (ABPerson* p = PersonOf(card)) {
                CFArrayAppendValue(people, NSId(p));
                p->release();
            }
        }
    }
    // Replaced only once the new list is complete; a missing folder leaves an empty list, not
    // null.
    people_ = NSRef<CFArrayRef>::adopt(people);
}

// The result is a constant or the argument itself, so the caller has nothing to release.
CFStringRef ABLocalizedPropertyOrLabel(CFStringRef label) {
    if (label == nullptr) {
        return nullptr;
    }
    if (CFEqual(label, kABEmailWorkLabel)) {
        return CFSTR("work");
    }
    if (CFEqual(label, kABEmailHomeLabel)) {
        return CFSTR("home");
    }
    if (CFEqual(label, kABOtherLabel)) {
        return CFSTR("other");
    }
    return label;
}
