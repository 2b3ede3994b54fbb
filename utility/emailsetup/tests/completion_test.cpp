// Completion of the name and address fields from a fixture address book (vCard files read through
// libebook-contacts): the items offered for prefixes with and without name completion and labels, a
// person without names, non-ASCII names in either case, several matches and none, the selected item,
// the tokens that typed texts become, a formatter that refuses values, and the pasteboard.

#include <STKAddressBookTokenFieldDelegate.h>
#include <addressbook/AddressBook.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The string is autoreleased, so it may only be used while a pool is alive; in these tests that is
// the fixture's.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// A null list gives an empty vector, so "no completions" compares the same whether it comes back
// as null or as an empty array.
std::vector<std::string> Items(CFArrayRef list) {
    std::vector<std::string> out;
    for (CFIndex i = 0; list != nullptr && i < CFArrayGetCount(list); ++i) {
        out.push_back(qv::cf::UTF8(CFArrayGetValueAtIndex(list, i)));
    }
    return out;
}

// Keeps three outcomes apart: "(no record)" for null or something other than a dictionary,
// "(none)" for a key that is absent, and otherwise the value, which may itself be empty.
std::string Field(id record, CFStringRef key) {
    if (record == nullptr || CFGetTypeID(record) != CFDictionaryGetTypeID()) {
        return "(no record)";
    }
    const void* v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(record), key);
    return v != nullptr ? qv::cf::UTF8(v) : "(none)";
}

// The pool is declared before the delegate, so it is destroyed after it: the delegate's reference
// goes first, then the autoreleased strings and lists that the test produced.
class Completion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The variable must be in place before the reload, which is what makes the shared book
        // read the fixture directory. It overwrites any value from the environment, so a
        // developer's own book can't slip in.
        setenv("QV_ADDRESS_BOOK_DIR", QV_TEST_BOOK, 1);
        ABAddressBook::sharedAddressBook()->reload();
    }
    void SetUp() override {
        // A new delegate for each test, so that switches, formatter and earlier offered items
        // don't carry over from one test to the next.
        d = NSRef<STKAddressBookTokenFieldDelegate*>::adopt(
            STKAddressBookTokenFieldDelegate::alloc()->init());
    }
    NSAutoreleasePool pool;
    NSRef<STKAddressBookTokenFieldDelegate*> d;
};

TEST_F(Completion, TheFixtureBookIsReadAndABrokenCardLosesOnlyItself) {
    CFArrayRef people = ABAddressBook::sharedAddressBook()->people();
    ASSERT_NE(people, nullptr);
    std::vector<std::string> firsts;
    for (CFIndex i = 0; i < CFArrayGetCount(people); ++i) {
        auto* p = NSObjectCast<ABPerson>(CFArrayGetValueAtIndex(people, i));
        id first = p->valueForProperty(kABFirstNameProperty);
        firsts.push_back(first ? qv::cf::UTF8(first) : "-");
    }
    // Files in name order ("more.vcf" first, whose broken card is left out); "-" has no first name.
    EXPECT_EQ(firsts,
              (std::vector<std::string>{"Zo\xC3\xAB", "Ann", "Bob", "J\xC3\xBCrgen", "-", "Annabel"}));
    // Index 1 is Ann only because of the file order checked just above; a card added to the
    // fixture ahead of hers moves this index and the expected list together.
    auto* ann = NSObjectCast<ABPerson>(CFArrayGetValueAtIndex(people, 1));
    EXPECT_EQ(qv::cf::UTF8(ann->valueForProperty(kABMiddleNameProperty)), "Marie");
    auto* mails = NSObjectCast<ABMultiValue>(ann->valueForProperty(kABEmailProperty));
    ASSERT_NE(mails, nullptr);
    // Her three values come in card order, and two of them hold the same address under different
    // labels. The completion cases below depend on that repetition.
    EXPECT_EQ(mails->count(), 3u);
    EXPECT_EQ(qv::cf::UTF8(ABLocalizedPropertyOrLabel(mails->labelAtIndex(0))), "work");
    EXPECT_EQ(qv::cf::UTF8(ABLocalizedPropertyOrLabel(mails->labelAtIndex(1))), "home");
    EXPECT_EQ(qv::cf::UTF8(ABLocalizedPropertyOrLabel(mails->labelAtIndex(2))), "other");
}

