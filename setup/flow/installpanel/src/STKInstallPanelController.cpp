// The install run: components in order (approval plug-ins first), packages one by one through the
// root helper, the language dummy file, the quit pause, the post-install script and the lists handed
// back to the model.

#include <installpanel/STKInstallPanelController.h>

#include <installpanel/STKCustomInstallOptionsReader.h>

#include "STKInstallFiles.h"
#include "STKInstallState.h"

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>

#include <appkit/NSAlert.h>
#include <appkit/NSWindow.h>

#include <foundation/Gestalt.h>
#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSClassMethods.h>

#include <packages/QVDebianPackages.h>

#include <qv_config.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace stk;

// Runs an installation as a chain of calls rather than a loop. didEnterPluginView starts it;
// installNextComponent picks a component, installNextPackage a package, runPackage hands it to the
// helper, and processFinished goes on to the next package or component until instllationCompleted
// closes the run. The position lives in mCurrentComponentIndex, mCurrentPackageIndex and
// mPendingSubPackages, which these methods share. The quit sheet holds the chain between
// components, and an approval sheet holds it inside one. A missing helper does not stop the chain:
// a component then fails at its first package to run.
const NSClass& STKInstallPanelController::classObject() {
    static const NSClass c =
        NSClass::make<STKInstallPanelController, STKBasePlugin>("STKInstallPanelController")
            .method<&STKInstallPanelController::windowDidUpdate>("windowDidUpdate:")
            .method<&STKInstallPanelController::userApprovalSheetDidEnd>(
                "userApprovalSheetDidEnd:returnCode:contextInfo:")
            .method<&STKInstallPanelController::missingApprovalAlertDidEnd>(
                "missingApprovalAlertDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STKInstallPanelController);

namespace {

const char* const kHelperToolResource = "QV Installer Helper Tool";

std::string Prefixed(const char* path) {
    return std::string(QV_ROOT_PREFIX) + path;
}
std::string LogPath() {
    return Prefixed("/tmp/QVInstaller.log");
}
std::string DummyFolder() {
    return Prefixed("/Applications/Quorvane");
}
std::string SupportFolder() {
    return Prefixed("/Library/Application Support/Quorvane");
}
std::string PackagesFolder() {
    return HostContentsPath(Text(kSTKPackagesToInstall).c_str());
}

CFMutableArrayRef NewArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}
bool HasText(CFStringRef s) {
    return s != nullptr && CFStringGetLength(s) > 0;
}

CFStringRef TimeText(double absolute) {
    // Core Foundation counts seconds from the start of 2001 in UTC and time_t from 1970, so the
    // offset of 978307200 is added; an absolute time of 0 reads "00:00:00 +0000" in a UTC zone.
    time_t t = static_cast<time_t>(absolute + kCFAbsoluteTimeIntervalSince1970);
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, "%H:%M:%S %z", &tm);
    return String(text);
}

CFArrayRef ArgumentArray(const std::vector<std::string>& args) {
    CFMutableArrayRef list = NewArray();
    for (const std::string& a : args) {
        CFStringRef s = NewString(a);
        if (s != nullptr) {
            CFArrayAppendValue(list, s);
            CFRelease(s);
        }
    }
    return NSAutorelease(static_cast<CFArrayRef>(list));
}

CFDataRef FileData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return NSAutorelease(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size())));
}

// The language table: the host's first preferred localisation -> the dummy file's name.
CFDictionaryRef NewLanguageTable() {
    static const char* const pairs[][2] = {
        {"English", "English"},       {"Dutch", "Dutch"},     {"German", "German"},
        {"French", "French"},         {"Italian", "Italian"}, {"Japanese", "Japanese"},
        {"ko", "Korean"},             {"pt", "Portuguese"},   {"sv", "Swedish"},
        {"ru", "Russian"},            {"zh_TW", "TraditionalChinese"}, {"no", "Norwegian"},
        {"fi", "Finnish"},            {"da", "Danish"},       {"Spanish", "Spanish"},
        {"zh_CN", "SimplifiedChinese"}};
    // The caller owns the table. The keys mix language names and locale codes because they must
    // equal the text that localizationLanguage returns: "ko" finds "Korean", while "Korean" as a
    // key finds nothing.
    CFMutableDictionaryRef table = NewDictionary();
    for (const auto& p : pairs) {
        CFStringRef k = NewString(p[0]), v = NewString(p[1]);
        CFDictionarySetValue(table, k, v);
        CFRelease(k);
        CFRelease(v);
    }
    return table;
}

} // namespace

// ---- the log ----

void STKActivityLogger_Install::WriteNSString(CFStringRef text, const std::string& logPath) {
    // There is no O_CREAT, so lines are written only when the log file already exists. O_NOFOLLOW
    // makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a fifo that has no
    // reader.
    int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    // Only a regular file of this user's: no link, fifo or someone else's file is written to.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        // The line break comes first, so an entry starts on a new line whatever the file ended
        // with.
        std::string line = "\n" + (text != nullptr ? Text(text) : std::string("<Empty>"));
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
    }
    close(fd);
}

