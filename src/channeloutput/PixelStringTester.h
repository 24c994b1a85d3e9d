#pragma once

#include <cstdint>

class PixelString;
struct VirtualString;

// Test patterns that replace a pixel port's wire bytes during a channel test. Each writes
// into the port's own output buffer (through each string's brightness table, in wire
// positions; the white byte of four-channel nodes is left as it is) and returns it. The
// testers are singletons without per-frame allocation. prepareTestData runs on the output
// thread; createTestData runs on the thread that owns the port's output buffer, the output
// thread or a threaded output's sender thread, so what it reads of a tester's own state
// must be safe to read from there.
class PixelStringTester {
public:
    // Test types an output passes to getPixelStringTester.
    enum TestType {
        PIXEL_COUNT_BY_PORT = 1,
        PIXEL_COUNT_BY_STRING = 2,
        PORT_NUMBER = 3,
        CURRENT_PIXEL_COUNT = 999,
        STRING_COLORS = 5,
    };

    virtual ~PixelStringTester() = default;
    // Once per frame before the ports' createTestData.
    virtual void prepareTestData(int cycleCount, float percentOfCycle) {}
    // The bytes to send for the port and their number; valid until the port's next frame.
    virtual uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, unsigned char* channelData,
                                    unsigned int& length) = 0;

    // The tester for a test type, or null for types that are not pixel tests.
    static PixelStringTester* getPixelStringTester(int testType);

protected:
    // A pseudo-string's fixed off and full bytes at `out`; advances index and out past it.
    void fillInSmartReceiver(PixelString* ps, const VirtualString& vs, unsigned char* channelData, int& index,
                             uint8_t*& out) const;
    // One node: the three colour bytes in wire positions through the string's table.
    static void writeColor(const VirtualString& vs, uint8_t* node, const uint8_t rgb[3]);
    // One node at full value on every channel, white included.
    static void writeFull(const VirtualString& vs, uint8_t* node);
    // The string's first pixel in the port's output buffer, its start and end nulls zeroed;
    // null for a pseudo-string, which this fills in itself.
    uint8_t* firstPixel(PixelString* ps, const VirtualString& vs, unsigned char* channelData) const;
    // The three step colours: green, red, blue.
    static const uint8_t STEP_COLORS[3][3];
};

class PixelCountPixelStringTester : public PixelStringTester {
public:
    static PixelCountPixelStringTester INSTANCE_BYPORT;
    static PixelCountPixelStringTester INSTANCE_BYSTRING;
    explicit PixelCountPixelStringTester(bool byString) : m_byString(byString) {}
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, unsigned char* channelData,
                            unsigned int& length) override;

private:
    bool m_byString;
};

class OutputPortNumberPixelStringTester : public PixelStringTester {
public:
    static OutputPortNumberPixelStringTester INSTANCE;
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, unsigned char* channelData,
                            unsigned int& length) override;
};

// Each virtual string one colour of a small palette (from the port number on), moving on by
// one each cycle; true colours, put in each string's colour order.
class StringColorPixelStringTester : public PixelStringTester {
public:
    static StringColorPixelStringTester INSTANCE;
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, unsigned char* channelData,
                            unsigned int& length) override;
};
