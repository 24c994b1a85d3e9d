/*
 * Tracks whether UDP output destinations can be reached, one round at a time. PingControllers
 * gathers the monitored, active outputs and pings each host once through m_ping. It counts
 * failures per output, hands hosts at their second failure to m_probe, and switches valid off and
 * on with matching warnings. noteAllowed keeps one warning up while this machine refuses to ping,
 * and restore clears an output's failures.
 */
#include "ControllerPinger.h"

#include <map>

#include "WarningHolder.h"
#include "log.h"

const char* const ControllerPinger::NO_PING_WARNING =
    "Controllers cannot be checked for reachability: this machine does not allow kivd to ping "
    "(run it as root or add its group to net.ipv4.ping_group_range); all controllers are kept in the output";

void ControllerPinger::noteAllowed(bool allowed) {
    // Acts only on a change, so the warning is added or removed once per transition; the first
    // call with pinging allowed does nothing.
    if (allowed == !m_pingRefused) {
        return;
    }
    m_pingRefused = !allowed;
    if (m_pingRefused) {
        WarningHolder::AddWarning(NO_PING_WARNING);
        LogWarn(kivlog::ChannelOut, "%s\n", NO_PING_WARNING);
    } else {
        WarningHolder::RemoveWarning(NO_PING_WARNING);
        LogInfo(kivlog::ChannelOut, "Pinging works again: controllers are checked for reachability\n");
    }
}

int ControllerPinger::timeoutFor(int failCount) {
    // A fail count of 0, or of 3 and above, gives 250 ms, so a host's first ping and the ping
    // after its removal use the short time-out.
    if (failCount == 1) return 500;
    if (failCount == 2) return 1000;
    return 250;
}

std::string ControllerPinger::warningFor(const UDPOutputData& o) {
    return "Cannot Ping " + o.GetOutputTypeString() + " Channel Data Target " + o.ipAddress +
           " " + o.description;
}

bool ControllerPinger::restore(UDPOutputData& o) {
    o.failCount = 0;
    if (o.valid) return false;
    WarningHolder::RemoveWarning(warningFor(o));
    LogWarn(kivlog::ChannelOut, "Could ping host %s, re-adding to outputs\n", o.ipAddress.c_str());
    o.valid = true;
    return true;
}

bool ControllerPinger::PingControllers(const std::vector<UDPOutputData*>& outputs,
                                       bool failedOnly) {
    LogExcess(kivlog::ChannelOut, "Pinging controllers to see what is online\n");
    bool changed = false;
    std::vector<UDPOutputData*> watched;
    std::vector<PingRequest> requests;
    std::map<std::string, bool> answered;
    // Hosts whose ping told nothing, because this machine refused to send it.
    std::map<std::string, bool> unknown;
    for (UDPOutputData* o : outputs) {
        if (!o->IsPingable() || !o->Monitor() || !o->active) continue;
        if (failedOnly && o->failCount <= 0) continue;
        watched.push_back(o);
        // Each host once per round, with the time-out of its first entry.
        if (answered.emplace(o->ipAddress, false).second)
            requests.push_back({o->ipAddress, timeoutFor(o->failCount)});
    }
    if (!requests.empty()) {
        // Results missing from a short reply leave their hosts unanswered, so those hosts count as
        // failures.
        const std::vector<int> results = m_ping(requests);
        bool refused = false;
        for (size_t i = 0; i < requests.size() && i < results.size(); i++) {
            answered[requests[i].host] = results[i] > 0;
            if (results[i] == PING_NOT_ALLOWED) {
                unknown[requests[i].host] = true;
                refused = true;
            }
        }
        noteAllowed(!refused);
    }
    std::vector<std::string> probes;
    for (UDPOutputData* o : watched) {
        if (answered[o->ipAddress]) {
            // Any answer ends the run of consecutive failures.
            changed |= restore(*o);
            continue;
        }
        if (unknown[o->ipAddress]) continue;
        const int fails = ++o->failCount;
        LogDebug(kivlog::ChannelOut, "Could not ping host %s   Fail count: %d   Currently Valid: %d\n",
                 o->ipAddress.c_str(), fails, o->valid ? 1 : 0);
        // Silent rounds run 1, then 2 (probe started), 3 (removed), 4, and 5 resets the count to
        // 0. While a host stays silent, its probe repeats every fifth round, and an output that is
        // already invalid at 3 changes nothing.
        if (fails == 2) {
            bool started = false;
            // Outputs sharing a host each count their own failures, but the host is probed only
            // once.
            for (const std::string& h : probes) started |= h == o->ipAddress;
            if (!started) probes.push_back(o->ipAddress);
        } else if (fails == 3 && o->valid) {
            WarningHolder::AddWarning(warningFor(*o));
            LogWarn(kivlog::ChannelOut, "Could not ping host %s, removing from output\n",
                    o->ipAddress.c_str());
            o->valid = false;
            changed = true;
        } else if (fails > 4) {
            o->failCount = 0;
        }
    }
    if (!probes.empty() && m_probe) {
        const std::vector<bool> ok = m_probe(probes);
        for (size_t i = 0; i < probes.size() && i < ok.size(); i++) {
            if (!ok[i]) continue;
            // A probe answer restores every monitored, active output with that host, including
            // outputs that failedOnly left out of this round.
            for (UDPOutputData* o : outputs)
                if (o->IsPingable() && o->Monitor() && o->active && o->ipAddress == probes[i])
                    changed |= restore(*o);
        }
    }
    return changed;
}