bool snowLeopardOrAbove() {
    // Gestalt gives the version in hexadecimal digits, 10.5.8 as 0x1058 and 10.6.0 as 0x1060, so
    // anything above 0x105F is 10.6 or later. It is asked once and the answer kept; a failing call
    // counts as no.
    static const bool answer = [] {
        SInt32 version = 0;
        return Gestalt(gestaltSystemVersion, &version) == noErr && version > 0x105F;
    }();
    return answer;
}

// ---- the contract ----

STKInstallPanelController::~STKInstallPanelController() {
    if (mCommandToolHelper) {
        // The observer goes first, so that ending the command cannot call back into an object that
        // is being destroyed.
        mCommandToolHelper->setCommandObserver(nullptr);
        mCommandToolHelper->terminateExecution();
    }
}

STKBasePlugin* STKInstallPanelController::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    NSAutoreleasePool pool;
    mInstalledPackagesList = NSRef<CFMutableArrayRef>::adopt(NewArray());
    mInstallerItemsArray = NSRef<CFMutableArrayRef>::adopt(NewArray());
    mFailedComponents = NSRef<CFMutableArrayRef>::adopt(NewArray());
    mStartedPackages = NSRef<CFMutableArrayRef>::adopt(NewArray());
    // Components with an approval plug-in first, each group in its own order.
    id items = modelObjectForKey(kSTKInstallItems);
    std::vector<const void*> approval, plain;
    for (CFIndex i = 0, n = IsArray(items) ? CFArrayGetCount(static_cast<CFArrayRef>(items)) : 0; i < n; ++i) {
        id item = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(items), i);
        auto* node = NSObjectCast<STKCustomInstallOptionsReader>(item);
        if (node == nullptr) {
            continue;
        }
        (HasText(node->userApprovalPluginName()) ? approval : plain).push_back(item);
    }
    // Items A, B, C and D with approval plug-ins on B and D end up as B, D, A, C.
    for (const void* v : approval) {
        CFArrayAppendValue(mInstallerItemsArray, v);
    }
    for (const void* v : plain) {
        CFArrayAppendValue(mInstallerItemsArray, v);
    }
    // Compared by pointer, so only the shared true object counts and a number 1 does not. The
    // restart list is made only in this case, and model() skips a list that is null.
    if (modelObjectForKey(kSTKIsRestartRequired) == kCFBooleanTrue) {
        mRestartItemsList = NSRef<CFMutableArrayRef>::adopt(NewArray());
    }
    setControls();
    // The panel's own client of the helper, under the tool name of the model's client when there is one.
    CFStringRef toolName = CFSTR("QV Installer Tool");
    if (auto* shared = NSObjectCast<CommandToolHelper_Install>(modelObjectForKey(kSTKAuthorization));
        shared != nullptr && shared->toolName() != nullptr) {
        toolName = shared->toolName();
    }
    auto client = NSRef<CommandToolHelper_Install*>::adopt(CommandToolHelper_Install::alloc());
    // Zero is success here. On failure mCommandToolHelper stays null, and its users test for that:
    // runSynchronously returns EINVAL and runPackage marks the component as failed.
    if (client->initilizeWithHelperTool(String(kHelperToolResource), toolName) == 0 && client->helperTool()) {
        client->setCommandObserver(this);
        // Sharing the rights already held spares a second request, since startInstall
        // authenticates only when the client has none.
        if (auto* shared = NSObjectCast<CommandToolHelper_Install>(modelObjectForKey(kSTKAuthorization))) {
            client->setAuthorization(shared->authorizationReference());
        }
        mCommandToolHelper = client;
    } else {
        Log("Install: the root helper cannot be used");
    }
    return this;
}

void STKInstallPanelController::setControls() {
    mInstallPanel = NSRef<STKInstallPanel*>::adopt(STKInstallPanel::alloc());
    setInnerPaneTitle(localized(CFSTR("Pane Title")));
    for (int b = 1; b <= 4; ++b) {
        setIsButtonEnabled(b, false);
        setIsButtonHidden(b, b > 2);
    }
    // No nib is loaded here, so the call is made by hand. It fills the language table that
    // copyLanguageDummyFile reads later, and its guard keeps the table on a second call.
    awakeFromNib();
    setContentView(NSId(mInstallPanel->installPanel()));
}

void STKInstallPanelController::awakeFromNib() {
    if (!mLocalizedFileNames) {
        mLocalizedFileNames = NSRef<CFDictionaryRef>::adopt(NewLanguageTable());
    }
}

void STKInstallPanelController::windowDidUpdate(id) {
    setWindoCloseButtonEnabled(false);
}

