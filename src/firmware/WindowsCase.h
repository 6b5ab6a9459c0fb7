#pragma once
// Names as Windows compares them: upper case, character by character.

#include <string>
#include <string_view>

// The UTF-8 text in upper case as Windows folds file names (simple mappings of the
// Basic Multilingual Plane); bytes that are not well-formed UTF-8 stay as they are.
std::string UpperCaseAsWindows(std::string_view utf8);
