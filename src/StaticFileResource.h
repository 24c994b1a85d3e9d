#pragma once

#include <string>

#include "httpserver/http_resource.h"

// Serves the operator page's files read-only from one folder of the installation
// ("www" beside the settings description), mounted on "/" below every API path.
//
// Only regular files inside the folder are answered: a path with a ".." or "."
// piece, a NUL or a backslash is refused with 400; a path whose real location (after
// symbolic links) lies outside the folder, a directory (no listings) and a missing
// file are 404. "/" and any directory's own path serve "index.html" when the folder
// has one at that level. Each answer carries its content type by file extension,
// "Cache-Control: no-cache" and an ETag from size and modification time, so browsers
// revalidate and get 304 when nothing changed.
//
// The folder is fixed at construction; files may change while the server runs (each
// request reads the current file). Holds no mutable state: safe on every worker at once.
class StaticFileResource : public httpserver::http_resource {
public:
    // Files larger than this are not served (the answer is built in memory).
    static constexpr long MAX_FILE_BYTES = 8L * 1024 * 1024;

    explicit StaticFileResource(std::string root);

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    // Other methods: 405 on a file that exists, 404 otherwise (as for GET).
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_PUT(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_DELETE(const httpserver::http_request& req) override;

    const std::string& Root() const { return m_root; }

    // The content type for a file name, by its extension; "application/octet-stream"
    // for unknown ones.
    static std::string ContentTypeFor(const std::string& name);

private:
    enum class Lookup { Found, BadPath, NotFound };
    // The file's real path below the root for a request path, when it is a regular file.
    Lookup Resolve(const std::string& requestPath, std::string& file) const;
    std::shared_ptr<httpserver::http_response> Refuse(const httpserver::http_request& req, Lookup why) const;
    std::shared_ptr<httpserver::http_response> NotGet(const httpserver::http_request& req) const;

    std::string m_root;
};
