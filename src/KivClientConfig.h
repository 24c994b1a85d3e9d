#pragma once

// What the command-line client reads of the player's configuration. The client does not
// load the settings store: that would warn on stderr about things the client never needs
// (a missing settings file, the system UUID) and may write files. It reads the few values
// it uses straight from the files, silently, and falls back to the defaults.

#include <string>

// The daemon's HTTP API port when the settings name none.
constexpr int KIV_DEFAULT_API_PORT = 32322;

// KIV_MEDIA_DIR when set and not empty; else the folder named in the installation's
// "www/media_root.txt"; else "/home/kiv/media". Nothing is written.
std::string KivClientMediaDir();

// The value of `key` in a settings file of `key = "value"` lines (the last line of that
// key wins; blanks and the quotes around the value are dropped); `fallback` when the file
// cannot be read or holds no such key.
std::string ReadSettingsFileValue(const std::string& path, const std::string& key, const std::string& fallback);

// "APIPort" of the media directory's settings file; the default when it is missing or not
// a port number (1-65535).
int KivClientApiPort(const std::string& mediaDir);
