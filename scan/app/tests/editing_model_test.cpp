// The editing objects: the operation list with its undo and redo, the reset command's availability,
// records restored, and the colour settings' neutral bands.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCImageEditingAttributes.h>
#include <scandesk/SCImageProcessingAttributes.h>

#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the editing operation list and the colour settings through their setters, undo and redo,
// and checks the state after the changes. The fixture installs a host that supplies one shared
// undo manager and records what the objects ask of it. The scripted tests feed short command
// strings to Run, which ends the event after each step and compares the list, rendered as text,
// with the expected one. Other tests pass records in and out of fresh objects, or walk tables of
// boundary values. Undo steps depend on EndEvent being called between changes, since that closes
// the undo group.
CFNumberRef F(float v) {
    // The created reference goes to the autorelease pool, so F(x) can be written inline as an
    // argument without a release. The number lives until the fixture's pool drains.
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberFloat32Type, &v)));
}

float FloatOf(CFTypeRef n) {
    float f = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberFloat32Type, &f);
    return f;
}

// Takes the application's place behind SCSetEditingHost. It does not own the undo manager; the
// fixture holds the reference and sets the pointer before any attributes object is created.
struct Host : SCEditingHost {
    NSUndoManager* editingUndoManager() override { return undo; }
    void updateScanDocumentInCache() override { ++cacheUpdates; }
    bool isSelectedItemIsAutoCropedImage() override { return autoCropped; }
    // Calls are kept in order as plain pointers without a retain, so an entry is good for
    // comparing identity while the object is alive.
    void performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes* a) override {
        removedFor.push_back(a);
    }
    NSUndoManager* undo = nullptr;
    int cacheUpdates = 0;
    bool autoCropped = false;
    std::vector<SCImageProcessingAttributes*> removedFor;
};

// Counts notices without looking at the key path, so a test that wants separate counts for two
// keys needs two instances.
class Counter : public NSKeyValueObserver {
public:
    void observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) override { ++count; }
    int count = 0;
};

// One user action per event, as the main loop groups them.
void EndEvent() {
    // A run of zero seconds makes a single pass over the loop and returns. The undo manager closes
    // its event group in that pass; without it, two changes in a row would fall into one group and
    // a single undo would take both back.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

// The list as text: R90 C S12.5 X (reset); straightens without scale to fit get a "n".
std::string ListText(SCImageEditingAttributes* a) {
    std::string text;
    char buf[32];
    for (const auto& op : a->imageEditingObjects()) {
        if (!text.empty()) {
            text += ' ';
        }
        switch (op->editingType()) {
        case SCEditingTypeRotate:
            snprintf(buf, sizeof buf, "R%g", op->rotationDegree());
            break;
        case SCEditingTypeCrop:
            snprintf(buf, sizeof buf, "C");
            break;
        case SCEditingTypeStraighten:
            // %g drops trailing zeros, so 12.5 gives S12.5 and 20 gives S20. A straighten of 0
            // prints S0, which keeps it distinct from an entry that is gone.
            snprintf(buf, sizeof buf, "S%g%s", op->straightenAngle(), op->allowScaling() ? "" : "n");
            break;
        case SCEditingTypeReset:
            snprintf(buf, sizeof buf, "X");
            break;
        default:
            // A type outside the four known ones prints its number, so a record that has no type
            // shows up as ?0 instead of vanishing from the text.
            snprintf(buf, sizeof buf, "?%d", op->editingType());
        }
        text += buf;
    }
    return text;
}

class EditingModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host and its undo manager come before the two attributes objects, so they are in
        // place from the moment those objects exist.
        undo = NSRef<NSUndoManager*>::adopt(NSUndoManager::alloc());
        host.undo = undo;
        SCSetEditingHost(&host);
        edits = NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
        colours = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    }
    void TearDown() override {
        // The actions go while edits and colours still exist. Members are destroyed after TearDown
        // in reverse order, those two before the undo manager, which would otherwise be left
        // holding actions for dead objects.
        undo->removeAllActions();
        // The host is a member of the fixture, so the global pointer has to be cleared before the
        // fixture goes.
        SCSetEditingHost(nullptr);
    }
    // Runs a script of steps, checking the list and the angle after each.
    struct Step {
        const char* action; // "s<angle>", "r<deg>", "c", "x", "u" undo, "d" redo
        const char* list;
        float angle;
    };
    // Works on the list as it stands and does not empty it first, so a second call in the same
    // test continues from the first one's result. The letters s and r need a number right after
    // them, as in s12.5; std::stof and std::stod throw without one.
    void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            std::string a = step.action;
            if (a[0] == 's') {
                edits->setStraightenAngle(F(std::stof(a.substr(1))));
            } else if (a[0] == 'r') {
                edits->setRotationDegree(std::stod(a.substr(1)));
            } else if (a[0] == 'c') {
                edits->setCropRectangle(NSMakeRect(10, 20, 300, 400));
            } else if (a[0] == 'x') {
                edits->addResetCropRectangle(NSMakeRect(0, 0, 850, 1100));
            } else if (a[0] == 'u') {
                undo->undo();
            } else if (a[0] == 'd') {
                undo->redo();
            }
            EndEvent();
            EXPECT_EQ(ListText(edits), step.list) << "after " << a;
            EXPECT_EQ(edits->straightenAngleValue(), step.angle) << "after " << a;
        }
    }

    // Declared first and so destroyed last: numbers made by F outlive the attributes objects and
    // the undo manager that may still refer to them.
    NSAutoreleasePool pool;
    Host host;
    NSRef<NSUndoManager*> undo;
    NSRef<SCImageEditingAttributes*> edits;
    NSRef<SCImageProcessingAttributes*> colours;
};

