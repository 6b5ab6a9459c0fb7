#pragma once
// A fresh folder of the running test's own below the temporary folder, named after
// the process and the test, so that parallel cases and programs never share one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

inline std::filesystem::path MakeTestFolder(const std::string& prefix)
{
    // A parameterised case is "Name/0": one folder, not a folder inside another
    // that removing the case's own would leave behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void RemoveTestFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
