#pragma once
// The helper's verbs, each with its argument checks. They answer 0 or an errno value and a text for
// the reply. Paths are worked on only inside the allowed roots, walked from the root with openat and
// O_NOFOLLOW, so that no symbolic link leads anywhere else.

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
