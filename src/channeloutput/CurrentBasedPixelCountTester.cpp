/*
 * Runs the current-based pixel count as a state machine that advances once per frame. State 0
 * settles with every byte at 10, state 2 measures a dark baseline, state 3 walks a lit block of 10
 * pixels, and state 4 steps a single lit pixel back. State 998 stores the group's counts and moves
 * on, and 999 means finished. prepareTestData advances step and then publishes a copy, from which
 * createTestData draws each port's bytes.
 */
#include "channeloutput/CurrentBasedPixelCountTester.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "channeloutput/ChannelOutputThread.h"
#include "channeloutput/OutputMonitor.h"
#include "channeloutput/PixelString.h"
#include "common.h"

namespace {
// Phases from the start of a group (ms): settle, then measure the dark baseline.
constexpr int64_t SETTLE_MS = 250;
constexpr int64_t DARK_END_MS = 750;
// A lit block of 10 pixels draws more than this above the dark baseline (mA).
constexpr float LIT_BLOCK_MA = 15.0f;
// The last lit pixel alone draws more than this above the baseline (mA).
constexpr float LIT_PIXEL_MA = 12.0f;
// Below this a baseline is noise and the next reading replaces it (mA).
constexpr float MIN_BASELINE_MA = 5.0f;
// Ports longer than this are reported as 0 (nothing found).
constexpr int MAX_SCAN_PIXELS = 500;
} // namespace

CurrentBasedPixelCountPixelStringTester CurrentBasedPixelCountPixelStringTester::INSTANCE;

void CurrentBasedPixelCountPixelStringTester::readCurrents() {
    OutputMonitor::INSTANCE.GetPortCurrentValues(m_current, MAX_PORTS);
}

int CurrentBasedPixelCountPixelStringTester::state() {
    std::lock_guard<std::mutex> lk(m_publishLock);
    return m_published.state;
}

void CurrentBasedPixelCountPixelStringTester::prepareTestData(int cycleCount, float) {
    step(cycleCount);
    publish();
}

void CurrentBasedPixelCountPixelStringTester::publish() {
    std::lock_guard<std::mutex> lk(m_publishLock);
    m_published.state = m_state;
    m_published.frame = m_frame;
    memcpy(m_published.ports, m_ports, sizeof(m_ports));
}

