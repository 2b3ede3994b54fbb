#pragma once
// What the window tests share: the offscreen platform, running the main run loop until something
// happened, clicks and keys sent to the widgets, and screenshots of every window when a check fails.

#include <appkit/AppKit.h>
#include <foundation/NSDate.h>
#include <foundation/QVClock.h>
#include <foundation/NSNotificationCenter.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>

namespace appkit_test {

// Runs the main run loop (and with it Qt) until done() or the limit in seconds.
inline bool RunUntil(const std::function<bool()>& done, double limit = 5.0) {
    CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + limit;
    while (!done()) {
        if (CFAbsoluteTimeGetCurrent() > end) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

inline void Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

// Calls body from the run loop after the delay (a one-shot timer), e.g. to click inside a modal run.
void After(double seconds, std::function<void()> body);

inline void Click(NSView* view) {
    QWidget* w = view->widget();
    ASSERT_NE(w, nullptr);
    // A check box or radio button takes clicks on its mark and title only: aim at the mark.
    bool marked = w->inherits("QCheckBox") || w->inherits("QRadioButton");
    QPoint at = marked ? QPoint(8, w->height() / 2) : w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

inline void Key(NSWindow* window, Qt::Key key) {
    QWidget* focus = window->widget()->focusWidget();
    QTest::keyClick(focus != nullptr ? focus : window->widget(), key);
}

} // namespace appkit_test