TEST_F(EditingModelTest, NewAttributes) {
    EXPECT_EQ(edits->objectCount(), 0u);
    EXPECT_EQ(edits->frontIndex(), -1);
    EXPECT_EQ(edits->rearIndex(), -1);
    EXPECT_EQ(edits->rotationDegree(), 0);
    NSRect r = edits->cropRectangle();
    EXPECT_EQ(r.origin.x + r.origin.y + r.size.width + r.size.height, 0);
    EXPECT_EQ(edits->allowsScaling(), kCFBooleanTrue);
    EXPECT_EQ(edits->straightenAngleValue(), 0);
    // The answer before setUpForResetButton has been called, although the list is empty.
    EXPECT_TRUE(edits->isResetButtonEnabled());
    EXPECT_EQ(edits->editingObject(), nullptr);
}

// The second straighten overwrites the trailing one, so the list stays at one entry while the undo
// stack grows by one. Undoing the first straighten sets its angle back to 0 and leaves the entry
// in place, which is why both indexes are still 0 at the end.
TEST_F(EditingModelTest, StraightenReplacesTheLastAndUndoesOneChangeAtATime) {
    Run({{"s10", "S10", 10},
         {"s20", "S20", 20},
         {"u", "S10", 10},
         {"u", "S0", 0}, // not an empty list
         {"d", "S10", 10},
         {"d", "S20", 20},
         {"u", "S10", 10}});
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "UNDO_STRAIGHTEN");
    EXPECT_EQ(edits->frontIndex(), 0);
    EXPECT_EQ(edits->rearIndex(), 0);
    EXPECT_GE(host.cacheUpdates, 6);
}

// A straighten is replaced only while it is the trailing entry; after a rotation a new one is
// appended. Undoing S5 leaves S0 behind, and undoing the rotation then removes both R90 and that
// S0, going from three entries to one in a single step.
TEST_F(EditingModelTest, RotateOverAStraighten) {
    Run({{"s12", "S12", 12},
         {"r90", "S12 R90", 0},   // the earlier straighten stays
         {"s5", "S12 R90 S5", 5}, // a new one after the rotation
         {"u", "S12 R90 S0", 0},
         {"u", "S12", 12}, // drops the trailing straighten, then shows the last one's angle
         {"d", "S12 R90", 0},
         {"d", "S12 R90 S5", 5},
         {"u", "S12 R90 S0", 0},
         {"u", "S12", 12},
         {"u", "S0", 0}});
    EXPECT_EQ(edits->rearIndex(), 0);
}

TEST_F(EditingModelTest, CropAndResetUndoAndRedoAsThemselves) {
    Run({{"c", "C", 0},
         {"x", "C X", 0},
         {"u", "C", 0},
         {"d", "C X", 0},
         {"u", "C", 0},
         {"u", "", 0},
         {"d", "C", 0}});
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "UNDO_CROP");
    NSRect r = edits->cropRectangle();
    EXPECT_EQ(r.origin.x, 10);
    EXPECT_EQ(r.size.height, 400);
    // The script ended on a redo of the crop, so the reset is still waiting on the redo stack. It
    // must come back with its own 850 wide rectangle, not the crop's 300.
    undo->redo();
    EndEvent();
    ASSERT_EQ(edits->objectCount(), 2u);
    EXPECT_EQ(edits->imageEditingObjects()[1]->cropRectangle().size.width, 850);
    EXPECT_EQ(edits->imageEditingObjects()[1]->rotationDegree(), 0);
}

