// The nib "termsview": the web-services view and the registration view of the agreements page, laid
// out for the host's content area, their outlets and actions connected to the page.

#include <termsview/STK_termsview_Controller.h>

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSView.h>

namespace {

// Both views are this size, and y grows upwards from the bottom edge. In the web-services view the
// text spans 262 to 334, the first question 232 to 254, its radios 176 to 228, the second question
// 140 to 162, its radios 84 to 136, and the privacy button 8 to 38. A new row has to fit between
// these bands.
constexpr double kWidth = 720, kHeight = 340;

CFStringRef L(CFStringRef key) {
    return STKTermsViewLocalizedString(key);
}

void AddLabel(NSView* view, CFStringRef key, NSRect frame, bool bold = false) {
    NSTextField* label = NSTextField::labelWithString(L(key));
    label->setFrame(frame);
    label->setBold(bold);
    view->addSubview(label);
}

// A matrix of two radio cells, one a row, titled by the keys, sending action to owner.
NSMatrix* AddChoice(NSView* view, double y, CFStringRef yes, CFStringRef no, STK_termsview_Controller* owner,
                    SEL action) {
    // The autorelease balances the alloc, so after this call the superview is what keeps the
    // matrix alive. The pointer handed back is borrowed: it is good for as long as the view is.
    NSMatrix* matrix = NSAutorelease(NSMatrix::alloc()->initWithFrame(NSMakeRect(20, y, 600, 52), 2, 1));
    matrix->cellAtRow(0, 0)->setTitle(L(yes));
    matrix->cellAtRow(1, 0)->setTitle(L(no));
    matrix->setTarget(NSId(owner));
    matrix->setAction(action);
    view->addSubview(matrix);
    return matrix;
}

// Both views get this same button. It is not returned, because no outlet refers to it.
void AddPrivacyButton(NSView* view, STK_termsview_Controller* owner) {
    NSButton* privacy = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(0, 8, 190, 30)));
    privacy->setTitle(L(CFSTR("Privacy_Button")));
    privacy->setTarget(NSId(owner));
    privacy->setAction(QV_SEL("showPrivacyStatementWindow:"));
    view->addSubview(privacy);
}

} // namespace

bool STKTermsViewLoadNib(CFStringRef name, STK_termsview_Controller* owner) {
    // The null test on the name has to come before CFEqual, which does not accept null. On false
    // nothing has been built and the owner is unchanged.
    if (name == nullptr || !CFEqual(name, CFSTR("termsview")) || owner == nullptr) {
        return false;
    }
    NSView* web = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(web, CFSTR("WebServices_Text"), NSMakeRect(0, 262, kWidth - 20, 72));
    AddLabel(web, CFSTR("WebServices_Question"), NSMakeRect(0, 232, kWidth - 20, 22), true);
    // The outlet is stored without a retain, since the matrix belongs to the view that the owner
    // receives further down.
    owner->mWebServicesOpt = AddChoice(web, 176, CFSTR("WebServices_Yes"), CFSTR("WebServices_No"), owner,
                                       QV_SEL("webServiceOptionMatrixSelectionChange:"));
    AddLabel(web, CFSTR("AutoUpdate_Question"), NSMakeRect(0, 140, kWidth - 20, 22), true);
    owner->mAutoUpdateOpt = AddChoice(web, 84, CFSTR("AutoUpdate_Yes"), CFSTR("AutoUpdate_No"), owner,
                                      QV_SEL("autoUpdateOptionMatrixSelectionChange:"));
    AddPrivacyButton(web, owner);

    NSView* registration = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(registration, CFSTR("Registration_Text"), NSMakeRect(0, 262, kWidth - 20, 72));
    AddLabel(registration, CFSTR("Registration_Question"), NSMakeRect(0, 232, kWidth - 20, 22), true);
    owner->mRegistrationOpt =
        AddChoice(registration, 176, CFSTR("Registration_Register"), CFSTR("Registration_Skip"), owner,
                  QV_SEL("registrationOptionMatrixSelectionChange:"));
    AddPrivacyButton(registration, owner);

    // The views of an earlier load are released before their pointers are overwritten, so loading
    // twice does not leak them. The new views keep the reference from their alloc, which passes to
    // the owner here, so they are neither retained nor autoreleased.
    NSRelease(owner->mWebServicesView);
    NSRelease(owner->mProductRegistrationView);
    owner->mWebServicesView = web;
    owner->mProductRegistrationView = registration;
    // This runs last because by now the three matrices and both views are in place for the owner
    // to work with.
    owner->awakeFromNib();
    return true;
}
