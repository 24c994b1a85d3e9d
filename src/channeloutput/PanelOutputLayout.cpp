/*
 * Reads the shared panel-output settings into a PanelMatrix, a sub-matrix Matrix and a gamma
 * table, then serves them to the output. Read must run first, because the other methods use
 * panelMatrix, subMatrix, width and height as it leaves them. Read returns false through fail,
 * which both logs and warns. GetRequiredChannelRanges, AddAutoOverlayModel and DrawTestPatterns
 * only read these results.
 */
#include "channeloutput/PanelOutputLayout.h"

#include <algorithm>

#include "WarningHolder.h"
#include "channeloutput/BrightnessTable.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ColorOrder.h"
#include "channeloutput/JsonNumbers.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// Missing or non-string values read as empty, so callers can treat "absent" and "wrong type"
// alike.
std::string stringKey(const Json::Value& obj, const char* key) {
    const Json::Value& v = obj[key];
    return v.isString() ? v.asString() : std::string();
}

// Returns false so a failing step can end Read with a single `return fail(...)`.
bool fail(const std::string& outputName, const std::string& what) {
    LogErr(kivlog::ChannelOut, "%s: %s\n", outputName.c_str(), what.c_str());
    WarningHolder::AddWarning(outputName + ": " + what);
    return false;
}

} // namespace

bool PanelOutputLayout::Read(Json::Value& config, unsigned startChannel, double defaultGamma,
                             const std::string& outputName) {
    panelWidth = JsonReadInt(config, "panelWidth", 32);
    panelHeight = JsonReadInt(config, "panelHeight", 16);
    // Zero is treated like a missing key, while a negative size disables the output below.
    if (panelWidth == 0) {
        panelWidth = 32;
    }
    if (panelHeight == 0) {
        panelHeight = 16;
    }
    if (panelWidth < 0 || panelHeight < 0) {
        return fail(outputName, "panelWidth and panelHeight must be positive; output disabled");
    }
    invertedData = JsonReadInt(config, "invertedData", 0);
    const std::string order = stringKey(config, "colorOrder");
    if (!order.empty()) {
        colorOrder = order;
    }
    panelMatrix = std::make_unique<PanelMatrix>(panelWidth, panelHeight, invertedData);

    int maxOutput = -1;
    int maxChain = -1;
    Json::Value& list = config["panels"];
    if (list.isArray()) {
        for (Json::ArrayIndex i = 0; i < list.size(); i++) {
            Json::Value& p = list[i];
            if (!p.isObject()) {
                LogErr(kivlog::ChannelOut, "%s: panel %u is not an object; skipped\n", outputName.c_str(), i);
                continue;
            }
            const int output = JsonReadInt(p, "outputNumber", 0);
            const int chain = JsonReadInt(p, "panelNumber", 0);
            const std::string orientation = stringKey(p, "orientation");
            // Writing the default name into the panel's JSON lets the following line read one
            // colorOrder for every panel, and leaves that name in the caller's config.
            if (stringKey(p, "colorOrder").empty()) {
                p["colorOrder"] = colorOrder;
            }
            if (panelMatrix->AddPanel(output, chain, orientation.empty() ? 'N' : orientation[0],
                                      JsonReadInt(p, "xOffset", 0), JsonReadInt(p, "yOffset", 0),
                                      ColorOrderFromString(p["colorOrder"].asString()))) {
                // Only placed panels count, so a refused panel with outputNumber 9 does not widen
                // `outputs`.
                maxOutput = std::max(maxOutput, output);
                maxChain = std::max(maxChain, chain);
            }
        }
    }
    outputs = maxOutput + 1;
    panelsWide = maxChain + 1;
    panelCount = panelMatrix->panelCount;
    width = panelMatrix->width;
    height = panelMatrix->height;
    if (panelCount == 0) {
        return fail(outputName, "no usable panel in \"panels\"; output disabled");
    }
    // The sum is done in unsigned long long so a start channel near the top cannot wrap past the
    // check. Example: a 64x32 matrix needs 6144 channels from startChannel.
    if ((unsigned long long)startChannel + channelCount() > KIV_MAX_CHANNELS) {
        return fail(outputName, "the " + std::to_string(width) + "x" + std::to_string(height) +
                                    " panel matrix runs past the last channel; lower the start channel");
    }

    subMatrix = std::make_unique<Matrix>((int)startChannel, width, height);
    const Json::Value& subs = config["subMatrices"];
    if (subs.isArray()) {
        for (const Json::Value& s : subs) {
            if (!s.isObject()) {
                continue;
            }
            // 1-based in the file; the sub-matrix refuses what is still negative.
            const int start = std::max(JsonReadInt(s, "startChannel", 1), 0) - 1;
            subMatrix->AddSubMatrix(JsonReadInt(s, "enabled", 0) != 0, start,
                                    JsonReadInt(s, "width", 0), JsonReadInt(s, "height", 0),
                                    JsonReadInt(s, "xOffset", 0), JsonReadInt(s, "yOffset", 0));
        }
    }

    double gamma = JsonReadDouble(config, "gamma", defaultGamma);
    // Written as a negation so that NaN, which fails both comparisons, also falls back to
    // defaultGamma.
    if (!(gamma >= 0.01 && gamma <= 50.0)) {
        gamma = defaultGamma;
    }
    BuildBrightnessTable(gammaCurve, 100, (float)gamma);
    return true;
}

