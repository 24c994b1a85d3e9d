/*
 * Answers GET /files/<name> with a sorted JSON array of file names, taken from the media folders
 * that kListings lists for that name. render_GET checks the shape of the path and passes the
 * second piece to List. List finds the matching row, reads each of its folders through addFiles
 * and sorts the merged names. An unknown name, or a path of any other length, answers 404, and
 * nothing is cached between requests.
 */
#include "MediaFilesResource.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "PlayerResource.h"
#include "common.h"
#include "log.h"
#include "settings.h"

using httpserver::http_request;
using httpserver::http_response;

namespace {

// One row per list name. Its folders are read in order into one array, keeping only files whose
// names end in the extension.
struct Listing {
    const char* name;
    std::vector<const char*> folders;
    const char* extension; // kept in the name; "" takes every file
    bool dropExtension;
};

const Listing kListings[] = {
    {"playlists", {"/playlists"}, ".json", true},
    {"sequences", {"/sequences"}, ".tavo", false},
    {"effects", {"/effects"}, ".eseq", false},
    {"media", {"/music", "/videos"}, "", false},
    {"scripts", {"/scripts"}, "", false},
};

// Regular files of `folder` (links followed), hidden ones left out.
void addFiles(const std::string& folder, const std::string& extension, bool dropExtension,
              std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') {
            continue;
        }
        if (!extension.empty() && !endsWith(name, extension)) {
            continue;
        }
        struct stat st;
        // stat follows symlinks, so a link to a regular file is listed and a link to a folder is
        // not; a file that vanishes between readdir and stat is skipped.
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // With dropExtension, "show.json" becomes "show"; the extension test above guarantees the
        // suffix is there to cut.
        names.push_back(dropExtension ? name.substr(0, name.size() - extension.size()) : name);
    }
    closedir(dir);
}

} // namespace

bool MediaFilesResource::List(const std::string& what, std::vector<std::string>& names) {
    names.clear();
    for (const Listing& l : kListings) {
        if (what != l.name) {
            continue;
        }
        for (const char* folder : l.folders) {
            addFiles(getKIVMediaDir(folder), l.extension, l.dropExtension, names);
        }
        // Sorting after every folder is read means /music and /videos entries interleave by name
        // instead of staying grouped by folder.
        std::sort(names.begin(), names.end());
        return true;
    }
    return false;
}

std::shared_ptr<http_response> MediaFilesResource::render_GET(const http_request& req) {
    LogDebug(kivlog::HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
    const auto& pieces = req.get_path_pieces();
    std::vector<std::string> names;
    // pieces[0] is "files", so "/files" alone or "/files/media/x" fails the size test and gets the
    // same 404 as an unknown list.
    if (pieces.size() != 2 || !List(pieces[1], names)) {
        Json::Value result;
        SetErrorResult(result, 404, "endpoint " + req.get_path().substr(1) + " does not exist");
        return JsonResultResponse(req, result, 404);
    }
    Json::Value list(Json::arrayValue);
    for (const auto& n : names) {
        list.append(n);
    }
    return JsonResultResponse(req, list, 200);
}