TEST_F(Completion, ItemsForPrefixesWithAndWithoutNamesAndLabels) {
    struct Case {
        bool names, labels;
        std::string typed;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        // By address: the address, then the full name in angle brackets; a repeated item once.
        {false,
         false,
         "ann",
         {"ann@example.com <Ann Marie Smith>", "annabel@example.com <Annabel Lee>",
          "ann@example.com <Annabel Lee>"}},
        {false, false, "ANN@", {"ann@example.com <Ann Marie Smith>", "ann@example.com <Annabel Lee>"}},
        {false, false, "stone", {"stone.b@example.org <Bob Stone>"}},
        {false, false, "smi", {}},
        {false, false, "anon", {"anon@example.net"}},
        {false, false, "zzz", {}},
        {false, true, "bob", {"bob@corp.example <Bob Stone> (work)"}},
        {false,
         true,
         "ann@",
         {"ann@example.com <Ann Marie Smith> (work)", "ann@example.com <Ann Marie Smith> (other)",
          "ann@example.com <Annabel Lee> (other)"}},
        // By name: a first name shows the full name, a last name "last first middle".
        {true, false, "smi", {"Smith Ann Marie <ann@example.com>", "Smith Ann Marie <asmith@home.example>"}},
        {true,
         false,
         "ann",
         {"Ann Marie Smith <ann@example.com>", "Ann Marie Smith <asmith@home.example>",
          "Annabel Lee <annabel@example.com>", "Annabel Lee <ann@example.com>"}},
        {true,
         false,
         "ann marie",
         {"Ann Marie Smith <ann@example.com>", "Ann Marie Smith <asmith@home.example>"}},
        // Non-ASCII names in either case.
        {true, false, "\xC3\xB6z", {"\xC3\x96zt\xC3\xBCrk J\xC3\xBCrgen <juergen@example.de>"}},
        {true, false, "J\xC3\x9CR", {"J\xC3\xBCrgen \xC3\x96zt\xC3\xBCrk <juergen@example.de>"}},
        {false, false, "zoe", {"zoe@example.com <Zo\xC3\xAB \xC3\x84hnlich>"}},
        {true, true, "\xC3\xA4hn", {"\xC3\x84hnlich Zo\xC3\xAB <zoe@example.com> (work)"}},
        // A name match still offers the addresses of people matched by address.
        {true, false, "bob@", {"bob@corp.example <Bob Stone>"}},
    };
    for (const Case& c : cases) {
        // One delegate serves all the rows, so both switches are set on every turn; a row would
        // otherwise run with the settings of the row before it.
        d->setUseNameForAutoCompletion(c.names);
        d->setShowLabels(c.labels);
        EXPECT_EQ(Items(d->getAutoCompletionListFor(S(c.typed))), c.items)
            << c.typed << (c.names ? " with names" : "") << (c.labels ? " with labels" : "");
    }
}

TEST_F(Completion, TheSelectedItemIsTheOnlyOneOrTheFirstThatStartsWithTheText) {
    // Starts at a number that neither a match nor a miss yields, so the 0 below proves that the
    // call wrote the index.
    NSInteger selected = 99;
    EXPECT_EQ(Items(d->tokenFieldCellCompletionsForSubstring(nullptr, S("stone"), 0, &selected)).size(), 1u);
    EXPECT_EQ(selected, 0);
    d->setUseNameForAutoCompletion(true);
    // The typed letter is lower case while the item begins with a capital one, and the single
    // match is still the selected item.
    EXPECT_EQ(Items(d->tokenFieldCellCompletionsForSubstring(nullptr, S("\xC3\xB6z"), 0, &selected)).size(),
              1u);
    EXPECT_EQ(selected, 0);
    // Four items come back, two each for Ann and Annabel, and the first of them already begins
    // with the typed text, hence index 0.
    EXPECT_EQ(Items(d->tokenFieldCellCompletionsForSubstring(nullptr, S("ann"), 0, &selected)).size(), 4u);
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(Items(d->tokenFieldCellCompletionsForSubstring(nullptr, S("nobody"), 0, &selected)).empty());
    // The variable still held 0 from the previous call, so a miss has to write -1 and may not
    // leave the index alone.
    EXPECT_EQ(selected, -1);
}