void STKInstallPanelController::willEnterPluginView() {
    // One component per name, the first kept.
    NSRef<CFMutableArrayRef> unique = NSRef<CFMutableArrayRef>::adopt(NewArray());
    // mComponentsInstalled serves here as the list of names already seen. Components named A, B, A
    // leave A and B; one without a name is kept each time, as there is nothing to compare.
    mComponentsInstalled = NSRef<CFMutableArrayRef>::adopt(NewArray());
    for (CFIndex i = 0; i < CFArrayGetCount(mInstallerItemsArray); ++i) {
        auto* node = NSObjectCast<STKCustomInstallOptionsReader>(CFArrayGetValueAtIndex(mInstallerItemsArray, i));
        CFStringRef name = node->customInstallerDataSourceName();
        if (name != nullptr && ArrayContains(mComponentsInstalled, name)) {
            continue;
        }
        if (name != nullptr) {
            CFArrayAppendValue(mComponentsInstalled, name);
        }
        CFArrayAppendValue(unique, NSId(node));
    }
    if (CFArrayGetCount(unique) > 0) {
        mInstallerItemsArray = unique;
    }
    STKBasePlugin::willEnterPluginView();
    mInstallPanel->setIsIndeterminate(true);
    mInstallPanel->setIsAnimate(true);
    // One before the first, because installNextComponent raises the component index before it uses
    // it.
    mCurrentComponentIndex = mCurrentPackageIndex = -1;
    mInstallPanel->setMinimumValue(0);
    mInstallPanel->setCurrentValue(0);
    // The bar counts components, not packages, and instllationCompleted moves it to this maximum.
    mInstallPanel->setMaximumValue(static_cast<double>(CFArrayGetCount(mInstallerItemsArray)));
    mShouldContinue = true;
}

void STKInstallPanelController::didEnterPluginView() {
    STKBasePlugin::didEnterPluginView();
    startInstall();
}

SInt32 STKInstallPanelController::performPluginAction() {
    setIsButton1Enabled(false);
    // The pane stays because it moves on by itself, through gotoNextPlugin at the end of the run.
    return kPluginResultStay;
}

CFDictionaryRef STKInstallPanelController::stringsForQuitSheet() {
    if (OwnBundle() == nullptr) {
        return nullptr;
    }
    // localized gives the key itself when a text is missing, so no null value gets into the
    // dictionary, whose callbacks would try to retain it.
    const void* keys[] = {kSTKQuitSheetTitle, kSTKQuitSheetDescription, kSTKQuitSheetDefaultButton};
    const void* values[] = {localized(CFSTR("Warning sheet Title")), localized(CFSTR("Warning sheet Text")),
                            localized(CFSTR("OK"))};
    return NSAutorelease(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks));
}

void STKInstallPanelController::willShowQuitSheet() {
    // Packages of the current component still run; the flag is read when installNextComponent is
    // about to start another one.
    mShouldContinue = false;
}

void STKInstallPanelController::didExitQuitSheet(long) {
    mShouldContinue = true;
    // If a component is still under way, its own end carries the run on, and a second start here
    // would overlap it. If the run had stopped at the flag, this call resumes it. mFinished keeps
    // a completed run from completing twice.
    if (!mbIsInstallationStarted && !mFinished) {
        installNextComponent();
    }
}

CFArrayRef STKInstallPanelController::getSubPlugins() {
    if (modelObjectForKey(kSTKIsRestartRequired) != kCFBooleanTrue) {
        return nullptr;
    }
    CFDictionaryRef entry = STKCreateSetupStepEntry(CFSTR(""), CFSTR("rebootnote.plugin"), true, false);
    CFArrayRef list = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&entry), 1, &kCFTypeArrayCallBacks);
    CFRelease(entry);
    return NSAutorelease(list);
}

CFDictionaryRef STKInstallPanelController::model() const {
    // Reading the model is also what publishes the lists, so this const method has to write to it.
    auto* self = const_cast<STKInstallPanelController*>(this);
    struct {
        CFMutableArrayRef list;
        CFStringRef key;
    } lists[] = {{mLaunchableApplicationsList, kSTKLaunchApplications},
                 {mDockItemsList, kSTKDockItems},
                 {mRestartItemsList, kSTKRestartItems}};
    for (const auto& l : lists) {
        if (l.list != nullptr && CFArrayGetCount(l.list) > 0) {
            // A copy is handed over so that later appends to the member do not change what the
            // model holds; an empty list leaves its key as it was.
            CFArrayRef copy = CFArrayCreateCopy(nullptr, l.list);
            self->setModelObject(copy, l.key);
            CFRelease(copy);
        }
    }
    return STKBasePlugin::model();
}

// ---- helpers ----

