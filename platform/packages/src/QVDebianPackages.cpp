// dpkg's programs asked about package files, the database of a target root and versions.

#include <packages/QVDebianPackages.h>

#include <foundation/QVProgramRun.h>

#include <qv_config.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// dpkg answers at once; the limit only keeps a stuck database lock from stopping the caller.
constexpr double kDpkgTimeLimit = 20.0;

// A function-local static, so the mutex exists from its first use on, even when that comes from
// another file's static initializer. It guards the string that RootValue hands out by reference.
std::mutex& RootLock() {
    static std::mutex lock;
    return lock;
}
// Brings a root to one spelling: "/tmp/x//" becomes "/tmp/x". The loop stops at one character, so
// "/" survives it and is then mapped to "", which lets a path such as "/var/lib/dpkg" be appended
// without a doubled slash.
std::string Normal(std::string root) {
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root == "/" ? "" : root;
}
// The initializer runs once, on the first call, so later changes to the environment variable have
// no effect. A variable that is set but empty is not null and therefore wins over QV_ROOT_PREFIX.
// Callers hold RootLock for as long as they use the reference.
std::string& RootValue() {
    static std::string root = [] {
        const char* given = std::getenv("QV_INSTALL_TARGET_ROOT");
        return Normal(given != nullptr ? given : QV_ROOT_PREFIX);
    }();
    return root;
}

// The callers judge by outcome, exit status and captured output, so the tool's own error text is
// dropped. Version comparison needs no capture, because its answer is the exit status.
QVProgramResult RunDpkgTool(const char* path, const std::vector<std::string>& args, bool captureOutput) {
    QVProgramOptions options;
    options.timeLimit = kDpkgTimeLimit;
    options.captureOutput = captureOutput;
    options.discardErrors = true;
    return QVRunProgram(path, args, options);
}

// Keeps empty fields: a line with n tabs gives n + 1 fields, and an empty line gives one empty
// field. The callers rely on this when they check the count, as a missing last value still leaves
// its place.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// The limit of 19 digits rules out overflow: 9999999999999999999 is still below 2^64. Signs,
// blanks and empty text give no number.
std::optional<uint64_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

} // namespace

const char* QVDpkgPath() {
    return QV_DPKG_BINDIR "/dpkg";
}
const char* QVDpkgDebPath() {
    return QV_DPKG_BINDIR "/dpkg-deb";
}
const char* QVDpkgQueryPath() {
    return QV_DPKG_BINDIR "/dpkg-query";
}

