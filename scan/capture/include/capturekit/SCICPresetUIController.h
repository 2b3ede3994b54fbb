/*
 * Puts an SCMPreset into the panel's widgets and reads it back: loadNib builds and wires the
 * widgets, the update and set methods fit them to a preset or to new device capabilities, and
 * activePreset returns their state as a snapshot. Array controllers supply the choices, and
 * key-value observing reports changes in them. The menu actions save, rename and delete presets,
 * with a small dialog asking for the name. The capabilities and the configured flag are shared
 * with another thread, so they have a mutex and an atomic; the remaining fields have neither.
 */
#pragma once
// The scan-settings panel: the preset pop-up and the controls of one preset (content type, source,
// colour mode, resolution, orientation, optimisation, two-sided scanning and its binding, crop size,
// the two switches), kept consistent with the selected device's capabilities, with an estimate of the
// scan's size. Its owner (the scan controller, in mDelegate) and the owner's delegate (the host) are
// told of changes by the messages they answer. Main thread only, except setDeviceCapabilities: and
// setIsConfigured:, which the owner may call from a capabilities thread.

#include <capturekit/SCMPreset.h>

#include <appkit/AppKit.h>

#include <atomic>
#include <mutex>

class SCMPresetTitleFetchWindowController;

// The plain views that carry the panel's head and its option area.
class PresetMainView : public NSView {
    QV_OBJECT_CLASS(PresetMainView)
public:
    // Bare pointers hold no reference: a widget lives as long as something else retains it, as an
    // AppKit superview does for its subviews. The fields are null until assigned.
    NSTextField* deviceLabel = nullptr;
    NSTextField* presetLabel = nullptr;
    NSPopUpButton* presetButton = nullptr;
};
class PresetSubView : public NSView {
    QV_OBJECT_CLASS(PresetSubView)
public:
    NSBox* contentBox = nullptr;
};

// The dialog that asks for a preset's name (save as, rename); OK stays disabled while the name is
// taken or blank.
class SCMPresetTitleFetchWindowController : public NSObject {
    QV_OBJECT_CLASS(SCMPresetTitleFetchWindowController)
public:
    // Order of use: init, set the taken names, the operation and the texts, run the dialog, then
    // read title() when the answer was 1.
    SCMPresetTitleFetchWindowController* init();
    void awakeFromNib();
    // 1 for OK, 0 for Cancel.
    NSInteger showPresetTitleFetchDialog();
    // AppKit's text field sends this to its delegate on each edit, so the validity, and with it
    // the OK button, can follow the typing.
    void controlTextDidChange(id notification);
    void onOk(id sender);
    void onCancel(id sender);

    CFStringRef title() const { return title_; }
    // Only stores the string: neither the text field nor the validity changes here, so set it
    // before the dialog is shown.
    void setTitle(CFStringRef t) { title_ = t; }
    CFArrayRef invalidTitles() const { return invalidTitles_; }
    // The names that count as taken. Storing them does not check the current title again, so they
    // have to be in place before the person starts typing.
    void setInvalidTitles(CFArrayRef t) { invalidTitles_ = t; }
    SInt32 operation() const { return operation_; }
    void setOperation(SInt32 o) { operation_ = o; }
    bool isValid() const { return valid_; }
    // Not an inline store like the setters around it: the OK button has to agree with the flag, so
    // change the flag through here and not through valid_.
    void setIsValid(bool v);
    CFStringRef descriptionText() const { return description_; }
    void setDescriptionText(CFStringRef d) { description_ = d; }
    CFStringRef cancelButtonTitle() const { return cancelTitle_; }
    CFStringRef okButtonTitle() const { return okTitle_; }

