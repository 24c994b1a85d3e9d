#pragma once

#include <memory>

#include "TwinklySender.h"
#include "TwinklySession.h"
#include "UDPOutputData.h"

// Universe entry type 8: a Twinkly controller at "address". StartingOutput logs in
// (TwinklySession, without waiting) and checks the token every two minutes on the main
// loop's timer, renewing it when refused or four hours old; PrepareData sends the channel
// range as real-time datagrams (TwinklySender) with the newest token; StoppingOutput
// switches the lights off.
//
// PrepareData runs on the output thread; StartingOutput/StoppingOutput on the thread that
// starts and stops output; the token checks on the main loop.
class TwinklyOutputData : public UDPOutputData {
public:
    static constexpr int TOKEN_CHECK_MS = 120000;

    TwinklyOutputData(const Json::Value& config, const UDPOutputContext& context);
    ~TwinklyOutputData() override;

    bool IsPingable() override { return true; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& msgs) override;
    void DumpConfig() override;
    void StartingOutput() override;
    void StoppingOutput() override;
    const std::string& GetOutputTypeString() const override;

    TwinklySession& Session() { return *m_session; }

private:
    std::string timerName() const { return "Twinkly" + ipAddress; }

    TwinklySender m_sender;
    std::shared_ptr<TwinklySession> m_session;
    uint32_t m_tokenSeen = 0;
    bool m_timerRunning = false;
};
