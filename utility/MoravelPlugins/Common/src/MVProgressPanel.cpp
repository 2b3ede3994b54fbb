// The progress sheet: its panel, the layout of its views and the handler the forms use.

#include <mvcommon/MVProgressPanel.h>

#include "MVText.h"

#include <appkit/NSApplication.h>
#include <foundation/NSException.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

using Panel = MV_NAME(MVProgressPanel);
using Handler = MV_NAME(MVProgressSheetHandler);
using PanelWindow = MV_NAME(MVPanel);

namespace {

// Asked afresh for each measurement, so a layout done after the application font changes already
// uses the new font.
QFont SystemFont() {
    return QApplication::font();
}

// The width stays unrounded because updateLayout truncates it and adds its own margin; the height
// comes from the font alone, rounded up plus 2.
NSSize NaturalTitleSize(CFStringRef text) {
    QFontMetricsF m(SystemFont());
    return NSMakeSize(m.horizontalAdvance(QVQString(text)), std::ceil(m.height()) + 2);
}

// Wraps the text at the given width and answers the height it takes. The 17 in the rectangle is no
// limit, as boundingRect grows past it when lines wrap; 17 is also the least height answered, even
// for an empty text.
double TextHeightAtWidth(CFStringRef text, double width) {
    QFontMetricsF m(SystemFont());
    QRectF r = m.boundingRect(QRectF(0, 0, width, 17), Qt::TextWordWrap | Qt::AlignLeft, QVQString(text));
    return std::ceil(std::max(r.height(), 17.0));
}

double NaturalButtonWidth(CFStringRef title) {
    return std::ceil(QFontMetricsF(SystemFont()).horizontalAdvance(QVQString(title))) + 28;
}

// Shared by all panels. The layout methods call through these pointers without a null test, so
// each must stay set; setMeasures puts the natural function back wherever it is given null.
Panel::Measures gMeasures{&NaturalTitleSize, &TextHeightAtWidth, &NaturalButtonWidth};

} // namespace

// ---- MVPanel ----
const NSClass& PanelWindow::classObject() {
    static const NSClass c = NSClass::make<PanelWindow, NSPanel>(MV_CLASS_STRING(MVPanel));
    return c;
}
MV_REGISTER_CLASS(MVPanel);

// ---- MVProgressPanel ----
const NSClass& Panel::classObject() {
    // The selector string must match the one createDefaultButton gives the button as its action,
    // or a click would not reach the method.
    static const NSClass c = NSClass::make<Panel, NSObject>(MV_CLASS_STRING(MVProgressPanel))
                                 .method<&Panel::performDefaultButtonAction>("performDefaultButtonAction:");
    return c;
}
MV_REGISTER_CLASS(MVProgressPanel);

void Panel::setMeasures(const Measures& measures) {
    gMeasures.titleSize = measures.titleSize ? measures.titleSize : &NaturalTitleSize;
    gMeasures.textHeight = measures.textHeight ? measures.textHeight : &TextHeightAtWidth;
    gMeasures.buttonWidth = measures.buttonWidth ? measures.buttonWidth : &NaturalButtonWidth;
}

// The frames given here are starting values: beginSheetModalForWindow lays out all views before it
// shows the panel. The other methods use m_Panel, m_Title and m_Indicator without a null test, so
// this must run before them.
Panel* Panel::init() {
    m_PanelWidth = 300;
    m_Indicator = NSRef<NSProgressIndicator*>::adopt(
        NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(18, 20, 264, 20)));
    m_Indicator->setIndeterminate(true);
    m_Indicator->setUsesThreadedAnimation(true);
    m_Title = NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 48, 260, 17)));
    m_Title->setEditable(false);
    m_Title->setBezeled(false);
    m_Title->setDrawsBackground(false);
    m_Title->setAlignment(NSCenterTextAlignment);
    m_Panel = NSRef<PanelWindow*>::adopt(static_cast<PanelWindow*>(
        PanelWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, static_cast<double>(m_PanelWidth), 300),
                                                  NSTitledWindowMask, NSBackingStoreBuffered, true)));
    m_Panel->contentView()->addSubview(m_Indicator);
    m_Panel->contentView()->addSubview(m_Title);
    return this;
}

