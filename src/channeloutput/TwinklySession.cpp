/*
 * Talks to a Twinkly controller over HTTP through CurlManager. Each request captures a weak
 * pointer and the current epoch, and its continuation is dropped when the session is gone or when
 * SwitchOff has since raised the epoch. Login chains login, verify and real-time mode, and
 * m_loginUnderWay keeps it to one chain at a time. loggedIn stores the token text for headers and
 * its decoded bytes for datagrams under m_lock, then bumps a generation counter that TakeToken
 * polls from the output thread.
 */
#include "TwinklySession.h"

#include <algorithm>
#include <cstring>

#include "CurlManager.h"
#include "common.h"
#include "log.h"

// Bytes 0x4B, 0x49, 0x56 ("KIV") and 29 more; any fixed 32 bytes do.
const char* const TwinklySession::CHALLENGE = "S0lWAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw=";

TwinklySession::TwinklySession(std::string address) : m_address(std::move(address)) {}

void TwinklySession::request(bool post, const std::string& path, const std::string& body, Step then) {
    const std::string url = "http://" + m_address + "/" + path;
    std::vector<std::string> headers;
    // Only a body shaped like a JSON object gets the Accept header; an empty body goes without it.
    if (startsWith(body, "{") && endsWith(body, "}")) headers.push_back("Accept: application/json");
    const std::string token = AuthToken();
    if (!token.empty()) headers.push_back("X-Auth-Token: " + token);
    const uint32_t epoch = m_epoch.load();
    std::weak_ptr<TwinklySession> self = weak_from_this();
    const char* method = post ? "POST" : "GET";
    CurlManager::INSTANCE.add(url, method, body, headers,
                              [self, epoch, url, method, then](int code, const std::string& response) {
                                  auto s = self.lock();
                                  if (!s) return;
                                  // Code 0 means there was no answer: it is logged, and the step
                                  // still runs, with a null JSON value.
                                  if (code == 0) {
                                      LogErr(kivlog::ChannelOut, "Twinkly: %s %s failed: no answer\n", method,
                                             url.c_str());
                                  } else {
                                      LogDebug(kivlog::ChannelOut, "%s %s resp: %s\n", method, url.c_str(),
                                               response.c_str());
                                  }
                                  if (s->m_epoch.load() != epoch) return;
                                  Json::Value json;
                                  if (code != 0) LoadJsonFromString(response, json);
                                  if (then) then(code, json);
                              });
}

void TwinklySession::Login() {
    // exchange sets the flag and returns its old value, so two racing calls start only one chain.
    if (m_loginUnderWay.exchange(true)) {
        LogDebug(kivlog::ChannelOut, "Twinkly: a login at %s is under way already\n", m_address.c_str());
        return;
    }
    request(true, "xled/v1/login", std::string("{\"challenge\": \"") + CHALLENGE + "\"}",
            [this](int code, const Json::Value& r) {
                if (code != 200 || !r.isObject() || !r["authentication_token"].isString() ||
                    r["authentication_token"].asString().empty()) {
                    // The old token stays in the headers; the next check tries again.
                    LogWarn(kivlog::ChannelOut, "Twinkly: login at %s failed (HTTP %d)\n", m_address.c_str(), code);
                    m_loginUnderWay = false;
                    return;
                }
                loggedIn(r);
                // The answers to verify and mode are not checked; the flag clears after the mode
                // step whatever its code.
                request(true, "xled/v1/verify", "", [this](int, const Json::Value&) {
                    request(true, "xled/v1/led/mode", "{\"mode\": \"rt\"}",
                            [this](int, const Json::Value&) { m_loginUnderWay = false; });
                });
            });
}

void TwinklySession::loggedIn(const Json::Value& r) {
    const std::string text = r["authentication_token"].asString();
    const std::vector<uint8_t> decoded = base64Decode(text);
    std::lock_guard<std::mutex> l(m_lock);
    m_authToken = text;
    // At most 8 decoded bytes are kept; a shorter token stores fewer, and TakeToken hands out only
    // those.
    m_tokenLength = std::min<size_t>(decoded.size(), sizeof(m_token));
    std::memcpy(m_token, decoded.data(), m_tokenLength);
    // Raised under m_lock after the bytes are written, so a reader that sees the new generation
    // and then takes the lock copies a complete token.
    m_tokenGeneration++;
    m_loggedInAt = Clock::now();
}

void TwinklySession::VerifyToken() {
    if (AuthToken().empty()) {
        Login();
        return;
    }
    request(false, "xled/v1/verify", "", [this](int code, const Json::Value& r) {
        // A 200 whose "code" is not 1000, or a 401, counts as refused; any other code, such as 0
        // for no answer, leaves the token as it is.
        if ((code == 200 && r.isObject() && r["code"].asInt() != 1000) || code == 401) {
            LogInfo(kivlog::ChannelOut, "Twinkly: %s no longer accepts the token, logging in again\n",
                    m_address.c_str());
            Login();
        }
    });
}

void TwinklySession::CheckToken(Clock::time_point now) {
    bool old;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // An empty token is never "old"; that case goes to VerifyToken. A token logged in 4 or
        // more hours before `now` is renewed.
        old = !m_authToken.empty() && now - m_loggedInAt >= RELOGIN_AFTER;
    }
    if (old) {
        LogInfo(kivlog::ChannelOut, "Twinkly: the token of %s is %d hours old, logging in again\n",
                m_address.c_str(), int(RELOGIN_AFTER.count()));
        Login();
        return;
    }
    VerifyToken(); // logs in when there is no token
}

void TwinklySession::SwitchOff() {
    request(true, "xled/v1/led/mode", "{\"mode\": \"off\"}", nullptr);
    // The off request is queued before the epoch rises, and it has no continuation. Clearing the
    // flag lets a new Login start at once, while the old chain's steps are ignored.
    m_epoch++;
    m_loginUnderWay = false;
    std::lock_guard<std::mutex> l(m_lock);
    m_authToken.clear();
}

size_t TwinklySession::TakeToken(uint32_t& seen, uint8_t out[8]) {
    const uint32_t now = m_tokenGeneration.load();
    // Skips the lock when nothing changed; `seen` is read again under the lock so it matches the
    // bytes copied.
    if (now == seen) return 0;
    std::lock_guard<std::mutex> l(m_lock);
    seen = m_tokenGeneration.load();
    std::memcpy(out, m_token, m_tokenLength);
    return m_tokenLength;
}

std::string TwinklySession::AuthToken() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_authToken;
}

bool TwinklySession::LoggedIn() {
    return !AuthToken().empty();
}
