/*
 * Defines the effect and media commands that this player cannot run yet, so that they can still be
 * listed and configured with their full argument descriptions. Every factory builds an
 * UnavailableCommand that carries a reason text, then attaches its argument list through WithArgs.
 * The argument builders here set the types, ranges, defaults and content-list URLs that a user
 * interface uses to offer its choices. The caller owns each returned command.
 */
#include "EffectCommands.h"

namespace {
// One reason text shared by all five effect commands.
const char* NO_EFFECTS = "this player has no effect engine yet";

// Moves the argument list into the command and returns the same pointer, so that each factory can
// build and describe a command in one expression.
Command* WithArgs(Command* c, std::vector<Command::CommandArg> a) {
    c->args = std::move(a);
    return c;
}

// An optional boolean whose default is the text "false".
Command::CommandArg Flag(const std::string& name, const std::string& description) {
    Command::CommandArg a(name, "bool", description, true);
    a.defaultValue = "false";
    return a;
}

// An optional channel from 0 to 8388608 that defaults to 0, which per its description means the
// effect's own start channel.
Command::CommandArg StartChannel() {
    Command::CommandArg a("Start Channel", "int", "Start Channel (0: the effect's own)", true);
    a.min = 0;
    a.max = 8388608;
    a.defaultValue = "0";
    return a;
}
} // namespace

// The content-list URL lets a user interface offer the names of effect files.
Command::CommandArg EffectNameArg() {
    Command::CommandArg a("Effect", "string", "Effect Name");
    a.contentListUrl = "files/effects";
    return a;
}

Command::CommandArg SequenceNameArg() {
    Command::CommandArg a("Sequence", "string", "Sequence");
    a.contentListUrl = "files/sequences";
    return a;
}

Command* NewStartEffectCommand() {
    return WithArgs(new UnavailableCommand("Effect Start", "Start an effect sequence", NO_EFFECTS),
                    {EffectNameArg(), StartChannel(), Flag("Loop", "Loop Effect"),
                     Flag("Background", "Run in the background")});
}
// Takes a sequence file rather than an effect name, so it uses the sequence list URL.
Command* NewStartTAVOAsEffectCommand() {
    return WithArgs(new UnavailableCommand("TAVO Effect Start", "Start a sequence file as an effect", NO_EFFECTS),
                    {SequenceNameArg(), Flag("Loop", "Loop Sequence"), Flag("Background", "Run in the background")});
}
Command* NewStopTAVOAsEffectCommand() {
    return WithArgs(new UnavailableCommand("TAVO Effect Stop", "Stop a sequence-file effect", NO_EFFECTS),
                    {SequenceNameArg()});
}
Command* NewStopEffectCommand() {
    return WithArgs(new UnavailableCommand("Effect Stop", "Stop one effect", NO_EFFECTS), {EffectNameArg()});
}
// Stopping every effect needs no argument, so no list is attached.
Command* NewStopAllEffectsCommand() {
    return new UnavailableCommand("Effects Stop", "Stop all effects", NO_EFFECTS);
}

Command* NewPlayMediaCommand() {
    Command::CommandArg media("Media", "string", "Media file");
    media.contentListUrl = "files/media";
    // An optional count from 1 to 100 that defaults to 1.
    Command::CommandArg loop("Loop Count", "int", "Times to play", true);
    loop.min = 1;
    loop.max = 100;
    loop.defaultValue = "1";
    // Uses its own reason text because it concerns media output, not effects.
    return WithArgs(new UnavailableCommand("Play Media", "Play a media file", "this player has no media output yet"),
                    {media, loop});
}
