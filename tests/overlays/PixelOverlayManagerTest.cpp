// The overlay manager and the shared-memory blocks: blocks as other programs see them, the
// model file, automatic models, channel ranges, periodic effect updates and colours.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "WarningHolder.h"
#include "common.h"
#include "overlays/OverlayTestSupport.h"
#include "overlays/RunningEffect.h"

using overlaytest::channelModel;
using overlaytest::OverlayTest;
using overlaytest::uniqueName;

namespace {

// A block mapped as an external program maps it: opened without creating, at its size.
class ExternalMapping {
public:
    // Opens the block with O_RDWR and no O_CREAT, so a block that does not exist leaves data null,
    // size 0 and mode 0; the mode keeps only the permission bits, which the tests compare with
    // 0660.
    explicit ExternalMapping(const std::string& name) {
        int fd = shm_open(name.c_str(), O_RDWR, 0);
        if (fd < 0) return;
        struct stat st;
        fstat(fd, &st);
        mode = st.st_mode & 0777;
        // The size comes from the block itself and not from the model, so the tests can check what
        // the model made, for example 30 bytes for 30 channels.
        size = size_t(st.st_size);
        // A zero-length mmap is not allowed, so an empty block goes straight to MAP_FAILED and
        // data stays null.
        void* p = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        // Closing the descriptor right after mmap is allowed: a shared mapping stays valid until
        // munmap.
        close(fd);
        if (p != MAP_FAILED) data = static_cast<uint8_t*>(p);
    }
    ~ExternalMapping() {
        // Only a mapping that succeeded is unmapped, and it is unmapped at the size it was mapped
        // with, even if the block has since been replaced.
        if (data) munmap(data, size);
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    mode_t mode = 0;
};

// Polls every 2 ms until the deadline and then checks once more, so a condition that becomes true
// at the very end still counts; the result is that last check.
bool waitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A scripted effect: each update returns the next answer from the list and counts the call in an
// atomic owned by the caller, so the test can watch the count while the model drives the effect.
class CountingEffect : public RunningEffect {
public:
    CountingEffect(std::vector<int> answers, std::atomic<int>& calls) : m_answers(std::move(answers)), m_calls(calls) {}
    int update() override {
        // The post-increment gives the zero-based index of this call: with answers {-1, 30, 0},
        // call 0 returns -1, call 1 returns 30, call 2 returns 0, and any later call returns 0.
        int i = m_calls++;
        return i < int(m_answers.size()) ? m_answers[size_t(i)] : 0;
    }
    const std::string& name() const override { return m_name; }

private:
    std::vector<int> m_answers;
    std::atomic<int>& m_calls;
    std::string m_name = "Counting";
};

} // namespace

using SharedBlockTest = OverlayTest;
using PixelOverlayManagerTest = OverlayTest;

// Three scopes use the same name in turn: a model that keeps its blocks, a second model that
// reuses them, and a larger model that must replace them.
TEST_F(SharedBlockTest, ModelBlocksAreSharedWithOtherProgramsAndChecked) {
    const std::string n = uniqueName("shm/x"); // "/" becomes "_"
    // Both block names use OverlayModelName(n), the name after the slash is replaced, not the raw
    // n.
    const std::string dataName = "/KIV-Model-Data-" + OverlayModelName(n);
    const std::string bufName = "/KIV-Model-Overlay-Buffer-" + OverlayModelName(n);
    {
        // 30 channels make 10 RGB pixels, which the header below reports as 5 wide and 2 high.
        OverlayModel m(channelModel(n, 1, 30, 2, 1, "H", "TL")); // 5 x 2
        ASSERT_TRUE(m.valid());
        EXPECT_EQ(m.getName(), OverlayModelName(n));
        ASSERT_TRUE(m.channelDataIsShared());
        ExternalMapping data(dataName), buf(bufName);
        ASSERT_TRUE(data.data && buf.data);
        EXPECT_EQ(data.size, 30u);
        EXPECT_EQ(data.mode, 0660u) << "owner and group only";
        // 5 * 2 * 3 = 30 pixel bytes plus 16, so 46 bytes; the three header words read next sit at
        // offsets 0, 4 and 8.
        EXPECT_EQ(buf.size, 5u * 2 * 3 + 16);
        int32_t header[3];
        memcpy(header, buf.data, sizeof(header));
        EXPECT_EQ(header[0], 5);
        EXPECT_EQ(header[1], 2);
        // The third word, at offset 8, holds the dirty bit (bit 0) that is set and cleared below,
        // and it starts clear.
        EXPECT_EQ(header[2], 0);

        // Another program writes channel data and a picture with its dirty bit.
        data.data[0] = 77;
        // The external mapping and the model share the same pages, so a byte written outside is
        // visible to the model with no flush.
        EXPECT_EQ(m.getChannelData()[0], 77);
        // Pixel bytes start at offset 12, so pixel (1, 0) red is 12 + 1 * 3 = 15, which lands in
        // channel 3 after the flush.
        buf.data[12 + 3] = 99; // pixel (1, 0), red
        // The release OR sets only bit 0 and publishes the pixel byte written before it, so a
        // reader that sees the bit also sees the byte.
        __atomic_fetch_or(reinterpret_cast<uint32_t*>(buf.data + 8), 1u, __ATOMIC_RELEASE);
        EXPECT_TRUE(m.overlayBufferIsDirty());
        m.flushOverlayBuffer(false);
        EXPECT_EQ(m.getChannelData()[3], 99);
        // The flush clears the dirty bit, so the same picture is not copied again until someone
        // marks it dirty.
        EXPECT_EQ(buf.data[8] & 1, 0);

        // Without this, leaving the scope would unlink both blocks, as the final check of this
        // test shows, and the next scope would find nothing to reuse.
        m.setUnlinkBlocksOnDelete(false); // as the daemon leaves them at shutdown
    }
    {
        // Reused after a "restart": channel data cleared, the picture kept and drawn again.
        ExternalMapping before(dataName);
        ASSERT_TRUE(before.data) << "kept at shutdown";
        OverlayModel again(channelModel(n, 1, 30, 2, 1, "H", "TL"));
        // 77 was written into the kept data block earlier, and it reads 0 now.
        EXPECT_EQ(again.getChannelData()[0], 0) << "stale channel data is cleared";
        // The kept buffer starts out dirty, so the first flush draws the old picture again: 99
        // returns to channel 3.
        EXPECT_TRUE(again.overlayBufferIsDirty());
        again.flushOverlayBuffer(false);
        EXPECT_EQ(again.getChannelData()[3], 99) << "the external picture survives";
        again.setUnlinkBlocksOnDelete(false);
    }
    {
        // A model of another size never resizes the old block under its readers: replaced.
        ExternalMapping old(dataName);
        OverlayModel bigger(channelModel(n, 1, 60, 2, 1, "H", "TL"));
        ASSERT_TRUE(bigger.channelDataIsShared());
        ExternalMapping now(dataName);
        EXPECT_EQ(now.size, 60u);
        // The old mapping still has 30 bytes, so the new model made a fresh 60-byte block under
        // the name instead of resizing the one in use.
        EXPECT_EQ(old.size, 30u) << "the old mapping stays whole";
        old.data[29] = 1; // would fault if the block had shrunk under it
    }
    // Only the last model is deleted with unlinking left on, and that removes every block under
    // the name, including the ones kept earlier.
    EXPECT_TRUE(overlaytest::shmBlocks(OverlayModelName(n)).empty()) << "deleting the model unlinks both";
}

TEST_F(SharedBlockTest, ABlockThatCannotBeOpenedFallsBackToPrivateMemory) {
    const std::string n = uniqueName("private");
    // POSIX shared-memory names appear under /dev/shm on Linux, so a directory there takes the
    // block's name; n holds no slash, so no mangling is needed.
    const std::string blocked = "/dev/shm/KIV-Model-Data-" + n;
    ASSERT_TRUE(std::filesystem::create_directory(blocked)); // the name is taken by something unusable
    {
        OverlayModel m(channelModel(n, 1, 9, 1, 1, "H", "TL"));
        ASSERT_TRUE(m.valid()) << m.error();
        EXPECT_FALSE(m.channelDataIsShared());
        // 9 channels are 3 pixels, so the blue of the last pixel is channel 8, which must read 3
        // after doOverlay.
        m.fillData(1, 2, 3);
        uint8_t channels[9] = {};
        // The model is enabled only so that doOverlay copies its private data into the caller's
        // array.
        m.setState(PixelOverlayState::Enabled);
        m.doOverlay(channels);
        EXPECT_EQ(channels[8], 3) << "the model works from private memory";
        m.setState(PixelOverlayState::Disabled);
    }
    EXPECT_TRUE(std::filesystem::is_directory(blocked)) << "what was there is left alone";
    std::filesystem::remove(blocked);
}

TEST_F(PixelOverlayManagerTest, ModelFileLoadsGoodModelsAndRefusesBadOnesWithAWarning) {
    const std::string a = uniqueName("a"), b = uniqueName("b"), c = uniqueName("c");
    // The custom layout "0,1;two" has a cell that is not a number, so model b must be refused with
    // a warning naming both b and "two".
    Json::Value bad = channelModel(b, 1, 9, 1, 1, "custom", "TL");
    bad["data"] = "0,1;two";
    // This model is given as Width and Height with type FB instead of channels, and it must still
    // load 4 wide.
    Json::Value sized;
    sized["Name"] = c;
    sized["Type"] = "FB";
    sized["Width"] = 4;
    sized["Height"] = 2;
    Json::Value root;
    root["models"].append(channelModel(a, 1, 30, 1, 1, "H", "TL"));
    root["models"].append(bad);
    root["models"].append(sized);
    // A bare string among the models must be skipped without stopping the load.
    root["models"].append("not a model");
    ASSERT_TRUE(SaveJsonToFile(root, media + "/config/model-overlays.json"));

    // Initialize reads the model file written just above.
    PixelOverlayManager::INSTANCE.Initialize();
    EXPECT_NE(PixelOverlayManager::INSTANCE.getModel(a), nullptr);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel(b), nullptr);
    ASSERT_NE(PixelOverlayManager::INSTANCE.getModel(c), nullptr);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel(c)->getWidth(), 4);
    bool warned = false;
    for (auto& w : WarningHolder::GetWarnings()) warned = warned || (w.find(b) != std::string::npos && w.find("two") != std::string::npos);
    EXPECT_TRUE(warned) << "the warning names the model and the cell";

    // Created and deleted at run time: the file follows, written whole.
    std::string error;
    const std::string d = uniqueName("d");
    // The true argument writes the file again, which is why the saved list grows to 3.
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(channelModel(d, 100, 3, 1, 1, "H", "TL"), true, error)) << error;
    // Adding the same name again fails and leaves "exists already" in error.
    EXPECT_FALSE(PixelOverlayManager::INSTANCE.addModel(channelModel(d, 1, 3, 1, 1, "H", "TL"), true, error));
    EXPECT_NE(error.find("exists already"), std::string::npos);
    Json::Value saved = LoadJsonFromFile(media + "/config/model-overlays.json");
    ASSERT_EQ(saved["models"].size(), 3u) << "a, c and d; the refused b and the junk entry are not kept";
    EXPECT_EQ(saved["models"][2]["Name"].asString(), d);
    // No temporary file may be left after the write.
    EXPECT_FALSE(std::filesystem::exists(media + "/config/model-overlays.json.tmp"));

    // The saved list drops to 2, and a second removal of the same name fails.
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.removeModel(a, true, error)) << error;
    EXPECT_TRUE(overlaytest::shmBlocks(a).empty()) << "an orderly deletion unlinks the blocks";
    saved = LoadJsonFromFile(media + "/config/model-overlays.json");
    EXPECT_EQ(saved["models"].size(), 2u);
    EXPECT_FALSE(PixelOverlayManager::INSTANCE.removeModel(a, true, error));

    // A reload keeps unchanged models (and their data), replaces changed ones.
    PixelOverlayManager::INSTANCE.getModel(c)->setPixelValue(0, 0, 5, 5, 5);
    // The saved list is now [c, d], so index 1 is d; StartChannel 200 in the file reads back as
    // 199 from getStartChannel.
    saved["models"][1]["StartChannel"] = 200; // d changes
    ASSERT_TRUE(SaveJsonToFile(saved, media + "/config/model-overlays.json"));
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.reloadModels(error)) << error;
    // c did not change, so it is kept with its data: the 5 set before the reload is still there.
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel(c)->getChannelData()[0], 5);
    EXPECT_EQ(PixelOverlayManager::INSTANCE.getModel(d)->getStartChannel(), 199);
    // The reload clears the old warnings, so no warning left may mention b.
    for (auto& w : WarningHolder::GetWarnings()) EXPECT_EQ(w.find(b), std::string::npos) << "old warning gone";
}