void PanelOutputLayout::GetRequiredChannelRanges(unsigned startChannel,
                                                 const std::function<void(int, int)>& add) const {
    if (channelCount() > 0) {
        // The range is inclusive: start 0 with 6144 channels adds (0, 6143).
        add((int)startChannel, (int)(startChannel + channelCount() - 1));
    }
    if (subMatrix) {
        subMatrix->GetSourceRanges(add);
    }
}

std::string PanelOutputLayout::AddAutoOverlayModel(const Json::Value& config, unsigned startChannel) const {
    PixelOverlayManager& overlays = PixelOverlayManager::INSTANCE;
    if (!overlays.isAutoCreatePixelOverlayModels()) {
        return "";
    }
    std::string base = stringKey(config, "description");
    if (base.empty()) {
        base = "LED Panels";
    }
    const std::string corner = invertedData ? "BL" : "TL";
    std::string name = base;
    // Tries base, base-1, base-2 and so on. It stops at the first free name, or returns early with
    // an existing model that matches.
    for (int n = 1;; n++) {
        // Held, so an HTTP request that removes the model meanwhile cannot free it under us.
        const std::shared_ptr<OverlayModel> model = overlays.findModel(name);
        if (!model) {
            break;
        }
        // Automatic models are never deleted: an output re-created by a reload with the same
        // layout finds its own model and keeps it.
        Json::Value def;
        model->toJson(def);
        // The model stores a 1-based StartChannel, hence the +1. Matching also needs the channel
        // count, the corner and one string per matrix row.
        if (def["autoCreated"].asBool() && def["StartChannel"].asInt64() == (Json::Int64)startChannel + 1 &&
            def["ChannelCount"].asInt64() == (Json::Int64)channelCount() && def["StartCorner"].asString() == corner &&
            def["StringCount"].asInt() == height) {
            return name;
        }
        name = base + "-" + std::to_string(n);
    }
    // When the manager refuses the model, no name is reported.
    if (!overlays.addAutoOverlayModel(name, startChannel, channelCount(), 3, "H", corner, (unsigned)height, 1)) {
        return "";
    }
    return name;
}

void PanelOutputLayout::DrawTestPatterns(unsigned char* matrixData, int cycleCount, int testType,
                                         const std::function<int(int panelNumber)>& label) const {
    if (!panelMatrix) {
        return;
    }
    for (int o = 0; o < PanelMatrix::MAX_OUTPUTS; o++) {
        // j numbers panels 1, 2, ... in the order they were added to output o, and it is used only
        // when no label function is given.
        int j = 0;
        for (int index : panelMatrix->outputPanels[o]) {
            const LEDPanel& panel = panelMatrix->panels[index];
            ++j;
            panel.drawTestPanel(matrixData, cycleCount, testType, o + 1, label ? label(panel.panelNumber) : j);
        }
    }
}