TEST_F(EditingModelTest, ScaleToFitChangesTheNewestStraightenAndUndoes) {
    Run({{"s7", "S7", 7}, {"r90", "S7 R90", 0}});
    // The newest straighten is found behind the rotation: entry 0 gets the flag although R90 is
    // last.
    edits->setAllowsScaling(kCFBooleanFalse);
    EndEvent();
    EXPECT_EQ(ListText(edits), "S7n R90");
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "UNDO_SCALE_TO_FIT");
    // The next straighten takes the flag.
    Run({{"s3", "S7n R90 S3n", 3}});
    undo->undo(); // the straighten
    // The undo looks up the newest straighten at the time it runs, not the one first changed. That
    // is now the third entry, so S7 keeps its n.
    undo->undo(); // scale to fit back on: the newest straighten is the trailing one
    EndEvent();
    EXPECT_EQ(ListText(edits), "S7n R90 S0");
    EXPECT_EQ(edits->allowsScaling(), kCFBooleanTrue);
}

// The rows follow one rule: straightens of 0 at the end are passed over, then the last remaining
// entry decides. A reset there disables the button even for an auto-cropped item, as in xs; any
// other entry enables it, as in cs; with nothing left, as in s, the auto-crop answer decides.
TEST_F(EditingModelTest, ResetAvailability) {
    struct Case {
        const char* records; // types: r, c, x, s (angle 0), t (angle 4)
        bool autoCropped;
        bool enabled;
    };
    const Case cases[] = {
        {"", false, false},  {"", true, true},    {"x", true, false},  {"cx", true, false},
        {"s", false, false}, {"s", true, true},   {"xs", true, false}, {"cs", false, true},
        {"t", false, true},  {"xt", false, true}, {"r", false, true},  {"xc", false, true},
    };
    for (const Case& c : cases) {
        host.autoCropped = c.autoCropped;
        NSRef<SCImageEditingAttributes*> a =
            NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
        CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const char* p = c.records; *p; ++p) {
            // Both s and t fall through to 1002, the straighten type, and differ in the angle
            // alone.
            int type = *p == 'r' ? 1000 : *p == 'c' ? 1001 : *p == 'x' ? 1005 : 1002;
            CFNumberRef t = CFNumberCreate(nullptr, kCFNumberIntType, &type);
            const void* keys[] = {kSCEditingRecordEditingType, kSCEditingRecordStraightenAngle};
            const void* values[] = {t, F(*p == 't' ? 4 : 0)};
            CFDictionaryRef record = CFDictionaryCreate(
                nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFArrayAppendValue(records, record);
            // The array retains the record and the record retains its values, so the local
            // references can be released at once.
            CFRelease(record);
            CFRelease(t);
        }
        a->setImageEditingXmlRepresentation(records);
        CFRelease(records);
        a->setUpForResetButton();
        EXPECT_EQ(a->isResetButtonEnabled(), c.enabled) << c.records << " auto " << c.autoCropped;
    }
}

