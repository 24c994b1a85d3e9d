// "/models" and "/overlays" served by a real webserver on an ephemeral loopback port:
// what a client can do to a model, and a table of hostile requests that must answer 4xx
// and change nothing.
#include <algorithm>
#include <cstring>

#include "common.h"
#include "httpserver/TestHttp.h"
#include "httpserver/webserver.h"
#include "overlays/OverlayTestSupport.h"

using overlaytest::channelModel;
using overlaytest::uniqueName;

namespace {

// Each test gets its own webserver on port 0, so the system picks a free port; it is bound to
// loopback only, and both route prefixes lead to the one manager instance.
class PixelOverlayResourceTest : public overlaytest::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        server = std::make_unique<httpserver::webserver>(
            httpserver::create_webserver(0).bind_address("127.0.0.1").max_threads(4));
        server->register_resource("/models", &PixelOverlayManager::INSTANCE);
        server->register_resource("/overlays", &PixelOverlayManager::INSTANCE);
        // start(false) returns once the server is listening instead of blocking, so the test
        // thread can go on and send requests.
        ASSERT_TRUE(server->start(false));
        // The real port is only known after start, so base is built from get_bound_port.
        base = "http://127.0.0.1:" + std::to_string(server->get_bound_port());
        std::string error;
        // 24 channels make 8 pixels in 2 rows, so 4 x 2; true writes the model to the file, which
        // is why later tests expect the file to start with one entry.
        ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(channelModel(name, 1, 24, 2, 1, "H", "TL"), true, error))
            << error; // 4 x 2
    }
    void TearDown() override {
        // The server is stopped and released before the base teardown, so no request is still
        // being handled when the base teardown runs.
        server->stop();
        server.reset();
        OverlayTest::TearDown();
    }
    testhttp::Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
        // GET sends no body; every other method sends the body even when it is empty.
        return testhttp::request(method, base + path, method == "GET" ? nullptr : &body);
    }
    Json::Value json(const testhttp::Reply& r) {
        Json::Value v;
        LoadJsonFromString(r.body, v);
        return v;
    }
    std::vector<int> channels() {
        OverlayModel* m = PixelOverlayManager::INSTANCE.getModel(name);
        // The 24 channel bytes are copied as ints, so a failed comparison prints numbers instead
        // of raw characters.
        return std::vector<int>(m->getChannelData(), m->getChannelData() + 24);
    }

    // Each fixture instance gets a fresh name, so blocks and file entries from other tests cannot
    // clash with it.
    const std::string name = uniqueName("http");
    std::unique_ptr<httpserver::webserver> server;
    std::string base;
};

} // namespace

