/*
 * Defines the commands that act on a named pixel overlay model: start an effect, set the model's
 * state, fill it with a colour, or clear it. Each run method checks its argument count and then
 * finds the model through the global PixelOverlayManager. Failures come back as error results, and
 * any user text they echo is shortened. The effect command passes the model by name to
 * StartOverlayEffect instead of looking the model up. The factories at the end return new objects
 * that the caller owns.
 */
#include "OverlayCommands.h"

#include "overlays/OverlayEffectControl.h"
#include "overlays/PixelOverlayManager.h"

namespace {

using ResultPtr = Command::ResultPtr;

// The choices offered for both state arguments. The State command still checks the text with
// PixelOverlayState::isStateText.
const std::vector<std::string> STATES = {"Disabled", "Enabled", "Transparent", "TransparentRGB"};

Command::CommandArg ModelArg() {
    Command::CommandArg a("Model", "string", "Model");
    a.contentListUrl = "overlays/models?simple=true";
    return a;
}

// def becomes the preselected choice: "Enabled" for AutoEnable, and empty for the State command.
Command::CommandArg StateArg(const std::string& name, const std::string& label, const std::string& def) {
    Command::CommandArg a(name, "string", label);
    a.contents = STATES;
    a.defaultValue = def;
    return a;
}

ResultPtr Error(const std::string& text) { return std::make_shared<Command::ErrorResult>(text); }

// Keeps echoed user text short: a 100-character name is cut to its first 60 characters plus "...",
// so 63 in all.
std::string Short(const std::string& s) { return s.size() > 60 ? s.substr(0, 60) + "..." : s; }

// The model of args[0]; null with `error` set.
std::shared_ptr<OverlayModel> Model(const Command& c, const std::vector<std::string>& args, size_t need,
                                    ResultPtr& error) {
    // The count is checked before args[0] is read, so an empty argument list is never indexed. For
    // example, Fill with one argument gives "Overlay Model Fill needs 2 arguments".
    if (args.size() < need) {
        error = Error(c.name + " needs " + std::to_string(need) + " arguments");
        return nullptr;
    }
    // When no model is found, the null pointer is returned along with the error, so callers test
    // only the pointer.
    auto m = PixelOverlayManager::INSTANCE.findModel(args[0]);
    if (!m) error = Error("No overlay model named \"" + Short(args[0]) + "\"");
    return m;
}

// Passes any arguments after the third on to the effect itself.
class OverlayModelEffectCommand : public Command {
public:
    OverlayModelEffectCommand() : Command("Overlay Model Effect", "Start an effect on a pixel overlay model") {
        args.push_back(ModelArg());
        args.push_back(StateArg("AutoEnable", "Auto Enable/Disable", "Enabled"));
        Command::CommandArg effect("Effect", "string", "Effect");
        effect.contentListUrl = "overlays/effects";
        args.push_back(effect);
    }
    ResultPtr run(const std::vector<std::string>& a) override {
        // The three fixed arguments are model, auto-enable state and effect, in that order.
        if (a.size() < 3) return Error(name + " needs a model, an auto-enable state and an effect");
        std::string error;
        int code = 0;
        // StartOverlayEffect takes the effect name before the auto-enable state, which is the
        // reverse of the argument order. Any text it writes to error becomes the error result.
        if (!StartOverlayEffect(a[0], a[2], a[1], std::vector<std::string>(a.begin() + 3, a.end()), error, code)) {
            return Error(error);
        }
        return std::make_shared<Result>(a[2] + " started");
    }
};

class OverlayModelStateCommand : public Command {
public:
    OverlayModelStateCommand() : Command("Overlay Model State", "Set the state of a pixel overlay model") {
        args.push_back(ModelArg());
        args.push_back(StateArg("State", "State", ""));
    }
    ResultPtr run(const std::vector<std::string>& a) override {
        ResultPtr error;
        auto m = Model(*this, a, 2, error);
        if (!m) return error;
        PixelOverlayState st(a[1]);
        // Only the four state texts pass this check; any other text returns before the model is
        // touched.
        if (!PixelOverlayState::isStateText(a[1])) {
            return Error("State must be Disabled, Enabled, Transparent or TransparentRGB, not \"" + Short(a[1]) + "\"");
        }
        m->setState(st);
        return std::make_shared<Result>(std::string("State set to ") + st.toString());
    }
};

class OverlayModelFillCommand : public Command {
public:
    OverlayModelFillCommand() : Command("Overlay Model Fill", "Fill a pixel overlay model with a colour") {
        args.push_back(ModelArg());
        Command::CommandArg color("Color", "color", "Color");
        color.defaultValue = "#FF0000";
        args.push_back(color);
    }
    ResultPtr run(const std::vector<std::string>& a) override {
        ResultPtr error;
        auto m = Model(*this, a, 2, error);
        if (!m) return error;
        uint32_t c = 0;
        // parseColor packs the colour as 0xRRGGBB in c.
        if (!PixelOverlayManager::parseColor(a[1], c)) {
            return Error("Color must be #RRGGBB or a colour name, not \"" + Short(a[1]) + "\"");
        }
        // Splits the packed colour into bytes. For example, #FF8000 gives c = 0xFF8000, which
        // yields 255, 128 and 0.
        m->fill((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        return std::make_shared<Result>("Filled");
    }
};

class OverlayModelClearCommand : public Command {
public:
    OverlayModelClearCommand() : Command("Overlay Model Clear", "Clear a pixel overlay model") {
        args.push_back(ModelArg());
    }
    ResultPtr run(const std::vector<std::string>& a) override {
        ResultPtr error;
        // Only the model is needed, so one argument is enough.
        auto m = Model(*this, a, 1, error);
        if (!m) return error;
        m->clear();
        return std::make_shared<Result>("Cleared");
    }
};

} // namespace

// Each call returns a fresh command that the caller owns.
Command* NewOverlayModelEffectCommand() { return new OverlayModelEffectCommand(); }
Command* NewOverlayModelStateCommand() { return new OverlayModelStateCommand(); }
Command* NewOverlayModelFillCommand() { return new OverlayModelFillCommand(); }
Command* NewOverlayModelClearCommand() { return new OverlayModelClearCommand(); }