// The first test lets a capital letter through, but the loop then refuses it, so "Qv-scan" fails
// there. A leading "-" fails at once, and so does a name of one character.
bool QVIsDebianPackageName(const std::string& name) {
    if (name.size() < 2 || !std::isalnum(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Screens the text before it becomes a dpkg argument: with a digit in front it cannot be read as
// an option. The finer rules of version syntax are left to dpkg, whose refusal
// QVCompareDebianVersions passes on.
bool QVIsDebianVersion(const std::string& version) {
    if (version.empty()) {
        return false;
    }
    // An epoch ("1:") comes first, so the first character is a digit either way.
    if (!std::isdigit(static_cast<unsigned char>(version[0]))) {
        return false;
    }
    for (char c : version) {
        if (std::isspace(static_cast<unsigned char>(c)) || !std::isprint(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Writes to error only on failure, and error may be null. The path must be absolute, which also
// keeps a file name that begins with "-" from being read as an option.
std::optional<QVDebianPackageFields> QVReadDebianPackage(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<QVDebianPackageFields> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    if (path.empty() || path[0] != '/') {
        return fail("not an absolute path: " + path);
    }
    // The doubled backslashes send "\t" and "\n" to dpkg-deb as two characters each; it expands
    // them itself.
    QVProgramResult r = RunDpkgTool(
        QVDpkgDebPath(),
        {"--show", "--showformat=${Package}\\t${Version}\\t${Architecture}\\t${Installed-Size}\\n", path},
        true);
    if (!r.succeeded()) {
        return fail(r.outcome == QVProgramResult::Outcome::notStarted ? r.errorText
                                                                      : path + " is no Debian package");
    }
    std::string line = r.output.substr(0, r.output.find('\n'));
    std::vector<std::string> fields = SplitTabs(line);
    // A package without Installed-Size still yields four fields, the last one empty, so only a
    // malformed answer or a missing name fails here.
    if (fields.size() != 4 || fields[0].empty()) {
        return fail(path + ": unreadable control fields");
    }
    QVDebianPackageFields result;
    result.package = fields[0];
    result.version = fields[1];
    result.architecture = fields[2];
    // An absent or non-numeric size leaves this field unset and does not fail the read.
    result.installedSizeKiB = Number(fields[3]);
    return result;
}

std::optional<std::string> QVDebianInstalledVersion(const std::string& root, const std::string& package) {
    if (!QVIsDebianPackageName(package)) {
        return std::nullopt;
    }
    // The "--" ends the options, so what follows can only be taken as a package.
    QVProgramResult r = RunDpkgTool(QVDpkgQueryPath(),
                                    {"--admindir=" + QVPackageAdminDirectory(root), "--show",
                                     "--showformat=${db:Status-Status}\\t${Version}\\n", "--", package},
                                    true);
    if (!r.succeeded()) {
        return std::nullopt; // not recorded, or no database at all
    }
    std::vector<std::string> fields = SplitTabs(r.output.substr(0, r.output.find('\n')));
    if (fields.size() != 2) {
        return std::nullopt;
    }
    // A removed package can stay in the database as "config-files" with its version, so success
    // and a version are not enough. The two trigger states belong to packages that are unpacked
    // and configured and only have trigger work open.
    const std::string& status = fields[0];
    if (status != "installed" && status != "triggers-pending" && status != "triggers-awaited") {
        return std::nullopt;
    }
    return fields[1];
}

// Runs dpkg at most twice. For "1.9" and "1.10", "lt" exits 0 and the result is -1; for "1.0" and
// "1.0-0", "lt" exits 1 and "eq" 0, which gives 0; for "1.10" and "1.9" both exit 1, which gives
// 1.
std::optional<int> QVCompareDebianVersions(const std::string& a, const std::string& b) {
    if (!QVIsDebianVersion(a) || !QVIsDebianVersion(b)) {
        return std::nullopt;
    }
    // "lt" then "eq": exit 0 answers yes, 1 no, anything else is a refusal of the versions.
    QVProgramResult lower = RunDpkgTool(QVDpkgPath(), {"--compare-versions", a, "lt", b}, false);
    if (lower.outcome != QVProgramResult::Outcome::exited || lower.exitStatus > 1) {
        return std::nullopt;
    }
    if (lower.exitStatus == 0) {
        return -1;
    }
    QVProgramResult equal = RunDpkgTool(QVDpkgPath(), {"--compare-versions", a, "eq", b}, false);
    if (equal.outcome != QVProgramResult::Outcome::exited || equal.exitStatus > 1) {
        return std::nullopt;
    }
    return equal.exitStatus == 0 ? 0 : 1;
}

// Returns a copy made under the lock, so a later change of the root does not touch the caller's
// string.
std::string QVPackageTargetRoot() {
    std::lock_guard<std::mutex> guard(RootLock());
    return RootValue();
}

// Replaces the environment's value for the rest of the process. If this is the first use,
// RootValue still reads the environment and the result is overwritten at once.
void QVSetPackageTargetRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(RootLock());
    RootValue() = Normal(root);
}

// Works on its argument alone and needs no lock. It strips slashes down to nothing, so a root that
// never went through Normal works too: "/" and "" both give "/var/lib/dpkg".
std::string QVPackageAdminDirectory(const std::string& root) {
    std::string r = root;
    while (!r.empty() && r.back() == '/') {
        r.pop_back();
    }
    return r + "/var/lib/dpkg";
}