TEST_F(PixelOverlayResourceTest, DescribeDrawReadAndSwitchAModel) {
    const std::string m = "/overlays/model/" + name;
    auto info = json(call("GET", m));
    EXPECT_EQ(info["Name"].asString(), name);
    EXPECT_EQ(info["StartChannel"].asInt(), 1);
    EXPECT_EQ(info["ChannelCount"].asInt(), 24);
    EXPECT_EQ(info["StringCount"].asInt(), 2);
    EXPECT_EQ(info["StrandsPerString"].asInt(), 1);
    EXPECT_EQ(info["width"].asInt(), 4);
    EXPECT_EQ(info["height"].asInt(), 2);
    // A new model starts with isActive 0 and no effect.
    EXPECT_EQ(info["isActive"].asInt(), 0);
    EXPECT_FALSE(info["effectRunning"].asBool());
    EXPECT_EQ(info["effectName"].asString(), "");
    EXPECT_EQ(json(call("GET", "/models/" + name))["Name"].asString(), name);
    auto list = json(call("GET", "/models"));
    ASSERT_TRUE(list.isArray());
    // Only the fixture's model exists, so the list holds exactly one entry.
    EXPECT_EQ(list.size(), 1u);

    EXPECT_EQ(call("PUT", m + "/fill", R"({"RGB": [1, 2, 3]})").status, 200);
    // RGB [1, 2, 3] fills every pixel, so channel 23, the blue of the last pixel, is 3.
    EXPECT_EQ(channels()[23], 3);
    EXPECT_EQ(call("PUT", m + "/fill", R"({"Color": "#0000FF"})").status, 200);
    // "#0000FF" is full blue, so channel 2, the blue of pixel 0, is 255.
    EXPECT_EQ(channels()[2], 255);
    EXPECT_EQ(call("PUT", m + "/clear").status, 200);
    EXPECT_EQ(channels(), std::vector<int>(24, 0));
    EXPECT_EQ(call("PUT", m + "/pixel", R"({"X": 3, "Y": 1, "RGB": [9, 8, 7]})").status, 200);
    // Pixel (3, 1) is pixel 1 * 4 + 3 = 7, whose red is channel 21.
    EXPECT_EQ(channels()[21], 9);
    EXPECT_EQ(call("PUT", m + "/rect", R"({"X": 2, "Y": 0, "W": 2, "H": 2, "RGB": [5, 5, 5]})").status, 200);
    // The rectangle covers columns 2-3 of both rows; pixel (2, 0) starts at channel 6, and the
    // rectangle also paints over the 9, 8, 7 at (3, 1).
    EXPECT_EQ(channels()[6], 5);
    EXPECT_EQ(call("PUT", m + "/rect", R"({"X": 0, "Y": 0, "W": 1, "H": 1, "Data": [0, 4, 0], "State": "Transparent"})")
                  .status, 200);
    EXPECT_EQ(channels()[0], 0);
    // Data gives the raw bytes of the single pixel, so channels 0-2 become 0, 4, 0.
    EXPECT_EQ(channels()[1], 4);

    auto rle = json(call("GET", m + "/data?rle=true"));
    // Runs of pixels are written as a count and an RGB triple: 1 x (0,4,0), 1 x black, 2 x (5,5,5)
    // at (2..3, 0), 2 x black at (0..1, 1), 2 x (5,5,5) at (2..3, 1), which adds up to all 8
    // pixels.
    EXPECT_EQ(SaveJsonToString(rle["data"]), "[1,0,4,0,1,0,0,0,2,5,5,5,2,0,0,0,2,5,5,5]");
    // Without rle, each of the 24 channels is its own entry.
    EXPECT_EQ(json(call("GET", m + "/data"))["data"].size(), 24u);

    // The state is given first as a number (2) and then as a name, and isActive reports the
    // number.
    EXPECT_EQ(call("PUT", m + "/state", R"({"State": 2})").status, 200);
    EXPECT_EQ(json(call("GET", m))["isActive"].asInt(), 2);
    EXPECT_TRUE(PixelOverlayManager::INSTANCE.hasActiveOverlays());
    EXPECT_EQ(call("PUT", m + "/state", R"({"State": "Disabled"})").status, 200);
    EXPECT_FALSE(PixelOverlayManager::INSTANCE.hasActiveOverlays());

    auto saved = json(call("PUT", m + "/save", R"({"Filename": "snap"})"));
    // The bare Filename is saved under media/images with ".png" added, and the reply gives the
    // full path.
    EXPECT_EQ(saved["file"].asString(), media + "/images/snap.png");
    EXPECT_TRUE(FileExists(media + "/images/snap.png"));

    // Ranges as kivmm sends them.
    EXPECT_EQ(call("PUT", "/overlays/range/30-33", R"({"Value": 255})").status, 200);
    // A range request creates a model named "Range-<first>-<last>", and delete removes it again.
    EXPECT_NE(PixelOverlayManager::INSTANCE.getModel("Range-30-33"), nullptr);
    EXPECT_EQ(call("PUT", "/overlays/range/30-33", R"({"delete": true})").status, 200);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel("Range-30-33"), nullptr);
    // A single channel number counts as a one-channel range, so this creates "Range-7-7", which
    // deleteAll then removes.
    EXPECT_EQ(call("PUT", "/overlays/range/7", R"({"Value": 1})").status, 200);
    EXPECT_EQ(call("PUT", "/overlays/range", R"({"deleteAll": true})").status, 200);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel("Range-7-7"), nullptr);
}

