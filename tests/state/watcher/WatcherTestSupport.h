#pragma once

// A temporary data folder, small file helpers and bounded waits for the watcher tests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorn::test
{
class TempTree
{
public:
    TempTree()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "vorn-watch-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a temporary folder");
        root = pattern;
    }
    ~TempTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }
    TempTree (const TempTree&) = delete;
    TempTree& operator= (const TempTree&) = delete;

    std::filesystem::path root;
};

inline void writeFile (const std::filesystem::path& path, const std::string& text = "x")
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream (path) << text;
}

// Polls until the condition holds or the time is up; true when it held.
inline bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
} // namespace vorn::test
