#pragma once

#include "folder_entry.h"

#include <string>
#include <vector>

// The folders below `path` as a plain recursive walk with readdir sees them,
// in pre-order: the yardstick the walker is compared with. Works relative to
// open folders, so paths may exceed PATH_MAX.
std::vector<listing::FolderEntry> reference_walk(const std::string& path);

// Builds `depth` nested folders below `path`, each holding one file and one
// empty folder besides the next level, without ever using a long path.
// Level i is named "n<i>", its file "f<i>" and its empty folder "e<i>".
void make_deep_tree(const std::string& path, int depth);
