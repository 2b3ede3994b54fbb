#pragma once
// The user's address book: its people, each with first, middle and last names and e-mail addresses
// that carry a label (work, home, other). The book is the vCard files ("*.vcf", one or more cards
// each) of the folder that QV_ADDRESS_BOOK_DIR names, else "$XDG_DATA_HOME/contacts" (by default
// "~/.local/share/contacts"), read when the shared book is first asked for and again after
// reload(). A card that cannot be read is left out; the others stay.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <vector>

extern const CFStringRef kABFirstNameProperty;  // "First"
extern const CFStringRef kABLastNameProperty;   // "Last"
extern const CFStringRef kABMiddleNameProperty; // "Middle"
extern const CFStringRef kABEmailProperty;      // "Email"
extern const CFStringRef kABEmailWorkLabel;     // "_$!<Work>!$_"
extern const CFStringRef kABEmailHomeLabel;     // "_$!<Home>!$_"
extern const CFStringRef kABOtherLabel;         // "_$!<Other>!$_"

// Values of one property with a label each, in the card's order.
class ABMultiValue : public NSObject {
    QV_OBJECT_CLASS(ABMultiValue)
public:
    NSUInteger count() const { return values_.size(); }
    CFTypeRef valueAtIndex(NSUInteger index) const; // not owned; null outside
    CFStringRef labelAtIndex(NSUInteger index) const;
    void add(CFTypeRef value, CFStringRef label);

private:
    std::vector<NSRef<CFTypeRef>> values_;
    std::vector<NSRef<CFStringRef>> labels_;
};

class ABPerson : public NSObject {
    QV_OBJECT_CLASS(ABPerson)
public:
    // A name property's text, or the e-mail property's ABMultiValue; null when the card has none.
    id valueForProperty(CFStringRef property) const; // not owned
    void setValueForProperty(id value, CFStringRef property);

private:
    NSRef<CFMutableDictionaryRef> values_;
};

class ABAddressBook : public NSObject {
    QV_OBJECT_CLASS(ABAddressBook)
public:
    static ABAddressBook* sharedAddressBook(); // lives for the process
    CFArrayRef people();                       // of ABPerson; not owned
    void reload();

private:
    NSRef<CFArrayRef> people_;
};

// The label's text for a person ("work", "home", "other"); any other label as it is.
CFStringRef ABLocalizedPropertyOrLabel(CFStringRef propertyOrLabel);
