/*
 * Serves the files of one web page folder to HTTP GET. Resolve turns the percent-decoded request
 * path into a real file below the root, and a folder stands for its index.html. render_GET reads
 * the whole file into the response, or answers 304 when the client's If-None-Match equals the
 * size-and-time ETag. POST, PUT and DELETE resolve the path the same way: an existing file gets
 * method_not_allowed, and anything else gets the same refusal GET would give.
 */
#include "StaticFileResource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"

using httpserver::http_request;
using httpserver::http_response;
using httpserver::string_response;

namespace {

// Longer request paths are refused before touching the file system.
constexpr size_t MAX_PATH_BYTES = 1024;

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// A prefix match alone would accept "/srv/web2" for root "/srv/web", so the character after the
// prefix must be '/'. Root "/" needs no such check, because every absolute path starts with it.
bool IsBelow(const std::string& real, const std::string& root) {
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            (root == "/" || real[root.size()] == '/'));
}

// The tag is the size and the modification time in nanoseconds, both in hex and quoted. For
// example, 255 bytes gives "ff-…", and a change to either value gives a new tag.
std::string ETagOf(const struct stat& st) {
    char tag[64];
    snprintf(tag, sizeof(tag), "\"%llx-%llx\"", (unsigned long long)st.st_size,
             (unsigned long long)st.st_mtim.tv_sec * 1000000000ull + (unsigned long long)st.st_mtim.tv_nsec);
    return tag;
}

} // namespace

// The root is made canonical so that IsBelow compares real paths with a real root. When the folder
// is missing, the path is kept as given and every lookup below it fails in RealPath.
StaticFileResource::StaticFileResource(std::string root) : m_root(std::move(root)) {
    std::string real = RealPath(m_root);
    if (real.empty()) {
        LogWarn(kivlog::HTTP, "Web page folder %s is missing; the page will not be served\n", m_root.c_str());
    } else {
        m_root = real;
    }
}

std::string StaticFileResource::ContentTypeFor(const std::string& name) {
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},           {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},                   {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
        {".svg", "image/svg+xml"},               {".ico", "image/x-icon"},
        {".webp", "image/webp"},                 {".woff2", "font/woff2"},
    };
    // Searching for '/' as well keeps a dot in a folder name from counting: "/a.b/readme" finds
    // the '/' last and falls through to octet-stream, while "x.PNG" becomes ".png".
    size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') {
        return "application/octet-stream";
    }
    std::string ext = name.substr(dot);
    for (char& c : ext) {
        c = (char)tolower((unsigned char)c);
    }
    for (const auto& t : kTypes) {
        if (ext == t.ext) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

StaticFileResource::Lookup StaticFileResource::Resolve(const std::string& requestPath, std::string& file) const {
    if (requestPath.size() > MAX_PATH_BYTES || requestPath.find('\0') != std::string::npos ||
        requestPath.find('\\') != std::string::npos) {
        return Lookup::BadPath;
    }
    // The path arrives percent-decoded, so "%2e%2e" is a ".." piece here.
    std::string relative;
    size_t at = 0;
    // The "<=" lets the last piece be handled when no '/' follows it. Empty pieces, from "//" or a
    // trailing slash, are skipped.
    while (at <= requestPath.size()) {
        size_t end = requestPath.find('/', at);
        if (end == std::string::npos) {
            end = requestPath.size();
        }
        std::string piece = requestPath.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) {
            continue;
        }
        if (piece == "." || piece == "..") {
            return Lookup::BadPath;
        }
        if (piece[0] == '.') {
            return Lookup::NotFound; // hidden files are not part of the page
        }
        relative += "/" + piece;
    }

    // realpath follows symlinks, so the root check applies to the final target, and a link that
    // leads out of the folder is reported as not found.
    std::string real = RealPath(m_root + relative);
    struct stat st;
    if (real.empty() || !IsBelow(real, m_root) || stat(real.c_str(), &st) != 0) {
        return Lookup::NotFound;
    }
    if (S_ISDIR(st.st_mode)) {
        // index.html is resolved again on its own because it may itself be a link.
        real = RealPath(real + "/index.html");
        if (real.empty() || !IsBelow(real, m_root) || stat(real.c_str(), &st) != 0) {
            return Lookup::NotFound;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        return Lookup::NotFound;
    }
    file = real;
    return Lookup::Found;
}

std::shared_ptr<http_response> StaticFileResource::Refuse(const http_request& req, Lookup why) const {
    // Debug only: a scanner probing paths must not fill the log.
    if (why == Lookup::BadPath) {
        LogDebug(kivlog::HTTP, "Refusing web page path %.200s\n", req.get_path().c_str());
        return std::make_shared<string_response>("Bad Request: this path is not allowed", 400);
    }
    LogDebug(kivlog::HTTP, "No web page file for %.200s\n", req.get_path().c_str());
    return not_found();
}

std::shared_ptr<http_response> StaticFileResource::render_GET(const http_request& req) {
    std::string file;
    Lookup found = Resolve(req.get_path(), file);
    if (found != Lookup::Found) {
        return Refuse(req, found);
    }
    // The path is already resolved, so O_NOFOLLOW makes the open fail if a link has replaced the
    // file since Resolve. fstat checks the opened descriptor, not the name, for the same reason.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return not_found();
    }
    if (st.st_size > MAX_FILE_BYTES) {
        close(fd);
        LogWarn(kivlog::HTTP, "Web page file %s is larger than %ld bytes; not served\n", file.c_str(),
                MAX_FILE_BYTES);
        return std::make_shared<string_response>("File too large", 500);
    }
    const std::string etag = ETagOf(st);
    std::shared_ptr<http_response> resp;
    // This is an exact string comparison. A header listing several tags, or a weak tag, does not
    // match, and the client gets the full body.
    if (req.get_header("If-None-Match") == etag) {
        close(fd);
        resp = std::make_shared<http_response>("", 304, "");
    } else {
        std::string body((size_t)st.st_size, '\0');
        size_t got = 0;
        // A read interrupted by a signal is retried. End of file or an error stops the loop early,
        // and the body then shrinks to the bytes actually read.
        while (got < body.size()) {
            ssize_t n = read(fd, &body[got], body.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += (size_t)n;
        }
        close(fd);
        body.resize(got); // a file truncated meanwhile is served as it is now
        resp = std::make_shared<http_response>(std::move(body), 200, ContentTypeFor(file));
    }
    // no-cache lets the browser keep the file but makes it revalidate with the ETag on every load,
    // so edits to the page show at once.
    resp->with_header("Cache-Control", "no-cache");
    resp->with_header("ETag", etag);
    resp->with_header("X-Content-Type-Options", "nosniff");
    return resp;
}

// Running Resolve first means a path that GET would refuse or not find gets that same answer here,
// so these methods show nothing more than GET does.
std::shared_ptr<http_response> StaticFileResource::NotGet(const http_request& req) const {
    std::string file;
    Lookup found = Resolve(req.get_path(), file);
    return found == Lookup::Found ? method_not_allowed() : Refuse(req, found);
}

std::shared_ptr<http_response> StaticFileResource::render_POST(const http_request& req) { return NotGet(req); }
std::shared_ptr<http_response> StaticFileResource::render_PUT(const http_request& req) { return NotGet(req); }
std::shared_ptr<http_response> StaticFileResource::render_DELETE(const http_request& req) { return NotGet(req); }
