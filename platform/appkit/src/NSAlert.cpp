// Alerts laid out as the platform lays them out: icon at the left, bold message, text below, buttons
// along the bottom from the right.

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>

#include "AppKitSupport.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

using namespace qv::appkit;

namespace {
// Process-wide switch, read when an alert is run or begun as a sheet: while it is set no panel
// appears and answerWithoutPerson picks the answer. It is atomic, so it may be set from a thread
// other than the one showing alerts.
std::atomic<bool> gToStandardError{false};
} // namespace

const NSClass& NSAlert::classObject() {
    // QVSendIfAnswered sends only selectors the class answers. Without the second entry it would
    // skip sheetDidEnd, and the reference taken in beginSheetModalForWindow would never be given
    // back.
    static const NSClass c = NSClass::make<NSAlert, NSObject>("NSAlert")
                                 .method<&NSAlert::buttonPressed>("buttonPressed:")
                                 .method<&NSAlert::sheetDidEnd>("alertSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(NSAlert);

NSAlert::NSAlert() = default;
NSAlert::~NSAlert() = default;

// Each addButtonWithTitle call appends a positional code, which is overwritten here so that the
// answer tells the button's role. With a default and an other button but no alternate, codes_ is
// {NSAlertDefaultReturn, NSAlertOtherReturn}, and the second button answers NSAlertOtherReturn.
NSAlert* NSAlert::alertWithMessageText(CFStringRef message, CFStringRef defaultButton,
                                       CFStringRef alternateButton, CFStringRef otherButton,
                                       CFStringRef informativeText) {
    NSAlert* alert = NSAlert::alloc();
    alert->legacy_ = true;
    alert->setMessageText(message);
    alert->setInformativeText(informativeText);
    alert->addButtonWithTitle(defaultButton != nullptr ? defaultButton : CFSTR("OK"));
    alert->codes_.back() = NSAlertDefaultReturn;
    if (alternateButton != nullptr) {
        alert->addButtonWithTitle(alternateButton);
        alert->codes_.back() = NSAlertAlternateReturn;
    }
    if (otherButton != nullptr) {
        alert->addButtonWithTitle(otherButton);
        alert->codes_.back() = NSAlertOtherReturn;
    }
    return NSAutorelease(alert);
}

NSAlert* NSAlert::alertWithError(CFErrorRef error) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    if (error == nullptr) {
        return alert;
    }
    CFStringRef description = CFErrorCopyDescription(error);
    alert->setMessageText(description);
    NSRelease(description);
    CFDictionaryRef info = CFErrorCopyUserInfo(error);
    if (info != nullptr) {
        auto suggestion =
            static_cast<CFStringRef>(CFDictionaryGetValue(info, CFSTR("NSLocalizedRecoverySuggestion")));
        // User info can hold values of any type, so only a string is taken as the informative
        // text.
        if (suggestion != nullptr && CFGetTypeID(suggestion) == CFStringGetTypeID()) {
            alert->setInformativeText(suggestion);
        }
        CFRelease(info);
    }
    return alert;
}

void NSAlert::setMessageText(CFStringRef text) {
    message_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, text ? text : CFSTR("")));
}

void NSAlert::setInformativeText(CFStringRef text) {
    // Null is stored as an empty string, whose length of 0 makes layout leave the second label
    // out.
    informative_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, text ? text : CFSTR("")));
}

// The tag is the button's place in both buttons_ and codes_, so the two lists must grow together:
// the third button gets tag 2 and the code NSAlertFirstButtonReturn + 2. The alert keeps its own
// reference to the button, and the caller may still change its key, which layout and
// answerWithoutPerson read later.
NSButton* NSAlert::addButtonWithTitle(CFStringRef title) {
    NSRef<NSButton*> button =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 82, 32)));
    button->setTitle(title);
    button->setTarget(NSId(this));
    button->setAction(QV_SEL("buttonPressed:"));
    NSInteger index = static_cast<NSInteger>(buttons_.size());
    button->setTag(index);
    // The platform's keys: Return for the first button, Escape (the cancel key) for a later one
    // titled Cancel; a question without a Cancel button has no Escape, so Escape never answers a
    // destructive choice such as "Don't Save".
    if (index == 0) {
        button->setKeyEquivalent(CFSTR("\r"));
    } else if (title != nullptr && CFEqual(title, CFSTR("Cancel"))) {
        // Escape goes to one button at most; an earlier button that already has it keeps it.
        bool taken = std::any_of(buttons_.begin(), buttons_.end(), [](const NSRef<NSButton*>& b) {
            return CFEqual(b->keyEquivalent(), CFSTR("\033"));
        });
        if (!taken) {
            button->setKeyEquivalent(CFSTR("\033"));
        }
    }
    buttons_.push_back(button);
    codes_.push_back(NSAlertFirstButtonReturn + index);
    return button;
}

