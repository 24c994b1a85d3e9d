#pragma once

#include "httpserver/http_resource.h"

// "/outputs": what the channel outputs file configures, for the operator page.
//   GET /outputs  "outputs": one object per entry of "config/channeloutputs.json" with
//                 "type", "enabled", "startChannel", "channelCount" and, for network
//                 outputs, "universes" (each "id", "address", "type", "startChannel",
//                 "channelCount", "universeCount", "description");
//                 "preview": {"configured": bool, "port": int} for an enabled HTTP
//                 virtual display (its default port 32328 when the entry names none).
// The file is read on each request (it is small); a missing file is no outputs, an
// unreadable one an error 500 naming the file. Stateless; safe on every worker at once.
class ConfiguredOutputsResource : public httpserver::http_resource {
public:
    static constexpr int PREVIEW_DEFAULT_PORT = 32328;

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
};
