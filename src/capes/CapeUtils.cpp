#include "capes/CapeUtils.h"

#include "capes/CapeDetect.h"
#include "capes/CapeEeprom.h"
#include "common.h"
#include "settings.h"

CapeUtils CapeUtils::INSTANCE;

bool CapeUtils::initCape(bool readOnly) {
    if (!readOnly) {
        std::string message;
        detectAndInstallCape("", getKIVMediaDir(), message);
    }
    Json::Value loaded;
    std::string path = getKIVMediaDir("/tmp/cape-info.json");
    if (!FileExists(path) || !LoadJsonFromFile(path, loaded) || !loaded.isObject()) {
        loaded = Json::Value();
    }
    std::lock_guard<std::mutex> l(lock);
    info = loaded;
    return !info.isNull();
}

bool CapeUtils::getStringConfig(const std::string& type, Json::Value& description) {
    if (type.find('/') != std::string::npos || !isSafeCapePath(type)) {
        return false;
    }
    std::string platform = FileExists("/proc/device-tree/model") ? "pi" : "bbb";
    for (const std::string& path : {getKIVMediaDir("/tmp/strings/" + type + ".json"),
                                    getKIVDDir("/capes/" + platform + "/strings/" + type + ".json")}) {
        if (FileExists(path) && LoadJsonFromFile(path, description) && description.isObject()) {
            return true;
        }
    }
    return false;
}

Json::Value CapeUtils::capeInfo() const {
    std::lock_guard<std::mutex> l(lock);
    return info;
}