TEST_F(Completion, ChosenItemsBecomeRecordsAndTypedTextsTextTokens) {
    // The name field: tokens show the person's name; the address field: the address.
    d->setUseNameForAutoCompletion(true);
    // Asking for the list comes first, because a text becomes a person's record by matching an
    // item that was offered; without this call the same text would only give a text token.
    d->getAutoCompletionListFor(S("smi"));
    // The text differs from the offered item in case alone and still finds it. The record keeps
    // the offered spelling, as the check of the item key shows.
    id record = d->tokenFieldCellRepresentedObjectForEditingString(
        nullptr, S("smith ann marie <ASMITH@home.example>"));
    EXPECT_EQ(Field(record, kSTKDisplayStringKey), "Ann Marie Smith");
    EXPECT_EQ(Field(record, kSTKPersonNameKey), "Ann Marie Smith");
    // The address is the one inside the chosen item, the second of Ann's, and not simply the first
    // on her card.
    EXPECT_EQ(Field(record, kABEmailProperty), "asmith@home.example");
    EXPECT_EQ(Field(record, kSTKAutoCompleteItemKey), "Smith Ann Marie <asmith@home.example>");
    EXPECT_EQ(qv::cf::UTF8(d->tokenFieldCellDisplayStringForRepresentedObject(nullptr, record)),
              "Ann Marie Smith");
    // A represented object may also be a plain string, which is then its own editing text.
    EXPECT_EQ(qv::cf::UTF8(d->tokenFieldCellEditingStringForRepresentedObject(nullptr, S("plain"))), "plain");

    // A second delegate, so that the display types set here leave the first one at its default,
    // which is needed again at the end of the test.
    NSRef<STKAddressBookTokenFieldDelegate*> address =
        NSRef<STKAddressBookTokenFieldDelegate*>::adopt(STKAddressBookTokenFieldDelegate::alloc()->init());
    address->setDisplayStringType(2);
    address->getAutoCompletionListFor(S("bob"));
    EXPECT_EQ(Field(address->tokenFieldCellRepresentedObjectForEditingString(
                        nullptr, S("bob@corp.example <Bob Stone>")),
                    kSTKDisplayStringKey),
              "bob@corp.example");
    // Never offered: a text token.
    id typed = address->tokenFieldCellRepresentedObjectForEditingString(nullptr, S("new@example.org"));
    EXPECT_EQ(Field(typed, kSTKDisplayStringKey), "new@example.org");
    // A text token has no name key at all. That differs from the record of a person without names,
    // checked last, whose name key is there and holds an empty string.
    EXPECT_EQ(Field(typed, kSTKPersonNameKey), "(none)");
    // The whole item, and a person without names, whose name token shows the address.
    address->setDisplayStringType(3);
    // With type 3 the token shows the item as it was offered. This person has no name to put in
    // brackets, so the item is the address alone.
    address->getAutoCompletionListFor(S("anon"));
    EXPECT_EQ(Field(address->tokenFieldCellRepresentedObjectForEditingString(nullptr, S("anon@example.net")),
                    kSTKDisplayStringKey),
              "anon@example.net");
    // Name completion is switched off because this person can't be found by a name, only by the
    // address.
    d->setUseNameForAutoCompletion(false);
    d->getAutoCompletionListFor(S("anon"));
    EXPECT_EQ(Field(d->tokenFieldCellRepresentedObjectForEditingString(nullptr, S("anon@example.net")),
                    kSTKDisplayStringKey),
              "anon@example.net");
    EXPECT_EQ(Field(d->tokenFieldCellRepresentedObjectForEditingString(nullptr, S("anon@example.net")),
                    kSTKPersonNameKey),
              "");
}

class RefuseCorp : public NSFormatter {
    QV_OBJECT_CLASS(RefuseCorp)
public:
    bool isPartialStringValid(CFStringRef s, CFStringRef*, CFStringRef*) override {
        return qv::cf::UTF8(s).find("corp") == std::string::npos;
    }
};
const NSClass& RefuseCorp::classObject() {
    // The class is made on the first call and kept for the life of the process, so later calls
    // hand out the same object.
    static const NSClass c = NSClass::make<RefuseCorp, NSFormatter>("CompletionTestRefuseCorp");
    return c;
}

TEST_F(Completion, AFormatterKeepsOutTheValuesItRefusesAndPasteboardTextBecomesOneToken) {
    d->setUseNameForAutoCompletion(true);
    NSRef<RefuseCorp*> formatter = NSRef<RefuseCorp*>::adopt(RefuseCorp::alloc());
    d->setFormatter(formatter.get());
    d->setFormatter(nullptr);
    EXPECT_EQ(d->formatter(), formatter.get()) << "nil is ignored";
    // The formatter takes items out of the offered list instead of failing the whole request: Bob
    // matches by name, and his other address is still offered.
    EXPECT_EQ(Items(d->getAutoCompletionListFor(S("bob"))),
              std::vector<std::string>{"Bob Stone <stone.b@example.org>"});

    NSPasteboard* board = NSPasteboard::pasteboardWithName(CFSTR("CompletionTest"));
    // Relies on the named board holding no text yet, so this check has to come before anything is
    // declared or written on it.
    EXPECT_EQ(d->tokenFieldCellReadFromPasteboard(nullptr, board), nullptr) << "no text, no tokens";
    // A type has to be declared on the board before data is set for it.
    board->declareTypes({NSRef<CFStringRef>(CFSTR("NSStringPboardType"))}, nullptr);
    const std::string text = "J\xC3\xBCrgen <juergen@example.de>";
    // The bytes are UTF-8 without a terminating zero, and the two-byte letter in the name shows
    // that they are decoded as such when read back.
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
    board->setData(data, CFSTR("NSStringPboardType"));
    CFRelease(data);
    CFArrayRef tokens = d->tokenFieldCellReadFromPasteboard(nullptr, board);
    ASSERT_NE(tokens, nullptr);
    ASSERT_EQ(CFArrayGetCount(tokens), 1);
    // The text has the form of an offered item, but the token shows all of it, name and brackets
    // included.
    EXPECT_EQ(Field(CFArrayGetValueAtIndex(tokens, 0), kSTKDisplayStringKey), text);
    EXPECT_TRUE(d->tokenFieldCellWriteRepresentedObjectsToPasteboard(nullptr, tokens, board));
    EXPECT_FALSE(d->tokenFieldCellHasMenuForRepresentedObject(nullptr, CFArrayGetValueAtIndex(tokens, 0)));
}

} // namespace