// The window has already been made 300 wide by init; the new width is a minimum that takes effect
// at the next updateLayout.
Panel* Panel::initWithWidth(NSUInteger width) {
    init();
    m_PanelWidth = width;
    return this;
}

Panel::~MV_NAME(MVProgressPanel)() {
    // m_Panel is null when init never ran. A panel still on the screen is taken off before its
    // reference goes.
    if (m_Panel && m_Panel->isVisible()) {
        m_Panel->orderOut(nullptr);
    }
}

// Null raises an exception, so the handler passes an empty string in its place. A hidden panel is
// not laid out here, since beginning the sheet does that.
void Panel::setTitle(CFStringRef title) {
    if (title == nullptr) {
        NSException::raise(NSInternalInconsistencyException, CFSTR("Invalid parameter not satisfying: %s"),
                           "title");
    }
    m_Title->setStringValue(title);
    if (m_Panel->isVisible()) {
        updateLayout(true);
    }
}

void Panel::setTitleAlignment(NSTextAlignment alignment) {
    m_Title->setAlignment(alignment);
}

void Panel::setIndeterminate(bool flag) {
    m_Indicator->setIndeterminate(flag);
    if (flag) {
        m_Indicator->startAnimation(nullptr);
    } else {
        m_Indicator->stopAnimation(nullptr);
    }
}

void Panel::createDefaultButton() {
    m_DefaultButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 12, 82, 32)));
    m_DefaultButton->setButtonType(NSMomentaryPushInButton);
    m_DefaultButton->setKeyEquivalent(CFSTR("\r"));
    m_DefaultButton->setTarget(NSId(this));
    m_DefaultButton->setAction(QV_SEL("performDefaultButtonAction:"));
    m_Panel->contentView()->addSubview(m_DefaultButton);
    m_Panel->setDefaultButton(m_DefaultButton);
}

// A title makes the button on first use and null removes it. Adding or removing it moves the other
// views by 36, from a base of 20 to 56, so that needs the vertical layout; a changed title on an
// existing button only needs the button resized.
void Panel::setDefaultButtonTitle(CFStringRef title) {
    bool madeOrRemoved = false;
    if (title != nullptr) {
        if (!m_DefaultButton) {
            createDefaultButton();
            madeOrRemoved = true;
        }
        m_DefaultButton->setTitle(title);
    } else if (m_DefaultButton) {
        m_DefaultButton->removeFromSuperview();
        // The panel is told to forget the button before the reference is dropped, so it does not
        // keep a default button that has left the view.
        m_Panel->setDefaultButton(nullptr);
        m_DefaultButton = nullptr;
        madeOrRemoved = true;
    } else {
        return;
    }
    if (m_Panel->isVisible()) {
        if (madeOrRemoved) {
            updateVerticalLayout();
        } else {
            updateButtonLayout();
        }
    }
}

void Panel::createExplanation() {
    m_Explanation =
        NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 20, 260, 17)));
    m_Explanation->setEditable(false);
    m_Explanation->setBezeled(false);
    m_Explanation->setDrawsBackground(false);
    m_Explanation->setAlignment(NSLeftTextAlignment);
    m_Panel->contentView()->addSubview(m_Explanation);
}

// Each change lays out a visible panel again, because a new text can wrap to another number of
// lines and move the bar and title above it.
void Panel::setExplanationTitle(CFStringRef text) {
    if (text != nullptr) {
        if (!m_Explanation) {
            createExplanation();
        }
        m_Explanation->setStringValue(text);
    } else if (m_Explanation) {
        m_Explanation->removeFromSuperview();
        m_Explanation = nullptr;
    } else {
        return;
    }
    if (m_Panel->isVisible()) {
        updateVerticalLayout();
    }
}