STKCustomInstallOptionsReader* STKInstallPanelController::currentItem() const {
    // Out of range before the first component, at index -1, and after instllationCompleted, where
    // the index equals the count.
    if (mCurrentComponentIndex < 0 || mCurrentComponentIndex >= CFArrayGetCount(mInstallerItemsArray)) {
        return nullptr;
    }
    return NSObjectCast<STKCustomInstallOptionsReader>(CFArrayGetValueAtIndex(mInstallerItemsArray, mCurrentComponentIndex));
}

CFStringRef STKInstallPanelController::localized(CFStringRef key) const {
    CFBundleRef bundle = OwnBundle();
    // The key is also passed as the fallback value, so a text missing from the strings table shows
    // as its key.
    return bundle != nullptr ? NSAutorelease(CFBundleCopyLocalizedString(bundle, key, key, nullptr)) : key;
}

void STKInstallPanelController::log(CFStringRef text) const {
    STKActivityLogger_Install::WriteNSString(text, LogPath());
}

long STKInstallPanelController::runSynchronously(CFStringRef command, const std::vector<std::string>& args,
                                                 CFDataRef data) {
    if (!mCommandToolHelper) {
        return EINVAL;
    }
    // The same client reports on packages, so its callbacks are turned off for this command and
    // then put back. Otherwise the end of this command could be taken for the end of a package and
    // move the run on too early.
    bool callbacks = mCommandToolHelper->needsCallBacks();
    mCommandToolHelper->setNeedsCallBacks(false);
    long result = mCommandToolHelper->executeCommand(command, ArgumentArray(args), false, data);
    mCommandToolHelper->setNeedsCallBacks(callbacks);
    if (result != 0) {
        Log("Install: %@ %@ failed (%ld)", command, args.empty() ? CFSTR("") : String(args[0]), result);
    }
    return result;
}

// ---- the run ----

void STKInstallPanelController::startInstall() {
    setWindoCloseButtonEnabled(false);
    mInstallPanel->setIsIndeterminate(false);
    mInstallPanel->setIsAnimate(false);
    // Rights for the whole run (polkit keeps them for its verbs a while).
    if (mCommandToolHelper && mCommandToolHelper->authorizationReference() == nullptr) {
        long result = mCommandToolHelper->authenticate();
        // Without rights the client is dropped but the run goes on, so that it still reaches its
        // completion and tells the user which components failed.
        if (result != 0) {
            Log("Install: no rights to install (%ld)", result);
            mCommandToolHelper = nullptr;
        } else if (modelObjectForKey(kSTKAuthorization) == nullptr) {
            setModelObject(NSId(mCommandToolHelper.get()), kSTKAuthorization);
        }
    }
    // The rights have to be settled by now, since the folders and the file are made through the
    // helper.
    copyLanguageDummyFile();
    mbIsInstallationStarted = false;
    createUninstallFile();
    mComponentsInstalled = nullptr;
    installNextComponent();
}

