#pragma once
// What a running program tells the system about itself, and what it needs of it.

#include <string>

// Marks this process as a running Brisel until it ends, so that the Windows setup
// program and uninstaller can ask for it to be closed before they replace or remove
// it (named mutexes, as installers look for them). Nothing on Linux.
void MarkProgramRunning();

// Empty when the system runs the program as it was built; otherwise why not, in
// words for the user. Windows before 10 version 1903 ignores the manifest's UTF-8
// code page, so file names outside the system's code page would be misread.
std::string GetSystemProblem();
