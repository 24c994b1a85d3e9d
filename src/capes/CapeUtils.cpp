/*
 * Holds the single CapeUtils instance. initCape may first run detection and installation into the
 * media directory, then loads tmp/cape-info.json and stores it under the lock. getStringConfig
 * searches the installed pin-description files first, then the shipped ones. The mutex guards info
 * and shippedDir, and the file reads themselves run outside it.
 */
#include "capes/CapeUtils.h"

#include "capes/CapeDetect.h"
#include "capes/CapeEeprom.h"
#include "common.h"
#include "settings.h"

#include <vector>

CapeUtils CapeUtils::INSTANCE;

bool CapeUtils::initCape(bool readOnly) {
    if (!readOnly) {
        std::string message;
        // The detection result and message are discarded; only the info file it may have written
        // is read below.
        detectAndInstallCape("", getKIVMediaDir(), message);
    }
    Json::Value loaded;
    std::string path = getKIVMediaDir("/tmp/cape-info.json");
    // A missing or unreadable file, or one that is not an object, leaves info null, and initCape
    // then returns false.
    if (!FileExists(path) || !LoadJsonFromFile(path, loaded) || !loaded.isObject()) {
        loaded = Json::Value();
    }
    std::lock_guard<std::mutex> l(lock);
    info = loaded;
    return !info.isNull();
}

bool CapeUtils::getStringConfig(const std::string& type, Json::Value& description) {
    // Any type containing a slash is refused, so type always names a single file within each
    // folder.
    if (type.find('/') != std::string::npos || !isSafeCapePath(type)) {
        return false;
    }
    std::string shipped;
    {
        std::lock_guard<std::mutex> l(lock);
        // Copied under the lock so that the file lookups below run without holding it.
        shipped = shippedDir.empty() ? getKIVDDir("/capes") : shippedDir;
    }
    // A board reads its own platform's folder; a machine that is neither board (a
    // development or test machine) reads both.
    std::string model = FileExists("/proc/device-tree/model") ? GetFileContents("/proc/device-tree/model") : "";
    const bool pi = model.find("Raspberry") != std::string::npos;
    const bool bbb = model.find("Beagle") != std::string::npos;
    std::vector<std::string> paths = {getKIVMediaDir("/tmp/strings/" + type + ".json")};
    // When the model names neither platform, both conditions hold, and the search order is
    // installed, then pi, then bbb.
    if (pi || !bbb) {
        paths.push_back(shipped + "/pi/strings/" + type + ".json");
    }
    if (bbb || !pi) {
        paths.push_back(shipped + "/bbb/strings/" + type + ".json");
    }
    for (const std::string& path : paths) {
        // The first path that loads as an object is used.
        if (FileExists(path) && LoadJsonFromFile(path, description) && description.isObject()) {
            return true;
        }
    }
    return false;
}

void CapeUtils::setShippedDir(const std::string& dir) {
    std::lock_guard<std::mutex> l(lock);
    shippedDir = dir;
}

Json::Value CapeUtils::capeInfo() const {
    std::lock_guard<std::mutex> l(lock);
    return info;
}
