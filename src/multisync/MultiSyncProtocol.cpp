/*
 * Builds and parses the synchronisation datagrams: each Encode* function checks its arguments,
 * writes a 16-byte header and a type-specific payload through Writer, and finish() patches the
 * payload length into bytes 6–7. Decode checks magic, version and total length, then reads the
 * same fields back through Reader in the same order the encoder wrote them. Both helpers latch a
 * failure flag on the first overrun, so callers test the outcome once at the end instead of after
 * every field. The header is magic (4 bytes), version (1), type (1), payload length (2), sender
 * (4) and sequence (4); for example, EncodeName with the name "a" yields 16 + 1 + 1 = 18 bytes
 * with a payload of 2.
 */
#include "multisync/MultiSyncProtocol.h"

#include <cstring>

namespace multisync {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'S', 'Y', 'N'};

// Appends big-endian fields to a fixed buffer; once a field does not fit, every later
// write is refused and size() reports 0.
class Writer {
public:
    Writer(uint8_t* buf, size_t capacity) : m_buf(buf), m_cap(capacity) {}
    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        put(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        put(b, 4);
    }
    void u64(uint64_t v) {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void str8(std::string_view s) {
        if (s.size() > 255) {
            m_ok = false;
            return;
        }
        u8(uint8_t(s.size()));
        put(s.data(), s.size());
    }
    void str16(std::string_view s) {
        if (s.size() > 65535) {
            m_ok = false;
            return;
        }
        u16(uint16_t(s.size()));
        put(s.data(), s.size());
    }
    void fail() { m_ok = false; }
    size_t pos() const { return m_pos; }
    // Patches the payload length into the header; the datagram's size or 0.
    size_t finish() {
        // A position below kHeaderSize means the header itself did not fit; the kMaxPacketSize
        // bound applies even when the caller's buffer is larger, and it also keeps the payload
        // within a uint16_t.
        if (!m_ok || m_pos < kHeaderSize || m_pos > kMaxPacketSize) {
            return 0;
        }
        uint16_t payload = uint16_t(m_pos - kHeaderSize);
        m_buf[6] = uint8_t(payload >> 8);
        m_buf[7] = uint8_t(payload);
        return m_pos;
    }

private:
    void put(const void* p, size_t n) {
        // Comparing n with m_cap - m_pos cannot overflow, because m_pos never exceeds m_cap; m_pos
        // + n could wrap.
        if (!m_ok || n > m_cap - m_pos) {
            m_ok = false;
            return;
        }
        if (n) {
            memcpy(m_buf + m_pos, p, n);
        }
        m_pos += n;
    }
    uint8_t* m_buf;
    size_t m_cap;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Reads big-endian fields; a read past the end sets the failure and yields zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : m_data(data), m_len(length) {}
    uint8_t u8() { return have(1) ? m_data[m_pos++] : 0; }
    uint16_t u16() {
        // The high byte is read in its own statement so it is taken first; inside a single
        // expression the two u8() calls could run in either order.
        uint16_t hi = u8();
        return uint16_t(hi << 8 | u8());
    }
    uint32_t u32() {
        uint32_t hi = u16();
        return hi << 16 | u16();
    }
    uint64_t u64() {
        uint64_t hi = u32();
        return hi << 32 | u32();
    }
    bool str(size_t n, std::string& out) {
        if (!have(n)) return false;
        out.assign(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return true;
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_len; }

private:
    bool have(size_t n) {
        // Same overflow-free bound as Writer::put; once m_ok is false, every later read fails and
        // yields zeros.
        if (!m_ok || n > m_len - m_pos) {
            m_ok = false;
            return false;
        }
        return true;
    }
    const uint8_t* m_data;
    size_t m_len;
    size_t m_pos = 0;
    bool m_ok = true;
};

bool printable(std::string_view s) {
    // Only control bytes are refused; bytes of 0x80 and above pass, so UTF-8 text is accepted.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

void header(Writer& w, const Header& h) {
    w.u8(kMagic[0]);
    w.u8(kMagic[1]);
    w.u8(kMagic[2]);
    w.u8(kMagic[3]);
    w.u8(kProtocolVersion);
    w.u8(uint8_t(h.type));
    // Written as 0 because the payload size is known only once every field has been written.
    w.u16(0); // payload length, patched by finish()
    w.u32(h.sender);
    w.u32(h.sequence);
}

bool isNameType(PacketType t) {
    return t == PacketType::SeqOpen || t == PacketType::SeqStop || t == PacketType::MediaOpen ||
           t == PacketType::MediaStop;
}

// A length-prefixed string field: limit bytes at most, printable; file names also safe.
DecodeError readText(Reader& r, size_t length, size_t limit, std::string& out, bool fileName = false) {
    // The short-circuit skips the read when length exceeds limit, so the reader stays ok and the
    // result is BadField; a read past the datagram's end clears ok and gives BadLength.
    if (length > limit || !r.str(length, out)) {
        return r.ok() ? DecodeError::BadField : DecodeError::BadLength;
    }
    if (fileName) {
        return IsSafeFileName(out) ? DecodeError::None : DecodeError::BadName;
    }
    return printable(out) ? DecodeError::None : DecodeError::BadField;
}

// The optional flags byte that ends a sync packet; one byte at most (the length check
// after it refuses more).
void syncFlags(Reader& r, Packet& out) {
    // A second extra byte stays unread, so the atEnd() check in Decode reports BadLength.
    if (r.ok() && !r.atEnd()) out.flags = r.u8();
}

void putSyncFlags(Writer& w, uint8_t flags) {
    // Leaving the byte out when flags is 0 makes a flagless sync 38 bytes for a 5-byte name (16 +
    // 4 + 4 + 8 + 1 + 5), and setting a flag makes it 39.
    if (flags) w.u8(flags);
}

} // namespace

const char* DecodeErrorText(DecodeError e) {
    switch (e) {
    case DecodeError::None: return "ok";
    case DecodeError::TooShort: return "shorter than the header";
    case DecodeError::BadMagic: return "not a synchronisation packet";
    case DecodeError::BadVersion: return "unknown protocol version";
    case DecodeError::BadLength: return "length does not match its fields";
    case DecodeError::UnknownType: return "unknown packet type";
    case DecodeError::BadName: return "file name empty or with \"/\", \"..\" or control characters";
    case DecodeError::BadField: return "field out of range";
    }
    return "?";
}

bool IsSafeFileName(std::string_view name) {
    // The name ".." and names such as "a..b" are both refused, because any occurrence of ".."
    // fails.
    return !name.empty() && name.size() <= kMaxNameLength && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && printable(name);
}

DecodeError Decode(const uint8_t* data, size_t length, Packet& out) {
    if (!data || length < kHeaderSize) return DecodeError::TooShort;
    if (memcmp(data, kMagic, 4) != 0) return DecodeError::BadMagic;
    if (data[4] != kProtocolVersion) return DecodeError::BadVersion;
    // After these checks the first 5 bytes (magic and version) are verified, so the reader starts
    // at the type byte.
    if (length > kMaxPacketSize) return DecodeError::BadLength;
    Reader r(data + 5, length - 5);
    uint8_t type = r.u8();
    uint16_t payload = r.u16();
    // The declared payload must account for every received byte: with length 18 the field must be
    // 2, so trailing garbage and short datagrams are both refused.
    if (size_t(payload) + kHeaderSize != length) return DecodeError::BadLength;
    // Resets every field, so nothing from an earlier packet survives into this one.
    out = Packet();
    // An out-of-range type byte is stored as is; it is rejected as UnknownType only after the
    // header fields are read.
    out.header.type = PacketType(type);
    out.header.sender = r.u32();
    out.header.sequence = r.u32();

    DecodeError e = DecodeError::None;
    PacketType t = out.header.type;
    if (isNameType(t)) {
        e = readText(r, r.u8(), kMaxNameLength, out.name, true);
    } else if (t == PacketType::SeqStart || t == PacketType::SeqSync) {
        out.frame = r.u32();
        out.ms = r.u32();
        out.sentUS = r.u64();
        e = readText(r, r.u8(), kMaxNameLength, out.name, true);
        syncFlags(r, out);
    } else if (t == PacketType::MediaStart || t == PacketType::MediaSync) {
        out.ms = r.u32();
        out.sentUS = r.u64();
        e = readText(r, r.u8(), kMaxNameLength, out.name, true);
        syncFlags(r, out);
    } else if (t == PacketType::Blank) {
        // no payload
    } else if (t == PacketType::Ping) {
        out.flags = r.u8();
        out.mode = r.u8();
        out.status = r.u8();
        r.u8(); // reserved
        // Reinterprets the two's-complement bits written by EncodePing, so kNoSyncOffset
        // (INT32_MIN) round trips.
        out.syncOffsetUS = int32_t(r.u32());
        e = readText(r, r.u8(), kMaxHostnameLength, out.hostname);
        if (e == DecodeError::None) e = readText(r, r.u8(), kMaxVersionLength, out.version);
    } else if (t == PacketType::Command) {
        e = readText(r, r.u16(), kMaxHostsLength, out.hosts);
        if (e == DecodeError::None) e = readText(r, r.u8(), kMaxNameLength, out.name);
        // Command names are length-limited and printable but not file-name checked; only emptiness
        // is refused.
        if (e == DecodeError::None && out.name.empty()) e = DecodeError::BadName;
        // The count is read even after an earlier error; the stored error is returned first
        // regardless.
        size_t count = r.u8();
        if (e == DecodeError::None && count > kMaxArgs) e = DecodeError::BadField;
        for (size_t i = 0; e == DecodeError::None && i < count; i++) {
            out.args.emplace_back();
            e = readText(r, r.u16(), kMaxArgLength, out.args.back());
        }
    } else {
        return DecodeError::UnknownType;
    }
    if (e != DecodeError::None) return e;
    // A field error from readText takes priority; this catches short reads in fixed fields and any
    // unread bytes.
    if (!r.ok() || !r.atEnd()) return DecodeError::BadLength;
    return DecodeError::None;
}

size_t EncodeName(uint8_t* buf, size_t capacity, const Header& h, std::string_view name) {
    Writer w(buf, capacity);
    // Returning 0 before header() leaves buf untouched for a wrong type or an unsafe name.
    if (!isNameType(h.type) || !IsSafeFileName(name)) return 0;
    header(w, h);
    w.str8(name);
    return w.finish();
}

size_t EncodeBlank(uint8_t* buf, size_t capacity, const Header& h) {
    Writer w(buf, capacity);
    header(w, h);
    // The header is written before the type test, so buf holds bytes even when 0 is returned.
    return h.type == PacketType::Blank ? w.finish() : 0;
}

size_t EncodeSeqSync(uint8_t* buf, size_t capacity, const Header& h, uint32_t frame, uint32_t ms, uint64_t sentUS,
                     std::string_view name, uint8_t flags) {
    Writer w(buf, capacity);
    if ((h.type != PacketType::SeqStart && h.type != PacketType::SeqSync) || !IsSafeFileName(name)) return 0;
    header(w, h);
    w.u32(frame);
    w.u32(ms);
    w.u64(sentUS);
    w.str8(name);
    putSyncFlags(w, flags);
    return w.finish();
}

size_t EncodeMediaSync(uint8_t* buf, size_t capacity, const Header& h, uint32_t ms, uint64_t sentUS,
                       std::string_view name, uint8_t flags) {
    Writer w(buf, capacity);
    if ((h.type != PacketType::MediaStart && h.type != PacketType::MediaSync) || !IsSafeFileName(name)) return 0;
    header(w, h);
    w.u32(ms);
    w.u64(sentUS);
    w.str8(name);
    putSyncFlags(w, flags);
    return w.finish();
}

size_t EncodePing(uint8_t* buf, size_t capacity, const Header& h, uint8_t flags, uint8_t mode, uint8_t status,
                  int32_t syncOffsetUS, std::string_view hostname, std::string_view version) {
    Writer w(buf, capacity);
    if (h.type != PacketType::Ping || hostname.size() > kMaxHostnameLength || version.size() > kMaxVersionLength ||
        !printable(hostname) || !printable(version)) {
        return 0;
    }
    header(w, h);
    w.u8(flags);
    w.u8(mode);
    w.u8(status);
    w.u8(0);
    // Stored as its two's-complement bit pattern; Decode casts it back to int32_t.
    w.u32(uint32_t(syncOffsetUS));
    w.str8(hostname);
    w.str8(version);
    return w.finish();
}

size_t EncodeCommand(uint8_t* buf, size_t capacity, const Header& h, std::string_view hosts, std::string_view name,
                     const std::vector<std::string>& args) {
    Writer w(buf, capacity);
    // The limits checked here equal those Decode applies, so anything encoded also decodes.
    if (h.type != PacketType::Command || hosts.size() > kMaxHostsLength || name.empty() ||
        name.size() > kMaxNameLength || args.size() > kMaxArgs || !printable(hosts) || !printable(name)) {
        return 0;
    }
    header(w, h);
    w.str16(hosts);
    w.str8(name);
    w.u8(uint8_t(args.size()));
    for (const auto& a : args) {
        // An argument out of range aborts mid-write with 0; the count byte was already written
        // from args.size().
        if (a.size() > kMaxArgLength || !printable(a)) return 0;
        w.str16(a);
    }
    return w.finish();
}

size_t Encode(uint8_t* buf, size_t capacity, const Packet& p) {
    const Header& h = p.header;
    switch (h.type) {
    case PacketType::Ping:
        return EncodePing(buf, capacity, h, p.flags, p.mode, p.status, p.syncOffsetUS, p.hostname, p.version);
    case PacketType::SeqOpen:
    case PacketType::SeqStop:
    case PacketType::MediaOpen:
    case PacketType::MediaStop: return EncodeName(buf, capacity, h, p.name);
    case PacketType::SeqStart:
    case PacketType::SeqSync: return EncodeSeqSync(buf, capacity, h, p.frame, p.ms, p.sentUS, p.name, p.flags);
    case PacketType::MediaStart:
    case PacketType::MediaSync: return EncodeMediaSync(buf, capacity, h, p.ms, p.sentUS, p.name, p.flags);
    case PacketType::Blank: return EncodeBlank(buf, capacity, h);
    case PacketType::Command: return EncodeCommand(buf, capacity, h, p.hosts, p.name, p.args);
    }
    // Reached only for a type value outside the enumerators, for example a Packet whose type was
    // set from an unknown byte.
    return 0;
}

} // namespace multisync
