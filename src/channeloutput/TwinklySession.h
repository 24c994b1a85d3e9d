#pragma once

// The REST side of a Twinkly controller: login with a challenge, token, verify, real-time
// mode, the periodic token check (which also renews a token grown old) and "off". Every
// request goes through CurlManager, so nothing here ever waits on the network; the answers
// arrive on the main loop's thread.
//
// The new token is handed to the output thread through TakeToken, which copies it under a
// lock held only for the copy; the output thread puts it in the headers between frames.
//
// Lifetime: shared by the output entry and by the requests in flight, which hold it until
// their answers have arrived, so an entry may be deleted with requests pending.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

class TwinklySession : public std::enable_shared_from_this<TwinklySession> {
public:
    using Clock = std::chrono::steady_clock;
    // The fixed 32-byte challenge of the login, in standard Base64.
    static const char* const CHALLENGE;
    // A controller drops its tokens after some hours: a token this old is renewed by the
    // next check even while the controller still accepts it.
    static constexpr std::chrono::hours RELOGIN_AFTER{4};

    explicit TwinklySession(std::string address);

    // Queues login, verify and real-time mode, one after the other. Any thread; a login
    // already under way is not started twice.
    void Login();
    // Asks the controller whether it still accepts the token; logs in again when it does
    // not (a "code" other than 1000, or 401). Any thread.
    void VerifyToken();
    // The periodic check, at `now`: logs in when there is no token or it is older than
    // RELOGIN_AFTER (a failed login is tried again at the next check), else VerifyToken.
    // Any thread; runs on the main loop's timer, so the output thread never starts a login.
    void CheckToken(Clock::time_point now);
    // Switches the lights off and forgets the token; answers to earlier requests that
    // arrive afterwards are ignored. Any thread.
    void SwitchOff();

    // Output thread: when the token changed since `seen` (updated), copies its first bytes
    // (at most 8) into `out` and gives their number; 0 otherwise.
    size_t TakeToken(uint32_t& seen, uint8_t out[8]);
    std::string AuthToken();
    bool LoggedIn();

private:
    using Step = std::function<void(int code, const Json::Value& response)>;
    // POST (with a body, possibly empty) or GET `path` with the token header; `then` runs on
    // the main loop when the answer came for the current epoch.
    void request(bool post, const std::string& path, const std::string& body, Step then);
    void loggedIn(const Json::Value& response);

    const std::string m_address;
    std::mutex m_lock;
    std::string m_authToken;
    uint8_t m_token[8] = {};
    size_t m_tokenLength = 0;
    std::atomic<uint32_t> m_tokenGeneration{0};
    Clock::time_point m_loggedInAt{}; // under m_lock
    // Raised by SwitchOff: steps of older chains stop.
    std::atomic<uint32_t> m_epoch{0};
    std::atomic<bool> m_loginUnderWay{false};
};
