// The device's scan-to-folder profiles: added, edited, listed and tested. A test is carried out for
// real: the printer logs in to the profile's shared folder with libsmbclient and writes a file there.
// Whether the device has the scan destinations at all is its "Features" (setup_flow_requests.cpp:
// "ScanToNetworkFolderFeature", "ScanToEmailFeature").
//
// Scenario keys: "MaxScanProfiles" (a number, 20 when missing), "ScanTestDelay" (seconds a test takes
// before the printer logs in; 0 when missing).
//
// Questions: "AddScanProfile" {"Profile Kind", "Profile"} answers "Resource ID"
// ("/ScanDestinations/<Kind>/<n>"); "EditScanProfile" {"Profile Kind", "Resource ID" (its last
// component), "Profile"}; "ListScanProfiles" {"Profile Kind"} answers "Profiles" (each with its
// "Resource ID", without "Password" and "PIN"); "TestScanProfile" {"Profile Kind", "Resource ID"}
// writes "QVScanTest-<n>.txt" into the profile's folder and keeps {"Scan Test": the folder's URL,
// "Written": the file's name, "Result": the code} in the received file.
//
// Errors: 400 a profile the device cannot take, 410 no such profile, 413 too many profiles, and for a
// test 401 the login was refused, 403 no write access, 404 no such share or folder, 408 the server
// cannot be reached. The received file keeps these questions with "Password" and "PIN" masked.

