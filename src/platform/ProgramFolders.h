#pragma once
#include <string>

// Per-user folders of the program (XDG base directories), without a trailing '/'.
// $XDG_CONFIG_HOME/brisel (default ~/.config/brisel): the profile.
std::string GetConfigFolder();
// $XDG_CACHE_HOME/brisel (default ~/.cache/brisel): the package workspaces live below it.
std::string GetCacheFolder();
// Full path of the profile file, <config folder>/Brisel.INI.
std::string GetProfilePath();
// Creates a folder and its parents; true when it exists afterwards.
bool CreateFolders(const std::string& path);
