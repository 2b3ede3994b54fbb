// The offscreen platform for every window test, and the screenshot of every window at a failed check.

#include "appkit_test_util.h"

#include <QDir>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace appkit_test {

namespace {

class Later : public NSObject {
    QV_OBJECT_CLASS(Later)
public:
    void fire(NSTimer*) { body(); }
    std::function<void()> body;
};

const NSClass& Later::classObject() {
    static const NSClass c = NSClass::make<Later, NSObject>("AppKitTestLater").method<&Later::fire>("fire:");
    return c;
}

// A failed check leaves a picture of each visible window under widget-check/ in the test's folder.
class ScreenshotOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        for (char& c : name_) {
            if (c == '/') {
                c = '_';
            }
        }
    }
    // gtest holds its own lock here: the name comes from OnTestStart.
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.failed()) {
            QVWriteScreenshotsOfVisibleWindows("widget-check", name_);
        }
    }
    std::string name_ = "failure";
};

const bool gSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Saved window frames go to a folder of this run, not to the user's settings.
    std::string config = "xdg-config-" + std::to_string(getpid());
    static const std::string folder = QDir::currentPath().toStdString() + "/" + config;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    std::atexit([] { QDir(QString::fromStdString(folder)).removeRecursively(); });
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure());
    return true;
}();

} // namespace

void After(double seconds, std::function<void()> body) {
    NSRef<Later*> later = NSRef<Later*>::adopt(Later::alloc());
    later->body = std::move(body);
    NSTimer::scheduledTimerWithTimeInterval(seconds, NSId(later.get()), QV_SEL("fire:"), nullptr, false);
}

} // namespace appkit_test
