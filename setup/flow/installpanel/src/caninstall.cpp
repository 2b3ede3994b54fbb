// caninstall PACKAGE: whether a package of the installer still needs to be installed on the target
// root. Exit status 0: no, dpkg's database there records the same package at the same or a newer
// version (so it needs no space); 1: yes (not installed, or an older version); 2: the file is no
// package. The target root is QV_INSTALL_TARGET_ROOT ("" for "/"), else the build's root prefix.
// Versions compare as dpkg compares them.

#include <packages/QVDebianPackages.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: caninstall PACKAGE\n");
        return 2;
    }
    std::string error;
    std::optional<QVDebianPackageFields> fields = QVReadDebianPackage(argv[1], &error);
    if (!fields) {
        std::fprintf(stderr, "caninstall: %s\n", error.c_str());
        return 2;
    }
    const char* root = std::getenv("QV_INSTALL_TARGET_ROOT");
    std::optional<std::string> installed =
        QVDebianInstalledVersion(root != nullptr ? root : QVPackageTargetRoot(), fields->package);
    if (!installed) {
        return 1;
    }
    std::optional<int> order = QVCompareDebianVersions(*installed, fields->version);
    return order && *order >= 0 ? 0 : 1;
}