TEST_F(EditingModelTest, RecordsRestoredAndWrittenAgain) {
    // [rotate, straighten 12.5 without scale to fit]
    Run({{"r90", "R90", 0}, {"s12.5", "R90 S12.5", 12.5f}});
    edits->setAllowsScaling(kCFBooleanFalse);
    CFArrayRef records = edits->imageEditingXmlRepresentation();
    ASSERT_EQ(CFArrayGetCount(records), 2);
    auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(records, 0));
    EXPECT_EQ(FloatOf(CFDictionaryGetValue(first, kSCEditingRecordRotAngle)), 90);
    EXPECT_EQ(qv::cf::UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(first, kSCEditingRecordCropRect))),
              "{{0, 0}, {0, 0}}");

    NSRef<SCImageEditingAttributes*> restored =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    Counter notices;
    NSAddObserver(restored.get(), &notices, CFSTR("editingAttributesDidChange"), 0, nullptr);
    size_t undoable = undo->canUndo();
    // The edits above left actions on the shared stack. Emptying it first means that canUndo can
    // turn true again only if the restore itself registers something.
    undo->removeAllActions();
    restored->setImageEditingXmlRepresentation(records);
    EXPECT_EQ(ListText(restored), "R90 S12.5n");
    EXPECT_EQ(restored->straightenAngleValue(), 12.5);
    EXPECT_EQ(restored->allowsScaling(), kCFBooleanFalse);
    EXPECT_EQ(notices.count, 0); // no notice and no undo for a restore
    EXPECT_FALSE(undo->canUndo());
    EXPECT_TRUE(undoable);
    // The counter is declared after the restored object and so is destroyed before it; the
    // observation has to end first.
    NSRemoveObserver(restored.get(), &notices, CFSTR("editingAttributesDidChange"));

    // [straighten 12.5 without scale to fit, rotate]: the rotate's own values decide.
    CFMutableArrayRef reversed = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(reversed, CFArrayGetValueAtIndex(records, 1));
    CFArrayAppendValue(reversed, CFArrayGetValueAtIndex(records, 0));
    NSRef<SCImageEditingAttributes*> other =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    other->setImageEditingXmlRepresentation(reversed);
    CFRelease(reversed);
    EXPECT_EQ(other->straightenAngleValue(), 0);
    EXPECT_EQ(other->allowsScaling(), kCFBooleanTrue);

    // A crop rectangle survives its text form; a broken record reads as zeros.
    edits->setCropRectangle(NSMakeRect(10.25, 0.1, 612, 792.5));
    CFArrayRef again = edits->imageEditingXmlRepresentation();
    NSRef<SCImageEditingAttributes*> third =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    third->setImageEditingXmlRepresentation(again);
    NSRect r = third->imageEditingObjects().back()->cropRectangle();
    EXPECT_EQ(r.origin.x, 10.25);
    // 0.1 has no exact binary form, so this exact comparison holds only if the text carries enough
    // digits to read back as the same double.
    EXPECT_EQ(r.origin.y, 0.1);
    EXPECT_EQ(r.size.height, 792.5);
    EXPECT_EQ(qv::cf::UTF8(NSStringFromRect(r)), "{{10.25, 0.1}, {612, 792.5}}");
    CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    CFArrayRef broken =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&empty), 1, &kCFTypeArrayCallBacks);
    NSRef<SCImageEditingAttributes*> fourth =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    fourth->setImageEditingXmlRepresentation(broken);
    EXPECT_EQ(ListText(fourth), "?0");
    // A missing flag reads as false, unlike a new attributes object, which allows scaling.
    EXPECT_FALSE(fourth->imageEditingObjects()[0]->allowScaling());
    CFRelease(broken);
    CFRelease(empty);
}

TEST_F(EditingModelTest, ListChangesAreObserved) {
    Counter list;
    Counter angle;
    NSAddObserver(edits.get(), &list, CFSTR("editingAttributesDidChange"), 0, nullptr);
    NSAddObserver(edits.get(), &angle, CFSTR("straightenAngle"), 0, nullptr);
    edits->setRotationDegree(-90);
    edits->setStraightenAngle(F(3));
    EXPECT_EQ(list.count, 2);
    // One rotation and one straighten give two notices on the angle's key as well, though just one
    // of them sets an angle.
    EXPECT_EQ(angle.count, 2);
    // Both counters are locals while edits lives on in the fixture, so their observations must end
    // before they go out of scope.
    NSRemoveAllObservationsBy(&list);
    NSRemoveAllObservationsBy(&angle);
}

