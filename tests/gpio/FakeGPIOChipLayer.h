/*
 * In-memory GPIO chips keyed by (chip, line). request records each request and gives an output
 * line its initial value. An edge request creates one eventfd per line, kept until the destructor
 * even after release. drive sets a value and, for a line with an eventfd, queues the value and
 * makes the descriptor readable. readEvent hands back queued values oldest first and drains the
 * descriptor once the queue is empty.
 */
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "gpio/GPIOChipLayer.h"

// In-memory GPIO chips: records every request, holds line values, and turns a value
// change of an edge-requested line into a readable eventfd, as the kernel's line events do.
class FakeGPIOChipLayer : public GPIOChipLayer {
public:
    struct Request {
        std::string consumer;
        bool output = false;
        int initial = 0;
        Bias bias = Bias::AS_IS;
        Edge edge = Edge::NONE;
    };
    std::string versionText = "1.6.3";
    std::vector<Chip> chipList;
    std::map<std::pair<int, int>, Request> requests;
    std::map<std::pair<int, int>, int> values;
    std::map<std::pair<int, int>, int> fds;
    std::map<std::pair<int, int>, std::vector<int>> pending;
    // When set, every request fails and records nothing.
    bool failRequests = false;

    ~FakeGPIOChipLayer() override {
        for (auto& f : fds) {
            close(f.second);
        }
    }
    std::string version() const override { return versionText; }
    std::vector<Chip> chips() const override { return chipList; }
    bool request(int chip, int line, const std::string& consumer, bool output, int initial, Bias bias,
                 Edge edge) override {
        if (failRequests) {
            return false;
        }
        requests[{chip, line}] = {consumer, output, initial, bias, edge};
        if (output) {
            values[{chip, line}] = initial;
        }
        if (edge != Edge::NONE && !fds.count({chip, line})) {
            fds[{chip, line}] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        return true;
    }
    void release(int chip, int line) override { requests.erase({chip, line}); }
    int getValue(int chip, int line) override {
        // Unrequested lines read -1. release does not clear the stored value, so a line requested
        // again sees its old value.
        return requests.count({chip, line}) ? values[{chip, line}] : -1;
    }
    bool setValue(int chip, int line, int value) override {
        if (!requests.count({chip, line})) {
            return false;
        }
        values[{chip, line}] = value;
        return true;
    }
    int eventFd(int chip, int line) override { return fds.count({chip, line}) ? fds[{chip, line}] : -1; }
    int readEvent(int chip, int line) override {
        auto& q = pending[{chip, line}];
        if (q.empty()) {
            return -1;
        }
        int v = q.front();
        q.erase(q.begin());
        if (q.empty()) {
            uint64_t n;
            (void)!read(fds[{chip, line}], &n, sizeof(n));
        }
        return v;
    }
    // The "hardware" drives an input line.
    void drive(int chip, int line, int value) {
        values[{chip, line}] = value;
        // A line without an edge request only changes value and queues no event.
        if (fds.count({chip, line})) {
            pending[{chip, line}].push_back(value);
            uint64_t one = 1;
            (void)!write(fds[{chip, line}], &one, sizeof(one));
        }
    }
};