    NSWindow* window() const { return window_; }
    NSTextField* titleTextField() const { return field_; }
    NSButton* okButton() const { return ok_; }
    NSButton* cancelButton() const { return cancel_; }
    // The Cancel button's width for a fitted title width (raised to at least 82).
    static double cancelWidthForFittedWidth(double fitted);

protected:
    // Protected, so outside code can neither delete the object nor put it on the stack; its
    // lifetime is left to reference counting.
    ~SCMPresetTitleFetchWindowController() override;

private:
    void build();
    NSRef<CFStringRef> title_;
    NSRef<CFArrayRef> invalidTitles_;
    SInt32 operation_ = 2;
    // Starts false because a blank title is not acceptable: without a usable name there is nothing
    // for OK to confirm.
    bool valid_ = false;
    NSRef<CFStringRef> description_;
    NSRef<CFStringRef> cancelTitle_;
    NSRef<CFStringRef> okTitle_;
    NSRef<NSWindow*> window_;
    NSTextField* field_ = nullptr;
    NSTextField* descriptionLabel_ = nullptr;
    NSButton* ok_ = nullptr;
    NSButton* cancel_ = nullptr;
};

class SCICPresetUIController : public NSObject, public NSKeyValueObserver, public NSKeyValueCoding {
    // With three bases, a pointer to one of the key-value bases can differ from the object's own
    // address. Convert between them with ordinary C++ casts; a detour through void* would lose the
    // adjustment.
    QV_OBJECT_CLASS(SCICPresetUIController)
public:
    SCICPresetUIController* init();
    // Builds the panel's widgets (the panel part of "ICAScanUI") and wires them.
    void loadNib();
    void awakeFromNib();

    // ---- owner and views
    id delegate() const { return mDelegate_; }
    // The owner has to set this to null before it goes, or the panel would message a freed object.
    // The host is reached through the owner, so clearing it cuts off both.
    void setDelegate(id d) { mDelegate_ = d; } // not retained
    // The view and widget accessors from here on return null until loadNib has built the panel.
    PresetMainView* presetMainView() const { return mainView_; }
    PresetSubView* presetSubView() const { return subView_; }
    NSView* view() const { return panelView_; }
    NSPopUpButton* presetPopUp() const { return mPresetPopUp_; }
    NSPopUpButton* scannerPopUp() const { return mScannerPopup_; }
    NSPopUpButton* cropSizes() const { return mCropSizes_; }
    NSPopUpButton* duplexBinding() const { return mDuplexBinding_; }
    NSMatrix* duplexOrientationButton() const { return mDuplexOrientationButton_; }
    NSPopUpButton* scanTypePopUp() const { return typePopUp_; }
    NSPopUpButton* scanSourcePopUp() const { return sourcePopUp_; }
    NSPopUpButton* scanModePopUp() const { return modePopUp_; }
    NSPopUpButton* resolutionPopUp() const { return resolutionPopUp_; }
    NSPopUpButton* optimizationPopUp() const { return optimizationPopUp_; }
    NSSegmentedControl* orientationControl() const { return orientationControl_; }
    NSTextField* estimatedSizeField() const { return mEstimatedSizeTxt_; }
    NSImageView* warningIcon() const { return mWarningIcon_; }
    NSBox* presetBoxView() const { return mPresetBoxView_; }
    NSButton* disclosureButton() const { return mDisclosureButton_; }
    NSView* currentMoreOptionView() const { return mCurrentMoreOptionView_; }
    NSView* photoMoreOptionView() const { return mPhotoMoreOptionView_; }
    NSView* documentMoreOptionView() const { return mDocumentMoreOptionView_; }
    NSView* duplexView() const { return mDuplexView_; }
    NSView* threeDObjectMoreOptionView() const { return mThreeDObjectMoreOptionView_; }
    SCMPresetTitleFetchWindowController* presetTitleFetchWC() const { return mPresetTitleFetchWC_; }

