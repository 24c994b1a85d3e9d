/*
 * OverlayModel turns a JSON model definition into a size, a channel range and a channel map, then
 * opens two named shared blocks: the model's channel data and an overlay buffer that starts with a
 * width/height header. Drawing methods write channelData through the channel map and mark the
 * buffer dirty. The overlay pass, doOverlay, copies or blends channelData into the global channel
 * buffer at startChannel according to the model's state; while the model is disabled,
 * flushChildren does the same for its child regions only. A running effect is owned under
 * effectLock and advanced by the manager's periodic calls to updateRunningEffects.
 */
#include "overlays/OverlayModel.h"
#include "overlays/NearestScale.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "common.h"
#include "log.h"
#include "overlays/OverlayBlend.h"
#include "overlays/PixelOverlayEffect.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/RunningEffect.h"

namespace {

// Channels of the channel-data buffer; a model must lie inside it.
constexpr long long CHANNEL_SPACE = 8388608;

// A strict integer from a JSON number or numeric text.
bool toInt(const Json::Value& v, long long& out) {
    // Accepts integers, whole doubles within ±1e12, numeric text of up to 12 characters, and
    // booleans as 0 or 1. For example, 3.0 gives 3, while 3.5, "1e3" and "" are rejected.
    if (v.isInt64()) {
        out = v.asInt64();
        return true;
    }
    if (v.isDouble()) {
        double d = v.asDouble();
        if (d >= -1e12 && d <= 1e12 && d == (double)(long long)d) {
            out = (long long)d;
            return true;
        }
        return false;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        size_t i = (s.size() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        // The 12-character limit keeps std::stoll in range, and a lone sign is rejected.
        if (i >= s.size() || s.size() > 12) return false;
        for (size_t j = i; j < s.size(); j++) {
            if (!isdigit((unsigned char)s[j])) return false;
        }
        out = std::stoll(s);
        return true;
    }
    if (v.isBool()) {
        out = v.asBool() ? 1 : 0;
        return true;
    }
    return false;
}

// A missing or non-string value reads as "", which later checks treat as absent.
std::string textOf(const Json::Value& def, const char* key) {
    const Json::Value& v = def[key];
    return v.isString() ? v.asString() : "";
}

} // namespace

// The blocks are opened only for a valid definition. openBlocks can still set m_error, so owners
// check error() after construction.
OverlayModel::OverlayModel(const Json::Value& definition) {
    // The owner reports error(): the manager as a warning, HTTP in its answer.
    if (build(definition)) {
        openBlocks();
    }
}

// Builds the model without opening any shared memory, so checkDefinition can validate a definition
// with no side effects.
OverlayModel::OverlayModel(const Json::Value& definition, NoBlocks) { build(definition); }

bool OverlayModel::checkDefinition(const Json::Value& definition, std::string& error) {
    OverlayModel m(definition, NoBlocks{});
    // The name in the prefix can be empty when the definition failed before its name was read.
    error = m.m_error.empty() ? "" : "model '" + m.name + "': " + m.m_error;
    return m.m_error.empty();
}

bool OverlayModel::build(const Json::Value& def) {
    if (!def.isObject()) {
        m_error = "the model definition is not a JSON object";
        return false;
    }
    // The definition is kept as given; the matrix branch below rewrites its layout keys.
    config = def;
    name = OverlayModelName(textOf(def, "Name"));
    type = textOf(def, "Type");
    if (name.empty() || name.size() > 200) {
        m_error = "\"Name\" must be a text of 1 to 200 characters";
        return false;
    }
    // A missing or null key yields the fallback. A present value that is not a whole number sets
    // m_error and fails the build.
    auto readInt = [&](const char* key, long long fallback, long long& out) {
        out = fallback;
        if (!def.isMember(key) || def[key].isNull()) return true;
        if (toInt(def[key], out)) return true;
        m_error = std::string("\"") + key + "\" must be a whole number";
        return false;
    };
    long long start, count, strings, strands, cpn = 3;
    if (!readInt("StartChannel", 1, start) || !readInt("ChannelCount", 0, count) ||
        !readInt("StringCount", 1, strings) || !readInt("StrandsPerString", 1, strands)) {
        return false;
    }
    if (def.isMember("ChannelCountPerNode") && !readInt("ChannelCountPerNode", 3, cpn)) {
        return false;
    }
    // A value of 0 counts as 1, so the divisions by cpn below never divide by zero.
    if (cpn == 0) cpn = 1;
    if (cpn < 0 || cpn > 1024 || strings < 0 || strands < 0 || strings > CHANNEL_SPACE || strands > CHANNEL_SPACE) {
        m_error = "\"ChannelCountPerNode\", \"StringCount\" and \"StrandsPerString\" must not be negative";
        return false;
    }
    channelsPerNode = int(cpn);
    std::string orientation = textOf(def, "Orientation");
    std::string corner = textOf(def, "StartCorner");
    // Only the first two letters of the start corner are read: "TL" means top-left, "BR"
    // bottom-right, and an empty text also counts as bottom-right.
    bool top = corner.size() > 0 && corner[0] == 'T';
    bool left = corner.size() > 1 && corner[1] == 'L';
    long long strandsPerString = strands;

    if (type == "Channel") {
        long long h = strands * strings;
        // Channel models take one row per strand, with strands × strings rows (1 when that is 0).
        // For example, count 300, cpn 3 and 10 strings of 1 strand give height 10 and width 10.
        height = int(h ? std::min(h, CHANNEL_SPACE) : 1);
        long long w = count > 0 ? (count / cpn) / height : 0;
        width = int(w ? w : 1);
        // The start channel is 1-based here and stored 0-based below, so start 1 with count 300
        // covers channel offsets 0 to 299 of the buffer.
        if (start < 1 || count < 1 || start - 1 + count > CHANNEL_SPACE) {
            m_error = "channels " + std::to_string(start) + " to " + std::to_string(start + count - 1) +
                      " are not inside 1 to " + std::to_string(CHANNEL_SPACE);
            return false;
        }
        startChannel = int(start - 1);
        channelCount = int(count);
    } else {
        long long w, h, pixelSize;
        if (!readInt("Width", 0, w) || !readInt("Height", 0, h) || !readInt("PixelSize", 0, pixelSize)) {
            return false;
        }
        // Width and Height are divided by PixelSize: a Width of 640 with PixelSize 10 gives 64
        // pixels.
        if (def.isMember("PixelSize") && pixelSize > 0) {
            w /= pixelSize;
            h /= pixelSize;
        }
        // Other types are dense horizontal grids starting at the top-left. Their channel count is
        // derived, and config is rewritten to record the layout actually used.
        if (w < 1 || h < 1 || w * h * cpn > CHANNEL_SPACE) {
            m_error = "\"Width\" and \"Height\" must be at least 1 and the model at most " +
                      std::to_string(CHANNEL_SPACE) + " channels";
            return false;
        }
        width = int(w);
        height = int(h);
        channelCount = int(w * h * cpn);
        startChannel = 0;
        strandsPerString = 1;
        orientation = "horizontal";
        top = left = true;
        config["ChannelCount"] = channelCount;
        config["StringCount"] = height;
        config["StrandsPerString"] = 1;
        config["StartChannel"] = 0;
        config["Orientation"] = "horizontal";
        config["StartCorner"] = "TL";
    }

    OverlayChannelMap m;
    m.width = width;
    m.height = height;
    if (orientation == "V" || orientation == "vertical") {
        BuildVerticalMap(m, int(strandsPerString), top, left, channelsPerNode, channelCount);
    } else if (orientation == "C" || orientation == "custom") {
        // Without "data", the custom map falls back to a fixed text that holds no node numbers.
        std::string data = def.isMember("data") ? textOf(def, "data") : ",;,";
        std::string why;
        if (!BuildCustomMap(m, data, channelsPerNode, channelCount, why)) {
            m_error = "\"data\": " + why;
            return false;
        }
        // A custom map takes its size from the text, so its cell count is checked after building.
        if ((long long)m.width * m.height > CHANNEL_SPACE) {
            m_error = "\"data\" has more cells than the channel data has channels";
            return false;
        }
    } else {
        BuildHorizontalMap(m, int(strandsPerString), top, left, channelsPerNode, channelCount);
    }
    // The builders can change the size (the vertical swap, the custom grid), so width and height
    // are read back from the map.
    width = m.width;
    height = m.height;
    channelMap = std::move(m.map);
    return true;
}

void OverlayModel::openBlocks() {
    // Origin::None means the block could not be opened. Origin::Reused means it already existed,
    // so its old channel values are cleared.
    if (dataBlock.open(OverlayDataBlockName(name), size_t(channelCount)) == OverlaySharedBlock::Origin::None) {
        m_error = "out of memory for its channel data";
        return;
    }
    channelData = dataBlock.data();
    if (dataBlock.origin() == OverlaySharedBlock::Origin::Reused) {
        memset(channelData, 0, size_t(channelCount)); // stale values of an earlier run
    }
    // The overlay buffer exists from the start, so that an external program (kivmm -f) can
    // write a model that was never drawn.
    OverlaySharedBlock::Origin o = bufferBlock.open(OverlayBufferBlockName(name), OverlayBufferSize(width, height));
    if (o == OverlaySharedBlock::Origin::None) {
        m_error = "out of memory for its overlay buffer";
        return;
    }
    overlayBuffer = bufferBlock.data();
    // A reused buffer whose header still matches this size is kept and marked dirty. Any other
    // buffer is zeroed and given a fresh header, so readers never see a picture of a different
    // size.
    int32_t header[2] = {width, height};
    if (o == OverlaySharedBlock::Origin::Reused && memcmp(overlayBuffer, header, sizeof(header)) == 0) {
        // The picture an external program left before a restart is shown again.
        setOverlayBufferDirty(true);
    } else {
        memset(overlayBuffer, 0, bufferBlock.size());
        memcpy(overlayBuffer, header, sizeof(header));
    }
}

OverlayModel::~OverlayModel() {
    {
        // The effect is deleted under effectLock so that it cannot be destroyed in the middle of
        // an update.
        std::lock_guard<std::mutex> lk(effectLock);
        delete runningEffect;
        runningEffect = nullptr;
    }
    // The shared blocks are released last, and removed from the system only when unlinkOnDelete is
    // set.
    dataBlock.release(unlinkOnDelete);
    bufferBlock.release(unlinkOnDelete);
}

// ---- Channel data ------------------------------------------------------------------------

void OverlayModel::writePixel(size_t pixel, const uint8_t* rgb) {
    // Requires pixel < width × height; unmapped entries are skipped.
    const uint32_t* e = &channelMap[pixel * 3];
    if (e[0] != UNMAPPED_CHANNEL) channelData[e[0]] = rgb[0];
    if (e[1] != UNMAPPED_CHANNEL) channelData[e[1]] = rgb[1];
    if (e[2] != UNMAPPED_CHANNEL) channelData[e[2]] = rgb[2];
}

void OverlayModel::blendPixel(size_t pixel, const uint8_t* rgb, PixelOverlayState::PixelState st) {
    // Enabled writes the whole pixel. TransparentRGB writes the whole pixel, zeros included, when
    // any byte is lit. Transparent writes each non-zero byte on its own. For example, (0,0,5)
    // under Transparent writes only the third channel. Disabled writes nothing.
    if (st == PixelOverlayState::Enabled || (st == PixelOverlayState::TransparentRGB && (rgb[0] | rgb[1] | rgb[2]))) {
        writePixel(pixel, rgb);
    } else if (st == PixelOverlayState::Transparent) {
        const uint32_t* e = &channelMap[pixel * 3];
        for (int k = 0; k < 3; k++) {
            if (rgb[k] && e[k] != UNMAPPED_CHANNEL) channelData[e[k]] = rgb[k];
        }
    }
}

void OverlayModel::setData(const uint8_t* data) {
    // `data` must hold three bytes for each pixel, in channel-map order (width × height × 3).
    const size_t n = channelMap.size();
    const uint32_t* map = channelMap.data();
    for (size_t i = 0; i < n; i++) {
        if (map[i] != UNMAPPED_CHANNEL) channelData[map[i]] = data[i];
    }
    setBufferIsDirty(true);
}

void OverlayModel::setData(const uint8_t* data, int x, int y, int w, int h, const PixelOverlayState& st) {
    if (st == PixelOverlayState::Disabled) {
        return;
    }
    // A region that is partly out of bounds is rejected as a whole, and nothing is drawn.
    if (x < 0 || y < 0 || w < 0 || h < 0 || (long long)x + w > width || (long long)y + h > height) {
        // An effect that draws out of bounds does so every frame: one line a second at most.
        long long now = GetTimeMS(), last = lastBoundsLogMS.load();
        // compare_exchange lets only one of several concurrent callers log within each second.
        if (now - last >= 1000 && lastBoundsLogMS.compare_exchange_strong(last, now)) {
            LogErr(kivlog::ChannelOut, "Error: region is out of bounds, model is %dx%d, region is %dx%d @ %d,%d\n",
                   width, height, w, h, x, y);
        }
        return;
    }
    // A full-frame Enabled write takes the direct path through the map.
    if (x == 0 && y == 0 && w == width && h == height && st == PixelOverlayState::Enabled) {
        setData(data);
        return;
    }
    for (int row = 0; row < h; row++) {
        for (int col = 0; col < w; col++) {
            blendPixel(size_t(y + row) * width + (x + col), data + (size_t(row) * w + col) * 3, st.getState());
        }
    }
    setBufferIsDirty(true);
}

void OverlayModel::setPixelValue(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const uint32_t* e = &channelMap[(size_t(y) * width + x) * 3];
    if (e[0] != UNMAPPED_CHANNEL) channelData[e[0]] = uint8_t(r);
    if (channelsPerNode > 1 && e[1] != UNMAPPED_CHANNEL) channelData[e[1]] = uint8_t(g);
    if (channelsPerNode > 2 && e[2] != UNMAPPED_CHANNEL) channelData[e[2]] = uint8_t(b);
    setBufferIsDirty(true);
}

// The outputs are left untouched for a pixel outside the model or an unmapped channel, so callers
// initialise them first.
void OverlayModel::getPixelValue(int x, int y, int& r, int& g, int& b) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const uint32_t* e = &channelMap[(size_t(y) * width + x) * 3];
    if (e[0] != UNMAPPED_CHANNEL) r = channelData[e[0]];
    if (e[1] != UNMAPPED_CHANNEL) g = channelData[e[1]];
    if (e[2] != UNMAPPED_CHANNEL) b = channelData[e[2]];
}

