#pragma once
// The helper's verbs, each with its argument checks. They answer 0 or an errno value and a text for
// the reply. Paths are worked on only inside the allowed roots, walked from the root with openat and
// O_NOFOLLOW, so that no symbolic link leads anywhere else.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The folders, under the root prefix, inside which the path verbs work.
const std::vector<std::string>& HelperAllowedRoots();

// Removes a file, or a folder with everything in it, strictly inside an allowed root. Refused: a
// relative path, "." or ".." parts, a path outside the roots or a root itself (EACCES), a symbolic
// link on the way or at the end (ELOOP).
long HelperDeletePath(const std::string& path, std::string* message);
// Removes a folder inside an allowed root that is empty, or that holds only one or two entries each
// named ".DS_Store" or beginning with "Icon" (those removed first); any other folder is kept (0).
long HelperRemoveEmptyFolder(const std::string& path, std::string* message);

// Makes a folder (mode 0755, root's when root runs the helper) that is an allowed root or lies inside
// one; its parent must exist. An existing folder is 0; a link or a file at the name is refused.
long HelperMakeFolder(const std::string& path, std::string* message);
// Writes a file (mode 0644 or 0755, anything else EINVAL) strictly inside an allowed root: the bytes go
// to a new file beside it, renamed over the name, so no link at the name is written through.
long HelperWriteFile(const std::string& path, const std::string& bytes, mode_t mode, std::string* message);

// ---- installing ----
// The installer lines of one line of dpkg's status descriptor (possibly none): "installer:PHASE:...",
// "installer:STATUS:..." and "installer:%" with the fraction of the package done (below 1, which the
// clients read as the end of a run).
std::vector<std::string> HelperInstallerLinesForStatus(const std::string& statusLine);
// Installs one Debian package of a host bundle with dpkg into the target root ("" or "/": the system's
// root; else an absolute folder with a dpkg database in "var/lib/dpkg"). The package is a path relative
// to the bundle's "Contents/Packages" ending in ".deb" (no "." or ".." parts), walked from the bundle
// without following a link, a regular file that only its owner may change; dpkg reads the file opened
// here. Each installer line goes to emit as dpkg reports its steps. 0 when dpkg installed it;
// kHelperPackageFailedErr (5370) when dpkg failed, with its error in *message; EINVAL, ELOOP, ENOENT,
// EPERM for a package or root refused.
long HelperInstallPackage(const std::string& bundle, const std::string& package, const std::string& root,
                          const std::function<void(const std::string&)>& emit, std::string* message);
// Runs a host bundle's script ("Contents/Scripts/<name>", a plain name; walked without following a
// link; a regular executable file only its owner may change) without arguments, in a clean environment,
// with its output dropped, and kills it (its process group) after limitSeconds. 0 for status 0,
// kHelperScriptFailedErr for another status, a signal or the limit; EINVAL, ELOOP, ENOENT, EPERM.
long HelperRunScript(const std::string& bundle, const std::string& name, double limitSeconds,
                     std::string* message);

// A device URI as printing systems write one: 1 to 1023 printable ASCII characters without spaces,
// with a scheme and "://".
bool HelperIsDeviceURI(const std::string& uri);
// The print queues and their device URIs, from the printing system's queue list.
struct HelperQueue {
    std::string name;
    std::string deviceURI;
};
std::vector<HelperQueue> HelperListQueues();
// The URI with its percent escapes removed where that keeps its meaning (RFC 3986): the escape of a
// reserved character (":/?#[]@!$&'()*+,;=") or of "%" stays an escape, in upper case, so that
// "a%2Fb" never reads as "a/b". False for a malformed escape or a result that is not UTF-8.
bool HelperPercentDecode(const std::string& uri, std::string* decoded);
// The last queue whose device URI equals the URI exactly; without one, the last whose URI equals it
// once both are decoded; -1 for none.
long HelperLastMatchingQueue(const std::vector<HelperQueue>& queues, const std::string& uri);
// Deletes the last queue whose device URI matches with lpadmin's -x option (no shell). ENOENT when no
// queue matches, EINVAL for a malformed URI, the failure of lpadmin otherwise.
long HelperDeleteQueue(const std::string& uri, std::string* message);

// Stops a running instance of the same helper program (and nothing else). 0, ESRCH, EPERM.
long HelperAbortTool(pid_t pid);
