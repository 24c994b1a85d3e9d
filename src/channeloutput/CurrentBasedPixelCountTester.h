#pragma once

#include <cstdint>

#include "channeloutput/PixelStringTester.h"

// Counts each port's pixels from the currents the output monitor reads: after a dark phase
// that sets a baseline, a block of 10 lit pixels walks along every port of the current
// group until the port's current no longer rises; the last lit block, refined pixel by
// pixel, is the count, published with OutputMonitor::SetPixelCount. Groups of ports (which
// share a current sensor) are measured one after another. Output thread only.
class CurrentBasedPixelCountPixelStringTester : public PixelStringTester {
public:
    static CurrentBasedPixelCountPixelStringTester INSTANCE;

    void prepareTestData(int cycleCount, float percentOfCycle) override;
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, unsigned char* channelData,
                            unsigned int& length) override;

    // 999 when every group is measured.
    int state() const { return m_state; }

    // Ports measured; higher port numbers are not counted.
    static constexpr int MAX_PORTS = 128;
    // Bytes each port sends during the test, whatever its configured length.
    static constexpr unsigned TEST_LENGTH = 2000;

private:
    struct PortState {
        bool known = false; // created by the port's first frame of a run
        int pixelCount = -1;
        bool inGroup = false;
    };
    void readCurrents();

    PortState m_ports[MAX_PORTS];
    float m_baseline[MAX_PORTS] = {};
    float m_current[MAX_PORTS] = {};
    int m_state = 999;
    int m_frame = 0;
    int m_group = 0;
    int64_t m_startMS = 0;
    bool m_firstReading = true;
    int m_lastCycle = -1;
    int64_t m_lastPrepareMS = 0;
};