NSWindow* NSAlert::window() {
    layout();
    return panel_;
}

// Rebuilds the panel's content from the current texts, icon and buttons, so it can run again after
// any of them changed. The panel itself is made once and then only resized. Frames count from the
// bottom left, which is why the texts are placed by subtracting from the height.
void NSAlert::layout() {
    if (buttons_.empty()) {
        addButtonWithTitle(CFSTR("OK"));
    }
    const double margin = 20, iconSize = 64, textLeft = margin + iconSize + 16, width = 420;
    QFont bold;
    bold.setBold(true);
    QFontMetrics boldMetrics(bold), plainMetrics{QFont()};
    const int textWidth = static_cast<int>(width - textLeft - margin);
    int messageHeight =
        boldMetrics.boundingRect(QRect(0, 0, textWidth, 2000), Qt::TextWordWrap, QVQString(message_))
            .height();
    int infoHeight =
        CFStringGetLength(informative_) == 0
            ? 0
            : plainMetrics
                  .boundingRect(QRect(0, 0, textWidth, 2000), Qt::TextWordWrap, QVQString(informative_))
                  .height();
    double buttonsHeight = 32 + margin;
    double textHeight = messageHeight + (infoHeight > 0 ? 8 + infoHeight : 0);
    // The 12 is the gap between the icon or text and the buttons. With a one-line message 20 high
    // and no second text this gives 64 + 20 + 12 + 52 = 148: the buttons reach from 20 to 52 and
    // the icon starts at 64.
    double height = std::max(iconSize, textHeight) + margin + 12 + buttonsHeight;

    if (!panel_) {
        panel_ = NSRef<NSWindow*>::adopt(NSPanel::alloc()->initWithContentRect(
            NSMakeRect(0, 0, width, height), NSTitledWindowMask, NSBackingStoreBuffered, false));
    } else {
        panel_->setContentSize(NSMakeSize(width, height));
    }
    panel_->setTitle(CFSTR(""));
    NSView* content = panel_->contentView();
    // The loop walks its own copy of the list, since removing a view changes the content's. The
    // buttons outlive their removal because buttons_ holds them, and they are added again below.
    for (auto views = content->subviews(); auto& v : views) {
        v->removeFromSuperview();
    }

    NSRef<NSImageView*> iconView = NSRef<NSImageView*>::adopt(NSImageView::alloc()->initWithFrame(
        NSMakeRect(margin, height - margin - iconSize, iconSize, iconSize)));
    NSImage* image = icon_;
    if (image == nullptr) {
        image =
            NSImage::imageNamed(style_ == NSInformationalAlertStyle ? CFSTR("NSInfo") : CFSTR("NSCaution"));
    }
    iconView->setImage(image);
    content->addSubview(iconView);

    NSTextField* message = NSTextField::labelWithString(message_);
    message->setBold(true);
    message->setFrame(NSMakeRect(textLeft, height - margin - messageHeight, textWidth, messageHeight));
    content->addSubview(message);
    if (infoHeight > 0) {
        NSTextField* info = NSTextField::labelWithString(informative_);
        info->setFrame(
            NSMakeRect(textLeft, height - margin - messageHeight - 8 - infoHeight, textWidth, infoHeight));
        content->addSubview(info);
    }

    // Buttons from the right edge leftwards, each as wide as its title needs.
    double right = width - margin;
    // A title 40 wide needs 68 and gets the minimum of 82, so the first button spans 318 to 400
    // and the next one ends at 306.
    for (auto& b : buttons_) {
        double w = std::max(82, plainMetrics.horizontalAdvance(QVQString(b->title())) + 28);
        b->setFrame(NSMakeRect(right - w, margin, w, 32));
        content->addSubview(b);
        right -= w + 12;
    }
    // The first button answers Return unless its key was taken off it.
    panel_->setDefaultButton(CFEqual(buttons_.front()->keyEquivalent(), CFSTR("\r")) ? buttons_.front().get()
                                                                                     : nullptr);
}

