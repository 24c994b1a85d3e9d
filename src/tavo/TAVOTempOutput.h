#pragma once

// The output file of a conversion, written beside its target under a temporary name and
// renamed over the target only once it is complete. A conversion that fails, is refused or is
// interrupted (SIGINT, SIGTERM, SIGHUP) therefore never leaves a damaged, half-written or
// missing target, nor the temporary file.
//
// One instance at a time per process (the signal handler knows one temporary file); used by
// one thread. The temporary file lives from create() until commit() or destruction.

#include <string>

class TAVOTempOutput {
public:
    // target: the file to replace. A symbolic link is followed, so the file it points to is
    // replaced and the link stays a link.
    explicit TAVOTempOutput(const std::string& target);
    // Removes the temporary file unless it was committed.
    ~TAVOTempOutput();
    TAVOTempOutput(const TAVOTempOutput&) = delete;
    TAVOTempOutput& operator=(const TAVOTempOutput&) = delete;

    // Creates the temporary file, empty, with the mode the target has (or would get); false
    // with the reason in error.
    bool create(std::string& error);
    // Valid after create(); the writer opens and fills it, and closes it before commit().
    const std::string& tempPath() const { return temp; }
    // Flushes the temporary file to storage and renames it over the target; false (reason in
    // error, temporary file removed) when that fails.
    bool commit(std::string& error);
    // Removes the temporary file now.
    void discard();

private:
    std::string target;
    std::string temp;
    bool created = false;
};

// True when both paths name one existing file, through links or other paths alike
// (same device and inode).
bool isSameTAVOFile(const std::string& a, const std::string& b);