    // ---- list controllers
    NSArrayController* scanModes() const { return mScanMode_; }
    NSArrayController* scanResolutions() const { return mScanResolutions_; }
    NSArrayController* optimization() const { return mOptimization_; }
    NSArrayController* adfScanningOptionsController() const { return mADFScanningOptions_; }
    NSArrayController* scanSources() const { return mScanSources_; }
    NSArrayController* scanTypes() const { return mScanTypes_; }
    NSArrayController* orientations() const { return mOrientations_; }

    // ---- properties
    SCMPreset* lastUsedSettings() const { return mLastUsedPresetSetting_; }
    // Only replaces the stored preset and moves no control; changeToLastUsedSetting is the
    // separate call for switching to one.
    void setLastUsedSettings(SCMPreset* p) { mLastUsedPresetSetting_ = p; }
    NSMenuItem* currentPresetMenuItem() const { return mCurrentSelectedPresetMenuItem_; }
    void setCurrentPresetMenuItem(NSMenuItem* i) { mCurrentSelectedPresetMenuItem_ = i; }
    // Lends the panel's own array, unlike the valid... lists below, which the caller owns. Do not
    // release it, and retain it if it must outlast the next change of the list.
    CFArrayRef scanModeList() const { return mScanModeList_; }
    CFArrayRef scanSourceList() const { return mScanSourceList_; }
    CFArrayRef scanTypeList() const { return mScanTypeList_; }
    NSUInteger orientation() const { return mOrientation_; }
    void setOrientation(NSUInteger o);
    bool showResolutionWarning() const { return mResolutionWarning_; }
    void setShowResolutionWarning(bool v);
    bool isDuplexerSupported() const { return mIsAdfSupported_; }
    // Writes the same flag that isDuplexerSupported reads. Nothing is refreshed here, so controls
    // that depend on it need an update call afterwards.
    void setIsDuplexerSupported(bool v) { mIsAdfSupported_ = v; }
    NSUInteger selectedCropIndex() const { return mSelectedCropIndex_; }
    void setSelectedCropIndex(NSUInteger i);
    CFStringRef estimatedSize() const { return mEstimatedSize_; }
    void setEstimatedSize(CFStringRef s);
    // Red when above 1024 MB: (1, 0, 0), else black.
    bool estimatedSizeIsRed() const { return mEstimatedSizeRed_; }
    // Stores the size without computing anything; the shown estimate follows when
    // updateEstimatedSize runs.
    void setPhysicalSize(NSSize size) { mScanSize_ = size; }
    NSSize physicalSize() const { return mScanSize_; }
    bool isConfigured() const { return mIsConfigured_.load(); }
    // May come from the capabilities thread, so it only sets an atomic and touches no widget. The
    // flag and the capabilities are guarded separately: reading one and then the other is not a
    // single atomic step.
    void setIsConfigured(bool v) { mIsConfigured_ = v; }
    SInt32 currentScanSource() const { return mCurrentScanSource_; }
    bool isEnableOptimizeButton() const { return mIsEnableOptimizeButton_; }
    void setIsEnableOptimizeButton(bool v);
    // Autoreleased because the capabilities thread may replace the dictionary straight after the
    // call. Use one result for related lookups, since two calls can return two different
    // dictionaries.
    CFDictionaryRef deviceCapabilities() const; // autoreleased
    void setDeviceCapabilities(CFDictionaryRef capabilities);
    CFStringRef scanSourceToolTip() const { return mScanSourceToolTip_; }
    bool shouldStraightenSkewedPages() const { return mShouldStraightenSkewedPages_; }
    void setShouldStraightenSkewedPages(bool v);
    bool shouldRemoveBackground() const { return mShouldRemoveBackground_; }
    void setShouldRemoveBackground(bool v);
    NSImage* scanTypeImage() const { return mScanTypeImage_; }
    CFStringRef scanTypeImageName() const { return scanTypeImageName_; }
    bool sourceEnabledState() const { return enabled_[0]; }
    bool orientationEnabledState() const { return enabled_[1]; }
    bool resolutionEnabledState() const { return enabled_[2]; }
    bool modeEnabledState() const { return enabled_[3]; }
    bool cropEnabledState() const { return enabled_[4]; }
    // Five flags of one type in the order of enabled_: swapped arguments still compile and would
    // enable the wrong control.
    void setEnabledStates(bool source, bool orientation, bool resolution, bool mode, bool crop);
    CFStringRef tooltip(CFStringRef key) const; // the 17 tooltips, by their table key

