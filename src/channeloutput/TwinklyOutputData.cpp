/*
 * Acts as the universe entry for a Twinkly controller. The constructor sizes the range and
 * configures the datagram sender from the entry's channel count and resolved address.
 * StartingOutput logs the shared session in and adds a periodic token check that holds only a weak
 * pointer. PrepareData copies a newly arrived token into the sender before queuing a frame.
 * StoppingOutput switches the lights off and stops the timer, and the destructor stops it only if
 * it is still running.
 */
#include "TwinklyOutputData.h"

#include "Timers.h"
#include "log.h"

namespace {
const std::string TWINKLY_TYPE = "Twinkly";
} // namespace

TwinklyOutputData::TwinklyOutputData(const Json::Value& config, const UDPOutputContext&)
    : UDPOutputData(config), m_session(std::make_shared<TwinklySession>(ipAddress)) {
    setRangeLength(channelCount);
    resolveDestination();
    TwinklySender::Config c;
    c.channelCount = channelCount;
    c.address = m_key;
    configureSender(m_sender, c);
}

TwinklyOutputData::~TwinklyOutputData() {
    // The timer name comes from the address, so this stops the very timer StartingOutput added.
    if (m_timerRunning) Timers::INSTANCE.stopPeriodicTimer(timerName());
}

void TwinklyOutputData::StartingOutput() {
    m_session->Login();
    // The timer holds the session, not the entry: it may fire once more while the entry goes.
    std::weak_ptr<TwinklySession> session = m_session;
    Timers::INSTANCE.addPeriodicTimer(timerName(), TOKEN_CHECK_MS, [session]() {
        if (auto s = session.lock()) s->CheckToken(TwinklySession::Clock::now());
    });
    m_timerRunning = true;
}

void TwinklyOutputData::StoppingOutput() {
    m_session->SwitchOff();
    Timers::INSTANCE.stopPeriodicTimer(timerName());
    m_timerRunning = false;
}

void TwinklyOutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& msgs) {
    uint8_t token[TwinklySender::TOKEN_LENGTH];
    // Between frames: every datagram of a frame carries the same token.
    if (size_t n = m_session->TakeToken(m_tokenSeen, token)) m_sender.setToken(token, n);
    queueDatagrams(m_sender, channelData, msgs);
}

void TwinklyOutputData::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "Twinkly: %s   %d:%d:%d:%d  %s\n", description.c_str(), active, startChannel,
             channelCount, type, ipAddress.c_str());
}

const std::string& TwinklyOutputData::GetOutputTypeString() const { return TWINKLY_TYPE; }
