/*
 * Holds one table of request rows and a runner that sends each row to the API on loopback and
 * checks what comes back. Idle builds its vector once, in a function-local static, and returns a
 * reference, so every caller shares the same rows. Expect works through a vector in order and
 * keeps going past mismatched rows. It stops only when a request gets no answer at all.
 */
#pragma once

// Requests to the HTTP API and what each must answer, shared by the tests of the API in
// process and against the real daemon. Each row holds in both while nothing plays; the
// rows run in order (the volume rows depend on the ones before them).

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpserver/TestHttp.h"

namespace apicases {

// One request row: the method and path as sent, an optional body, the expected status, a prefix of
// the expected content type and a substring of the expected body.
struct Case {
    const char* method;
    const char* path;
    const char* body; // nullptr: none
    long status;
    const char* contentType;
    const char* contains; // in the body
};

// Everything whose answer does not depend on the subsystems around the API.
inline const std::vector<Case>& Idle() {
    // Order matters for several rows. The volume is set to 70 (answered as plain text), stays 70
    // after set=loud is refused, reads back as 70, and is then changed to 55 and later to 40. The
    // outputs rows disable and then re-enable the channel output, leaving it enabled. Unknown PUT
    // and DELETE endpoints answer in text/plain, while unknown GET and POST endpoints answer in
    // JSON.
    static const std::vector<Case> cases = {
        {"GET", "/kivd/status", nullptr, 200, "application/json", R"("status_name":"idle")"},
        {"GET", "/kivd/version", nullptr, 200, "application/json", R"("kivdAPI":"v1")"},
        {"GET", "/kivd/log", nullptr, 200, "application/json", R"("E131Bridge":")"},
        {"GET", "/kivd/warnings", nullptr, 200, "application/json", "["},
        {"GET", "/kivd/outputs", nullptr, 200, "application/json", R"("outputs":[)"},
        {"GET", "/kivd/effects", nullptr, 200, "application/json", R"("runningEffects":[])"},
        {"GET", "/kivd/playlists", nullptr, 200, "application/json", R"("playlists":[])"},
        {"GET", "/kivd/playlist/filetime", nullptr, 200, "application/json", R"("fileTime":0)"},
        {"GET", "/kivd/playlist/config", nullptr, 200, "application/json", R"("Status":"OK")"},
        {"GET", "/kivd/sequence", nullptr, 200, "application/json", "GET endpoint helper did not set result JSON"},
        {"GET", "/kivd/multiSyncSystems?localOnly=1", nullptr, 200, "application/json", R"("systems":)"},
        {"GET", "/kivd/multiSyncStats?reset=1", nullptr, 200, "application/json", R"("systems":[])"},
        {"GET", "/kivd/volume?set=70&simple=true", nullptr, 200, "text/plain", "70"},
        {"GET", "/kivd/volume?set=loud", nullptr, 400, "application/json", "Invalid volume"},
        {"GET", "/kivd/volume", nullptr, 200, "application/json", R"("volume":70)"},
        {"GET", "/kivd/nothing", nullptr, 404, "application/json", "endpoint kivd/nothing does not exist"},
        {"POST", "/kivd/volume/55", "", 200, "application/json", R"("Message":"Volume set")"},
        {"POST", "/kivd/volume/x", "", 400, "application/json", "Invalid volume"},
        {"POST", "/kivd/playlists/Pauses/start", "{}", 400, "application/json",
         "POST endpoint helper did not set result JSON"},
        {"POST", "/kivd/sequences/Rainbow.tavo/start", "", 400, "application/json", "did not set result JSON"},
        {"POST", "/kivd/status", "{not json", 400, "text/plain", "Error parsing POST content"},
        {"POST", "/kivd/outputs", "[1,2]", 400, "application/json", "must be a JSON object"},
        {"POST", "/kivd/outputs", "\"enable\"", 400, "application/json", "must be a JSON object"},
        {"POST", "/kivd/outputs", "{}", 400, "application/json", "'command' field not specified"},
        {"POST", "/kivd/outputs", R"({"command": 5})", 400, "application/json", "did not set result JSON"},
        {"POST", "/kivd/outputs", R"({"command": "disable"})", 200, "application/json", "channel output disabled"},
        {"POST", "/kivd/outputs", R"({"command": "enable"})", 200, "application/json", "channel output enabled"},
        {"POST", "/kivd/outputs/remap", R"({"command": "reload"})", 200, "application/json", "reloaded"},
        {"POST", "/kivd/effects/nomodel", R"({"command": "Bars"})", 404, "application/json", "No overlay model"},
        {"POST", "/kivd/effects/Bars", "{}", 400, "application/json", "'command' field not specified"},
        {"POST", "/kivd/moltan/hardware", "", 200, "application/json", "Panel configuration reloaded, 0 panel outputs"},
        {"POST", "/kivd/gpio/ext", "{}", 400, "application/json", "'config' field not specified"},
        {"POST", "/kivd/log/level/info", "", 200, "application/json", "Log Level Updated"},
        {"POST", "/kivd/log/level/nonsense:Nothing", "", 400, "application/json", "Invalid log level"},
        {"POST", "/kivd/settings/reload", "", 400, "application/json", "did not set result JSON"},
        {"POST", "/kivd/restart", "", 400, "application/json", "did not set result JSON"},
        {"POST", "/kivd/bogus", "", 404, "application/json", "endpoint kivd/bogus does not exist"},
        {"PUT", "/kivd/word", "", 404, "text/plain", "endpoint kivd/word does not exist"},
        {"PUT", "/kivd/playlists/Pauses/settings", "", 400, "text/plain", "PUT endpoint helper did not set result JSON"},
        {"DELETE", "/kivd/e131stats", nullptr, 200, "text/plain", "Stats Cleared"},
        {"DELETE", "/kivd/other", nullptr, 404, "text/plain", "endpoint kivd/other does not exist"},
        {"GET", "/kivd/ports", nullptr, 200, "application/json", "["},
        {"GET", "/kivd/ports/pixelCount", nullptr, 404, "text/plain", "Not Found"},
        {"GET", "/kivd/testing/x", nullptr, 200, "application/json", "\"enabled\""},
        {"GET", "/models", nullptr, 200, "application/json", "["},
        {"POST", "/overlays/x", "{}", 404, "application/json", "endpoint overlays/x does not exist"},
        {"GET", "/gpio", nullptr, 200, "application/json", "["},
        {"GET", "/gpio/inputs", nullptr, 200, "application/json", "["},
        {"GET", "/gpio/P9-99", nullptr, 404, "application/json", "No pin named P9-99"},
        {"GET", "/commands/Volume%20Set", nullptr, 200, "application/json", R"("name" : "Volume Set")"},
        {"GET", "/command/Volume%20Set/40", nullptr, 200, "text/plain", "Volume Set to 40"},
        {"GET", "/player", nullptr, 200, "application/json", R"("Status":"OK")"},
        {"GET", "/player/x", nullptr, 404, "application/json", "does not exist"},
    };
    return cases;
}

// Sends each request to 127.0.0.1:32322 and checks status, content type and body.
inline void Expect(const std::vector<Case>& cases) {
    // A mismatched status, type or body only marks its row failed, and later rows still run. A
    // missing answer ends the loop, because ASSERT returns from Expect.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.body ? std::string(" ") + c.body : ""));
        // The body must outlive the request call. A null row body sends no body, while "" sends an
        // empty one, as the POST rows with "" need.
        const std::string body = c.body ? c.body : "";
        const auto got = testhttp::request(c.method, std::string("http://127.0.0.1:32322") + c.path,
                                           c.body ? &body : nullptr, 10);
        ASSERT_TRUE(got.ok) << "no answer";
        EXPECT_EQ(got.status, c.status) << got.body;
        // The expected type is a prefix, so text/plain matches an answer of text/plain with a
        // charset added; when the expected type is longer than the answer's, substr takes the
        // whole shorter string and the check fails.
        EXPECT_EQ(got.contentType.substr(0, strlen(c.contentType)), c.contentType);
        EXPECT_NE(got.body.find(c.contains), std::string::npos) << got.body;
    }
}

} // namespace apicases
