// The environment page: its document, the picture over the host's title area and the title room.

#include <ecoinfo/STKEnvironmentImpact_Controller.h>

#include <installerplugin/QVMoreInfoWindowController.h>
#include <installerplugin/STKStringAdditions.h>

#include <appkit/NSControls.h>
#include <appkit/NSTextView.h>
#include <appkit/NSView.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstring>

namespace {

// Runs a setup page that borrows space from the host's window. Loading the nib fills the three
// outlets, and without them the page marks itself invalid. Entering narrows the host's titles,
// puts the picture on the window's content view and reads the document; Continue and Go Back both
// undo the titles and the picture through leavePage. The flag titlesNarrowed_ ties these steps
// together: it lets them run repeatedly without the widths drifting.
const CFStringRef kBundleIdentifier = CFSTR("com.qv.setup.ecoinfo");
constexpr double kMainTitleRoom = 13, kSubTitleRoom = 86;
const NSPoint kPictureOrigin = NSMakePoint(681.0, 411.0);

CFBundleRef OwnBundle() {
    return CFBundleGetBundleWithIdentifier(kBundleIdentifier);
}

// The path of the bundle's resource (autoreleased), or null.
CFStringRef ResourcePath(CFStringRef name, CFStringRef type) {
    CFBundleRef bundle = OwnBundle();
    CFURLRef url = bundle ? CFBundleCopyResourceURL(bundle, name, type, nullptr) : nullptr;
    if (url == nullptr) {
        return nullptr;
    }
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    return static_cast<CFStringRef>(CFAutorelease(path));
}

} // namespace

CFStringRef STKEnvironmentImpactLocalizedString(CFStringRef key) {
    CFBundleRef bundle = OwnBundle();
    if (bundle == nullptr) {
        // Without the bundle the key itself is shown; the null default below gives the same for a
        // key that the table lacks.
        return key;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(bundle, key, nullptr, nullptr)));
}

