// Reference counting, holders and ownership links.

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFIndirectData.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "AQVException.h"
#include "values_support.h"

#include <gtest/gtest.h>

using namespace values_test;

namespace {

// A value that counts its destructions, so that a test sees each object released exactly once.
class Probe : public APDFData {
public:
    // The probe keeps only a pointer to the counter, so the counter must outlive every holder. The
    // tests declare it first for that reason.
    explicit Probe(int* destroyed) : fDestroyed(destroyed) {}
    ~Probe() override { ++*fDestroyed; }
    void Write(APDFContentComposer&) override {}

private:
    int* fDestroyed;
};

} // namespace

// Retain and Release return the count after the change, so a Retain paired with a Release lets the
// test read the number of holders plus one.
TEST(PDFSharedTest, CountsFollowHoldersAndTheLastReleaseDestroys) {
    int destroyed = 0;
    auto first = APDFAutoType<Probe>::Create(&destroyed);
    ASSERT_TRUE(first);
    // The creator's own reference is gone: the holder owns the only one.
    EXPECT_EQ(first->Retain(), 2);
    EXPECT_EQ(first->Release(), 1);
    {
        APDFAutoType<Probe> copy = first;
        EXPECT_EQ(first->Retain(), 3);
        first->Release();
        APDFAutoType<APDFData> upcast = copy;
        EXPECT_EQ(upcast.Get(), first.Get());
        APDFAutoType<APDFData> moved = std::move(upcast);
        EXPECT_TRUE(upcast.IsEmpty());
        // Three holders own the object here: first, copy and moved. A move passes the reference on
        // without raising the count, so the extra Retain gives 4.
        EXPECT_EQ(moved->Retain(), 4);
        moved->Release();
    }
    EXPECT_EQ(destroyed, 0);
    // The inner holders gave up their references at the end of the scope, so this one is the last
    // and clearing it destroys the probe.
    first = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(PDFSharedTest, AssignmentRetainsTheNewObjectBeforeReleasingTheOld) {
    int destroyed = 0;
    auto holder = APDFAutoType<Probe>::Create(&destroyed);
    // Self-assignment through a second path must not free the object in between.
    APDFAutoType<Probe>& alias = holder;
    // The count is 1 at this point. Releasing first would take it to 0 and destroy the object that
    // is about to be stored.
    holder = alias;
    EXPECT_EQ(destroyed, 0);
    auto other = APDFAutoType<Probe>::Create(&destroyed);
    // The first probe loses its only holder and goes, while the second now has two. Clearing other
    // therefore destroys nothing, and only the empty holder assigned at the end brings the total
    // to 2.
    holder = other;
    EXPECT_EQ(destroyed, 1);
    other = nullptr;
    EXPECT_EQ(destroyed, 1);
    holder = APDFAutoType<Probe>();
    EXPECT_EQ(destroyed, 2);
}

TEST(PDFSharedTest, ContainersReleaseEachValueOnce) {
    int destroyed = 0;
    {
        auto dictionary = APDFAutoType<APDFDictionaryData>::Create();
        auto array = APDFAutoType<APDFArrayData>::Create();
        auto shared = APDFAutoType<Probe>::Create(&destroyed);
        array->AddValue(shared);
        array->AddValue(APDFAutoType<Probe>::Create(&destroyed));
        // An empty holder is legal input and must not disturb the counts when the array is torn
        // down.
        array->AddValue({});
        dictionary->SetValue("A", array);
        dictionary->SetValue("B", shared);
        dictionary->SetValue("C", APDFAutoType<Probe>::Create(&destroyed));
        dictionary->SetValue("C", APDFAutoType<Probe>::Create(&destroyed)); // replaces: the first goes
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(dictionary->RemoveValue("B"));
        EXPECT_EQ(destroyed, 1); // still held by the array and the local holder
    }
    // Four probes were made: the shared one, the array's own and two under "C". One went on
    // replacement, the other three go with the scope, and a double release would show as a higher
    // number.
    EXPECT_EQ(destroyed, 4);
}

// The owner chain runs from the text through inner, kids and top to the entry and the document.
// Storing a value in a container links it to that container, and AddObject adds the last two
// links.
TEST(PDFSharedTest, ChangeDeepInsideADictionaryClimbsToTheDocumentEveryTime) {
    auto holder = APDFAutoType<FakeDocument>::Create();
    FakeDocument& document = *holder;
    auto top = APDFAutoType<APDFDictionaryData>::Create();
    auto kids = APDFAutoType<APDFArrayData>::Create();
    auto inner = APDFAutoType<APDFDictionaryData>::Create();
    auto text = APDFAutoType<APDFStringData>::Create();
    inner->SetValue("T", text);
    kids->AddValue(inner);
    top->SetValue("Kids", kids);
    document.AddObject(1, top);
    // The document is told about its direct child, so the entry is expected in each report and not
    // the text that changed.
    APDFElement* entry = document.entries[1].Get();
    // Reports from building the tree must not count towards the rounds below.
    document.changedChildren.clear();

    const std::string body = "new";
    // Several rounds are needed to catch a notification that climbs once and is then held back by
    // an earlier change. The round number keeps each text different, because an equal one is not
    // reported.
    for (int round = 1; round <= 3; ++round) {
        const std::string value = body + std::to_string(round);
        ASSERT_TRUE(text->SetValue(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
        ASSERT_EQ(document.changedChildren.size(), static_cast<size_t>(round));
        EXPECT_EQ(document.changedChildren.back(), entry);
    }
    // The same text again is no change.
    const std::string same = "new3";
    text->SetValue(reinterpret_cast<const uint8_t*>(same.data()), same.size());
    EXPECT_EQ(document.changedChildren.size(), 3u);
    // A store into the inner dictionary reports too, also of the same value.
    inner->SetValue("T", text);
    inner->SetValue("T", text);
    // Three reports from the rounds plus two from the stores. Unlike the string, the dictionary
    // does not compare the old value with the new one.
    EXPECT_EQ(document.changedChildren.size(), 5u);
}

TEST(PDFSharedTest, ChangeClimbsThroughAnIndirectObject) {
    auto document = APDFAutoType<FakeDocument>::Create();
    auto object = APDFAutoType<APDFIndirectData>::Create();
    object->SetOwner(document.Get());
    auto scanner = ScannerOver("<< /Resources << /Font << /F1 << /Size 12 >> >> >> >>");
    auto value = scanner.ScanValue();
    ASSERT_TRUE(value);
    object->SetValue(value);
    // This link carries a change from the parsed dictionary to the object; the one set above
    // carries it on to the document.
    value->SetOwner(object.Get());
    // Walks Resources, Font, F1 and Size. A missing key or a value of the wrong kind throws at
    // that step, so the loop below never works on an empty holder.
    auto size = APDFData::RequireNumber(
        APDFData::RequireDictionary(
            APDFData::RequireDictionary(
                APDFData::RequireDictionary(value->AsDictionary()->GetValue("Resources"))->GetValue("Font"))
                ->GetValue("F1"))
            ->GetValue("Size"));
    // The parsed size is 12, so starting at 13 makes each of the three stores a real change.
    for (int n = 13; n <= 15; ++n)
        size->SetNumberValue(APDFNumberValue(n));
    ASSERT_EQ(document->changedChildren.size(), 3u);
    for (APDFElement* child : document->changedChildren)
        EXPECT_EQ(child, object.Get());
    object->SetValue({});
}

// Questions that climb the owner chain end at once in an empty answer when there is no owner,
// without throwing. GetData needs no owner, as a direct value answers with itself.
TEST(PDFSharedTest, AFreshValueHasNoOwnerAndFindsNothing) {
    auto scanner = ScannerOver("42");
    auto number = APDFNumberData::Parse(scanner);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->GetOwner(), nullptr);
    EXPECT_FALSE(number->NotifyChanged());
    EXPECT_TRUE(number->GetIndirect().IsEmpty());
    EXPECT_TRUE(number->GetContentProxy().IsEmpty());
    EXPECT_TRUE(number->Resolve(APDFReferenceValue(1, 0)).IsEmpty());
    EXPECT_EQ(number->GetData().Get(), number.Get());
}

TEST(PDFSharedTest, OnlyTheTopLevelValueBelongsToTheIndirectObject) {
    auto object = APDFAutoType<APDFIndirectData>::Create();
    ASSERT_TRUE(object);
    auto array = APDFAutoType<APDFArrayData>::Create();
    auto inside = APDFAutoType<APDFNumberData>::Create();
    array->AddValue(inside);
    object->SetValue(array);
    array->SetOwner(object.Get());
    EXPECT_EQ(array->GetIndirect().Get(), object.Get());
    // The number's owner is the array, and GetIndirect does not climb past it to the object. This
    // differs from change reports, which travel the whole chain.
    EXPECT_TRUE(inside->GetIndirect().IsEmpty());
    // The object's value points at the object; drop it explicitly to end the test cleanly.
    object->SetValue({});
}

TEST(PDFSharedTest, ThrowingFormsRaiseNotFoundWithTheBareCode) {
    auto name = APDFAutoType<APDFNameData>::Create();
    APDFAutoType<APDFData> value = name;
    EXPECT_EQ(APDFData::RequireName(value).Get(), name.Get());
    // A try block is used instead of EXPECT_THROW because the code and message are examined as
    // well; FAIL covers the case where nothing is thrown.
    try {
        APDFData::RequireNumber(value);
        FAIL() << "a name is no number";
    } catch (const AQVNotFoundException& e) {
        EXPECT_EQ(e.GetCode(), -43);
        EXPECT_STREQ(e.what(), " (code -43)");
    }
    // An empty holder is refused in the same way as a value of the wrong kind, so callers need no
    // separate null test before these forms.
    EXPECT_THROW(APDFData::RequireName(APDFAutoType<APDFData>()), AQVNotFoundException);
    EXPECT_THROW(APDFElement::RequireIndirect(*name), AQVNotFoundException);
    EXPECT_THROW(APDFElement::RequireXRefItem(*name), AQVNotFoundException);
    EXPECT_EQ(APDFElement::RequireData(*name).Get(), name.Get());
    EXPECT_THROW(APDFData::RequireStream(value), AQVNotFoundException);
    EXPECT_THROW(APDFData::RequireCommand(value), AQVNotFoundException);
}