TEST_F(PixelOverlayResourceTest, ModelsAreCreatedAndDeletedAtRunTime) {
    const std::string other = uniqueName("made");
    Json::Value def = channelModel(other, 50, 9, 1, 1, "H", "TL");
    auto made = call("POST", "/models", SaveJsonToString(def));
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_NE(PixelOverlayManager::INSTANCE.getModel(other), nullptr);
    // Posting the same definition again gives 409.
    EXPECT_EQ(call("POST", "/models", SaveJsonToString(def)).status, 409);
    Json::Value file = LoadJsonFromFile(media + "/config/model-overlays.json");
    // The file now holds the fixture's model and the new one.
    EXPECT_EQ(file["models"].size(), 2u);

    EXPECT_EQ(call("DELETE", "/models/" + other).status, 200);
    // Both prefixes reach the same manager, so the model deleted through /models is also gone
    // under /overlays/model.
    EXPECT_EQ(call("DELETE", "/overlays/model/" + other).status, 404);
    EXPECT_TRUE(overlaytest::shmBlocks(other).empty());
    file = LoadJsonFromFile(media + "/config/model-overlays.json");
    EXPECT_EQ(file["models"].size(), 1u);
    // Reload reads the file again, and the fixture's model, written there by SetUp, is still
    // present.
    EXPECT_EQ(call("POST", "/models/reload").status, 200);
    EXPECT_NE(PixelOverlayManager::INSTANCE.getModel(name), nullptr);
}