void STKInstallPanelController::setItemsRemainingForIndex(int index) {
    int n = static_cast<int>(CFArrayGetCount(mInstallerItemsArray)) - index;
    CFStringRef word = localized(n < 2 ? CFSTR("item remaining") : CFSTR("items remaining"));
    mInstallPanel->setItemsRemaining(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d %@"), n, word)));
}

void STKInstallPanelController::installNextComponent() {
    NSAutoreleasePool pool;
    // Marks the gap between components: with this flag false and the run held, didExitQuitSheet
    // knows that it has to start the next one.
    mbIsInstallationStarted = false;
    if (!mShouldContinue) {
        return; // didExitQuitSheet resumes
    }
    // With three components, index 2 gives 3 >= 3 and the run completes; an empty list completes
    // at once from -1.
    if (mCurrentComponentIndex + 1 >= CFArrayGetCount(mInstallerItemsArray)) {
        instllationCompleted();
        return;
    }
    mbIsInstallationStarted = true;
    // Set before the approval branch as well, so that packages approved later start from the
    // first.
    mCurrentPackageIndex = 0;
    ++mCurrentComponentIndex;
    // Counted from the component about to start, so three components read 3, 2 and 1.
    setItemsRemainingForIndex(mCurrentComponentIndex);
    mInstallPanel->setCurrentValue(mCurrentComponentIndex);
    // Left over from the previous component, the flag would fail the new one and the queue would
    // run foreign packages under it.
    mComponentFailed = false;
    mPendingSubPackages.clear();
    STKCustomInstallOptionsReader* item = currentItem();
    if (HasText(item->title())) {
        mInstallPanel->setPackageName(
            NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@: %@"), localized(CFSTR("Installing")), item->title())));
    }
    if (HasText(item->userApprovalPluginName())) {
        // The chain pauses here until the user answers; userApprovalSheetDidEnd or
        // missingApprovalAlertDidEnd takes it up again.
        handleUserApproval(item->userApprovalPluginName());
        return;
    }
    // Zero means that no start time is set yet, so the clock is set once per run. When an approval
    // comes first, userApprovalSheetDidEnd sets it, and the wait for that answer is not counted.
    if (mInstallStartTime == 0) {
        mInstallStartTime = mPackageStartTime = CFAbsoluteTimeGetCurrent();
        log(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Start installing at %@"), TimeText(mInstallStartTime))));
    }
    // The copy keeps the list steady while mCurrentPackageIndex points into it. A component
    // without packages leaves it null, and installNextPackage then goes straight to the next
    // component.
    mPackagesArray = item->packagesToInstall() != nullptr
                         ? NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, item->packagesToInstall()))
                         : NSRef<CFArrayRef>();
    mPackagesInstalled = NSRef<CFMutableArrayRef>::adopt(NewArray());
    mPackagesIDInstalled = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    mRelativePathsList = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    installNextPackage();
}

void STKInstallPanelController::passOver() {
    // When the last package is skipped, no processFinished follows for this component, so the
    // record is updated here before installNextPackage moves on.
    if (!mPackagesArray || mCurrentPackageIndex >= CFArrayGetCount(mPackagesArray)) {
        if (mPendingSubPackages.empty()) {
            updateUninstallFile();
        }
    }
    installNextPackage();
}

void STKInstallPanelController::runPackage(const std::string& relativePath) {
    if (!mCommandToolHelper) {
        // Without rights nothing can be installed: the package, and so its component, failed.
        mComponentFailed = true;
        mInstallPanel->setInstallStatus(localized(CFSTR("The software cannot be installed without an administrator's rights")));
        mPendingSubPackages.clear();
        // An index equal to the count tells processFinished that nothing is left in the component,
        // so it records the failure and moves on.
        mCurrentPackageIndex = mPackagesArray ? static_cast<int>(CFArrayGetCount(mPackagesArray)) : 0;
        processFinished();
        return;
    }
    // processFinished logs and judges the package by the name kept here. It is still empty on the
    // path above, so there the helper's result is not read.
    mRunningPackage = relativePath;
    CFArrayAppendValue(mStartedPackages, String(relativePath));
    mCommandToolHelper->setNeedsCallBacks(true);
    long result = mCommandToolHelper->executeCommand(
        kHelperCommandInstallPackage, ArgumentArray({HostBundlePath(), relativePath, QVPackageTargetRoot()}), true);
    // A package that could not be started ends its component in the same way, and processFinished
    // is called directly to keep the chain moving.
    if (result != 0) {
        Log("Install: %@ could not be started (%ld)", String(relativePath), result);
        mComponentFailed = true;
        mPendingSubPackages.clear();
        mCurrentPackageIndex = mPackagesArray ? static_cast<int>(CFArrayGetCount(mPackagesArray)) : 0;
        processFinished();
    }
}

void STKInstallPanelController::installNextPackage() {
    NSAutoreleasePool pool;
    // The rest of an expanded meta-package goes before the next entry of the component's own list.
    if (!mPendingSubPackages.empty()) {
        std::string next = mPendingSubPackages.front();
        mPendingSubPackages.erase(mPendingSubPackages.begin());
        runPackage(next);
        return;
    }
    if (!mPackagesArray || mCurrentPackageIndex >= CFArrayGetCount(mPackagesArray)) {
        installNextComponent();
        return;
    }
    // The index is raised at once, so passOver and processFinished can see from it whether
    // packages remain after this one.
    CFTypeRef value = CFArrayGetValueAtIndex(mPackagesArray, mCurrentPackageIndex++);
    // IsPlainFileName also refuses a value that is not a string, so the cast is relied on only
    // once it has passed. The installed list spans the whole run, so a package listed by two
    // components is taken with the first.
    if (!IsPlainFileName(static_cast<CFStringRef>(value)) || ArrayContains(mInstalledPackagesList, value)) {
        passOver();
        return;
    }
    CFStringRef name = static_cast<CFStringRef>(value);
    // Entered before the file is looked for, so a missing package named by several components is
    // looked for only once.
    CFArrayAppendValue(mInstalledPackagesList, name);
    std::string path = PackagesFolder() + "/" + Text(name);
    if (!FileExists(path)) {
        passOver();
        return;
    }
    STKCustomInstallOptionsReader* item = currentItem();
    // What the record keeps of a package is asked only while a record is kept.
    if (mUninstallerFileName) {
        if (snowLeopardOrAbove() && !item->doesReceiptPresentForPackage(name)) {
            moveUninstallerCommand(String(path));
        }
        createSubpackagesListForPackage(String(path));
    }
    if (HasExtension(name, kMetaPackageExtension)) {
        // A meta-package is its plain packages, each installed in turn (those inside the packages folder).
        item->createSubpackagesListForPackage(String(path));
        // The closing "/" makes only paths inside the folder match, and what remains is the
        // relative path runPackage needs. With the folder "/H/Contents/P/", "/H/Contents/P/a.pkg"
        // gives "a.pkg" and "/H/Contents/P2/b.pkg" is left out.
        const std::string folder = PackagesFolder() + "/";
        for (CFIndex i = 0, n = item->subPackagesList() ? CFArrayGetCount(item->subPackagesList()) : 0; i < n; ++i) {
            std::string sub = Text(CFArrayGetValueAtIndex(item->subPackagesList(), i));
            if (sub.rfind(folder, 0) == 0) {
                mPendingSubPackages.push_back(sub.substr(folder.size()));
            }
        }
        // A meta-package with nothing usable inside counts as skipped, so the run does not wait
        // for a finish that cannot come.
        if (mPendingSubPackages.empty()) {
            passOver();
            return;
        }
        // Takes the first queued package at once; the others follow one by one from
        // processFinished.
        installNextPackage();
        return;
    }
    runPackage(Text(name));
}

void STKInstallPanelController::processFinished() {
    NSAutoreleasePool pool;
    double now = CFAbsoluteTimeGetCurrent();
    if (!mRunningPackage.empty()) {
        long result = mCommandToolHelper ? mCommandToolHelper->lastCommandResult() : 0;
        // The time runs from the end of the previous package, or from the start of the run, and is
        // cut to whole seconds: 12.9 is logged as 12.
        log(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Installing %@ took %d seconds"),
                                                   String(mRunningPackage), static_cast<int>(now - mPackageStartTime))));
        if (result != 0) {
            log(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Installing %@ failed (%ld)"),
                                                       String(mRunningPackage), result)));
            // The component stops at its failed package.
            mComponentFailed = true;
            mPendingSubPackages.clear();
            mCurrentPackageIndex = mPackagesArray ? static_cast<int>(CFArrayGetCount(mPackagesArray)) : 0;
        }
        mRunningPackage.clear();
    }
    mPackageStartTime = now;
    if (!mPendingSubPackages.empty() || (mPackagesArray && mCurrentPackageIndex < CFArrayGetCount(mPackagesArray))) {
        installNextPackage();
        return;
    }
    if (mComponentFailed) {
        STKCustomInstallOptionsReader* item = currentItem();
        CFStringRef name = item != nullptr ? item->customInstallerDataSourceName() : nullptr;
        // A component without a name still adds an entry, an empty one, because completion judges
        // success by this list having no entries.
        CFArrayAppendValue(mFailedComponents, name != nullptr ? name : CFSTR(""));
    } else {
        updateUninstallFile();
    }
    installNextComponent();
}

