#pragma once
// The user's presets, kept under "UserPresets" (an array of preset dictionaries in display order) in
// the framework's preferences file (SCMPreferenceStore). Nothing is kept in memory: every call reads
// the file afresh and every change is one locked rewrite of it. On first use the presets are seeded
// from the framework's default presets.
//
// Entries are found by name (the first equal one). Saving stores the date of the save, at the
// file's precision (whole seconds), and hands it to the saved preset object; deleting refuses when
// the stored entry was saved after the preset object's date (another window or process saved it
// again meanwhile).

#include <capturekit/SCMPresetFactory.h>

extern const CFStringRef kSCMUserPresetsKey; // "UserPresets"

class SCMPresetStoreManager : public NSObject {
public:
    static const NSClass& classObject();
    const NSClass* objcClass() const override { return &classObject(); }

    // The one store of the process, made on first use; never freed. The name keeps its letters.
    static SCMPresetStoreManager* sharedPresetStoreManger();
    // Only the first allocation of the process answers an object; later ones answer null.
    static SCMPresetStoreManager* alloc();
    SCMPresetStoreManager* init();
    // The same object.
    SCMPresetStoreManager* copy() { return this; }

    SCMPresetFactory* presetFactory() const { return presetFactory_; }
    // Always null; setting it does nothing.
    SCMPreset* currentPreset() const { return nullptr; }
    void setCurrentPreset(SCMPreset*) {}

    // The user's presets (autoreleased array of SCMPreset). Without a stored list the default presets
    // are written as the list and answered (also when the write fails).
    CFArrayRef availablePresets();
    SCMPreset* standardPreset() const; // autoreleased

    // Stores the preset under its name (in place of an entry of that name, else at the end); the
    // preset takes the stored date. NO with *error (owned by the caller) when the preset has no name
    // or the file could not be written.
    bool savePreset(SCMPreset* preset, CFErrorRef* error);
    // Stores the preset's values under newName (the preset object keeps its name and date).
    bool savePresetAs(SCMPreset* preset, CFStringRef newName, CFErrorRef* error);
    // Stores the preset under newName: onto an entry of that name (then the preset's own entry goes),
    // else in place of the preset's own entry; nothing changes when neither is stored.
    bool renamePresetAs(SCMPreset* preset, CFStringRef newName, CFErrorRef* error);
    // YES when no entry has the preset's name, or when it was removed; NO when the stored entry is
    // newer than the preset, or the file could not be written.
    bool deletePreset(SCMPreset* preset);

private:
    SCMPresetStoreManager() = default;
    friend struct SCMPresetStoreAccess;
    NSRef<SCMPresetFactory*> presetFactory_;
};
