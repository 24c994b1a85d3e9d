#include "mediaoutput/MediaOutput.h"

#include "commands/VolumeCommands.h"
#include "mediaoutput/SDLOutput.h"

namespace {
void applyVolume(int v) { SDLOutput::SetVolume(v); }
} // namespace

void InitMediaOutput() {
    // Every way of setting the volume (command line, commands, control socket, API) lands
    // in the store; the device follows it from here on.
    VolumeStore::INSTANCE.SetListener(applyVolume);
    SDLOutput::SetVolume(VolumeStore::INSTANCE.Get());
}

void CleanupMediaOutput() {
    VolumeStore::INSTANCE.SetListener(nullptr);
    SDLOutput::ShutdownSDLMedia();
}

void setVolume(int v) { VolumeStore::INSTANCE.Set(v); }
int getVolume() { return VolumeStore::INSTANCE.Get(); }

int GetMediaOutputStatus() { return SDLOutput::AnyPlaying() ? 1 : 0; }
