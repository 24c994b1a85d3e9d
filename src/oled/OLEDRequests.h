#pragma once

#include <string>

// The HTTP requests of the OLED pages: to the daemon's API (127.0.0.1, the API port) and to
// the local web server (127.0.0.1 port 80). Blocking, bounded by the given timeout; called
// from the utility's single thread.

std::string kivdUrl(const std::string& path);
// KIV_OLED_WEB_URL replaces "http://127.0.0.1" (tests point it at a server of their own).
std::string webUrl(const std::string& path);

// The body, or "" on any failure.
std::string doCurlGet(const std::string& url, int timeoutMs);
bool doCurlPut(const std::string& url, const std::string& body, int timeoutMs);
bool doCurlPost(const std::string& url, const std::string& body, int timeoutMs);