void STKInstallPanelController::instllationCompleted() {
    NSAutoreleasePool pool;
    double now = CFAbsoluteTimeGetCurrent();
    CFStringRef separator = String(std::string(64, '='));
    log(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Finished installing at %@"), TimeText(now))));
    log(separator);
    // Still zero when no component got as far as installing, and then there is no total to log.
    if (mInstallStartTime != 0) {
        int seconds = static_cast<int>(now - mInstallStartTime);
        log(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Total Installation time = %d minutes and %d seconds"),
                                                   seconds / 60, seconds % 60)));
        log(separator);
    }
    if (CFArrayGetCount(mFailedComponents) == 0) {
        mInstallPanel->setInstallStatus(localized(CFSTR("The software was successfully installed")));
    } else {
        // A failure is said as one, with the components it hit.
        CFMutableStringRef titles = CFStringCreateMutable(nullptr, 0);
        for (CFIndex i = 0; i < CFArrayGetCount(mFailedComponents); ++i) {
            CFTypeRef name = CFArrayGetValueAtIndex(mFailedComponents, i);
            CFStringRef title = static_cast<CFStringRef>(name);
            // The name is only a fallback: the item with that name supplies its title when it has
            // one. Names are unique since willEnterPluginView, so at most one item matches.
            for (CFIndex k = 0; k < CFArrayGetCount(mInstallerItemsArray); ++k) {
                auto* node = NSObjectCast<STKCustomInstallOptionsReader>(CFArrayGetValueAtIndex(mInstallerItemsArray, k));
                if (node->customInstallerDataSourceName() != nullptr && CFEqual(node->customInstallerDataSourceName(), name) &&
                    HasText(node->title())) {
                    title = node->title();
                }
            }
            if (i > 0) {
                CFStringAppend(titles, CFSTR(", "));
            }
            CFStringAppend(titles, title);
        }
        mInstallPanel->setInstallStatus(NSAutorelease(CFStringCreateWithFormat(
            nullptr, nullptr, localized(CFSTR("The software could not be installed completely. Failed: %@")), titles)));
        CFRelease(titles);
    }
    log(mInstallPanel->installStatus());
    mInstallPanel->clearPackageNameAndItemsRemaining();
    // After the last of three components the index goes from 2 to 3, the bar's maximum, and
    // currentItem gives null from here on.
    ++mCurrentComponentIndex;
    mInstallPanel->setCurrentValue(mCurrentComponentIndex);
    // This and the script below go through the helper, so both come before it is dropped.
    removeLanguageDummyFile();
    std::string script = HostContentsPath("Scripts/postInstall");
    if (mCommandToolHelper && FileExists(script)) {
        // A failing script is logged by runSynchronously and does not change the result already
        // shown.
        runSynchronously(kHelperCommandRunScript, {HostBundlePath(), "postInstall"});
    }
    setWindoCloseButtonEnabled(true);
    if (mCommandToolHelper) {
        // startInstall may have put this client in the model, so it can outlive the reference
        // dropped here and must no longer report to this object.
        mCommandToolHelper->setCommandObserver(nullptr);
    }
    mCommandToolHelper = nullptr;
    // Set before gotoNextPlugin, so that a quit sheet closed afterwards does not start the
    // completion again.
    mFinished = true;
    gotoNextPlugin();
}