void OverlayModel::setScaledData(const uint8_t* data, int w, int h) {
    if (w < 1 || h < 1 || width < 1 || height < 1) {
        return;
    }
    // Nearest-neighbour scaling of the w × h source onto the model. For example, a 4×2 source on
    // an 8×4 model gives each source pixel a 2×2 block.
    forEachNearestPixel(width, height, w, h, [&](int x, int y, size_t source) {
        const uint8_t* p = data + source * 3;
        const uint32_t* e = &channelMap[(size_t(y) * width + x) * 3];
        if (e[0] != UNMAPPED_CHANNEL) channelData[e[0]] = p[0];
        if (channelsPerNode > 1 && e[1] != UNMAPPED_CHANNEL) channelData[e[1]] = p[1];
        if (channelsPerNode > 2 && e[2] != UNMAPPED_CHANNEL) channelData[e[2]] = p[2];
    });
    setBufferIsDirty(true);
}

void OverlayModel::clearData() {
    // Zeroes every channel of the model, including any that no pixel maps to.
    memset(channelData, 0, size_t(channelCount));
    setBufferIsDirty(true);
}

void OverlayModel::fillData(int r, int g, int b) {
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            setPixelValue(x, y, r, g, b);
        }
    }
    setBufferIsDirty(true);
}