TEST_F(PixelOverlayResourceTest, HostileRequestsAnswer4xxAndChangeNothing) {
    const std::string m = "/overlays/model/" + name;
    // Every channel is set to 1 first; after each case, all 24 channels must still be 1.
    PixelOverlayManager::INSTANCE.getModel(name)->fillData(1, 1, 1);
    // A 10 MiB body is expected to be refused with 413 before it is parsed.
    const std::string tenMB(10 * 1024 * 1024, '[');
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        long status;
    };
    // Unknown models, paths and effects give 404; wrong JSON types, values out of range or off the
    // 4 x 2 model (X 4 is past the last column 3, X 3 with W 2 reaches column 4), a Filename with
    // "..", reversed or zero-based ranges and lists with any bad entry give 400.
    const std::vector<Case> cases = {
        {"GET", "/overlays/model/nope", "", 404},
        {"PUT", "/overlays/model/nope/fill", R"({"Value": 1})", 404},
        {"GET", m + "/bogus", "", 404},
        {"GET", "/overlays", "", 404},
        {"PUT", m + "/fill", "[1, 2, 3]", 400},
        {"PUT", m + "/fill", "{not json", 400},
        {"PUT", m + "/fill", R"({"Value": 256})", 400},
        {"PUT", m + "/fill", R"({"Value": -1})", 400},
        {"PUT", m + "/fill", R"({"Value": "12abc"})", 400},
        {"PUT", m + "/fill", R"({"Value": 1.5})", 400},
        {"PUT", m + "/fill", R"({"Value": 1e300})", 400},
        {"PUT", m + "/fill", R"({"Value": [1]})", 400},
        {"PUT", m + "/fill", R"({"RGB": [1, 2]})", 400},
        {"PUT", m + "/fill", R"({"RGB": "red"})", 400},
        {"PUT", m + "/state", R"({"State": 4})", 400},
        {"PUT", m + "/state", R"({"State": "Sideways"})", 400},
        {"PUT", m + "/state", R"({"State": null})", 400},
        {"PUT", m + "/pixel", R"({"X": 4, "Y": 0, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/pixel", R"({"X": -1, "Y": 0, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/pixel", R"({"X": 18446744073709551615, "Y": 0, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/rect", R"({"X": 0, "Y": 0, "W": 100000, "H": 100000, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/rect", R"({"X": 0, "Y": 0, "W": 2147483647, "H": 2147483647, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/rect", R"({"X": -2, "Y": 0, "W": 1, "H": 1, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/rect", R"({"X": 3, "Y": 1, "W": 2, "H": 1, "RGB": [1, 1, 1]})", 400},
        {"PUT", m + "/rect", R"({"X": 0, "Y": 0, "W": 1, "H": 1, "Data": [1, 1]})", 400},
        {"PUT", m + "/rect", R"({"X": 0, "Y": 0, "W": 1, "H": 1, "Data": [1, 1, 300]})", 400},
        {"PUT", m + "/rect", R"({"X": 0, "Y": 0, "W": 1, "H": 1})", 400},
        {"PUT", m + "/save", R"({"Filename": "../../etc/x"})", 400},
        {"PUT", m + "/save", R"({"Filename": 7})", 400},
        {"PUT", "/overlays/range/0-5", R"({"Value": 1})", 400},
        {"PUT", "/overlays/range/9-5", R"({"Value": 1})", 400},
        {"PUT", "/overlays/range/1-8388609", R"({"Value": 1})", 400},
        {"PUT", "/overlays/range/x", R"({"Value": 1})", 400},
        {"PUT", "/overlays/range/1-2", R"({"Value": "lots"})", 400},
        {"PUT", "/overlays/range", R"({"deleteAll": "yes"})", 400},
        {"PUT", "/overlays/range/3-4", R"({"delete": true})", 404},
        {"POST", "/models", R"({"Name": "x/../y", "Type": "Channel", "StartChannel": -4, "ChannelCount": 3})", 400},
        {"POST", "/models", R"({"Name": 5})", 400},
        {"POST", "/models", R"({"models": 5})", 400},
        {"POST", "/models",
         R"({"models": [{"Name": "q", "Type": "Channel", "StartChannel": 1, "ChannelCount": 3},
                        {"Name": "r", "Type": "Channel", "StartChannel": 1, "ChannelCount": 3,
                         "Orientation": "custom", "data": "1,x"}]})",
         400},
        {"PUT", "/models", R"({"models": [{"Name": "q", "Type": "Channel", "StartChannel": 1, "ChannelCount": 3}, 7]})",
         400},
        {"POST", "/models", "\"just text\"", 400},
        {"PUT", m + "/fill", tenMB, 413},
        {"POST", "/models", tenMB, 413},
        {"DELETE", "/overlays", "", 404},
        {"GET", "/overlays/effects/No%20Such", "", 404},
        {"PUT", m + "/effect", R"({"effect": "No Such", "args": []})", 404},
        {"PUT", "/overlays/model/nope/effect", R"({"effect": "Bars", "args": ["Up"]})", 404},
        {"DELETE", "/overlays/model/nope/effect", "", 404},
        {"PUT", m + "/effect", R"({"args": ["Up"]})", 400},
        {"PUT", m + "/effect", R"({"effect": "Bars", "args": "Up"})", 400},
        {"PUT", m + "/effect", R"({"effect": "Bars", "args": [["Up"]]})", 400},
        {"PUT", m + "/effect", R"({"effect": "Bars", "args": ["Up"], "autoEnable": "Sideways"})", 400},
        {"PUT", m + "/effect", R"({"effect": "Color Fade", "args": ["red", "abc", "10"]})", 400},
        {"PUT", m + "/effect", R"({"effect": "Color Fade", "args": ["mauvish", "1", "10"]})", 400},
        {"PUT", m + "/effect",
         R"({"effect": "Text", "args": ["red", "DejaVu-Sans", "10", "false", "Center", "1", "0", ")" +
             std::string(100000, 'x') + R"("]})",
         400},
    };
    for (const Case& c : cases) {
        // The trace keeps only 80 bytes of the body, so the 10 MiB cases do not flood the output.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.substr(0, 80));
        auto r = call(c.method, c.path, c.body);
        // A reply must arrive at all before its status means anything.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        // 413 replies are not checked for a JSON body; every other refusal must report Status
        // "ERROR" with a non-empty Message.
        if (c.status != 413) {
            auto j = json(r);
            EXPECT_EQ(j["Status"].asString(), "ERROR");
            EXPECT_FALSE(j["Message"].asString().empty());
        }
        EXPECT_EQ(channels(), std::vector<int>(24, 1));
    }
    // No refused POST or PUT may have added a model.
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModelNames().size(), 1u);
    Json::Value file = LoadJsonFromFile(media + "/config/model-overlays.json");
    // The rejected lists contained valid models ("q") too, and none of them reached the file.
    ASSERT_EQ(file["models"].size(), 1u) << "a refused list leaves the file alone";
    EXPECT_EQ(file["models"][0]["Name"].asString(), name);
    // The Filename that goes up two levels must not produce a file outside media/images.
    EXPECT_FALSE(FileExists(media + "/etc/x.png"));
}

