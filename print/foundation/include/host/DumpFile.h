#pragma once
// Diagnostic dump files in a folder of the local Caches folder.
#include "host/AQVString.h"

// Creates (or empties) the file with the permissions 0644 in the folder (made with 0755 when
// missing) and answers a write-only descriptor, or -1. Neither the folder nor the file is reached
// through a symbolic link, and names holding "/" or naming "." or ".." are refused.
int OpenDumpFile(const AQVString& folderName, const AQVString& fileName);
// The raster reader's per-page raw dumps, in "qvrawdump".
int OpenRawDumpFile(const AQVString& fileName);
// The copy of the PDL output, "qvpcldump/qvdebug.pcl".
int OpenPCLDumpFile();