void OverlayModel::setValue(uint8_t value, int firstChannel, int lastChannel) {
    // Absolute channels to the model's offsets, clipped to the model.
    long long first = firstChannel < 0 ? 0 : (long long)firstChannel - startChannel;
    long long last = lastChannel < 0 ? channelCount - 1 : (long long)lastChannel - startChannel;
    first = std::max(0LL, first);
    last = std::min((long long)channelCount - 1, last);
    if (first > last) {
        return;
    }
    // Only channels that some pixel maps to are set.
    for (uint32_t c : channelMap) {
        if (c != UNMAPPED_CHANNEL && c >= first && c <= last) channelData[c] = value;
    }
    setBufferIsDirty(true);
}

// ---- State, children, the overlay pass ------------------------------------------------------

void OverlayModel::setState(const PixelOverlayState& st) {
    PixelOverlayState old = getState();
    // Setting the current state again does nothing and sends no notification to the manager.
    if (st == old) {
        return;
    }
    // Let the pass draw what was written last before the model goes dark.
    if (st == PixelOverlayState::Disabled) {
        // Waits at most 10 × 10 ms while needRefresh() still reports a pending frame.
        for (int i = 0; i < 10 && needRefresh(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    state.store(st);
    PixelOverlayManager::INSTANCE.modelStateChanged(this, old, st);
}

void OverlayModel::setChildState(const std::string& childName, const PixelOverlayState& st, int x, int y, int w,
                                 int h) {
    // Clipped to the model so that the pass never reads a pixel outside it.
    x = std::clamp(x, 0, width);
    y = std::clamp(y, 0, height);
    w = std::clamp(w, 0, width - x);
    h = std::clamp(h, 0, height - y);
    bool wasEmpty, isEmpty;
    {
        std::lock_guard<std::mutex> lk(childLock);
        wasEmpty = children.empty();
        bool found = false;
        // Every child with this name is updated; Disabled removes them all.
        for (auto it = children.begin(); it != children.end();) {
            if (it->name != childName) {
                ++it;
                continue;
            }
            found = true;
            if (st == PixelOverlayState::Disabled) {
                it = children.erase(it);
                continue;
            }
            it->state = st;
            it->xOffset = x;
            it->yOffset = y;
            it->width = w;
            it->height = h;
            ++it;
        }
        if (!found && st != PixelOverlayState::Disabled) {
            children.push_back(ChildRegion{childName, st, x, y, w, h});
        }
        isEmpty = children.empty();
        // hasChildren is published under childLock, and doOverlay reads it without taking the
        // lock.
        hasChildren.store(!isEmpty);
    }
    // While the model has any children, the manager is told it acts as Enabled; the real state is
    // reported again when the last child leaves.
    if (wasEmpty && !isEmpty) {
        PixelOverlayManager::INSTANCE.modelStateChanged(this, getState(), PixelOverlayState::Enabled);
    } else if (!wasEmpty && isEmpty) {
        PixelOverlayManager::INSTANCE.modelStateChanged(this, PixelOverlayState::Enabled, getState());
    }
}

// Copies each child region from channelData into the global buffer. Enabled copies every byte, and
// Transparent copies non-zero bytes. TransparentRGB skips pixels whose mapped bytes are all zero
// and otherwise writes the non-zero ones.
bool OverlayModel::flushChildren(uint8_t* channels) {
    std::lock_guard<std::mutex> lk(childLock);
    uint8_t* dst = channels + startChannel;
    for (const ChildRegion& c : children) {
        const auto st = c.state.getState();
        for (int y = c.yOffset; y < c.yOffset + c.height; y++) {
            for (int x = c.xOffset; x < c.xOffset + c.width; x++) {
                const uint32_t* e = &channelMap[(size_t(y) * width + x) * 3];
                if (st == PixelOverlayState::TransparentRGB) {
                    bool any = false;
                    for (int k = 0; k < 3; k++) any = any || (e[k] != UNMAPPED_CHANNEL && channelData[e[k]]);
                    if (!any) continue;
                }
                for (int k = 0; k < 3; k++) {
                    if (e[k] == UNMAPPED_CHANNEL) continue;
                    uint8_t v = channelData[e[k]];
                    if (st == PixelOverlayState::Enabled || v) dst[e[k]] = v;
                }
            }
        }
    }
    return !children.empty();
}

void OverlayModel::doOverlay(uint8_t* channels) {
    uint8_t* dst = channels + startChannel;
    const size_t n = size_t(channelCount);
    // Disabled draws only child regions. Enabled, or any transparent state with no content below,
    // is a plain copy. Otherwise the matching blend from OverlayBlend is used.
    const auto st = getState().getState();
    if (st == PixelOverlayState::Disabled) {
        if (hasChildren.load(std::memory_order_relaxed)) flushChildren(channels);
    } else if (st == PixelOverlayState::Enabled || !PixelOverlayManager::INSTANCE.hasContentBelow()) {
        // Transparent over nothing: black areas come out black, as Enabled.
        memcpy(dst, channelData, n);
    } else if (st == PixelOverlayState::Transparent) {
        OverlayTransparent(dst, channelData, n);
    } else {
        OverlayTransparentRGB(dst, channelData, n);
    }
    // The dirty flag is cleared after every pass, including a disabled one.
    setBufferIsDirty(false);
}

// ---- Effects ----------------------------------------------------------------------------

bool OverlayModel::applyEffect(const std::string& autoEnable, const std::string& effectName,
                               const std::vector<std::string>& args, std::string& error) {
    PixelOverlayEffect* e = PixelOverlayEffect::GetPixelOverlayEffect(effectName);
    if (!e) {
        error = "No overlay effect named \"" + effectName.substr(0, 60) + "\"";
        return false;
    }
    // Refusals and their reasons come from the effect's apply, through `error`.
    return e->apply(this, autoEnable, args, error);
}

void OverlayModel::setRunningEffect(RunningEffect* effect, int firstUpdateMS) {
    replaceRunningEffect(effect, firstUpdateMS, nullptr);
}

void OverlayModel::replaceRunningEffect(RunningEffect* effect, int firstUpdateMS,
                                        const std::function<void(RunningEffect* old)>& carryOver) {
    std::lock_guard<std::mutex> lk(effectLock);
    // carryOver sees the old effect under effectLock, before it is deleted.
    if (carryOver) carryOver(runningEffect);
    if (runningEffect) {
        // Passing the current effect again keeps it alive, but its periodic update is still
        // removed and then re-added.
        if (runningEffect != effect) delete runningEffect;
        PixelOverlayManager::INSTANCE.removePeriodicUpdate(this);
    }
    runningEffect = effect;
    if (effect) {
        PixelOverlayManager::INSTANCE.addPeriodicUpdate(firstUpdateMS, this);
    }
}

int OverlayModel::updateRunningEffects() {
    std::lock_guard<std::mutex> lk(effectLock);
    if (!runningEffect) {
        return 0;
    }
    // update() returns the delay before the next call; 0 ends the effect, which is deleted here.
    int next = runningEffect->update();
    if (next == 0) {
        delete runningEffect;
        runningEffect = nullptr;
    }
    return next;
}

bool OverlayModel::isEffectRunning() {
    std::lock_guard<std::mutex> lk(effectLock);
    return runningEffect != nullptr;
}

std::string OverlayModel::runningEffectName() {
    std::lock_guard<std::mutex> lk(effectLock);
    return runningEffect ? runningEffect->name() : "";
}
