#pragma once

// The player synchronisation datagrams (docs/multisync.md has the byte table; the README's
// "Master and remote players" tells what players do with them): encoding
// into caller-owned buffers and checked decoding of received bytes. Pure code: no sockets,
// no clocks, no daemon state; safe on any thread.
//
// The encoders write into a buffer the caller owns and allocate nothing, so the output
// thread can send a sync packet every frame. Decode copies into a Packet and never reads
// past the given length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace multisync {

constexpr uint8_t kProtocolVersion = 1;
constexpr uint16_t kDefaultPort = 32325;
// Administratively scoped (239/8): stays inside the site; every player joins it.
constexpr const char* kMulticastGroup = "239.75.73.86";

constexpr size_t kHeaderSize = 16;
// Below the Ethernet MTU less IP and UDP headers: a packet is never fragmented.
constexpr size_t kMaxPacketSize = 1400;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxHostnameLength = 63;
constexpr size_t kMaxVersionLength = 63;
constexpr size_t kMaxHostsLength = 512;
constexpr size_t kMaxArgLength = 512;
constexpr size_t kMaxArgs = 32;

enum class PacketType : uint8_t {
    Ping = 1,
    SeqOpen = 2,
    SeqStart = 3,
    SeqSync = 4,
    SeqStop = 5,
    Blank = 6,
    MediaOpen = 7,
    MediaStart = 8,
    MediaSync = 9,
    MediaStop = 10,
    Command = 11,
};

// Ping flags.
constexpr uint8_t kPingReplyWanted = 0x01; // a discovery request: answer with a ping
constexpr uint8_t kPingSendsSync = 0x02;   // the sender is a master

// Flags of the sync packets (SeqStart, SeqSync, MediaStart, MediaSync): an optional byte
// after the file name, sent only when not 0, so a packet without flags is byte for byte
// what receivers that know no flags expect. Bits a receiver does not know are ignored.
constexpr uint8_t kSyncPaused = 0x01; // the master holds this position until a sync without it

// A sync offset that a ping reports when the sender follows no master.
constexpr int32_t kNoSyncOffset = INT32_MIN;

struct Header {
    PacketType type = PacketType::Ping;
    uint32_t sender = 0;   // random per daemon start: recognises our own packets
    uint32_t sequence = 0; // per sender, +1 per packet: drops copies over several paths
};

struct Packet {
    Header header;
    std::string name;    // sequence, media or command name
    uint32_t frame = 0;  // SeqStart, SeqSync
    uint32_t ms = 0;     // SeqStart, SeqSync: frame time; Media*: position
    uint64_t sentUS = 0; // SeqStart, SeqSync, MediaStart, MediaSync: sender's monotonic clock
    // Ping: kPing*; SeqStart, SeqSync, MediaStart, MediaSync: kSync* (0 when absent)
    uint8_t flags = 0;
    uint8_t mode = 0;
    uint8_t status = 0;
    int32_t syncOffsetUS = kNoSyncOffset;
    std::string hostname;
    std::string version;
    // Command
    std::string hosts;
    std::vector<std::string> args;
};

enum class DecodeError {
    None,
    TooShort,
    BadMagic,
    BadVersion,
    BadLength,
    UnknownType,
    BadName,
    BadField,
};
const char* DecodeErrorText(DecodeError e);

// A file name a remote may open: 1..255 bytes, no "/", no "..", no control characters.
bool IsSafeFileName(std::string_view name);

// Every byte checked; `out` is complete only when the result is None.
DecodeError Decode(const uint8_t* data, size_t length, Packet& out);

// Encoders: the datagram's length, or 0 when a field is out of range or `capacity` is too
// small (nothing useful is left in `buf` then).
size_t EncodeName(uint8_t* buf, size_t capacity, const Header& h, std::string_view name);
size_t EncodeBlank(uint8_t* buf, size_t capacity, const Header& h);
// `flags` (kSync*) is written only when not 0.
size_t EncodeSeqSync(uint8_t* buf, size_t capacity, const Header& h, uint32_t frame, uint32_t ms, uint64_t sentUS,
                     std::string_view name, uint8_t flags = 0);
size_t EncodeMediaSync(uint8_t* buf, size_t capacity, const Header& h, uint32_t ms, uint64_t sentUS,
                       std::string_view name, uint8_t flags = 0);
size_t EncodePing(uint8_t* buf, size_t capacity, const Header& h, uint8_t flags, uint8_t mode, uint8_t status,
                  int32_t syncOffsetUS, std::string_view hostname, std::string_view version);
size_t EncodeCommand(uint8_t* buf, size_t capacity, const Header& h, std::string_view hosts, std::string_view name,
                     const std::vector<std::string>& args);
// Any packet as decoded (round trips; the tests' hostile cases start from these bytes).
size_t Encode(uint8_t* buf, size_t capacity, const Packet& p);

} // namespace multisync
