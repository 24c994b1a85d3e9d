/*
 * Holds the part every UDP universe sender shares: reading integer settings from its JSON entry,
 * keeping the first configuration problem, turning the destination into a group key, and choosing
 * which datagrams must go out each frame. The constructor reads the entry. Subclasses then call
 * setRangeLength, resolveDestination and configureSender, and fail keeps only the first reason any
 * of them gives. Each frame, queueDatagrams compares each datagram's slice with the copy SaveFrame
 * kept from the last queued frame. It appends the changed ones to the destination's group and
 * counts frames with skips, so a keep-alive frame re-sends everything.
 */
#include "UDPOutputData.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>

#include "log.h"

namespace {
// GetOutputTypeString returns this by reference, so it has to outlive every caller; a
// namespace-scope constant does.
const std::string UDP_TYPE = "UDP";
// An unchanged destination is still sent every 11th frame, so receivers that drop
// silent sources keep the data.
constexpr int MAX_SKIPPED_FRAMES = 9;
// Channels in the channel-data buffer.
constexpr long long CHANNEL_BUFFER_SIZE = 8388608;
} // namespace

// Booleans give 1 or 0, and a JSON integer that fits an int is taken as it is. A string is parsed
// in base 10 and must be used up to its end, so "12" gives 12 while "12x" and "" fail. A real such
// as 1.5 also reaches the failure at the end.
int configInt(const Json::Value& config, const char* key, int defaultValue, bool& ok) {
    ok = true;
    if (!config.isObject() || !config.isMember(key)) return defaultValue;
    const Json::Value& v = config[key];
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isIntegral() && v.isConvertibleTo(Json::intValue)) return v.asInt();
    if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(s.c_str(), &end, 10);
        // The explicit int bounds matter where long is 64 bits: "5000000000" parses with no errno
        // but lies outside int, so it is refused.
        if (!s.empty() && end && *end == 0 && errno == 0 && n >= INT32_MIN && n <= INT32_MAX)
            return int(n);
    }
    ok = false;
    return defaultValue;
}

// On a bad value the first failure is recorded through fail and the default is still returned, so
// construction goes on and can gather the remaining settings.
int UDPOutputData::intValue(const Json::Value& config, const char* key, int defaultValue) {
    bool ok = true;
    const int v = configInt(config, key, defaultValue, ok);
    if (!ok) fail(std::string("\"") + key + "\" is not an integer");
    return v;
}

// Every check runs even after a failure, but fail keeps only the first reason. With no
// "channelCount", the default 0 also trips the "below 1" check, yet the "missing" message recorded
// first is the one reported.
UDPOutputData::UDPOutputData(const Json::Value& config) {
    if (!config.isObject()) {
        fail("the entry is not an object");
        return;
    }
    if (config["description"].isString()) description = config["description"].asString();
    // Any nonzero integer, or true, switches these flags on.
    active = intValue(config, "active", 1) != 0;
    if (!config.isMember("startChannel")) fail("\"startChannel\" is missing");
    if (!config.isMember("channelCount")) fail("\"channelCount\" is missing");
    startChannel = intValue(config, "startChannel", 1);
    channelCount = intValue(config, "channelCount", 0);
    type = intValue(config, "type", 0);
    if (config["address"].isString()) ipAddress = config["address"].asString();
    monitor = intValue(config, "monitor", 1) != 0;
    deDuplicate = intValue(config, "deDuplicate", 0) != 0;
    if (startChannel < 1) fail("\"startChannel\" " + std::to_string(startChannel) + " is below 1");
    if (channelCount < 1) fail("\"channelCount\" " + std::to_string(channelCount) + " is below 1");
    // Starts equal to channelCount; subclasses can widen it through setRangeLength when a protocol
    // reads a different span.
    m_rangeLength = channelCount;
}

// First reason wins, so the earliest, most specific problem is the one the user sees.
void UDPOutputData::fail(const std::string& why) {
    if (m_configError.empty()) m_configError = why;
}

void UDPOutputData::setRangeLength(long long length) {
    m_rangeLength = length;
    // Checked only when startChannel is valid, since a bad start is already recorded. Example:
    // start 8388000 and length 1000 reach channel 8388999, past 8388608, so this fails with
    // "channels 8388000-8388999".
    if (startChannel >= 1 && startChannel - 1 + length > CHANNEL_BUFFER_SIZE)
        fail("channels " + std::to_string(startChannel) + "-" +
             std::to_string(startChannel - 1 + length) + " run past the last channel " +
             std::to_string(CHANNEL_BUFFER_SIZE));
}