    // ---- value lists (new arrays of localised names, owned by the caller)
    static CFArrayRef validScanModes();
    static CFArrayRef validScanSources();
    static CFArrayRef validScanTypes();
    static CFArrayRef validScanOrientations();
    static CFArrayRef validScanOptimizeValues();
    static CFArrayRef adfScanningOptions();
    static CFArrayRef validDuplexOptions();
    // The value lists above hold localised names, so a comparison with one of them has to use the
    // localised form of the key, not the key itself.
    static CFStringRef localizedStringForString(CFStringRef key); // autoreleased; the key when missing

    // ---- snapshots (autoreleased)
    SCMPreset* activePreset();
    // As a snapshot, the result does not follow later changes of the controls. Retain it to keep
    // it beyond the current autorelease pool.
    SCMPreset* activePresetForLastUsedSettings();

    // ---- control rules and capabilities
    void updateUIPresetProperties();
    void updateUIForScanSource(SInt32 source);
    void updateUIOnPresetChange();
    void updateUIOnDeviceChange() { updateUIOnPresetChange(); }
    void setScanTypes(CFArrayRef types);
    void setScanModes(CFArrayRef modes);
    void setValidScanSources(CFArrayRef sources);
    void setValidScanResolutions(CFArrayRef resolutions);
    void setCurrentScanSource(SInt32 source);
    void resolutionADFLoaded(NSUInteger dpi);
    void validateOptimizationForSource(SInt32 source);
    void processScanTypeSelection();
    void updateScanTypeImage();
    void updateMoreOptionView();
    void expandPresetUI();
    void collapsePresetUI();
    // True expands and false collapses.
    void resizePresetUI(bool expand); // the two above
    void scanTypeChanged(id sender);
    void scanSourceChanged(id sender);
    void duplexBindButtonClicked(id sender);
    void cropSizeChanged(id) {}
    // The one callback for all observed list controllers, so object and keyPath tell them apart.
    // Key-value observing calls it inside the change itself: changing an observed list from here
    // enters it again before the first call returns.
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    // C++ cannot find an accessor by its name at run time, so string keys are answered by this
    // override. Renaming an accessor does not rename its key.
    id valueForKey(CFStringRef key) override;

    // ---- crop sizes
    static CFArrayRef metricPaperSizeForCrop();
    static CFArrayRef USPaperSizeForCrop();
    static CFArrayRef metricPaperSizeNamesForCrop();
    static CFArrayRef USPaperSizeNamesForCrop();
    void configureCropPaperSizes();
    void updatedCropSize();
    void updateTheCropPaperSizes();
    void setCropSize(SCMPreset* preset);
    // The name and the paper size are both plain strings, so the compiler does not notice when
    // they are swapped.
    void updatedCropSizeWithPreset(CFStringRef name, CFStringRef paperSize, SCMPreset* preset);
    void paperSizesLesser(NSSize size, CFArrayRef names, CFArrayRef sizes);
    NSMenuItem* cropItemWithPaperSize(NSSize size) const;
    bool isPaperSizeGreater(NSSize size) const;
    NSSize cropSizeOnDeviceNotFound() const;
    void validateCropValues();
    CFStringRef actualCropSize() const;
    CFStringRef initialCropSize() const;
    static float Round(float value, unsigned decimals);

    // ---- estimate and last-used settings
    double estimatedScanSizeInMB();
    void updateEstimatedSize();
    void setLastUsedPresetSetting(SCMPreset* preset);
    void saveLastUsedSettings();
    void changeToLastUsedSetting(SCMPreset* preset);