#include "Sim.h"

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace printersim {
namespace {

struct Stored {
    std::string kind;
    CFMutableDictionaryRef profile = nullptr; // owned
};

std::map<long, Stored>& Profiles() {
    static std::map<long, Stored> profiles;
    return profiles;
}
long gNextProfile = 1;

// "/ScanDestinations/Folder/12" or "12": the number, 0 when it names none.
long ProfileNumber(const std::string& id) {
    std::string last = id.substr(id.find_last_of('/') == std::string::npos ? 0 : id.find_last_of('/') + 1);
    char* end = nullptr;
    long n = std::strtol(last.c_str(), &end, 10);
    return !last.empty() && end != nullptr && *end == '\0' && n > 0 ? n : 0;
}

bool ProfileIsWhole(CFDictionaryRef p) {
    std::string path = StringAt(p, CFSTR("Folder Path"));
    return p != nullptr && !StringAt(p, CFSTR("Display Name")).empty() && path.compare(0, 2, "\\\\") == 0 &&
           path.find('\\', 2) != std::string::npos && !StringAt(p, CFSTR("User Name")).empty();
}

CFMutableDictionaryRef Copy(CFDictionaryRef d) {
    return CFDictionaryCreateMutableCopy(nullptr, 0, d);
}

long AddProfile(CFDictionaryRef request, Dict answer) {
    CFDictionaryRef profile = DictAt(request, CFSTR("Profile"));
    if (!ProfileIsWhole(profile)) {
        return 400;
    }
    long max = LongAt(TheSim().scenario, CFSTR("MaxScanProfiles"));
    if (static_cast<long>(Profiles().size()) >= (max > 0 ? max : 20)) {
        return 413;
    }
    std::string kind = StringAt(request, CFSTR("Profile Kind"));
    long n = gNextProfile++;
    Profiles()[n] = Stored{kind, Copy(profile)};
    Put(answer, CFSTR("Resource ID"), Str("/ScanDestinations/" + kind + "/" + std::to_string(n)));
    return 0;
}

long EditProfile(CFDictionaryRef request, Dict) {
    auto found = Profiles().find(ProfileNumber(StringAt(request, CFSTR("Resource ID"))));
    if (found == Profiles().end() || found->second.kind != StringAt(request, CFSTR("Profile Kind"))) {
        return 410;
    }
    CFDictionaryRef profile = DictAt(request, CFSTR("Profile"));
    if (!ProfileIsWhole(profile)) {
        return 400;
    }
    CFRelease(found->second.profile);
    found->second.profile = Copy(profile);
    return 0;
}

long ListProfiles(CFDictionaryRef request, Dict answer) {
    std::string kind = StringAt(request, CFSTR("Profile Kind"));
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& [n, stored] : Profiles()) {
        if (stored.kind != kind) {
            continue;
        }
        CFMutableDictionaryRef shown = Copy(stored.profile);
        CFDictionaryRemoveValue(shown, CFSTR("Password"));
        CFDictionaryRemoveValue(shown, CFSTR("PIN"));
        Put(shown, CFSTR("Resource ID"), Str("/ScanDestinations/" + kind + "/" + std::to_string(n)));
        CFArrayAppendValue(list, shown);
        CFRelease(shown);
    }
    Put(answer, CFSTR("Profiles"), list);
    return 0;
}

// The login libsmbclient asks for.
struct Login {
    std::string domain, user, password;
};

void GiveLogin(SMBCCTX* c, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw,
               int pwlen) {
    auto* login = static_cast<Login*>(smbc_getOptionUserData(c));
    std::snprintf(wg, static_cast<size_t>(wglen), "%s", login->domain.c_str());
    std::snprintf(un, static_cast<size_t>(unlen), "%s", login->user.c_str());
    std::snprintf(pw, static_cast<size_t>(pwlen), "%s", login->password.c_str());
}

// Bytes of a path as an SMB URL keeps them: letters, digits and "-._~/" as they are, the rest escaped.
std::string Escape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

long CodeForErrno(int e, bool loggingIn) {
    switch (e) {
    case EACCES:
    case EPERM:
        return loggingIn ? 401 : 403;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
        return 404;
    case ENOSPC:
        return 507;
    default:
        return 408;
    }
}

long TestProfile(CFDictionaryRef request, Dict) {
    long n = ProfileNumber(StringAt(request, CFSTR("Resource ID")));
    auto found = Profiles().find(n);
    if (found == Profiles().end() || found->second.kind != StringAt(request, CFSTR("Profile Kind"))) {
        return 410;
    }
    CFDictionaryRef p = found->second.profile;
    // "\\server\share\path" and "DOMAIN\user".
    std::string path = StringAt(p, CFSTR("Folder Path")).substr(2);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    Login login;
    std::string user = StringAt(p, CFSTR("User Name"));
    size_t slash = user.find('\\');
    login.domain = slash == std::string::npos ? "" : user.substr(0, slash);
    login.user = slash == std::string::npos ? user : user.substr(slash + 1);
    login.password = StringAt(p, CFSTR("Password"));
    std::string folder = "smb://" + Escape(path);
    std::string name = "QVScanTest-" + std::to_string(n) + ".txt";

    long code = 0;
    if (long delay = LongAt(TheSim().scenario, CFSTR("ScanTestDelay")); delay > 0) {
        sleep(static_cast<unsigned>(std::min(delay, 20L)));
    }
    SMBCCTX* ctx = smbc_new_context();
    if (ctx == nullptr) {
        return 408;
    }
    smbc_setOptionUserData(ctx, &login);
    smbc_setFunctionAuthDataWithContext(ctx, GiveLogin);
    smbc_setOptionNoAutoAnonymousLogin(ctx, true);
    smbc_setOptionUseKerberos(ctx, false);
    smbc_setOptionFallbackAfterKerberos(ctx, true);
    smbc_setTimeout(ctx, 5000);
    if (smbc_init_context(ctx) == nullptr) {
        smbc_free_context(ctx, 1);
        return 408;
    }
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, folder.c_str());
    if (dir == nullptr) {
        code = CodeForErrno(errno, true);
    } else {
        smbc_getFunctionClosedir(ctx)(ctx, dir);
        std::string text = "Scan to network folder test of \"" + StringAt(p, CFSTR("Display Name")) + "\"\n";
        errno = 0;
        SMBCFILE* file = smbc_getFunctionOpen(ctx)(ctx, (folder + "/" + Escape(name)).c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file == nullptr) {
            code = CodeForErrno(errno, false);
        } else {
            ssize_t written = smbc_getFunctionWrite(ctx)(ctx, file, text.data(), text.size());
            if (smbc_getFunctionClose(ctx)(ctx, file) != 0 || written != static_cast<ssize_t>(text.size())) {
                code = CodeForErrno(errno, false);
            }
        }
    }
    smbc_free_context(ctx, 1);
    Dict record = NewDict();
    Put(record, CFSTR("Scan Test"), Str(folder));
    Put(record, CFSTR("Written"), Str(code == 0 ? name : ""));
    Put(record, CFSTR("Result"), Num(code));
    KeepReceived(record);
    CFRelease(record);
    return code;
}

[[maybe_unused]] const bool registered =
    RegisterQuestion("AddScanProfile", AddProfile) && RegisterQuestion("EditScanProfile", EditProfile) &&
    RegisterQuestion("ListScanProfiles", ListProfiles) && RegisterQuestion("TestScanProfile", TestProfile) &&
    RegisterMaskedQuestion("AddScanProfile") && RegisterMaskedQuestion("EditScanProfile");

} // namespace
} // namespace printersim
