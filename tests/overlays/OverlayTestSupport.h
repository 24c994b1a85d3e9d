#pragma once

// Shared pieces of the overlay tests: a temporary media directory, model names unique to
// this process (the blocks in /dev/shm are machine-wide), and a check that no block of
// this process is left behind.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <json/json.h>

#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayManager.h"

namespace overlaytest {

// "ovt<pid>-" + what: no two test processes share a block.
inline std::string uniqueName(const std::string& what) { return "ovt" + std::to_string(getpid()) + "-" + what; }

// Blocks in /dev/shm whose name contains `part`.
inline std::vector<std::string> shmBlocks(const std::string& part) {
    std::vector<std::string> out;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).find(part) != std::string::npos) out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

inline Json::Value channelModel(const std::string& name, int start, int count, int strings, int strands,
                                const std::string& orientation, const std::string& corner, int cpn = 3) {
    Json::Value d;
    d["Name"] = name;
    d["Type"] = "Channel";
    d["StartChannel"] = start;
    d["ChannelCount"] = count;
    d["StringCount"] = strings;
    d["StrandsPerString"] = strands;
    d["Orientation"] = orientation;
    d["StartCorner"] = corner;
    d["ChannelCountPerNode"] = cpn;
    return d;
}

// A media directory for the test (KIV_MEDIA_DIR), emptied models before and after, and no
// block of this process left in /dev/shm.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kiv-ovt-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        media = dir;
        std::filesystem::create_directories(media + "/config");
        std::filesystem::create_directories(media + "/images");
        setenv("KIV_MEDIA_DIR", media.c_str(), 1);
        PixelOverlayManager::INSTANCE.Shutdown(false);
        PixelOverlayManager::INSTANCE.setContentBelow(false);
    }
    void TearDown() override {
        PixelOverlayManager::INSTANCE.Shutdown(false);
        unsetenv("KIV_MEDIA_DIR");
        std::error_code ec;
        std::filesystem::remove_all(media, ec);
        EXPECT_TRUE(shmBlocks("ovt" + std::to_string(getpid()) + "-").empty()) << "blocks left in /dev/shm";
    }

    std::string media;
};

} // namespace overlaytest
