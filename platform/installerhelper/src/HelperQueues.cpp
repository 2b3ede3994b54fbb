// The print queue of a device URI: found in the printing system's queue list, deleted with lpadmin.

#include <installerhelper/HelperVerbs.h>

#include <corefoundation/QVHexDigits.h>

#include <qv_config.h>

#include <cups/cups.h>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

// Turns a device URI into the name of a print queue and has lpadmin remove that queue.
// HelperDeleteQueue drives the work: it checks the URI's form, takes a fresh list from the
// scheduler, picks one entry by exact and then by decoded comparison, and waits for the lpadmin
// child to end. No state is kept between calls, so an index from HelperLastMatchingQueue means
// something only for the vector it was given.
extern char** environ;

bool HelperIsDeviceURI(const std::string& uri) {
    if (uri.empty() || uri.size() > 1023) {
        return false;
    }
    for (unsigned char c : uri) {
        if (c <= 0x20 || c >= 0x7f) {
            return false;
        }
    }
    size_t colon = uri.find("://");
    return colon != std::string::npos && colon > 0;
}

std::vector<HelperQueue> HelperListQueues() {
    // The scheduler's own queues only (no printers found on the network on the way).
    std::vector<HelperQueue> queues;
    static const char* const wanted[] = {"printer-name", "device-uri"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    // cupsDoRequest frees the request itself, so only the response is released here. Without a
    // response the list is empty, which HelperDeleteQueue then reports as ENOENT.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (response == nullptr) {
        return queues;
    }
    HelperQueue current;
    // Stores the printer gathered so far and starts a new one. An entry without a name is dropped,
    // so separators in a row or an empty response add nothing.
    auto flush = [&] {
        if (!current.name.empty()) {
            queues.push_back(current);
        }
        current = HelperQueue{};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (name == nullptr) {
            flush(); // the separator between printers
            continue;
        }
        // The response opens with attributes of other groups, which describe the reply itself and
        // not a printer.
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER) {
            continue;
        }
        const char* value = ippGetString(a, 0, nullptr);
        if (value == nullptr) {
            continue;
        }
        if (std::strcmp(name, "printer-name") == 0) {
            current.name = value;
        } else if (std::strcmp(name, "device-uri") == 0) {
            current.deviceURI = value;
        }
    }
    // No separator follows the last printer, so it has to be stored here or it would be lost.
    flush();
    ippDelete(response);
    return queues;
}

namespace {

// Here n is the number of continuation bytes the lead byte calls for. For 0xc3 0xa9 n is 1 and i
// moves on by 2; a lone 0xc3 at the end fails because its second byte lies past the string.
bool IsUTF8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        if (c >= 0x80) {
            if (c >= 0xc2 && c <= 0xdf) {
                n = 1;
            } else if ((c & 0xf0) == 0xe0) {
                n = 2;
            } else if (c >= 0xf0 && c <= 0xf4) {
                n = 3;
            } else {
                return false;
            }
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

} // namespace

bool HelperPercentDecode(const std::string& uri, std::string* decoded) {
    // What an escape of these stands for is data, not the delimiter: it is not the same URI decoded.
    static const std::string kKeptEscaped = ":/?#[]@!$&'()*+,;=%";
    decoded->clear();
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            decoded->push_back(uri[i]);
            continue;
        }
        // Both digits must exist: in "%4" at the end i + 2 is out of range, hi becomes -1, lo
        // follows it, and the whole URI is refused.
        int hi = i + 2 < uri.size() ? QVHexDigitValue(static_cast<unsigned char>(uri[i + 1])) : -1;
        int lo = hi >= 0 ? QVHexDigitValue(static_cast<unsigned char>(uri[i + 2])) : -1;
        if (lo < 0) {
            return false;
        }
        char c = static_cast<char>(hi * 16 + lo);
        // "%20" gives 2 * 16 + 0 = 32 and becomes a space. "%2f" gives 47, a slash, and stays an
        // escape, but is rebuilt from its digit values so that "%2f" and "%2F" come out the same.
        if (kKeptEscaped.find(c) != std::string::npos) {
            decoded->push_back('%');
            decoded->push_back(QVHexDigit(static_cast<unsigned>(hi), 1));
            decoded->push_back(QVHexDigit(static_cast<unsigned>(lo), 1));
        } else {
            decoded->push_back(c);
        }
        i += 2;
    }
    // On false, here or above, decoded may hold partial text that must not be used.
    return IsUTF8(*decoded);
}

long HelperLastMatchingQueue(const std::vector<HelperQueue>& queues, const std::string& uri) {
    // The queue of exactly this URI first, wherever it is in the list.
    for (size_t i = queues.size(); i-- > 0;) {
        if (queues[i].deviceURI == uri) {
            return static_cast<long>(i);
        }
    }
    std::string wanted;
    if (!HelperPercentDecode(uri, &wanted)) {
        return -1;
    }
    for (size_t i = queues.size(); i-- > 0;) {
        std::string theirs;
        if (HelperPercentDecode(queues[i].deviceURI, &theirs) && theirs == wanted) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long HelperDeleteQueue(const std::string& uri, std::string* message) {
    if (!HelperIsDeviceURI(uri)) {
        *message = "not a device URI";
        return EINVAL;
    }
    std::vector<HelperQueue> queues = HelperListQueues();
    long index = HelperLastMatchingQueue(queues, uri);
    if (index < 0) {
        *message = "no print queue has the device " + uri;
        return ENOENT;
    }
    const std::string& name = queues[static_cast<size_t>(index)].name;
    // The queue's name is its own argument after -x: lpadmin takes it as a name whatever it holds.
    char* argv[] = {const_cast<char*>(QV_LPADMIN_PATH), const_cast<char*>("-x"),
                    const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so that value is used for
    // both the text and the result. No shell is involved, so the name needs no quoting.
    int spawned = posix_spawn(&pid, QV_LPADMIN_PATH, nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        *message = std::string("cannot start lpadmin: ") + std::strerror(spawned);
        return spawned;
    }
    int status = 0;
    pid_t r;
    do {
        // A signal can interrupt the wait while the child still runs; giving up then would report
        // a failure too early and leave the child unreaped.
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *message = "lpadmin could not delete the queue " + name;
        return EIO;
    }
    *message = "deleted the queue " + name;
    return 0;
}