    // ---- preset menu
    void initializePreset();
    void setPreset();
    void presetChanged(id popUp);
    // Passes the preset pop-up as the sender, so a refresh from code takes the same path as a
    // choice made by a person.
    void updatePresetUI() { presetChanged(NSId(mPresetPopUp_)); }
    bool selectPresetWithName(CFStringRef name);
    void selectPreset(SCMPreset* preset);
    CFArrayRef availablePresets() const; // autoreleased
    void savePreset(id sender);
    void savePresetAs(id sender);
    void renamePreset(id sender);
    void deletePreset(id sender);
    // AppKit asks this for a menu item before showing it; false leaves the item disabled, which
    // keeps an action from being chosen when it does not apply.
    bool validateMenuItem(NSMenuItem* item);
    CFStringRef revisedStringForPresetWithName(CFStringRef name) const; // autoreleased
    void addSeparatorItem();
    void deleteSeparatorItem();
    // The target comes first and the source second. Both have the same type, so a swapped call
    // compiles and works on the wrong preset.
    static void saveUpdatePresets(SCMPreset* target, SCMPreset* source);
    static CFStringRef displayNameForPreset(SCMPreset* preset); // autoreleased

    // The last store failure the preset menu showed (null when none); the alert is shown as a sheet
    // on the panel's window, or application-modal.
    CFStringRef lastStoreError() const { return lastStoreError_; }
    NSAlert* storeErrorAlert() const { return lastAlert_; } // while it is shown

protected:
    ~SCICPresetUIController() override;

private:
    // Gives this one class access to the private members, so they need not be made public for it.
    friend class SCICPresetUIControllerTestAccess;
    // Pair it with unobserve before the controller goes: key-value observing does not retain its
    // observer, and a change reported later would reach a freed object.
    void observe(NSArrayController* c, bool withOld = false);
    void unobserve(NSArrayController* c);
    NSView* hostObject() const;
    id host() const;
    // The host is the owner's delegate, one step further than sendToOwner goes, so without an
    // owner there is no host to tell.
    void sendToHost(SEL sel, id arg);
    void sendToOwner(SEL sel, id arg);
    CFStringRef cropSelectedSizeText() const;
    NSSize cropSelectedSize() const;
    NSSize sizeOfCropItemTitled(CFStringRef title) const;
    void selectCropItem(NSMenuItem* item);
    CFArrayRef popUpTitles() const; // autoreleased
    void reportStoreFailure(CFStringRef what, CFErrorRef error);
    void rebuildPresetMenuFromStore();
    void syncSwitches();
    NSView* makeOptionView(int kind);
    // Success is reported through found, because a returned 0 could just as well be a real value
    // of the list.
    SInt32 selectedValue(NSArrayController* c, CFArrayRef list, bool* found) const;

