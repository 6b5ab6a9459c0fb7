#pragma once
#include <string>

// Per-user folders of the program, without a trailing '/'. Linux: the XDG base
// directories; Windows: the user's application data folders, as paths with '/'.
// $XDG_CONFIG_HOME/brisel (default ~/.config/brisel), %APPDATA%/Brisel: the profile.
std::string GetConfigFolder();
// $XDG_CACHE_HOME/brisel (default ~/.cache/brisel), %LOCALAPPDATA%/Brisel: the
// package workspaces live below it.
std::string GetCacheFolder();
// Windows: a file of this name beside the programs keeps the profile and the package
// workspaces in the programs' own folder (the portable zip).
inline constexpr const char* kPortableMarker = "brisel-portable.txt";
// Full path of the profile file, <config folder>/Brisel.INI.
std::string GetProfilePath();
// Creates a folder and its parents; true when it exists afterwards.
bool CreateFolders(const std::string& path);
