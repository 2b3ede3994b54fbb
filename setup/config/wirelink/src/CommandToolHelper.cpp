// wirelink's client of the root helper.

#include <wirelink/CommandToolHelper.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

const NSClass& CommandToolHelper::classObject() {
    static const NSClass c = NSClass::make<CommandToolHelper, NSObject>("CommandToolHelper")
                                 .method<&CommandToolHelper::init>("init");
    return c;
}
QV_REGISTER_CLASS(CommandToolHelper);

// Picks the tool that authenticate will run. Each failed check leaves mHelperTool null, which
// makes authenticate fail; a null argument returns 0 earlier and leaves the stored tool and name
// alone.
long CommandToolHelper::initilizeWithHelperTool(CFStringRef tool, CFStringRef toolName) {
    mNeedCallBacks = true;
    if (tool == nullptr || toolName == nullptr) {
        return 0;
    }
    mToolName = static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, toolName)));
    mHelperTool = nullptr;
    std::string path = qv::cf::UTF8CString(tool).value_or(std::string());
    // Only an absolute path is taken as given: "/opt/tool" stays, while "tool" becomes the
    // installed tool's path.
    if (path.empty() || path[0] != '/') {
        path = HelperInstalledToolPath();
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return errno;
    }
    // Only a tool that nobody else could have replaced is run.
    bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    // For a file this user owns, mode 0755 passes, 0775 gives EPERM for the group write bit and
    // 0644 for the missing execute bit.
    if (!S_ISREG(st.st_mode) || !owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (st.st_mode & S_IXUSR) == 0) {
        return EPERM;
    }
    mHelperTool = static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8)));
    return 0;
}

// Makes a new random token and tries it on the helper with a dummy command. The token stays set
// even when that command fails.
long CommandToolHelper::authenticate() {
    // A short read is a failure too; if errno is 0, EIO keeps it from looking like success.
    if (getrandom(mAuthorization, sizeof mAuthorization, 0) != static_cast<ssize_t>(sizeof mAuthorization)) {
        mHasAuthorization = false;
        return errno ? errno : EIO;
    }
    mHasAuthorization = true;
    if (!mHelperTool) {
        return EINVAL;
    }
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(request, kHelperCommandNameKey, kHelperCommandDummy);
    CFMutableDictionaryRef reply = nullptr;
    long result =
        HelperExecuteRequest(qv::cf::UTF8(mHelperTool.get()).c_str(), mAuthorization, request, &reply);
    CFRelease(request);
    if (result == 0) {
        result = HelperErrorFromReply(reply);
    }
    // Runs whatever the result; descriptors are closed first, while the reply still lists them.
    if (reply != nullptr) {
        HelperCloseDescriptorArray(reply);
        CFRelease(reply);
    }
    return result;
}

// Copies the token, which must hold at least sizeof mAuthorization bytes; null wipes the old one.
void CommandToolHelper::setAuthorization(const UInt8* token) {
    mHasAuthorization = token != nullptr;
    if (token != nullptr) {
        std::memcpy(mAuthorization, token, sizeof mAuthorization);
    } else {
        std::memset(mAuthorization, 0, sizeof mAuthorization);
    }
}

long CommandToolHelper::terminateExecution() {
    return 0;
}

long CommandToolHelper::deleteHelperToolFiles() {
    return 0;
}
