// The model's pixels as JSON and as a PNG picture (kept apart: only this needs Magick++).
#include <Magick++.h>

#include <ctime>
#include <mutex>
#include <vector>

#include "common.h"
#include "log.h"
#include "overlays/MagickInit.h"
#include "overlays/OverlayModel.h"
#include "settings.h"

// With rle off, one value is appended per channel-map entry, and an unmapped entry reads as 0.
// With rle on, each run of equal pixels becomes four values: its length, then its r, g and b.
void OverlayModel::getDataJson(Json::Value& out, bool rle) const {
    const size_t n = channelMap.size();
    if (!rle) {
        for (size_t i = 0; i < n; i++) {
            out.append(channelMap[i] == UNMAPPED_CHANNEL ? 0 : (int)channelData[channelMap[i]]);
        }
        return;
    }
    // An unmapped channel repeats the last value read for its colour, so a one-channel model
    // gives runs of its values rather than of one colour and two zeros.
    int last[3] = {0, 0, 0};
    int run[3] = {0, 0, 0};
    int count = 0;
    // Pixels are counted as n / 3. For example, pixels (1,2,3), (1,2,3), (4,5,6) give 2,1,2,3 then
    // 1,4,5,6.
    for (size_t p = 0; p < n / 3; p++) {
        int cur[3];
        for (int k = 0; k < 3; k++) {
            uint32_t c = channelMap[p * 3 + k];
            cur[k] = c == UNMAPPED_CHANNEL ? last[k] : channelData[c];
            last[k] = cur[k];
        }
        // The run starts at zeros with count 0. A black first pixel therefore matches and only
        // raises count to 1, so no empty run is written before it.
        if (cur[0] == run[0] && cur[1] == run[1] && cur[2] == run[2]) {
            count++;
            continue;
        }
        if (count > 0) {
            out.append(count);
            out.append(run[0]);
            out.append(run[1]);
            out.append(run[2]);
        }
        count = 1;
        run[0] = cur[0];
        run[1] = cur[1];
        run[2] = cur[2];
    }
    // The last run is always appended. A model with no pixels gives 0,0,0,0.
    out.append(count);
    out.append(run[0]);
    out.append(run[1]);
    out.append(run[2]);
}

std::string OverlayModel::saveOverlayAsImage(std::string filename) const {
    if (filename.empty()) {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        char stamp[32];
        snprintf(stamp, sizeof(stamp), "%4d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
        filename = name + "-" + stamp + ".png";
    }
    EnsureMagickInitialized();
    std::string path = getKIVMediaDir("/images/") + filename;
    LogDebug(kivlog::ChannelOut, "Saving %dx%d overlay-model image to: %s\n", width, height, path.c_str());

    // Unmapped channels stay 0, so they show as black in the picture.
    std::vector<uint8_t> rgb(channelMap.size(), 0);
    for (size_t i = 0; i < channelMap.size(); i++) {
        if (channelMap[i] != UNMAPPED_CHANNEL) rgb[i] = channelData[channelMap[i]];
    }
    // Written beside the target, then renamed: a reader never sees half a picture.
    std::string tmp = path + ".tmp.png";
    try {
        Magick::Image image(Magick::Geometry(width, height), Magick::Color("black"));
        // Quiet mode keeps Magick++ warnings from being thrown as exceptions, so only real errors
        // reach the catch.
        image.quiet(true);
        Magick::Blob blob(rgb.data(), rgb.size());
        image.read(blob, Magick::Geometry(width, height), 8, "RGB");
        image.magick("PNG");
        image.write(tmp);
    } catch (const std::exception& e) {
        LogErr(kivlog::ChannelOut, "Could not save overlay model image %s: %s\n", path.c_str(), e.what());
        unlink(tmp.c_str());
        return "";
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        LogErr(kivlog::ChannelOut, "Could not save overlay model image %s: %s\n", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return "";
    }
    // Permissions are set only once the finished picture is at its final path.
    SetFilePerms(path);
    return path;
}
