#pragma once
// The principal class of the setup plug-in ecoinfo: a page about the product's environmental impact.
// It shows the bundle's document "DoYourPart.rtf" read-only, puts a picture over the host window's
// title area and narrows the host's title fields to make room for it while the page is shown.

#include <installerplugin/STKBasePlugin.h>

class NSView;
class NSTextView;
class NSImageView;

class STKEnvironmentImpact_Controller : public STKBasePlugin {
    QV_OBJECT_CLASS(STKEnvironmentImpact_Controller)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    void willEnterPluginView() override;
    void didEnterPluginView() override;
    SInt32 performButton1Action() override; // Continue
    SInt32 performButton2Action() override; // Go Back
    SInt32 performButton4Action() override; // More Info (the button is hidden on this page)

    void setControls();
    // The host's title fields (the main window's content subviews of class "STKTitleField"): tag 0
    // 13 points narrower, tag 1 86 points; and back. Each undoes only what the other did.
    void adjustMainAndSubTitles();
    void repositionMainAndSubTitles();
    void moreInfoSheetDidEnd(id sheet, id returnCode, id contextInfo);

    // The nib "STKEnvironmentImpact"'s outlets (retained).
    NSView* mPluginView = nullptr;
    NSTextView* mTextView = nullptr;
    NSImageView* mImageView = nullptr;

    // Public, so that the host can make the principal class by name.
    ~STKEnvironmentImpact_Controller() override;

private:
    void changeTitleWidths(double sign);
    void leavePage();
    bool titlesNarrowed_ = false;
};

// The bundle's text for key (its "Localizable" table). Not owned.
CFStringRef STKEnvironmentImpactLocalizedString(CFStringRef key);
// The nib "STKEnvironmentImpact": the page's view with its text view, and the picture, for owner; NO
// when the description does not know name.
bool STKEnvironmentImpactLoadNib(CFStringRef name, STKEnvironmentImpact_Controller* owner);
