/*
 * Builds PixelString ports from JSON, runs PixelString::AutoCreateOverlayModels over them, and
 * looks up the resulting models by name in the PixelOverlayManager singleton. Strings named
 * "<name>-str-<n>" merge into one model ordered by n. Unnamed strings are named after their port,
 * and a model that already exists under a name is left as it is.
 */
#include <gtest/gtest.h>

#include <vector>

#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "overlays/PixelOverlayManager.h"

namespace {

using pixeltest::parse;

class PixelStringModelsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The ports are deleted before Shutdown removes the models and their shared memory.
        for (auto* p : ports) {
            delete p;
        }
        // Deletes the models and unlinks their shared-memory blocks.
        PixelOverlayManager::INSTANCE.Shutdown(false);
    }
    void addPort(const std::string& json) {
        ports.push_back(new PixelString());
        // ASSERT_TRUE inside a void helper returns only from the helper, so the test body goes on
        // after a failed Init.
        ASSERT_TRUE(ports.back()->Init(parse(json)));
    }
    struct Model {
        int start, count, strings;
        std::string orientation;
    };
    Model model(const std::string& name) {
        OverlayModel* m = PixelOverlayManager::INSTANCE.getModel(name);
        EXPECT_NE(m, nullptr) << name;
        // A missing model yields -1 values, so the later expectations fail instead of
        // dereferencing null.
        if (!m) {
            return {-1, -1, -1, ""};
        }
        Json::Value def;
        m->toJson(def);
        return {m->getStartChannel(), m->getChannelCount(), def["StringCount"].asInt(), def["Orientation"].asString()};
    }
    std::vector<PixelString*> ports;
};

TEST_F(PixelStringModelsTest, GroupsStringsByName) {
    addPort(R"({"portNumber": 0, "virtualStrings": [
        {"description": "Arch-str-2", "startChannel": 30, "pixelCount": 10},
        {"description": "Arch-str-1", "startChannel": 0, "pixelCount": 10}]})");
    addPort(R"({"portNumber": 1, "virtualStrings": [{"description": "Mega tree", "startChannel": 100, "pixelCount": 5}]})");
    addPort(R"({"portNumber": 2, "virtualStrings": [{"startChannel": 200, "pixelCount": 4}]})");
    addPort(R"({"portNumber": 3, "virtualStrings": [{"startChannel": 300, "pixelCount": 1}, {"startChannel": 303, "pixelCount": 1}]})");
    PixelString::AutoCreateOverlayModels(ports);

    // The two Arch strings merge by position, so str-1 from channel 0 comes first. The model runs
    // to the end of str-2: 30 + 10 × 3 = 60.
    Model arch = model("Arch");
    EXPECT_EQ(arch.start, 0);
    EXPECT_EQ(arch.count, 60); // to the end of the string in the last slot
    EXPECT_EQ(arch.strings, 2);
    EXPECT_EQ(arch.orientation, "H");
    Model tree = model("Mega tree");
    // One string of 5 pixels gives 15 channels, laid out vertically rather than horizontally like
    // the two-string Arch.
    EXPECT_EQ(tree.start, 100);
    EXPECT_EQ(tree.count, 15);
    EXPECT_EQ(tree.orientation, "V");
    // Unnamed strings take one more than the port number: port 2 gives String-3. Port 3's two
    // strings add -1 and -2.
    EXPECT_EQ(model("String-3").count, 12);
    EXPECT_EQ(model("String-4-1").start, 300);
    EXPECT_EQ(model("String-4-2").start, 303);
}

TEST_F(PixelStringModelsTest, GroupedStringCoversOnlyItsNodes) {
    addPort(R"({"virtualStrings": [{"description": "Grouped", "startChannel": 10, "pixelCount": 30, "groupCount": 10}]})");
    PixelString::AutoCreateOverlayModels(ports);
    // 30 pixels in groups of 10 read only 3 nodes, which is 9 channels.
    EXPECT_EQ(model("Grouped").count, 9);
}

TEST_F(PixelStringModelsTest, BadStringPositionsAreAppendedNotGrown) {
    // A huge position, 0 and text must neither grow the slot list nor index before it.
    addPort(R"({"virtualStrings": [
        {"description": "Roof-str-99999999999", "startChannel": 0, "pixelCount": 1},
        {"description": "Roof-str-0", "startChannel": 3, "pixelCount": 1},
        {"description": "Roof-str-x", "startChannel": 6, "pixelCount": 1},
        {"description": "Roof-str-1024", "startChannel": 9, "pixelCount": 1}]})");
    PixelString::AutoCreateOverlayModels(ports);
    // All four strings are kept by appending them. The model spans channel 0 to the end of the
    // string at 9, 12 channels.
    Model roof = model("Roof");
    EXPECT_EQ(roof.start, 0);
    EXPECT_EQ(roof.strings, 4);
    EXPECT_EQ(roof.count, 12);
}

TEST_F(PixelStringModelsTest, ExistingModelIsKept) {
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.addAutoOverlayModel("Taken", 500, 3, 3, "H", "BL", 1, 1));
    addPort(R"({"virtualStrings": [{"description": "Taken", "startChannel": 0, "pixelCount": 4}]})");
    PixelString::AutoCreateOverlayModels(ports);
    // The pre-existing model's start of 500 wins over the string's 0.
    EXPECT_EQ(model("Taken").start, 500);
}

} // namespace