// Steps 2 to 5 of the layout at width W; answers the content height. moveOnly keeps the bar's and
// the title's sizes.
double Panel::layoutViews(double W, bool moveOnly) {
    // Views are stacked from the bottom, with b as the lower edge of the next one. With W 300, no
    // button, no explanation and a title 17 high, inner is 260, the bar sits at 20, the title at
    // 48, and the answer is 20 + 28 + 17 + 20 = 85.
    double inner = W - 40;
    double b = 20;
    if (m_DefaultButton) {
        // At least 82 wide. When not centred, the button ends 14 short of the right edge: at W 300
        // and width 82 it starts at 204.
        double width = std::max(82.0, gMeasures.buttonWidth(m_DefaultButton->title()) + 12);
        double x = m_DefaultButtonCenterAlignment ? W / 2 - width / 2 : W - width - 14;
        m_DefaultButton->setFrame(NSMakeRect(x, 12, width, 32));
        b = 56;
    }
    if (m_Explanation) {
        // The explanation goes above the button, or at 20 without one. A height of 17 over a
        // button gives b = 56 + 17 + 20 = 93.
        double height = gMeasures.textHeight(m_Explanation->stringValue(), inner);
        m_Explanation->setFrame(NSMakeRect(20, b, inner, height));
        b = std::trunc(b + height + 20);
    }
    // Measured even when only moving, because the content height answered depends on it.
    double titleHeight = gMeasures.titleSize(m_Title->stringValue()).height;
    if (moveOnly) {
        m_Indicator->setFrameOrigin(NSMakePoint(18, b));
        m_Title->setFrameOrigin(NSMakePoint(20, b + 28));
    } else {
        m_Indicator->setFrame(NSMakeRect(18, b, inner + 4, 20));
        m_Title->setFrame(NSMakeRect(20, b + 28, inner, titleHeight));
    }
    return std::trunc(b + 28 + titleHeight + 20);
}

// Without animation only the content size is set and the position is left alone. With it, the top
// edge stays where it is and the panel grows or shrinks at the bottom.
void Panel::setPanelFrame(double W, double H, bool animate, bool keepLeftEdge) {
    if (!animate) {
        m_Panel->setContentSize(NSMakeSize(W, H));
        return;
    }
    // The window's frame is its content's: the title bar is the window system's.
    NSRect old = m_Panel->frame();
    // The origin is the lower left corner. A panel at y 400 and 85 high has its top at 485, so a
    // new height of 121 puts the origin at 364.
    double top = old.origin.y + old.size.height;
    double x = keepLeftEdge ? old.origin.x : old.origin.x + old.size.width / 2 - W / 2;
    m_Panel->setFrame(NSMakeRect(x, top - H, W, H), true);
}

void Panel::updateLayout(bool animate) {
    NSSize title = gMeasures.titleSize(m_Title->stringValue());
    // The 41 is the 40 of side margins plus 1 for the truncated fraction: a title of 300.6 gives W
    // 341, and layoutViews then leaves it 301.
    double W = std::max(static_cast<double>(m_PanelWidth), std::trunc(title.width) + 41);
    double present = m_Panel->frame().size.width;
    // While shown, a title that fits the present width and has the same height needs no work,
    // which spares a layout at each progress message.
    if (animate && present >= W) {
        if (title.height == m_Title->frame().size.height) {
            return;
        }
        W = present; // the panel never shrinks while it is shown
    }
    double H = layoutViews(W, false);
    setPanelFrame(W, H, animate, false);
}

// Used when a view is added, removed or rewrapped while the panel is shown: the width stays, and
// only the positions above it and the height change.
void Panel::updateVerticalLayout() {
    double W = m_Panel->frame().size.width;
    double H = layoutViews(W, true);
    setPanelFrame(W, H, true, true);
}

// Resizes the button around its centre, or against its right edge when it is not centred. From x
// 204 and width 82, the right edge is 286, so a width of 120 moves x to 166.
void Panel::updateButtonLayout() {
    if (!m_DefaultButton) {
        return;
    }
    NSRect f = m_DefaultButton->frame();
    double width = std::max(82.0, gMeasures.buttonWidth(m_DefaultButton->title()) + 12);
    double x = m_DefaultButtonCenterAlignment ? f.origin.x + f.size.width / 2 - width / 2
                                              : f.origin.x + f.size.width - width;
    m_DefaultButton->setFrame(NSMakeRect(x, f.origin.y, width, f.size.height));
}

