#pragma once
// The application's private folder in the user's cache folder, kept across a restart of the machine:
// "$XDG_CACHE_HOME/<bundle name>" ("~/.cache" without the variable) holds the autosave file and the
// folder "Items", where the capture framework writes scanned pages and item files. Everything here is
// the user's own, mode 0700. Files are deleted only inside "Items", by their canonical path.

#include <set>
#include <string>

namespace SCItemRoot {

// The cache folder (made or not); empty when there is no home folder.
std::string cacheDirectoryPath();
// The folder of pages and item files.
std::string itemsDirectoryPath();
// Makes both folders (0700) and checks that they are real folders of this user: answers the canonical
// path of "Items", or empty when that cannot be had.
std::string prepare();
// The canonical path of the file when it is a regular file directly inside "Items" (links are not
// followed); empty otherwise.
std::string canonicalItemPath(const std::string& path);
// Deletes the file when it is one of ours (see canonicalItemPath); answers whether it was deleted.
bool removeItemFile(const std::string& path);
// Flushes the file's bytes to the disk.
void syncFile(const std::string& path);
// Takes, once for the process, the lock that says this process owns the folder; false when another
// process holds it.
bool ownsRoot();
// Deletes every file of "Items" whose canonical path is not kept (only while this process owns the
// folder); answers how many went.
int sweep(const std::set<std::string>& keptCanonicalPaths);

} // namespace SCItemRoot
