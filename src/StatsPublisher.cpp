/*
 * Sends a usage-statistics POST to the local web server at most once per ten days, and only while
 * the "statsPublish" setting reads "Enabled". The singleton keeps the time of the last attempt and
 * whether any call has happened yet; SetClock and SetPoster replace the time source and the
 * transport, and each call reads them afresh. Without a poster the request goes through
 * CurlManager; with one it runs on a detached thread.
 */
#include "StatsPublisher.h"

#include <ctime>
#include <thread>

#include "CurlManager.h"
#include "common.h"
#include "log.h"
#include "settings.h"

StatsPublisher StatsPublisher::INSTANCE;

namespace {
constexpr long long TEN_DAYS = 864000;
}

void StatsPublisher::SetClock(std::function<long long()> clock) { m_clock = std::move(clock); }

void StatsPublisher::SetPoster(std::function<bool(const std::string&, std::string&)> poster) {
    m_poster = std::move(poster);
}

void StatsPublisher::PublishStatsBackground(const std::string& reason) {
    long long now = m_clock ? m_clock() : (long long)time(nullptr);
    // On the first call the last-request time is set one full window back, so now - m_lastRequest
    // equals TEN_DAYS, the check below is false and the first call goes ahead.
    if (!m_started) {
        m_started = true;
        m_lastRequest = now - TEN_DAYS;
    }
    if (now - m_lastRequest < TEN_DAYS) {
        LogDebug(kivlog::General, "PublishStats called, but not been 10 days yet.\n");
        return;
    }
    // The window restarts before the setting is read, so a call made while publishing is disabled
    // still uses up the next ten days.
    m_lastRequest = now;
    std::string mode = getSetting("statsPublish");
    if (mode != "Enabled") {
        LogInfo(kivlog::General, "Not Publishing statistics as mode is '%s'\n", mode.c_str());
        return;
    }
    std::string url = "http://localhost/api/statistics/usage?reason=" + reason;
    if (!m_poster) {
        // Through the asynchronous manager: the answer arrives on a later main-loop pass.
        CurlManager::INSTANCE.addPost(url, "", [reason](int, const std::string& response) {
            LogInfo(kivlog::General, "Publishing statistics because of \"%s\" = %s\n", reason.c_str(),
                    response.c_str());
        });
        return;
    }
    // The lambda captures its own copy of the std::function, so a later SetPoster does not touch a
    // request already running; the poster's bool result is ignored.
    auto poster = m_poster;
    std::thread([url, reason, poster]() {
        std::string response;
        poster(url, response);
        LogInfo(kivlog::General, "Publishing statistics because of \"%s\" = %s\n", reason.c_str(), response.c_str());
    }).detach();
}