// ---- approval ----

void STKInstallPanelController::handleUserApproval(CFStringRef bundleName) {
    std::string path = HostContentsPath("Plugins") + "/" + Text(bundleName);
    const NSClass* cls = nullptr;
    // Only a plain file name is loaded, so a name with "/" cannot lead out of the Plugins folder.
    // The path is built before this test because the alert below shows it in either case.
    if (IsPlainFileName(bundleName)) {
        CFStringRef p = NewString(path);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true);
        CFRelease(p);
        CFBundleRef bundle = url != nullptr ? CFBundleCreate(nullptr, url) : nullptr;
        if (url != nullptr) {
            CFRelease(url);
        }
        CFErrorRef error = nullptr;
        if (bundle != nullptr && CFBundleLoadExecutableAndReturnError(bundle, &error)) {
            CFTypeRef name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
            // Any gap on the way, such as no bundle, no principal class entry or an unknown class,
            // leaves cls null and ends in the alert below.
            cls = IsString(name) ? NSClassFromString(static_cast<CFStringRef>(name)) : nullptr;
        }
        // The bundle stays loaded for the process: its class is in use from now on.
        if (error != nullptr) {
            CFRelease(error);
        }
    }
    mUserApprovalPlugin = nullptr;
    if (cls != nullptr) {
        if (NSObject* made = cls->alloc()) {
            id inited = made->performSelector(QV_SEL("initWithObserver:"), NSId(this));
            mUserApprovalPlugin = NSObjectCast<NSObject>(inited);
            made->release();
        }
    }
    if (!mUserApprovalPlugin) {
        NSAlert* alert = NSAutorelease(NSAlert::alloc());
        alert->setAlertStyle(NSCriticalAlertStyle);
        alert->setMessageText(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("User Approval Plugin \"%@\" is Missing"), bundleName)));
        alert->setInformativeText(NSAutorelease(CFStringCreateWithFormat(
            nullptr, nullptr, CFSTR("\"%@\" plugin is missing from the path \"%@\""), bundleName, String(path))));
        // The order of the two buttons carries their meaning: missingApprovalAlertDidEnd reads the
        // second one as Quit.
        alert->addButtonWithTitle(CFSTR("Continue"));
        alert->addButtonWithTitle(CFSTR("Quit"));
        auto* window = NSObjectCast<NSWindow>(mainWindow());
        alert->beginSheetModalForWindow(window, NSId(this), QV_SEL("missingApprovalAlertDidEnd:returnCode:contextInfo:"), nullptr);
        return;
    }
    mUserApprovalPlugin->performSelector(QV_SEL("showUserApprovalSheet"));
}

void STKInstallPanelController::missingApprovalAlertDidEnd(id, id returnCode, id) {
    long code = 0;
    if (IsNumber(returnCode)) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    // Any other code, the 0 of a missing one included, passes over this component and goes on with
    // the next.
    if (code == NSAlertSecondButtonReturn) {
        quitApplication();
        return;
    }
    installNextComponent();
}

void STKInstallPanelController::userApprovalSheetDidEnd(id sheet, id returnCode, id) {
    NSAutoreleasePool pool;
    if (mInstallStartTime == 0) {
        mInstallStartTime = mPackageStartTime = CFAbsoluteTimeGetCurrent();
        log(NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Start installing at %@"), TimeText(mInstallStartTime))));
    }
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    long code = -1;
    if (IsNumber(returnCode)) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    // 0 leaves this component's packages out, and 1 installs them.
    if (code == 0) {
        installNextComponent();
    } else if (code == 1) {
        STKCustomInstallOptionsReader* item = currentItem();
        // This is the setup that installNextComponent left out when it handed over to the
        // approval, so the two must stay alike. mCurrentPackageIndex is already 0 from there.
        mPackagesArray = item->packagesToInstall() != nullptr
                             ? NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, item->packagesToInstall()))
                             : NSRef<CFArrayRef>();
        mPackagesInstalled = NSRef<CFMutableArrayRef>::adopt(NewArray());
        mPackagesIDInstalled = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
        mRelativePathsList = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
        installNextPackage();
    }
}