void CurrentBasedPixelCountPixelStringTester::step(int cycleCount) {
    OutputMonitor& mon = OutputMonitor::INSTANCE;
    const int64_t now = (int64_t)GetTimeMS();
    // A run starts when the test's first cycle begins: a new test, or one resumed after a pause.
    const bool fresh = m_lastCycle != 0 || now - m_lastPrepareMS > 1000;
    m_lastCycle = cycleCount;
    m_lastPrepareMS = now;
    if (cycleCount == 0 && fresh) {
        m_group = 0;
        mon.lockToGroup(0);
        // Known flags are cleared here; the drawing threads set them again for ports that draw
        // while the run is settling (state 0).
        for (int i = 0; i < MAX_PORTS; i++) {
            m_ports[i] = PortState();
            m_known[i].store(false, std::memory_order_relaxed);
        }
        memset(m_baseline, 0, sizeof(m_baseline));
        m_startMS = now;
        m_state = 0;
        m_firstReading = true;
        SetChannelOutputRefreshRate(20.0f);
    }
    const int64_t since = now - m_startMS;
    if (since < SETTLE_MS) {
        m_state = 0;
        return;
    }
    if (since < DARK_END_MS) {
        readCurrents();
        // On entering the dark phase, group membership is read and the group's counts are reset to
        // -1 (unresolved).
        if (m_state != 2) {
            for (int i = 0; i < MAX_PORTS; i++) {
                m_ports[i].inGroup = mon.isPortInGroup(m_group, i);
                if (m_ports[i].inGroup) {
                    m_ports[i].pixelCount = -1;
                }
            }
            m_state = 2;
            m_firstReading = true;
        }
        if (m_firstReading) {
            for (int i = 0; i < MAX_PORTS; i++) {
                m_baseline[i] = m_current[i];
                if (known(i)) {
                    mon.SetPixelCount(i, -1);
                }
            }
            m_firstReading = false;
        } else {
            for (int i = 0; i < MAX_PORTS; i++) {
                // The baseline tracks the lowest reading. A baseline under 5 mA counts as noise
                // and follows the current even upward.
                if (m_baseline[i] < MIN_BASELINE_MA || m_current[i] < m_baseline[i]) {
                    m_baseline[i] = m_current[i];
                }
            }
        }
        return;
    }
    switch (m_state) {
    // The first step after 750 ms only resets the frame, so block 0 is lit for frames 0 to 9
    // before the reading at frame 9 judges it.
    case 2:
        m_state = 3;
        m_frame = 0;
        break;
    case 3: {
        readCurrents();
        // Each block is judged on its tenth frame, and blockStart is its first pixel; for example,
        // frame 29 judges pixels 20 to 29.
        if (m_frame % 10 == 9) {
            const int blockStart = m_frame / 10 * 10;
            bool allKnown = true;
            for (int i = 0; i < MAX_PORTS; i++) {
                PortState& p = m_ports[i];
                if (!p.inGroup || !known(i) || p.pixelCount >= 0) {
                    continue;
                }
                if (m_current[i] < m_baseline[i]) {
                    m_baseline[i] = m_current[i];
                }
                // A block that barely raises the current means the port ends before it. Example: a
                // port has 25 pixels and the five lit pixels of block 20 raise the current over 15
                // mA. Block 30 then reads dark, so the count becomes 30, which state 4 lowers to
                // 25.
                if (m_current[i] < m_baseline[i] + LIT_BLOCK_MA) {
                    p.pixelCount = blockStart;
                } else if (blockStart > MAX_SCAN_PIXELS) {
                    p.pixelCount = 0;
                } else {
                    allKnown = false;
                }
            }
            if (allKnown) {
                m_state = 4;
                m_frame = 0;
                break;
            }
        }
        m_frame++;
        break;
    }
    case 4:
        readCurrents();
        // Every 10 frames, each counted port whose single lit pixel (pixelCount - 1) draws under
        // baseline + 12 mA loses one pixel. Refinement ends on the first round in which no port
        // changes.
        if (++m_frame >= 10) {
            bool changed = false;
            for (int i = 0; i < MAX_PORTS; i++) {
                PortState& p = m_ports[i];
                if (p.inGroup && known(i) && p.pixelCount > 0 && m_current[i] < m_baseline[i] + LIT_PIXEL_MA) {
                    p.pixelCount--;
                    changed = true;
                }
            }
            m_frame = 0;
            if (!changed) {
                m_state = 998;
            }
        }
        break;
    case 998:
        for (int i = 0; i < MAX_PORTS; i++) {
            if (m_ports[i].inGroup && known(i)) {
                mon.SetPixelCount(i, m_ports[i].pixelCount);
            }
        }
        // The last group unlocks the monitor with -1 and ends at 999; a group count of 0 also ends
        // after group 0.
        if (m_group >= mon.GetPortGroupCount() - 1) {
            mon.lockToGroup(-1);
            m_state = 999;
        } else {
            m_group++;
            mon.lockToGroup(m_group);
            // The next group starts in its dark phase.
            m_startMS = (int64_t)GetTimeMS() - SETTLE_MS;
            m_state = 0;
        }
        break;
    default:
        break;
    }
}

uint8_t* CurrentBasedPixelCountPixelStringTester::createTestData(PixelString* ps, int, float, unsigned char*,
                                                                 unsigned int& length) {
    uint8_t* out = ps->m_outputBuffer.data();
    length = TEST_LENGTH;
    const int port = ps->m_portNumber;
    const bool counted = port >= 0 && port < MAX_PORTS;
    int state, frame;
    PortState st;
    {
        std::lock_guard<std::mutex> lk(m_publishLock);
        state = m_published.state;
        frame = m_published.frame;
        if (counted) {
            st = m_published.ports[port];
        }
    }
    // Channels per node come from the port's first virtual string, or 3 when it has none. They
    // size both the lit block and the single pixel.
    const int cpn = ps->m_virtualStrings.empty() ? 3 : ps->m_virtualStrings.front().channelsPerNode();
    switch (state) {
    case 0:
        memset(out, 10, TEST_LENGTH);
        if (counted) {
            m_known[port].store(true, std::memory_order_relaxed);
        }
        break;
    case 2:
        memset(out, 0, TEST_LENGTH);
        break;
    case 3:
        memset(out, 0, TEST_LENGTH);
        if (st.inGroup) {
            // Example: at frame 23 with 3 channels per node, block 20 lights bytes 60 to 89. n is
            // clipped at TEST_LENGTH.
            const int from = frame / 10 * 10 * cpn;
            const int n = std::min(cpn * 10, (int)TEST_LENGTH - from);
            if (n > 0) {
                memset(out + from, 255, (size_t)n);
            }
        }
        break;
    case 4:
    case 998:
    case 999:
        memset(out, 0, TEST_LENGTH);
        if (st.pixelCount > 0) {
            // Example: a count of 25 with 3 channels lights bytes 72 to 74. A count of 0 or -1
            // leaves the port dark.
            const int from = (st.pixelCount - 1) * cpn;
            if (from + cpn <= (int)TEST_LENGTH) {
                memset(out + from, 255, (size_t)cpn);
            }
        }
        break;
    default:
        printf("Unknown state %d\n", state);
        memset(out, 0, TEST_LENGTH);
        break;
    }
    return out;
}
