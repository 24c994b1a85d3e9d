#pragma once

#include <memory>
#include <string>

#include "httpserver/webserver.h"

class PlayerResource;
class PlayerControlResource;
class MediaFilesResource;
class UnavailableResource;
class StaticFileResource;
class ConfiguredOutputsResource;

// The daemon's HTTP API on port 32322 (the setting "APIPort"): "/kivd" (PlayerResource), "/player",
// the command registry's "/command", "/commands" and "/commandPresets", the media file
// lists "/files" that command descriptions link to, the overlay models' "/models" and
// "/overlays" (PixelOverlayManager), the pins and GPIO inputs "/gpio", the output ports
// "/kivd/ports", the channel tester "/kivd/testing" (ChannelTester). Every
// other path is the operator page (StaticFileResource over the installation's "www"
// folder), which also reads "/outputs" (ConfiguredOutputsResource).
//
// The daemon creates one, calls Init() once after the other subsystems
// exist, and destroys it at shutdown (the destructor stops the server).
class APIServer {
public:
    static constexpr uint16_t PORT = 32322;

    APIServer();
    ~APIServer();

    // False (with a log line) when the server cannot listen; port 0 is for
    // tests that want an ephemeral port.
    bool Init(uint16_t port = PORT);
    // The port actually bound; 0 when not running.
    uint16_t Port() const;
    // Why the last Init failed ("port 32322 is in use by another program"); empty after a
    // successful one.
    const std::string& Problem() const { return m_problem; }

private:
    std::unique_ptr<httpserver::webserver> m_server;
    std::unique_ptr<PlayerResource> m_playerResource;
    std::unique_ptr<PlayerControlResource> m_playerControl;
    std::unique_ptr<UnavailableResource> m_unavailable;
    std::unique_ptr<MediaFilesResource> m_mediaFiles;
    std::string m_problem;
    std::unique_ptr<StaticFileResource> m_page;
    std::unique_ptr<ConfiguredOutputsResource> m_outputs;
};
