// launcher: opens the utility application for one device.
//
//   launcher -uri DEVICE-URI | -qid PRINT-QUEUE-ID [-action ACTION [-params PARAM...]]
//   launcher -action assistant -params AutoWirelessConnect [PARAM...]
//
// Exit status 0 when the application was told; 255 for a command line not understood, 254 when the
// application could not be found, started or seen running, 253 when the launcher could not set up.

#include "OVKOstravikLauncher.h"

#include <foundation/NSAutoreleasePool.h>

#include <cstdlib>

int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    OVKOstravikLauncher* launcher =
        OVKOstravikLauncher::alloc()->initWithArguments(std::vector<std::string>(argv, argv + argc));
    if (launcher == nullptr) {
        return OVKOstravikLauncher::kLauncherSetupFailed;
    }
    if (const char* interval = std::getenv("QV_LAUNCHER_LOOK_INTERVAL")) {
        launcher->setLookInterval(std::atof(interval));
    }
    int code = launcher->parseCommandLine();
    if (code == OVKOstravikLauncher::kLauncherOK) {
        code = launcher->launchOstravik();
    } else if (code == OVKOstravikLauncher::kLauncherUsage) {
        launcher->printUsage();
    }
    launcher->release();
    return code;
}
