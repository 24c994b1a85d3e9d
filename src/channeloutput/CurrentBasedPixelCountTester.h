#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "channeloutput/PixelStringTester.h"

// Counts each port's pixels from the currents the output monitor reads: after a dark phase
// that sets a baseline, a block of 10 lit pixels walks along every port of the current
// group until the port's current no longer rises; the last lit block, refined pixel by
// pixel, is the count, published with OutputMonitor::SetPixelCount. Groups of ports (which
// share a current sensor) are measured one after another.
//
// Threads: prepareTestData runs once per frame on the output thread; createTestData runs
// wherever an output builds its bytes, which for a threaded output is its own sender
// thread, so several threads may draw at once. prepareTestData steps a working state that
// only it touches and ends by publishing what drawing needs (state, block, each port's count
// and group) under m_publishLock, a copy of about a kilobyte; createTestData reads its
// port's few values under the same lock. Either side holds the lock for the copy only, and
// a frame is always drawn from one published step, never half of one and half the next.
// The ports that drew in a run's settling phase take part: atomic flags the drawing threads set.
class CurrentBasedPixelCountPixelStringTester : public PixelStringTester {
public:
    static CurrentBasedPixelCountPixelStringTester INSTANCE;

    void prepareTestData(int cycleCount, float percentOfCycle) override;
    uint8_t* createTestData(PixelString* ps, int cycleCount, float percentOfCycle, unsigned char* channelData,
                            unsigned int& length) override;

    // The published state: 999 when every group is measured. Any thread.
    int state();

    // Ports measured; higher port numbers are not counted.
    static constexpr int MAX_PORTS = 128;
    // Bytes each port sends during the test, whatever its configured length.
    static constexpr unsigned TEST_LENGTH = 2000;

private:
    struct PortState {
        int pixelCount = -1;
        bool inGroup = false;
    };
    // What createTestData draws from; a copy of one step of the working state.
    struct Published {
        int state = 999;
        int frame = 0;
        PortState ports[MAX_PORTS];
    };
    void step(int cycleCount);
    void publish();
    void readCurrents();
    // A port takes part once it has drawn a frame of this run (set by the drawing threads).
    bool known(int port) const { return m_known[port].load(std::memory_order_relaxed); }

    // Working state: the thread of prepareTestData only.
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

    std::atomic<bool> m_known[MAX_PORTS] = {};
    std::mutex m_publishLock;
    Published m_published; // under m_publishLock
};
