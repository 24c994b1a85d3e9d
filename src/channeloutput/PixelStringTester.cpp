/*
 * Makes pixel test patterns by writing straight into a port's output buffer in place of mapped
 * channel data. getPixelStringTester hands out one static instance per test type. Each
 * createTestData walks the port's virtual strings: firstPixel zeroes a string's nulls and returns
 * its first pixel, or copies a pseudo-string's mapped bytes itself and returns null. The pattern
 * then writes each pixel's node with writeColor or writeFull, and the returned length is the
 * port's m_outputChannels.
 */
#include "channeloutput/PixelStringTester.h"

#include <cstring>

#include "channeloutput/CurrentBasedPixelCountTester.h"
#include "channeloutput/PixelString.h"

// Written in wire positions as they stand, with no colour-order reordering, unlike
// StringColorPixelStringTester.
const uint8_t PixelStringTester::STEP_COLORS[3][3] = {{0, 255, 0}, {255, 0, 0}, {0, 0, 255}};

// The by-string instance restarts its count at each string; the by-port instance counts on across
// the whole port.
PixelCountPixelStringTester PixelCountPixelStringTester::INSTANCE_BYPORT(false);
PixelCountPixelStringTester PixelCountPixelStringTester::INSTANCE_BYSTRING(true);
OutputPortNumberPixelStringTester OutputPortNumberPixelStringTester::INSTANCE;
StringColorPixelStringTester StringColorPixelStringTester::INSTANCE;

// Returns null for any other value; CURRENT_PIXEL_COUNT is 999, not 4.
PixelStringTester* PixelStringTester::getPixelStringTester(int testType) {
    switch (testType) {
    case PIXEL_COUNT_BY_PORT:
        return &PixelCountPixelStringTester::INSTANCE_BYPORT;
    case PIXEL_COUNT_BY_STRING:
        return &PixelCountPixelStringTester::INSTANCE_BYSTRING;
    case PORT_NUMBER:
        return &OutputPortNumberPixelStringTester::INSTANCE;
    case CURRENT_PIXEL_COUNT:
        return &CurrentBasedPixelCountPixelStringTester::INSTANCE;
    case STRING_COLORS:
        return &StringColorPixelStringTester::INSTANCE;
    default:
        return nullptr;
    }
}

// Copies the mapped channel bytes raw, without a brightness table, then advances index and out by
// chMapCount.
void PixelStringTester::fillInSmartReceiver(PixelString* ps, const VirtualString& vs, unsigned char* channelData,
                                            int& index, uint8_t*& out) const {
    const int* map = ps->m_outputMap.data();
    for (int k = 0; k < vs.chMapCount; k++) {
        out[k] = channelData[map[index + k]];
    }
    index += vs.chMapCount;
    out += vs.chMapCount;
}

// A one-channel node gets only rgb[0]. For white-first nodes the colour bytes start after the
// white byte, and the white byte itself is never written here.
void PixelStringTester::writeColor(const VirtualString& vs, uint8_t* node, const uint8_t rgb[3]) {
    const int cpn = vs.channelsPerNode();
    if (cpn == 1) {
        node[0] = vs.brightnessMap[rgb[0]];
        return;
    }
    uint8_t* colour = vs.whiteOffset == 0 ? node + 1 : node;
    for (int p = 0; p < 3; p++) {
        colour[p] = vs.brightnessMap[rgb[p]];
    }
}

// Every byte of the node, white included, gets the table's value for 255.
void PixelStringTester::writeFull(const VirtualString& vs, uint8_t* node) {
    memset(node, vs.brightnessMap[255], (size_t)vs.channelsPerNode());
}

// Null bytes are zeroed directly, not through the table. With 3 channels per node, 2 start nulls
// and 10 pixels, bytes 0–5 and those from 36 onward are zeroed, and out+6 is returned.
uint8_t* PixelStringTester::firstPixel(PixelString* ps, const VirtualString& vs, unsigned char* channelData) const {
    uint8_t* out = ps->m_outputBuffer.data() + vs.chMap;
    if (vs.isPseudoString()) {
        int index = vs.chMap;
        fillInSmartReceiver(ps, vs, channelData, index, out);
        return nullptr;
    }
    const int cpn = vs.channelsPerNode();
    memset(out, 0, (size_t)(vs.startNulls * cpn));
    memset(out + (vs.startNulls + vs.pixelCount) * cpn, 0, (size_t)(vs.endNulls * cpn));
    return out + vs.startNulls * cpn;
}

