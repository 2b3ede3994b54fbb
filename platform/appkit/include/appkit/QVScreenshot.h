#pragma once
// Pictures of what the windows show, as PNG files (for a person to look at when a check fails).

#include <appkit/NSWindow.h>

#include <string>

// Writes the window as drawn now; false when it has no picture or the file cannot be written.
bool QVWriteWindowScreenshot(NSWindow* window, const std::string& path);
// Writes every visible window (Qt's popup menus included) as "<prefix>-<n>.png" in folder (made when
// missing); answers how many files were written.
int QVWriteScreenshotsOfVisibleWindows(const std::string& folder, const std::string& prefix);