// ---- the reported texts ----

CFStringRef STKInstallPanelController::parseOneLine(CFStringRef text) {
    std::string line = Text(text);
    size_t i = line.find_first_not_of(" \t\r\n");
    // Blanks before the token are skipped, and i moves past the token only when it is found, so a
    // failed try leaves the place unchanged for the next one.
    auto take = [&](const char* token) {
        size_t at = line.find_first_not_of(" \t\r\n", i);
        size_t len = std::strlen(token);
        if (at != std::string::npos && line.compare(at, len, token) == 0) {
            i = at + len;
            return true;
        }
        return false;
    };
    auto rest = [&]() {
        size_t at = line.find_first_not_of(" \t\r\n", i);
        if (at == std::string::npos) {
            return std::string();
        }
        size_t nl = line.find('\n', at);
        return line.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    };
    if (i == std::string::npos || !take("installer:")) {
        return CFSTR("");
    }
    // "installer: PHASE: Writing files" puts "Writing files" on the pane and returns it, and
    // setCurrentCommandString then replaces it with its localized form.
    if (take("PHASE:") || take("STATUS:")) {
        CFStringRef answer = String(rest());
        mInstallPanel->setInstallStatus(answer);
        return answer;
    }
    // Progress lines such as "installer:%12.5" are dropped, so a bare number does not replace the
    // status.
    if (take("%")) {
        return CFSTR("");
    }
    return String(rest());
}

void STKInstallPanelController::setCurrentCommandString(CFStringRef text) {
    CFStringRef answer = parseOneLine(text);
    if (HasText(answer)) {
        // The reported text is itself the key, so one without a translation is shown as it came;
        // an empty answer leaves the old status in place.
        mInstallPanel->setInstallStatus(localized(answer));
    }
}

// ---- the language dummy file ----

void STKInstallPanelController::copyLanguageDummyFile() {
    CFBundleRef bundle = OwnBundle();
    std::string source;
    if (bundle != nullptr) {
        CFStringRef language = STKCustomInstallOptionsReader::localizationLanguage();
        CFStringRef name = language != nullptr ? static_cast<CFStringRef>(CFDictionaryGetValue(mLocalizedFileNames, language)) : nullptr;
        if (name == nullptr) {
            name = CFSTR("English");
        }
        CFURLRef folderURL = CFBundleCopyResourceURL(bundle, CFSTR("LocalizedDummyFiles"), nullptr, nullptr);
        if (folderURL != nullptr) {
            CFStringRef p = CFURLCopyFileSystemPath(folderURL, kCFURLPOSIXPathStyle);
            std::string folder = Text(p);
            CFRelease(p);
            CFRelease(folderURL);
            // The table can name a file that the bundle does not have, and English is then the
            // second choice. That one may be missing too, so source is checked again before it is
            // copied.
            if (!FileExists(folder + "/" + Text(name))) {
                name = CFSTR("English");
            }
            source = folder + "/" + Text(name);
            mLangSpecificDummyFilePath = String(DummyFolder() + "/" + Text(name));
        }
    }
    // (The Finder's invisible flag and folder icons have no counterpart here.)
    if (!DirectoryExists(DummyFolder())) {
        // The folder comes before the file that goes into it. Without a bundle source stays empty,
        // so the folders are still asked for but no file is written.
        runSynchronously(kHelperCommandMakeFolder, {DummyFolder()});
    }
    if (!source.empty() && FileExists(source)) {
        if (CFDataRef data = FileData(source)) {
            runSynchronously(kHelperCommandWriteFile, {Text(mLangSpecificDummyFilePath), "0644"}, data);
        }
    }
    if (!DirectoryExists(SupportFolder())) {
        runSynchronously(kHelperCommandMakeFolder, {SupportFolder()});
    }
}

void STKInstallPanelController::removeLanguageDummyFile() {
    // The file goes before the folder, which would not count as empty while it still holds it.
    if (mLangSpecificDummyFilePath && FileExists(Text(mLangSpecificDummyFilePath))) {
        runSynchronously(kHelperCommandDeletePath, {Text(mLangSpecificDummyFilePath)});
    }
    if (mCommandToolHelper) {
        CFStringRef folder = String(DummyFolder());
        CFArrayRef list = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&folder), 1, &kCFTypeArrayCallBacks);
        // This command does not pass through runSynchronously, so the callbacks are turned off and
        // put back here for the same reason.
        bool callbacks = mCommandToolHelper->needsCallBacks();
        mCommandToolHelper->setNeedsCallBacks(false);
        mCommandToolHelper->deleteFoldersIfEmpty(list);
        mCommandToolHelper->setNeedsCallBacks(callbacks);
        CFRelease(list);
    }
}
