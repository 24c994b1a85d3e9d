#pragma once

// Whole-file reads and writes for the integration tests' media directories.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Removes an overlay model's shared-memory blocks when it goes out of scope: kivd keeps
// them at shutdown (pictures survive a restart), a test's must not stay behind.
struct RemoveModelBlocks {
    std::string model;
    ~RemoveModelBlocks() {
        std::filesystem::remove("/dev/shm/KIV-Model-Data-" + model);
        std::filesystem::remove("/dev/shm/KIV-Model-Overlay-Buffer-" + model);
    }
};
