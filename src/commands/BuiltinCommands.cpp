/*
 * Fills the command registry with the built-in commands at start-up. Each object is created here
 * and handed to addCommand, which takes ownership, skips null and replaces any earlier command of
 * the same name.
 */
#include "BuiltinCommands.h"

#include "AllLightsOffCommand.h"
#include "CommandManager.h"
#include "EffectCommands.h"
#include "OverlayCommands.h"
#include "PlaylistCommands.h"
#include "PresetCommands.h"
#include "RemoteCommands.h"
#include "RunScriptCommand.h"
#include "URLCommand.h"
#include "VolumeCommands.h"

void RegisterBuiltinCommands(CommandManager& m) {
    m.addCommand(new StopPlaylistCommand());
    m.addCommand(new StopGracefullyPlaylistCommand());
    m.addCommand(new RestartPlaylistCommand());
    m.addCommand(new NextPlaylistCommand());
    m.addCommand(new PrevPlaylistCommand());
    m.addCommand(new StartPlaylistCommand());
    m.addCommand(new TogglePlaylistCommand());
    m.addCommand(new StartPlaylistAtCommand());
    m.addCommand(new StartPlaylistAtRandomCommand());
    m.addCommand(new InsertPlaylistCommand());
    m.addCommand(new InsertPlaylistImmediate());
    m.addCommand(new InsertRandomItemFromPlaylistCommand());
    // Commands built by the New... factories go through the same addCommand, so a null return is
    // dropped rather than registered.
    m.addCommand(NewPlayMediaCommand());
    m.addCommand(new PlaylistPauseCommand());
    m.addCommand(new PlaylistResumeCommand());
    // These preset commands receive the registry being filled rather than creating their own.
    m.addCommand(new TriggerPresetCommand(m));
    m.addCommand(new TriggerPresetInFutureCommand());
    m.addCommand(new TriggerPresetSlotCommand(m));
    m.addCommand(new TriggerMultiplePresetsCommand(m));
    m.addCommand(new TriggerMultiplePresetSlotsCommand(m));
    m.addCommand(new RunScriptCommand());
    m.addCommand(NewStartEffectCommand());
    m.addCommand(NewStartTAVOAsEffectCommand());
    m.addCommand(NewStopTAVOAsEffectCommand());
    m.addCommand(NewStopEffectCommand());
    m.addCommand(NewStopAllEffectsCommand());
    m.addCommand(new SetVolumeCommand());
    m.addCommand(new AdjustVolumeCommand());
    m.addCommand(new IncreaseVolumeCommand());
    m.addCommand(new DecreaseVolumeCommand());
    m.addCommand(new URLCommand());
    // All Lights Off checks for the sequence engine each time it runs, so registering it here does
    // not depend on the engine being up.
    m.addCommand(new AllLightsOffCommand());
    m.addCommand(NewTriggerRemotePresetCommand(m));
    m.addCommand(NewTriggerRemotePresetSlotCommand(m));
    m.addCommand(NewStartRemoteEffectCommand(m));
    m.addCommand(NewStopRemoteEffectCommand(m));
    m.addCommand(NewRunRemoteScriptCommand(m));
    m.addCommand(NewStartRemoteTAVOEffectCommand(m));
    m.addCommand(NewStartRemotePlaylistCommand(m));
    m.addCommand(NewOverlayModelEffectCommand());
    m.addCommand(NewOverlayModelStateCommand());
    m.addCommand(NewOverlayModelFillCommand());
    // Order matters only when two commands share a name: the later addCommand wins, and the
    // earlier object is neither run nor deleted by the registry.
    m.addCommand(NewOverlayModelClearCommand());
}
