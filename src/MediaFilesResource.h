#pragma once

#include <string>
#include <vector>

#include "httpserver/http_resource.h"

// "/files": the names of the media directory's files that commands take as arguments, for
// the lists that the command descriptions link to ("contentListUrl"):
//   GET /files/playlists   playlist names (playlists/*.json without ".json")
//   GET /files/sequences   sequence files (sequences/*.tavo)
//   GET /files/effects     effect sequences (effects/*.eseq)
//   GET /files/media       audio and video files (music/ and videos/)
//   GET /files/scripts     scripts (scripts/)
// Each answers a JSON array of names, sorted; a missing folder gives an empty array. Other
// paths answer 404. Reads the folders on every request (no state; any thread).
class MediaFilesResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;

    // The names of the listing `what` ("playlists", ...); false when there is no such list.
    static bool List(const std::string& what, std::vector<std::string>& names);
};