// Lays out first, while the panel is still hidden, so the sheet appears at its final size.
void Panel::beginSheetModalForWindow(NSWindow* window, id delegate, SEL didEndSelector, void* contextInfo) {
    updateLayout(false);
    NSWindow* key = NSApp->keyWindow();
    // When another window is key, the panel may not become key while the sheet begins, so the
    // keyboard stays with that window. The permission is given back right after, otherwise the
    // default button could not take the Return key later.
    if (key != nullptr && window != key) {
        m_Panel->setCanBecomeKeyWindow(false);
    }
    NSApp->beginSheet(m_Panel, window, delegate, didEndSelector, contextInfo);
    m_Panel->setCanBecomeKeyWindow(true);
    m_Indicator->startAnimation(nullptr);
    // The callers block the main thread in a device call next: the sheet is drawn now (no input is
    // taken meanwhile), so that it is on the screen while they wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Panel::endSheet() {
    endSheetWithReturnCode(NSModalResponseStop);
}

// Ends the modal state before the window is hidden and closed. The extra reference keeps this
// panel alive in case ending the sheet makes its owner release it, as m_Panel is still used
// afterwards.
void Panel::endSheetWithReturnCode(NSInteger code) {
    NSRef<Panel*> keep(this);
    m_Indicator->stopAnimation(nullptr);
    NSApp->endSheet(m_Panel, code);
    m_Panel->orderOut(nullptr);
    m_Panel->close();
}

// Answers 1, which lets the end selector tell a click from endSheet, which passes
// NSModalResponseStop.
void Panel::performDefaultButtonAction(id sender) {
    NSRef<id> keep(sender);
    endSheetWithReturnCode(1);
}

// ---- MVProgressSheetHandler ----
const NSClass& Handler::classObject() {
    static const NSClass c = NSClass::make<Handler, NSObject>(MV_CLASS_STRING(MVProgressSheetHandler))
                                 .method<&Handler::sheetDidEnd>("sheetDidEnd:returnCode:contextInfo:");
    return c;
}
MV_REGISTER_CLASS(MVProgressSheetHandler);

// The panel is made once and reused by later runs. The handler counts as running even when there
// is no main window to attach the sheet to, so each start still needs a stop.
void Handler::startIndeterminateProgressWithTitle(CFStringRef title, CFStringRef buttonTitle, SEL didEnd) {
    m_sheetDidEndSelector = didEnd;
    m_IsRunning = true;
    if (!m_progressPanelSheet) {
        m_progressPanelSheet =
            NSRef<MV_NAME(MVProgressPanel)*>::adopt(MV_NAME(MVProgressPanel)::alloc()->init());
    }
    m_progressPanelSheet->setTitle(title ? title : CFSTR(""));
    // With a null title, a button left from an earlier run stays as it was.
    if (buttonTitle != nullptr) {
        m_progressPanelSheet->setDefaultButtonTitle(buttonTitle);
    }
    NSWindow* main = NSApp->mainWindow();
    if (main != nullptr) {
        m_progressPanelSheet->beginSheetModalForWindow(
            main, NSId(this), QV_SEL("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    }
}

void Handler::changeProgressTitle(CFStringRef title) {
    if (m_progressPanelSheet) {
        m_progressPanelSheet->setTitle(title ? title : CFSTR(""));
    }
}

// isRunning stays true until the sheet has been ended, so code reached from endSheet still sees a
// running handler.
void Handler::stopIndeterminateProgress() {
    if (m_progressPanelSheet) {
        m_progressPanelSheet->endSheet();
    }
    m_IsRunning = false;
}

void Handler::sheetDidEnd(id sheet, id returnCode, id contextInfo) {
    NSRef<Handler*> keep(this);
    // The selector is sent to this handler itself, with the arguments passed through; a null
    // selector, or one the handler does not answer, is skipped.
    if (m_sheetDidEndSelector != nullptr && respondsToSelector(m_sheetDidEndSelector)) {
        QVSendIfAnswered(NSId(this), m_sheetDidEndSelector, {sheet, returnCode, contextInfo});
    }
    if (m_progressPanelSheet) {
        long code = 0;
        // The code arrives as an object. Null or anything other than a number leaves it at 0.
        if (returnCode != nullptr && CFGetTypeID(returnCode) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
        }
        m_progressPanelSheet->endSheetWithReturnCode(code);
    }
}
