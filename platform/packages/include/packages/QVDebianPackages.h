#pragma once
// Debian packages as the installer's packages. A package file (".deb") says what it is in its control
// fields, read by dpkg-deb; what is installed on a target root is what dpkg's database there records,
// asked through dpkg-query; versions are ordered as dpkg orders them (dpkg --compare-versions). Each
// of dpkg's programs is run by path with an argument vector, a clean environment and a time limit,
// never through a shell; a name or version is handed to them only when it is valid for dpkg, so no
// text of a package can read as an option or a pattern.
//
// The target root is where software is installed and where its receipts are: the one a program
// names, else the environment's QV_INSTALL_TARGET_ROOT (a scratch root of a test or a trial run; ""
// is "/"), else the root prefix (the system's root in an installed build).

#include <cstdint>
#include <optional>
#include <string>

struct QVDebianPackageFields {
    std::string package;                      // "Package"
    std::string version;                      // "Version"
    std::string architecture;                 // "Architecture"
    std::optional<uint64_t> installedSizeKiB; // "Installed-Size"; none when missing or not a number
};

// The control fields of a package file; none (and *error) when it is no Debian package or cannot be
// read.
std::optional<QVDebianPackageFields> QVReadDebianPackage(const std::string& path,
                                                         std::string* error = nullptr);

// A package name as dpkg accepts it: lower-case letters, digits, "+", "-" and ".", starting with a letter
// or digit, at least two characters.
bool QVIsDebianPackageName(const std::string& name);
// A version as dpkg accepts it: not empty, starting with a digit, no white space.
bool QVIsDebianVersion(const std::string& version);

// The version of the package that dpkg's database on root records as installed (configured, or
// installed with triggers pending); none when it records no such package.
std::optional<std::string> QVDebianInstalledVersion(const std::string& root, const std::string& package);

// dpkg's order of two versions: negative, 0 or positive as a is lower than, equal to or higher than b;
// none when either is no valid version.
std::optional<int> QVCompareDebianVersions(const std::string& a, const std::string& b);

// The target root ("" is the system's root "/") and its dpkg database folder ("<root>/var/lib/dpkg").
std::string QVPackageTargetRoot();
void QVSetPackageTargetRoot(const std::string& root);
std::string QVPackageAdminDirectory(const std::string& root);

// dpkg's programs (build settings).
const char* QVDpkgPath();
const char* QVDpkgDebPath();
const char* QVDpkgQueryPath();