// Turns the tag into a code and ends whichever run is open: endSheet leads to sheetDidEnd, while
// stopModalWithCode ends the loop in runModalForWindow. A null sender counts as the first button,
// and a tag outside codes_ gives the first button's positional code.
void NSAlert::buttonPressed(NSButton* sender) {
    NSInteger index = sender != nullptr ? sender->tag() : 0;
    NSInteger code = index >= 0 && index < static_cast<NSInteger>(codes_.size())
                         ? codes_[static_cast<size_t>(index)]
                         : NSAlertFirstButtonReturn;
    if (sheet_) {
        NSApplication::sharedApplication()->endSheet(panel_, code);
    } else {
        NSApplication::sharedApplication()->stopModalWithCode(code);
    }
}

void NSAlert::setWritesToStandardError(bool writes) {
    gToStandardError = writes;
}

bool NSAlert::writesToStandardError() {
    return gToStandardError.load();
}

// Answers with the button that has the Escape key, or with the first one when none has. For
// "Delete" and "Cancel" added in that order it prints "[Cancel]" and returns
// NSAlertFirstButtonReturn + 1.
NSInteger NSAlert::answerWithoutPerson() {
    if (buttons_.empty()) {
        addButtonWithTitle(CFSTR("OK"));
    }
    std::string text = qv::cf::UTF8(message_.get());
    std::string info = qv::cf::UTF8(informative_.get());
    if (!info.empty()) {
        text += text.empty() ? info : " " + info;
    }
    size_t answer = 0;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (CFEqual(buttons_[i]->keyEquivalent(), CFSTR("\033"))) {
            answer = i;
            break;
        }
    }
    // As a program's message: its name first, and the answer given in brackets.
    std::fprintf(stderr, "%s: %s [%s]\n", program_invocation_short_name, text.c_str(),
                 qv::cf::UTF8(buttons_[answer]->title()).c_str());
    std::fflush(stderr);
    return codes_[answer];
}

NSInteger NSAlert::runModal() {
    // Handlers run while the modal loop serves events and may drop the last outside reference to
    // the alert.
    NSRef<NSAlert*> keep(this);
    if (gToStandardError.load()) {
        return answerWithoutPerson();
    }
    layout();
    // An earlier use as a sheet must not make buttonPressed call endSheet, which would leave the
    // modal loop running.
    sheet_ = false;
    panel_->center();
    NSInteger code = NSApplication::sharedApplication()->runModalForWindow(panel_);
    panel_->orderOut(nullptr);
    return code;
}

void NSAlert::beginSheetModalForWindow(NSWindow* window, id delegate, SEL didEndSelector, void* contextInfo) {
    if (window == nullptr || gToStandardError.load()) {
        // Without a window the alert runs as a modal panel; the end handler still gets its code.
        NSInteger code = runModal();
        CFNumberRef number = NumberCreate(code);
        QVSendIfAnswered(delegate, didEndSelector, {NSId(this), number, static_cast<id>(contextInfo)});
        CFRelease(number);
        return;
    }
    layout();
    // From here on buttonPressed ends a sheet. The alert names itself as the sheet's delegate and
    // keeps the caller's, so that sheetDidEnd can pass on the alert instead of its panel.
    sheet_ = true;
    sheetDelegate_ = delegate;
    sheetDidEnd_ = didEndSelector;
    retain(); // until the sheet ends
    NSApplication::sharedApplication()->beginSheet(
        panel_, window, NSId(this), QV_SEL("alertSheetDidEnd:returnCode:contextInfo:"), contextInfo);
}

void NSAlert::sheetDidEnd(NSWindow*, CFNumberRef returnCode, void* contextInfo) {
    // Local copies let the fields be cleared before the handler runs.
    NSRef<id> delegate = sheetDelegate_;
    SEL didEnd = sheetDidEnd_;
    sheetDelegate_ = nullptr;
    sheetDidEnd_ = nullptr;
    sheet_ = false;
    QVSendIfAnswered(delegate, didEnd, {NSId(this), returnCode, static_cast<id>(contextInfo)});
    panel_->orderOut(nullptr);
    // Balances the retain in beginSheetModalForWindow. It may destroy the alert, so it has to stay
    // the last statement.
    release();
}