    // outlets
    NSRef<NSView*> panelView_;
    // Of the views, panelView_ above is the one held by reference; those from here on are
    // borrowed. Taking one out of its superview can free it unless something else retains it.
    PresetMainView* mainView_ = nullptr;
    PresetSubView* subView_ = nullptr;
    NSPopUpButton* mPresetPopUp_ = nullptr;
    NSPopUpButton* mScannerPopup_ = nullptr;
    NSTextField* mScannerLabel_ = nullptr;
    NSTextField* mPresetsLabel_ = nullptr;
    NSButton* mDisclosureButton_ = nullptr;
    NSBox* mPresetBoxView_ = nullptr;
    NSPopUpButton* typePopUp_ = nullptr;
    NSPopUpButton* sourcePopUp_ = nullptr;
    NSPopUpButton* modePopUp_ = nullptr;
    NSPopUpButton* resolutionPopUp_ = nullptr;
    NSPopUpButton* optimizationPopUp_ = nullptr;
    NSSegmentedControl* orientationControl_ = nullptr;
    NSPopUpButton* mCropSizes_ = nullptr;
    NSTextField* mEstimatedSizeTxt_ = nullptr;
    NSImageView* mWarningIcon_ = nullptr;
    NSMatrix* mDuplexOrientationButton_ = nullptr;
    NSPopUpButton* mDuplexBinding_ = nullptr;
    // A list of buttons for a single setting: mShouldStraightenSkewedPages_ is the value, and the
    // buttons have to be kept equal to it. The background switches work the same way.
    std::vector<NSButton*> straightenSwitches_;
    std::vector<NSButton*> backgroundSwitches_;
    NSView* mPhotoMoreOptionView_ = nullptr;
    NSView* mDocumentMoreOptionView_ = nullptr;
    NSView* mDuplexView_ = nullptr;
    NSView* mThreeDObjectMoreOptionView_ = nullptr;
    NSView* mCurrentMoreOptionView_ = nullptr;
    NSView* mNewMoreOptionView_ = nullptr;
    NSRef<SCMPresetTitleFetchWindowController*> mPresetTitleFetchWC_;
    // Held here so that the pop-ups' bindings live as long as the controller.
    std::vector<NSRef<QVPopUpContentBinding*>> bindings_;

    NSRef<NSArrayController*> mScanMode_;
    NSRef<NSArrayController*> mScanResolutions_;
    NSRef<NSArrayController*> mOptimization_;
    NSRef<NSArrayController*> mADFScanningOptions_;
    NSRef<NSArrayController*> mScanSources_;
    NSRef<NSArrayController*> mScanTypes_;
    NSRef<NSArrayController*> mOrientations_;

    id mDelegate_ = nullptr;
    NSRef<SCMPreset*> mLastUsedPresetSetting_;
    NSRef<NSMenuItem*> mCurrentSelectedPresetMenuItem_;
    NSRef<CFArrayRef> mScanModeList_;
    NSRef<CFArrayRef> mScanSourceList_;
    NSRef<CFArrayRef> mScanTypeList_;
    NSUInteger mOrientation_ = 0;
    bool mResolutionWarning_ = false;
    bool mIsAdfSupported_ = false;
    NSUInteger mSelectedCropIndex_ = 0;
    NSRef<CFStringRef> mEstimatedSize_;
    // The limit itself is still black: 1024 MB is not red, 1025 MB is.
    bool mEstimatedSizeRed_ = false;
    // 0 by 0 until setPhysicalSize is called, so there is no usable scan area before that.
    NSSize mScanSize_{0, 0};
    std::atomic<bool> mIsConfigured_{false};
    SInt32 mCurrentScanSource_ = 0;
    bool mIsEnableOptimizeButton_ = false;
    // Mutable because the const getter has to lock it too. It goes with mDeviceCapabilities_, a
    // reference that one thread may replace while another reads it.
    mutable std::mutex capabilitiesLock_;
    NSRef<CFDictionaryRef> mDeviceCapabilities_;
    NSRef<CFStringRef> mScanSourceToolTip_;
    NSRef<CFMutableDictionaryRef> tooltips_;
    // Both switches start on, so a panel that has not been given a preset yet asks for
    // straightening and background removal.
    bool mShouldStraightenSkewedPages_ = true;
    bool mShouldRemoveBackground_ = true;
    NSRef<NSImage*> mScanTypeImage_;
    NSRef<CFStringRef> scanTypeImageName_;
    // By index: source, orientation, resolution, mode, crop; enabled_[3], for example, belongs to
    // the colour mode. The getters use fixed indexes, so a new entry belongs at the end.
    bool enabled_[5] = {true, true, true, true, true};
    // Plain flags without a lock, as is syncing_, so read and set them on the main thread only.
    bool observing_ = false;
    bool syncing_ = false;
    NSRef<CFStringRef> lastStoreError_;
    // A borrowed pointer that is meaningful only while the alert is on screen; do not keep it past
    // that.
    NSAlert* lastAlert_ = nullptr;
};
