#pragma once
// The request channel of the setup plug-ins' root helper. Each request is one run of the helper,
// started with the verb as its only argument (through pkexec, whose polkit action is chosen by the
// verb) and its standard input and output on one end of a UNIX socket pair. The client writes a
// 32-byte authorization field, then one message, then shuts its writing side; the helper answers with
// messages of the same framing. The field is part of the format only: the helper reads it and does
// not check it. polkit, through pkexec, authorises each run and its verb, and only the process that
// started the helper holds the other end of the pair, so there is nothing a token could add. A message is a
// 4-byte length in the machine's byte order and that many bytes of an XML property list whose root is a
// dictionary. Descriptors named in a reply's FDs array follow the reply as passed descriptors, one per
// element.
//
// The helper runs typed verbs with checked arguments only; nothing it receives reaches a shell.

#include <corefoundation/CoreFoundation.h>

#include <sys/types.h>

// Request and reply keys.
extern const CFStringRef kHelperCommandNameKey; // "CommandName"
extern const CFStringRef kHelperArgumentsKey;   // "Arguments": array of strings
extern const CFStringRef kHelperAbortKey;       // "Abort" = "Abort"
extern const CFStringRef kHelperAbortPIDKey;    // "Tool AbortPID"
extern const CFStringRef kHelperResponseKey;    // "Response"
extern const CFStringRef kHelperErrorNumberKey; // "com.apple.dts.MoreIsBetter.MoreSec.ErrorNumber"
extern const CFStringRef kHelperFDsKey;         // "com.apple.dts.MoreIsBetter.MoreSec.FDs"
extern const CFStringRef kHelperAsyncIDKey;     // "com.apple.dts.MoreIsBetter.MoreSec.AsyncID"
extern const CFStringRef kHelperDataKey;        // "Data": the bytes of a WriteFile request

// Command names of the request and the verb (argv[1] of the helper, the polkit action's) of each.
extern const CFStringRef kHelperCommandDummy;             // "Dummy": obtain the rights, nothing else
extern const CFStringRef kHelperCommandDeleteQueue;       // "DeleteQueue": [device URI]
extern const CFStringRef kHelperCommandDeletePath;        // "DeletePath": [absolute path]
extern const CFStringRef kHelperCommandRemoveEmptyFolder; // "RemoveEmptyFolder": [absolute path]
// "InstallPackage": [host bundle, package path inside its "Contents/Packages", target root]
extern const CFStringRef kHelperCommandInstallPackage;
extern const CFStringRef kHelperCommandMakeFolder; // "MakeFolder": [absolute path]
// "WriteFile": [absolute path, "0644" or "0755"] with the bytes under "Data"
extern const CFStringRef kHelperCommandWriteFile;
// "RunScript": [host bundle, script name in its "Contents/Scripts"]
extern const CFStringRef kHelperCommandRunScript;
// The verb of a command name, or of an abort request; null for an unknown command.
const char* HelperVerbForRequest(CFDictionaryRef request);

constexpr size_t kHelperAuthorizationSize = 32;
constexpr uint32_t kHelperMaxMessageSize = 1048576;

// Status codes (0 success; others are errno values or these).
constexpr long kHelperParamErr = -50;       // a message of length 0, or not an XML dictionary
constexpr long kHelperMemFullErr = -108;    // a message over kHelperMaxMessageSize
constexpr long kHelperBadFDsErr = 5401;     // an FDs value that is not an array of numbers
constexpr long kHelperToolStatus1 = 5361;   // the tool ended with status 1 (a bad request)
constexpr long kHelperDeniedErr = 5362;     // status 2: authorization denied
constexpr long kHelperCancelledErr = 5363;  // status 3: the user cancelled
constexpr long kHelperToolFailedErr = 5364; // status 4, a signal, or a tool that could not start
constexpr long kHelperBusyErr = 16;         // EBUSY: a command is still running
constexpr long kHelperPackageFailedErr = 5370; // dpkg did not install the package
constexpr long kHelperScriptFailedErr = 5371;  // a script ended with another status than 0, or ran too long

// The result of a tool's wait status: 0 -> 0, exit 1..4 -> 5361..5364, pkexec's 126 (dialog dismissed)
// -> 5363 and 127 (not authorized) -> 5362, a signal or any other status -> 5364.
long HelperResultForWaitStatus(int waitStatus);
// The helper's own exit status for a failure: 5361..5364 keep their number less 5360, others 4.
int HelperExitStatusForError(long error);

// ---- framing ----
// Writes one message (and, for a reply with an FDs array, its descriptors). 0 or an errno value.
long HelperWriteMessage(int fd, CFDictionaryRef message);
// Reads one message and its passed descriptors. *message gets a dictionary the caller owns (mutable),
// whose FDs entry, when the message had one, names the descriptors now open in this process. Errors:
// EPIPE at a clean end before any byte, kHelperParamErr, kHelperMemFullErr, kHelperBadFDsErr, errno.
long HelperReadMessage(int fd, CFMutableDictionaryRef* message);
// Closes the descriptors of a reply's FDs entry (what the client does with every reply it is done with).
void HelperCloseDescriptorArray(CFDictionaryRef reply);
// The reply's error number; kHelperParamErr when it has none or it is not a number.
long HelperErrorFromReply(CFDictionaryRef reply);

// ---- running requests (the client's side) ----
// The tool's argument vector for a verb: [pkexec, tool, verb], or [tool, verb] when the process runs
// with QV_INSTALLER_HELPER_DIRECT=1 (the tests, which run the helper unprivileged).
// One synchronous request: start, send, read one reply, wait for the tool. 0 with *reply (owned), or
// the transport or exit result (*reply null).
long HelperExecuteRequest(const char* toolPath, const UInt8 token[kHelperAuthorizationSize],
                          CFDictionaryRef request, CFMutableDictionaryRef* reply);
// Starts an asynchronous request (the request gets AsyncID = 1). 0 with the socket and the tool's
// process id; otherwise both are -1 and the error is answered.
long HelperAsyncExecuteRequest(const char* toolPath, const UInt8 token[kHelperAuthorizationSize],
                               CFDictionaryRef request, int* socketOut, pid_t* pidOut);
// One step without blocking: no input gives 0 with no reply; a reply without AsyncID sets *done. On
// *done or an error the socket is closed and the tool reaped; the result is then the tool's exit result
// (or the error); on an error *reply is null and *done YES.
long HelperAsyncGetResponse(int socket, pid_t pid, CFMutableDictionaryRef* reply, bool* done);

// Writes one intermediate reply of an asynchronous request (ErrorNumber 0 when missing, AsyncID 1) and
// closes the reply's passed descriptors afterwards. 0, EINVAL for an FDs element that is no number.
long HelperAsyncWriteResponse(CFDictionaryRef reply, int socket);

// The installed helper (root-owned, under the root prefix) and pkexec.
const char* HelperInstalledToolPath();
