/*
 * Creates and starts the HTTP API server and mounts request handlers on path prefixes; some
 * handler objects are owned here, others are process-wide singletons shared with the rest of the
 * daemon. Init builds everything once, and a later call only reports whether that first server is
 * running. When starting fails, the reason is kept for Problem(), with a socket probe to tell a
 * busy port from other errors. The destructor stops the server, unregisters every path it
 * registered and releases the server ahead of the owned handlers.
 */
#include "APIServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ChannelTester.h"
#include "GPIOManager.h"
#include "MediaFilesResource.h"
#include "ConfiguredOutputsResource.h"
#include "PlayerControlResource.h"
#include "PlayerResource.h"
#include "StaticFileResource.h"
#include "channeloutput/OutputMonitor.h"
#include "commands/CommandManager.h"
#include "log.h"
#include "settings.h"
#include "overlays/PixelOverlayManager.h"

using httpserver::http_request;
using httpserver::http_response;

// Mounts whose subsystem this player does not have yet: 404 with a JSON
// error naming what is missing, for every method.
class UnavailableResource : public httpserver::http_resource {
public:
    // Every method gets the same 404 answer.
    std::shared_ptr<http_response> render_GET(const http_request& req) override { return answer(req); }
    std::shared_ptr<http_response> render_POST(const http_request& req) override { return answer(req); }
    std::shared_ptr<http_response> render_PUT(const http_request& req) override { return answer(req); }
    std::shared_ptr<http_response> render_DELETE(const http_request& req) override { return answer(req); }

private:
    static std::shared_ptr<http_response> answer(const http_request& req) {
        const std::string& p = req.get_path();
        std::string what = "this subsystem";
        // rfind at position 0 is a prefix test, so any path under the tester's mount gets its
        // name.
        if (p.rfind("/kivd/testing", 0) == 0) {
            what = "the channel tester";
        }
        Json::Value result;
        // substr(1) drops the path's leading slash in the message.
        SetErrorResult(result, 404, p.substr(1) + " is not available: this player has no " + what + " yet");
        return JsonResultResponse(req, result, 404);
    }
};

namespace {
// Empty while every mounted subsystem exists; the resource stays for the next one.
const std::vector<const char*> kUnavailable;
const char* const kOverlayPaths[] = {"/models", "/overlays"};
const char* const kCommandPaths[] = {"/command", "/commands", "/commandPresets"};

// Whether another socket listens on the port (the server's own error may not say).
bool portTaken(uint16_t port) {
    // Close-on-exec keeps the probe out of child processes; when no socket can be made at all, the
    // port is reported free.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    int one = 1;
    // SO_REUSEADDR lets the bind pass over lingering closed connections, so only a live bound
    // socket gives EADDRINUSE; any other bind error counts as free.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}
} // namespace

APIServer::APIServer() = default;

bool APIServer::Init(uint16_t port) {
    // After a failed start the server object remains, so a second Init returns false without
    // retrying.
    if (m_server) {
        return m_server->is_running();
    }
    // GET /kivd/log walks the logger list: fill it before any worker reads it.
    KIVLogger::INSTANCE.Init();
    auto params = httpserver::create_webserver(port).max_threads(10).connection_timeout(180);
    m_server = std::make_unique<httpserver::webserver>(params);
    m_playerResource = std::make_unique<PlayerResource>();
    m_playerControl = std::make_unique<PlayerControlResource>();
    m_unavailable = std::make_unique<UnavailableResource>();

    for (const char* p : kUnavailable) {
        m_server->register_resource(p, m_unavailable.get());
    }
    m_server->register_resource("/kivd", m_playerResource.get());
    for (const char* p : kOverlayPaths) {
        m_server->register_resource(p, &PixelOverlayManager::INSTANCE);
    }
    for (const char* p : kCommandPaths) {
        m_server->register_resource(p, &CommandManager::INSTANCE);
    }
    m_server->register_resource("/player", m_playerControl.get());
    m_mediaFiles = std::make_unique<MediaFilesResource>();
    m_server->register_resource("/files", m_mediaFiles.get());
    m_server->register_resource("/gpio", &GPIOManager::INSTANCE);
    m_server->register_resource("/kivd/ports", &OutputMonitor::INSTANCE);
    m_server->register_resource("/kivd/testing", &ChannelTester::INSTANCE);
    // Plugins have no HTTP resources of their own yet.
    // The page sits below everything: the longest mounted path wins.
    m_page = std::make_unique<StaticFileResource>(getKIVDDir("/www"));
    m_outputs = std::make_unique<ConfiguredOutputsResource>();
    m_server->register_resource("/outputs", m_outputs.get());
    m_server->register_resource("/", m_page.get());

    if (!m_server->start(false)) {
        int err = m_server->start_error();
        // A zero error code leaves the probe to decide: with another listener on 32322, Problem
        // reads "port 32322 is in use by another program", otherwise the system's error text or a
        // generic message.
        m_problem = err == EADDRINUSE || (err == 0 && portTaken(port))
                        ? "port " + std::to_string(port) + " is in use by another program"
                        : "port " + std::to_string(port) + ": " + (err ? strerror(err) : "the server did not start");
        LogErr(kivlog::HTTP, "Could not start the HTTP API: %s\n", m_problem.c_str());
        return false;
    }
    m_problem.clear();
    // The bound port rather than the requested one, so Init(0) logs the ephemeral port.
    LogInfo(kivlog::HTTP, "HTTP API listening on port %d\n", (int)m_server->get_bound_port());
    return true;
}

uint16_t APIServer::Port() const { return m_server ? m_server->get_bound_port() : 0; }

APIServer::~APIServer() {
    // Init never ran, so there is nothing to stop or unregister.
    if (!m_server) {
        return;
    }
    // Stopping comes first, so paths are removed from a server that no longer serves requests.
    m_server->stop();
    for (const char* p : kUnavailable) {
        m_server->unregister_resource(p);
    }
    m_server->unregister_resource("/kivd");
    for (const char* p : kOverlayPaths) {
        m_server->unregister_resource(p);
    }
    for (const char* p : kCommandPaths) {
        m_server->unregister_resource(p);
    }
    m_server->unregister_resource("/player");
    m_server->unregister_resource("/files");
    m_server->unregister_resource("/");
    m_server->unregister_resource("/outputs");
    m_server->unregister_resource("/gpio");
    m_server->unregister_resource("/kivd/ports");
    m_server->unregister_resource("/kivd/testing");
    // Resetting here destroys the server before the owned handlers; as members declared after
    // m_server, they would otherwise be destroyed first while still registered.
    m_server.reset();
}
