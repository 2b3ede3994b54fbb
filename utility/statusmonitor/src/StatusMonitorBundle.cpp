// The plug-in bundle's own code: its principal class is OVKUniversalMonitor (Info.plist), which
// registers itself where it is defined, with the other classes of the monitor.

#include <statusmonitor/OVKUniversalMonitor.h>