// cycleCount%3 sets the starting colour, and a counts 1–50. Pixels 1–10 get one colour, 11–20 the
// next, and so on to 41–49; pixel 50 is full, then a restarts at 2, so the next full pixel is 99.
// Pseudo-strings are skipped without resetting the counters.
uint8_t* PixelCountPixelStringTester::createTestData(PixelString* ps, int cycleCount, float, unsigned char* channelData,
                                                     unsigned int& length) {
    uint8_t* out = ps->m_outputBuffer.data();
    length = (unsigned)ps->m_outputChannels;
    int step = cycleCount % 3;
    int a = 1;
    for (const VirtualString& vs : ps->m_virtualStrings) {
        uint8_t* p = firstPixel(ps, vs, channelData);
        if (!p) {
            continue;
        }
        if (m_byString) {
            step = cycleCount % 3;
            a = 1;
        }
        const int cpn = vs.channelsPerNode();
        for (int i = 0; i < vs.pixelCount; i++, p += cpn) {
            // Every 50th pixel full white, every 10 pixels the colour moves on: count by eye.
            if (a == 50) {
                writeFull(vs, p);
                step = (step + 1) % 3;
                a = 2;
                continue;
            }
            writeColor(vs, p, STEP_COLORS[step]);
            if (a % 10 == 0) {
                step = (step + 1) % 3;
            }
            a++;
        }
    }
    return out;
}

// The first portNumber+1 pixels of the whole port are full and the rest take the cycle's step
// colour: m_portNumber 2 lights 3 pixels, even across string boundaries.
uint8_t* OutputPortNumberPixelStringTester::createTestData(PixelString* ps, int cycleCount, float,
                                                           unsigned char* channelData, unsigned int& length) {
    uint8_t* out = ps->m_outputBuffer.data();
    length = (unsigned)ps->m_outputChannels;
    const int step = cycleCount % 3;
    int lit = ps->m_portNumber + 1;
    for (const VirtualString& vs : ps->m_virtualStrings) {
        uint8_t* p = firstPixel(ps, vs, channelData);
        if (!p) {
            continue;
        }
        const int cpn = vs.channelsPerNode();
        for (int i = 0; i < vs.pixelCount; i++, p += cpn) {
            if (lit > 0) {
                writeFull(vs, p);
                lit--;
            } else {
                writeColor(vs, p, STEP_COLORS[step]);
            }
        }
    }
    return out;
}

uint8_t* StringColorPixelStringTester::createTestData(PixelString* ps, int cycleCount, float,
                                                      unsigned char* channelData, unsigned int& length) {
    // The palette index is (portNumber + s + cycleCount) % 8, where s counts only non-pseudo
    // strings; port 1, its second string and cycle 0 give index 2.
    static const uint8_t PALETTE[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                          {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {255, 128, 0}};
    uint8_t* out = ps->m_outputBuffer.data();
    length = (unsigned)ps->m_outputChannels;
    int s = 0;
    for (const VirtualString& vs : ps->m_virtualStrings) {
        uint8_t* p = firstPixel(ps, vs, channelData);
        if (!p) {
            continue;
        }
        // Neighbouring ports differ too: the port number moves the palette on.
        const uint8_t* rgb = PALETTE[(ps->m_portNumber + s + cycleCount) % 8];
        s++;
        // Unlike the counting patterns, these are real colours: put them in the string's order.
        const int* wire = ColorOrderOffsets(vs.colorOrder);
        // colour[i] = rgb[wire[i]], so writeColor's fixed positions end up carrying the string's
        // true colour order.
        const uint8_t colour[3] = {rgb[wire[0]], rgb[wire[1]], rgb[wire[2]]};
        const int cpn = vs.channelsPerNode();
        for (int i = 0; i < vs.pixelCount; i++, p += cpn) {
            writeColor(vs, p, colour);
        }
    }
    return out;
}
