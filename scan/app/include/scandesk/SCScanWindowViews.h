#pragma once
// The scan window's real scanned-items list (thumbnails, drag and drop, the delete key) and bottom-bar
// button views, made through the window controller's makers once these are installed.

// Installs both makers; the windows made afterwards use the real views.
void SCInstallScanWindowViews();