const NSClass& STKEnvironmentImpact_Controller::classObject() {
    // The sheet reports its end by selector, so the name registered here must match the one that
    // performButton4Action passes.
    static const NSClass c =
        NSClass::make<STKEnvironmentImpact_Controller, STKBasePlugin>("STKEnvironmentImpact_Controller")
            .method<&STKEnvironmentImpact_Controller::moreInfoSheetDidEnd>(
                "moreInfoSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STKEnvironmentImpact_Controller);

STKEnvironmentImpact_Controller::~STKEnvironmentImpact_Controller() {
    // The host's content view may still hold the picture, so it is taken out there before the page
    // gives up its own reference.
    if (mImageView != nullptr) {
        mImageView->removeFromSuperview();
    }
    NSRelease(mPluginView);
    NSRelease(mTextView);
    NSRelease(mImageView);
}

STKBasePlugin* STKEnvironmentImpact_Controller::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    NSAutoreleasePool pool;
    if (!STKEnvironmentImpactLoadNib(CFSTR("STKEnvironmentImpact"), this) || mPluginView == nullptr ||
        mTextView == nullptr || mImageView == nullptr) {
        // The object is returned either way, so validity is told by this flag and not by a null
        // result.
        setIsPluginValid(false);
        return this;
    }
    setIsPluginValid(true);
    setContentView(NSId(mPluginView));
    setControls();
    return this;
}

void STKEnvironmentImpact_Controller::setControls() {
    setIsButton1Enabled(true);
    setIsButton2Enabled(true);
    setIsButton1Hidden(false);
    setIsButton2Hidden(false);
    setIsButton3Hidden(true);
    setIsButton4Hidden(true);
    adjustMainAndSubTitles();
    setInnerPaneTitle(STKEnvironmentImpactLocalizedString(CFSTR("MainTitle")));
    setInnerPaneSubTitle(STKEnvironmentImpactLocalizedString(CFSTR("SubTitle")));
    setButton1Title(localizationForContinueString());
    setButton2Title(localizationForGoBackString());
}

void STKEnvironmentImpact_Controller::willEnterPluginView() {
    STKBasePlugin::willEnterPluginView();
    // Back on the page after leaving it: the room is made again.
    adjustMainAndSubTitles();
}

void STKEnvironmentImpact_Controller::didEnterPluginView() {
    STKBasePlugin::didEnterPluginView();
    NSAutoreleasePool pool;
    auto* window = NSObjectCast<NSWindow>(mainWindow());
    NSView* picture = mImageView;
    if (window != nullptr && picture != nullptr) {
        // Taken out first, so that entering again does not leave the picture in the window twice.
        picture->removeFromSuperview();
        picture->setFrameOrigin(kPictureOrigin);
        window->contentView()->addSubview(picture);
    }
    if (CFStringRef path = ResourcePath(CFSTR("DoYourPart"), CFSTR("rtf"))) {
        mTextView->readRTFDFromFile(path);
    }
}

void STKEnvironmentImpact_Controller::leavePage() {
    repositionMainAndSubTitles();
    if (mImageView != nullptr) {
        mImageView->removeFromSuperview();
    }
}

SInt32 STKEnvironmentImpact_Controller::performButton1Action() {
    leavePage();
    return kPluginResultContinue;
}

SInt32 STKEnvironmentImpact_Controller::performButton2Action() {
    leavePage();
    // Go Back returns the same result as Continue: it permits the move, and the host picks the
    // direction from the button.
    return kPluginResultContinue;
}

SInt32 STKEnvironmentImpact_Controller::performButton4Action() {
    NSAutoreleasePool pool;
    if (CFStringRef path = ResourcePath(CFSTR("MoreInfo"), CFSTR("rtf"))) {
        QVRunMoreInfoPanelModalToWindow(path, CFSTR("CLOSE"), nullptr, NSObjectCast<NSWindow>(mainWindow()),
                                        NSId(this), QV_SEL("moreInfoSheetDidEnd:returnCode:contextInfo:"),
                                        nullptr);
    }
    return kPluginResultContinue;
}

void STKEnvironmentImpact_Controller::moreInfoSheetDidEnd(id sheet, id, id contextInfo) {
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    // Released here only when it is the more-info controller, whose use ends with the sheet;
    // anything else, null included, is left alone.
    if (NSObjectCast<QVMoreInfoWindowController>(contextInfo) != nullptr) {
        NSRelease(contextInfo);
    }
}

void STKEnvironmentImpact_Controller::adjustMainAndSubTitles() {
    if (!titlesNarrowed_) {
        changeTitleWidths(-1);
    }
}

void STKEnvironmentImpact_Controller::repositionMainAndSubTitles() {
    if (titlesNarrowed_) {
        changeTitleWidths(+1);
    }
}

void STKEnvironmentImpact_Controller::changeTitleWidths(double sign) {
    auto* window = NSObjectCast<NSWindow>(mainWindow());
    if (window == nullptr) {
        // With no window yet the flag stays as it was, so a later call, such as the one in
        // willEnterPluginView, tries again.
        return;
    }
    for (const auto& sub : window->contentView()->subviews()) {
        auto* field = dynamic_cast<NSControl*>(sub.get());
        if (field == nullptr || std::strcmp(field->className(), "STKTitleField") != 0) {
            continue;
        }
        double room = field->tag() == 0 ? kMainTitleRoom : field->tag() == 1 ? kSubTitleRoom : 0;
        if (room == 0) {
            continue;
        }
        NSRect frame = field->frame();
        // With fields 674 points wide, sign -1 gives 661 for tag 0 and 588 for tag 1, and +1 adds
        // the same amounts back. Origin and height stay.
        field->setFrameSize(NSMakeSize(frame.size.width + sign * room, frame.size.height));
        field->setNeedsDisplay(true);
    }
    // Set after the loop, even if no field matched, so that the opposite change is allowed next
    // and a repeat of this one is not.
    titlesNarrowed_ = sign < 0;
}