// An empty address fails before any lookup. Otherwise the key becomes the IPv4 address in network
// byte order, which the group lookup and the self-send check both use.
bool UDPOutputData::resolveDestination() {
    if (ipAddress.empty()) {
        fail("\"address\" is missing");
        return false;
    }
    bool ok = false;
    m_key = toInetAddr(ipAddress, ok);
    if (!ok) fail("cannot resolve address '" + ipAddress + "'");
    return ok;
}

// Zero-based and inclusive: start 1 with length 512 gives 0 to 511.
void UDPOutputData::GetRequiredChannelRange(int& first, int& last) {
    first = startChannel - 1;
    last = int(startChannel - 1 + m_rangeLength - 1);
}

const std::string& UDPOutputData::GetOutputTypeString() const { return UDP_TYPE; }

uint32_t UDPOutputData::toInetAddr(const std::string& name, bool& ok) {
    ok = true;
    bool hasLetter = false;
    for (char c : name) hasLetter |= std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (hasLetter) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) {
            LogErr(kivlog::ChannelOut, "Error looking up hostname: %s\n", name.c_str());
            ok = false;
            return 0;
        }
        // The AF_INET hint means ai_addr holds a sockaddr_in.
        const uint32_t a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        return a;
    }
    in_addr a{};
    // inet_addr's answer for a bad text (all ones) is also the broadcast address; refuse it.
    if (inet_pton(AF_INET, name.c_str(), &a) != 1) {
        ok = false;
        return 0;
    }
    return a.s_addr;
}

// Copies only when de-duplication is on. The buffer is reallocated, zeroed, only when the length
// changes, so a steady span reuses it.
void UDPOutputData::SaveFrame(const unsigned char* data, int length) {
    if (!deDuplicate || length <= 0) return;
    if (lastData.size() != size_t(length)) lastData.assign(size_t(length), 0);
    std::memcpy(lastData.data(), data, size_t(length));
}

bool UDPOutputData::NeedToOutputFrame(const unsigned char* channelData, int firstChannel,
                                      int offset, int count) {
    // No saved frame yet means everything is sent, and a forced keep-alive frame sends everything
    // too.
    if (!deDuplicate || m_forceFrame || lastData.empty()) return true;
    // A slice reaching past the saved bytes cannot be compared, so it is sent.
    if (size_t(offset) + size_t(count) > lastData.size()) return true;
    // lastData holds the range from startChannel on, so offset indexes both buffers alike once
    // channelData is moved on by firstChannel.
    return std::memcmp(lastData.data() + offset, channelData + firstChannel + offset,
                       size_t(count)) != 0;
}

void UDPOutputData::queueDatagrams(DatagramSet& set, const unsigned char* channelData,
                                   UDPOutputMessages& msgs) {
    // The keep-alive decision is taken once per frame, so every datagram of the entry is
    // refreshed, not only the first.
    m_forceFrame = !deDuplicate || skippedFrames > MAX_SKIPPED_FRAMES;
    // The counter restarts on the keep-alive frame, so the next forced frame comes after another
    // run of skipped frames.
    if (m_forceFrame) skippedFrames = 0;
    // m_group caches the lookup for this messages object.
    DestinationGroup& g = m_group.Get(msgs, m_key);
    std::vector<mmsghdr>& group = g.msgs;
    std::vector<DatagramOrigin>& origins = g.origins;
    const int first = startChannel - 1;
    const unsigned char* range = channelData + first;
    bool skipped = false;
    bool queued = false;
    size_t last = 0;
    for (size_t i = 0; i < set.size(); i++) {
        if (!NeedToOutputFrame(channelData, first, int(set.sourceOffset(i)),
                               int(set.sourceLength(i)))) {
            skipped = true;
            continue;
        }
        // The slice is copied into the set's buffer before its mmsghdr is built at the group's
        // end. origins gets the same position, so sendGroup can tell the set which datagrams went
        // out.
        set.fill(i, range);
        group.emplace_back();
        set.toMessage(i, group.back());
        origins.push_back(DatagramOrigin{&set, i});
        queued = true;
        last = i;
    }
    // finishFrame gets the last queued index. The frame is saved only if something was queued, so
    // an all-skipped frame keeps the older copy.
    if (queued) {
        set.finishFrame(last);
        // The whole span is saved, so later comparisons can use offsets relative to range.
        SaveFrame(range, int(set.channelSpan()));
    }
    // A frame counts once, however many of its datagrams were skipped.
    if (skipped) skippedFrames++;
}