TEST_F(PixelOverlayResourceTest, EffectsAreListedDescribedStartedAndStopped) {
    const std::string m = "/overlays/model/" + name;
    auto names = json(call("GET", "/overlays/effects"));
    ASSERT_TRUE(names.isArray());
    // The list must contain these four effects, in any order.
    for (const char* n : {"Bars", "Color Fade", "Stop Effects", "Text"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), Json::Value(n)), names.end()) << n;
    }
    auto bars = json(call("GET", "/overlays/effects/Bars"));
    EXPECT_EQ(bars["name"].asString(), "Bars");
    // The first argument of Bars offers "Up" as its first choice.
    EXPECT_EQ(bars["args"][0]["contents"][0].asString(), "Up");
    auto fonts = json(call("GET", "/overlays/fonts"));
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), Json::Value("DejaVu-Sans")), fonts.end()) << "installed";
    auto models = json(call("GET", "/overlays/models?simple=true"));
    ASSERT_EQ(models.size(), 1u);
    // simple=true returns bare name strings instead of model objects.
    EXPECT_EQ(models[0].asString(), name) << "names only";

    // Green "#00FF00" is applied with fade-in "0", so channel 1, the green of pixel 0, is at 255
    // right away.
    auto r = call("PUT", m + "/effect", R"({"effect": "Color Fade", "args": ["#00FF00", "0", "5000"]})");
    EXPECT_EQ(r.status, 200) << r.body;
    auto info = json(call("GET", m));
    EXPECT_TRUE(info["effectRunning"].asBool());
    EXPECT_EQ(info["effectName"].asString(), "Color Fade");
    EXPECT_EQ(info["state"].asString(), "Enabled") << "auto-enable defaults to Enabled";
    EXPECT_EQ(channels()[1], 255) << "fade-in 0 starts at full green";

    // The DELETE is answered before the stop is done, so the loop polls up to 200 x 5 ms for
    // effectRunning to turn false.
    r = call("DELETE", m + "/effect");
    EXPECT_EQ(r.status, 200) << r.body;
    // The stop runs on the manager's update thread: black, then disabled.
    for (int i = 0; i < 200 && json(call("GET", m))["effectRunning"].asBool(); i++) usleep(5000);
    info = json(call("GET", m));
    EXPECT_FALSE(info["effectRunning"].asBool());
    EXPECT_EQ(info["state"].asString(), "Disabled");
    // Stopping leaves every channel black as well as disabling the model.
    EXPECT_EQ(channels(), std::vector<int>(24, 0));
}
