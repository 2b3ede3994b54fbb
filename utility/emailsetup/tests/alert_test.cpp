// The task's simple alerts: which buttons there are, their titles, and which one answers Return.

#include <QVMoreInfoPanel.h>

#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Puts the title and the Return mark into one string, such as "Cancel [return]", so a single
// vector comparison checks the order, the titles and the default button together.
std::vector<std::string> Buttons(NSAlert* alert) {
    std::vector<std::string> out;
    for (const NSRef<NSButton*>& b : alert->buttons()) {
        out.push_back(qv::cf::UTF8(b->title()) +
                      (CFEqual(b->keyEquivalent(), CFSTR("\r")) ? " [return]" : ""));
    }
    return out;
}

TEST(AlertPanel, ButtonsFollowTheTitlesGivenAndReturnGoesToTheNamedOne) {
    // Set before the application object is asked for, because Qt chooses its platform when the
    // application starts. The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    NSApplication::sharedApplication();
    NSAutoreleasePool pool;
    struct Case {
        CFStringRef def, alt, other, ret;
        std::vector<std::string> buttons;
    };
    // An empty title counts as a missing one: "Apply", "" and "Later" give two buttons. With no
    // return title, or one that matches no button, nothing is marked.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, nullptr, {"OK"}},
        {CFSTR(""), CFSTR(""), CFSTR(""), CFSTR("OK"), {"OK [return]"}},
        {CFSTR("Apply"), CFSTR("Cancel"), nullptr, CFSTR("Cancel"), {"Apply", "Cancel [return]"}},
        {CFSTR("Apply"), CFSTR(""), CFSTR("Later"), CFSTR("Apply"), {"Apply [return]", "Later"}},
        {CFSTR("Apply"), CFSTR("Cancel"), CFSTR("Later"), CFSTR("Nothing"), {"Apply", "Cancel", "Later"}},
    };
    for (const Case& c : cases) {
        NSAlert* alert = QVGetAlertPanel(CFSTR("Message"), nullptr, c.def, c.alt, c.other, c.ret);
        EXPECT_EQ(Buttons(alert), c.buttons);
        EXPECT_EQ(qv::cf::UTF8(alert->messageText()), "Message");
        EXPECT_EQ(qv::cf::UTF8(alert->informativeText()), "") << "a missing text is the empty one";
    }
}

} // namespace