// The bands are not symmetric: contrast is neutral at -1 but applied at 1, and tint is neutral at
// -0.5 but applied at 0.5. The values are floats, so a row written at a limit lands just beside
// it; 0.004f is slightly above 0.004 and is applied.
TEST_F(EditingModelTest, NeutralBandEdges) {
    struct Case {
        void (SCImageProcessingAttributes::*set)(CFNumberRef);
        bool (SCImageProcessingAttributes::*apply)() const;
        float value;
        bool applied;
    };
    using P = SCImageProcessingAttributes;
    const Case cases[] = {
        {&P::setTintValue, &P::shouldApplyTint, -0.5f, false},
        {&P::setTintValue, &P::shouldApplyTint, -1.3f, true},
        {&P::setTintValue, &P::shouldApplyTint, 0.5f, true},
        {&P::setTintValue, &P::shouldApplyTint, 0.0f, false},
        {&P::setTintValue, &P::shouldApplyTint, -1.2f, true}, // -1.2f lies below -1.2
        {&P::setTempratureValue, &P::shouldApplyTemprature, 5733.5f, false},
        {&P::setTempratureValue, &P::shouldApplyTemprature, 5733.45f, false},
        {&P::setTempratureValue, &P::shouldApplyTemprature, 5733.0f, true},
        {&P::setTempratureValue, &P::shouldApplyTemprature, 6500.0f, true},
        {&P::setSaturationValue, &P::shouldApplySaturation, 1.0f, false},
        {&P::setSaturationValue, &P::shouldApplySaturation, 0.995f, false},
        {&P::setSaturationValue, &P::shouldApplySaturation, 0.98f, true},
        {&P::setSaturationValue, &P::shouldApplySaturation, 1.01f, true},
        {&P::setContrastValue, &P::shouldApplyContrast, -1.0f, false},
        {&P::setContrastValue, &P::shouldApplyContrast, 0.5f, false},
        {&P::setContrastValue, &P::shouldApplyContrast, 1.0f, true},
        {&P::setContrastValue, &P::shouldApplyContrast, -1.5f, true},
        {&P::setBrightnessValue, &P::shouldApplyBrightness, 0.0f, false},
        {&P::setBrightnessValue, &P::shouldApplyBrightness, -0.004f, true}, // -0.004f lies below -0.004
        {&P::setBrightnessValue, &P::shouldApplyBrightness, 0.0036f, false},
        {&P::setBrightnessValue, &P::shouldApplyBrightness, 0.004f, true},
        {&P::setExposureValue, &P::shouldApplyExposure, 0.01f, false},
        {&P::setExposureValue, &P::shouldApplyExposure, 0.02f, true},
        {&P::setExposureValue, &P::shouldApplyExposure, -0.02f, true},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps earlier rows' values out and leaves the setting missing
        // for the first check.
        NSRef<P*> a = NSRef<P*>::adopt(P::alloc());
        EXPECT_FALSE((a.get()->*c.apply)()); // missing: not applied
        (a.get()->*c.set)(F(c.value));
        EXPECT_EQ((a.get()->*c.apply)(), c.applied) << c.value;
    }
    // The defaults lie inside their bands.
    EXPECT_EQ(FloatOf(colours->tempratureValue()), 5733.5f);
    EXPECT_EQ(FloatOf(colours->saturationValue()), 1.0f);
    EXPECT_EQ(FloatOf(colours->tintValue()), 0.0f);
}

TEST_F(EditingModelTest, ColourUndoRestoresTheValueBeforeWithItsName) {
    colours->setContrastValue(F(50));
    EndEvent();
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "CONTRAST_CHANGE");
    colours->setContrastValue(F(-20));
    EndEvent();
    undo->undo();
    EXPECT_EQ(FloatOf(colours->contrastValue()), 50);
    // The stack holds 0 to 50 and 50 to -20. The first undo gave 50, this one goes back to the
    // value read before any was set.
    undo->undo();
    EXPECT_EQ(FloatOf(colours->contrastValue()), 0); // the default, now stored
    EXPECT_FALSE(colours->shouldApplyContrast());
    undo->redo();
    EXPECT_EQ(FloatOf(colours->contrastValue()), 50);
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "CONTRAST_CHANGE");

    colours->setTempratureValue(F(6000));
    EndEvent();
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "TEMP_CHANGE");
    undo->undo();
    EXPECT_EQ(FloatOf(colours->tempratureValue()), 5733.5f);

    colours->setRemoveBackgroundState(kCFBooleanTrue);
    EndEvent();
    EXPECT_EQ(colours->removeBackgroundState(), kCFBooleanTrue);
    EXPECT_EQ(qv::cf::UTF8(undo->undoActionName()), "UNDO_REMOVE_BACKGROUND");
    undo->undo();
    EXPECT_EQ(colours->removeBackgroundState(), kCFBooleanFalse);
    // Setting the state and undoing it each call the host, which makes two entries.
    ASSERT_EQ(host.removedFor.size(), 2u);
    EXPECT_EQ(host.removedFor[1], colours.get());
    // This setter differs from setRemoveBackgroundState in the capital G. It still stores the
    // value, as the restored copy shows at the end.
    colours->setRemoveBackGround(kCFBooleanTrue); // no undo, no follow-up
    EXPECT_EQ(host.removedFor.size(), 2u);

    // The record form is the live dictionary; a restore replaces its contents.
    CFMutableDictionaryRef live = colours->imageProcessXmlRepresentation();
    // Set after the dictionary was fetched, so finding the key in it proves that it is not a
    // snapshot.
    colours->setCropAspectRatio(1.5f);
    EXPECT_TRUE(CFDictionaryContainsKey(live, kSCProcessingCropAspectRatio));
    NSRef<SCImageProcessingAttributes*> restored =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    restored->setImageProcessXmlRepresentation(live);
    EXPECT_EQ(restored->cropAspectRatio(), 1.5f);
    EXPECT_EQ(FloatOf(restored->contrastValue()), 50);
    EXPECT_EQ(restored->removeBackgroundState(), kCFBooleanTrue);
}

} // namespace
