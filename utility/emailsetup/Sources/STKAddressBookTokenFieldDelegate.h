#pragma once
// Completion of a token field from the user's address book: typing part of a name or an address
// offers items of a name followed by the address in angle brackets, or of an address followed by the
// name; a chosen item becomes a token, a record of the person's name, the address, the item and the
// text the token shows. A text typed by hand that was never offered becomes {"DisplayString": text}.

#include <appkit/NSControls.h>
#include <appkit/NSPasteboard.h>
#include <foundation/NSObject.h>

class NSNotification;

// Keys of a token record.
extern const CFStringRef kSTKPersonNameKey;       // "PersonName"
extern const CFStringRef kSTKAutoCompleteItemKey; // "AutoCompleteItem"
extern const CFStringRef kSTKDisplayStringKey;    // "DisplayString"

class STKAddressBookTokenFieldDelegate : public NSObject {
    QV_OBJECT_CLASS(STKAddressBookTokenFieldDelegate)
public:
    STKAddressBookTokenFieldDelegate* init();

    void setShowLabels(bool show) { m_bShowLabels = show; }
    bool showLabels() const { return m_bShowLabels; }
    void setAllowsMultipleTokens(bool allows) { m_bAllowMultipleTokens = allows; }
    bool allowsMultipleTokens() const { return m_bAllowMultipleTokens; }
    void setUseNameForAutoCompletion(bool use) { m_bUseNameForCompletion = use; }
    bool useNameForAutoCompletion() const { return m_bUseNameForCompletion; }
    // 1: a token shows the person's name; 2: the value; otherwise the whole item.
    void setDisplayStringType(NSInteger type) { m_DisplayStringType = type; }
    NSInteger displayStringType() const { return m_DisplayStringType; }
    void setAddressBookFieldType(CFStringRef property) { m_ABPropertyType = property; }
    CFStringRef addressBookPropertyToCompare() const { return m_ABPropertyType; }
    void setFormatter(NSFormatter* formatter); // nil is ignored
    NSFormatter* formatter() const { return m_Formatter; }

    // The items for the typed text (autoreleased), or null without a property or people.
    CFArrayRef getAutoCompletionListFor(CFStringRef typed);

    // The token field cell's delegate calls (the cell is the asking token field's cell).
    CFArrayRef tokenFieldCellCompletionsForSubstring(id cell, CFStringRef substring, NSInteger tokenIndex,
                                                     NSInteger* selectedIndex);
    CFArrayRef tokenFieldCellShouldAddObjects(id cell, CFArrayRef tokens, NSUInteger index);
    CFStringRef tokenFieldCellDisplayStringForRepresentedObject(id cell, id representedObject);
    CFStringRef tokenFieldCellEditingStringForRepresentedObject(id cell, id representedObject);
    id tokenFieldCellRepresentedObjectForEditingString(id cell, CFStringRef editingString);
    CFArrayRef tokenFieldCellReadFromPasteboard(id cell, NSPasteboard* pasteboard);
    bool tokenFieldCellWriteRepresentedObjectsToPasteboard(id cell, CFArrayRef objects,
                                                           NSPasteboard* pasteboard);
    id tokenFieldCellMenuForRepresentedObject(id cell, id representedObject);
    bool tokenFieldCellHasMenuForRepresentedObject(id cell, id representedObject);

    // Passes the change on to the field's target (callbackForControlDidChange:) when it answers it.
    void controlTextDidChange(NSNotification* notification);

protected:
    ~STKAddressBookTokenFieldDelegate() override = default;

private:
    NSRef<NSObject*> _ibWindow;
    bool m_bShowLabels = false;
    bool m_bAllowMultipleTokens = false;
    bool m_bUseNameForCompletion = false;
    NSInteger m_DisplayStringType = 1;
    NSRef<CFStringRef> m_ABPropertyType;
    NSRef<CFMutableDictionaryRef> m_ABPersonRecords;
    NSRef<NSFormatter*> m_Formatter;
};
