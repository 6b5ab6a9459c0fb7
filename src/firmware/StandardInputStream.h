#pragma once
// Standard input made ready for reading a firmware file whole: the system's part.

#include <string>

// Empty once stdin reads bytes as they are (binary mode on Windows); why not
// otherwise: a terminal is refused, since no firmware is typed in.
std::string PrepareStandardInput();