TEST_F(PixelOverlayManagerTest, AutomaticModelsAndChannelRanges) {
    auto& mgr = PixelOverlayManager::INSTANCE;
    EXPECT_TRUE(mgr.isAutoCreatePixelOverlayModels()) << "on unless the setting turns it off";
    const std::string n = uniqueName("auto");
    // The checks below show this 30-channel model as 5 x 2, with start channel 10 kept as given,
    // without the one-based shift the file uses.
    ASSERT_TRUE(mgr.addAutoOverlayModel(n, 10, 30, 3, "H", "BL", 2, 1));
    EXPECT_FALSE(mgr.addAutoOverlayModel(n, 0, 3, 3, "H", "TL", 1, 1)) << "the name is taken";
    OverlayModel* m = mgr.getModel(n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getStartChannel(), 10);
    EXPECT_EQ(m->getWidth(), 5);
    EXPECT_EQ(m->getHeight(), 2);
    std::string error;
    // An automatic model cannot be removed through removeModel.
    EXPECT_FALSE(mgr.removeModel(n, false, error)) << "outputs' models stay";

    // Channels 5-8 held at 40 over whatever plays.
    ASSERT_TRUE(mgr.setChannelRange(5, 8, 40, error)) << error;
    EXPECT_TRUE(mgr.hasActiveOverlays());
    std::vector<uint8_t> channels(16, 1);
    mgr.doOverlays(channels.data());
    EXPECT_EQ(channels, std::vector<uint8_t>({1, 1, 1, 1, 40, 40, 40, 40, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Setting an existing range again with a new value succeeds, and a range may cover a single
    // channel (1-1).
    ASSERT_TRUE(mgr.setChannelRange(5, 8, 41, error));
    ASSERT_TRUE(mgr.setChannelRange(1, 1, 2, error));
    // Channel 0 is refused, and so is a range whose end comes before its start.
    EXPECT_FALSE(mgr.setChannelRange(0, 3, 1, error));
    EXPECT_FALSE(mgr.setChannelRange(5, 4, 1, error));
    // Deleting a range returns true once and false after that.
    EXPECT_TRUE(mgr.deleteChannelRange(5, 8));
    EXPECT_FALSE(mgr.deleteChannelRange(5, 8));
    mgr.deleteAllChannelRanges();
    // With both ranges gone and the automatic model never enabled, nothing is active.
    EXPECT_FALSE(mgr.hasActiveOverlays());
}

TEST_F(PixelOverlayManagerTest, EffectsUpdateOnTheirScheduleAndExternalPicturesAreFlushed) {
    auto& mgr = PixelOverlayManager::INSTANCE;
    mgr.Initialize();
    std::string error;
    const std::string n = uniqueName("fx");
    // false keeps this model out of the model file.
    ASSERT_TRUE(mgr.addModel(channelModel(n, 1, 12, 1, 1, "H", "TL"), false, error)) << error;
    OverlayModel* m = mgr.getModel(n);

    // -1: again at once; 30: after 30 ms; 0: finished.
    std::atomic<int> calls{0};
    auto t0 = std::chrono::steady_clock::now();
    // The first update comes 10 ms after the start: -1 asks for the next one at once, 30 asks for
    // one 30 ms later, and 0 ends the effect, so at least 40 ms pass, with 1 ms allowed for
    // rounding.
    m->setRunningEffect(new CountingEffect({-1, 30, 0}, calls), 10);
    EXPECT_TRUE(m->isEffectRunning());
    EXPECT_EQ(m->runningEffectName(), "Counting");
    ASSERT_TRUE(waitFor([&] { return calls == 3; }, 2000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 39) << "10 + 30 ms, due times kept in whole milliseconds";
    EXPECT_TRUE(waitFor([&] { return !m->isEffectRunning(); }, 500));
    // 60 ms is twice the last delay, long enough for a fourth call to show up if one were made.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(calls, 3) << "no update after 0";

    // Replacing a running effect: the old one is deleted, the new one keeps its schedule.
    std::atomic<int> slow{0}, fresh{0};
    m->setRunningEffect(new CountingEffect({1000, 1000}, slow), 1000);
    // The first effect would run only after 1000 ms; replacing it right away means it never runs
    // (slow stays 0), and the new one runs once at 0 ms.
    m->setRunningEffect(new CountingEffect({0}, fresh), 0);
    EXPECT_TRUE(waitFor([&] { return fresh == 1; }, 1000));
    EXPECT_EQ(slow, 0);

    // A picture another program writes into an inactive model's buffer reaches its channel
    // data without any call into the model.
    ExternalMapping buf("/KIV-Model-Overlay-Buffer-" + n);
    ASSERT_TRUE(buf.data);
    // Offset 12 is the red of pixel 0, which is channel 0.
    buf.data[12] = 123;
    __atomic_fetch_or(reinterpret_cast<uint32_t*>(buf.data + 8), 1u, __ATOMIC_RELEASE);
    // The model was never enabled, so the flush must come from the manager's own periodic work.
    EXPECT_TRUE(waitFor([&] { return m->getChannelData()[0] == 123; }, 500));

    // Deleting a model with an effect running waits for its update and stops it.
    m->setRunningEffect(new CountingEffect({5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, slow), 0);
    EXPECT_TRUE(mgr.removeModel(n, false, error));
}

TEST_F(PixelOverlayManagerTest, ColoursAndFonts) {
    auto& mgr = PixelOverlayManager::INSTANCE;
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"red", 0xFF0000}, {"Blue", 0x0000FF}, {"Dark Orange", 0xFF8C00}, {"#102030", 0x102030},
        {"0xA0B0C0", 0xA0B0C0}, {"0XFFFFFF", 0xFFFFFF}, {"#12345", 0}, {"#12345G", 0}, {"nonsense", 0}, {"", 0},
    };
    // Names match regardless of case and may hold spaces; hex needs exactly six digits after "#",
    // "0x" or "0X", and anything else, including an empty string, gives 0.
    for (auto& [text, want] : cases) EXPECT_EQ(mgr.mapColor(text), want) << text;
    std::string font = mgr.mapFont("DejaVu Sans");
    EXPECT_FALSE(font.empty());
    // A second lookup of the same font must return the same string.
    EXPECT_EQ(mgr.mapFont("DejaVu Sans"), font) << "cached";
}
