/*
 * Implements the shared parts of overlay effect types: checking and converting arguments, the
 * command entry point that finds a model by name and calls apply(), and static registry calls that
 * forward to PixelOverlayEffectHolder::INSTANCE. checkArgs rewrites raw texts into the forms that
 * intArg, boolArg and colorArg read back, so an apply() that checks its arguments first can
 * convert them without any further errors. run() only splits off the model name and the
 * auto-enable text; the rest goes to apply() unchanged.
 */
#include "overlays/PixelOverlayEffect.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "log.h"
#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayEffectHolder.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// A whole decimal integer, optionally signed, surrounding blanks allowed.
bool parseInteger(const std::string& text, long long& value) {
    // Blanks are trimmed from both ends before parsing, and text that is empty or all blanks gives
    // npos and fails. from_chars accepts a leading '-' but not '+', which is why the '+' is
    // skipped below. Example: " +42 " parses "42" to 42. "4 2" stops at the blank, so ptr != last
    // and it fails. A value too large for long long sets ec and fails too.
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+') ++first;
    auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

// Shortened for error replies: a hostile argument may be 100 kB long.
std::string quoted(const std::string& text) {
    // Keeps at most the first 40 characters, marks a cut with "...", and wraps the result in
    // double quotes.
    return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

} // namespace

bool PixelOverlayEffect::checkArgs(const std::vector<std::string>& in, std::vector<std::string>& out,
                                   std::string& error) const {
    // out is rebuilt from scratch and gets exactly one entry per declared argument, whatever the
    // length of in.
    out.clear();
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); i++) {
        const CommandArg& a = args[i];
        // A missing argument first takes its default. The check below refuses it only when that
        // default is empty and the argument is not optional, so a missing optional argument
        // continues as empty text.
        std::string v = i < in.size() ? in[i] : a.defaultValue;
        if (i >= in.size() && a.defaultValue.empty() && !a.optional) {
            error = name + ": argument " + std::to_string(i + 1) + " (" + a.name + ") is missing";
            return false;
        }
        if (a.type == "int" || a.type == "range") {
            long long n = 0;
            if (!parseInteger(v, n)) {
                error = name + ": " + a.name + " must be a whole number, not " + quoted(v);
                return false;
            }
            // A range exists only when min != max, and a value outside it is clamped rather than
            // refused. Example: min 0, max 100 and text "150" are logged and become "100". Without
            // a range, only values that fit int32 pass, so intArg can read every checked int.
            if (a.min != a.max && (n < a.min || n > a.max)) {
                long long c = n < a.min ? a.min : a.max;
                LogInfo(kivlog::ChannelOut, "%s: %s %lld is outside %d to %d, using %lld\n", name.c_str(),
                        a.name.c_str(), n, a.min, a.max, c);
                n = c;
            } else if (n < INT32_MIN || n > INT32_MAX) {
                error = name + ": " + a.name + " " + quoted(v) + " is too large";
                return false;
            }
            // Written back in canonical form, so " +007" becomes "7".
            v = std::to_string(n);
        } else if (a.type == "bool") {
            // Empty text counts as false, so a missing bool without a default becomes "false".
            if (v == "true" || v == "1" || v == "True") {
                v = "true";
            } else if (v == "false" || v == "0" || v == "False" || v.empty()) {
                v = "false";
            } else {
                error = name + ": " + a.name + " must be true or false, not " + quoted(v);
                return false;
            }
        } else if (a.type == "color") {
            uint32_t rgb = 0;
            if (!PixelOverlayManager::parseColor(v, rgb)) {
                error = name + ": " + a.name + " must be a colour (#RRGGBB or a name), not " + quoted(v);
                return false;
            }
            // Holds "#", six hex digits and the terminator.
            char buf[8];
            snprintf(buf, sizeof(buf), "#%06X", unsigned(rgb));
            v = buf;
        } else if (v.empty() && !a.allowBlanks && (!a.contents.empty() || !a.contentListUrl.empty())) {
            error = name + ": " + a.name + " must not be empty";
            return false;
        }
        out.push_back(std::move(v));
    }
    return true;
}

Command::CommandArg& PixelOverlayEffect::addArg(const std::string& argName, const std::string& type,
                                               const std::string& label, const std::string& defaultValue, int min,
                                               int max) {
    // The range is stored as given. The default min = max = -1 means no range, because checkArgs
    // clamps only when the two differ.
    args.emplace_back(argName, type, label, false);
    args.back().defaultValue = defaultValue;
    args.back().min = min;
    args.back().max = max;
    return args.back();
}

int PixelOverlayEffect::intArg(const std::string& text) {
    long long n = 0;
    // Returns 0 for text that does not parse or does not fit int32, so 0 is also what unchecked
    // bad input yields.
    return parseInteger(text, n) && n >= INT32_MIN && n <= INT32_MAX ? int(n) : 0;
}

uint32_t PixelOverlayEffect::colorArg(const std::string& text) {
    uint32_t rgb = 0;
    // rgb starts at 0 and the parse result is not checked, so this relies on text that checkArgs
    // has already accepted.
    PixelOverlayManager::parseColor(text, rgb);
    return rgb;
}

bool PixelOverlayEffect::autoEnableModel(OverlayModel* model, const std::string& autoEnable, bool onlyIfDisabled) {
    // Disabled means no auto-enable: nothing changes, and false tells the effect to leave the
    // model's state alone when it ends. With onlyIfDisabled, a model that is already showing keeps
    // its state, and the effect will not disable it either.
    PixelOverlayState st(autoEnable);
    if (st == PixelOverlayState::Disabled) return false;
    if (onlyIfDisabled && model->getState() != PixelOverlayState::Disabled) return false;
    model->setState(st);
    return true;
}

Command::ResultPtr PixelOverlayEffect::run(const std::vector<std::string>& a) {
    // Positions: a[0] is the model name, a[1] the auto-enable text, and the rest are the effect's
    // own arguments in argument-list order.
    if (a.size() < 2) {
        return std::make_shared<ErrorResult>(name + ": needs a model name and an auto-enable state");
    }
    // Holding the shared_ptr keeps the model alive while apply() runs, even if the model is
    // removed in the meantime. findModel normalises the name.
    auto model = PixelOverlayManager::INSTANCE.findModel(a[0]);
    if (!model) {
        return std::make_shared<ErrorResult>("No overlay model named " + quoted(a[0]));
    }
    std::string error;
    if (!apply(model.get(), a[1], std::vector<std::string>(a.begin() + 2, a.end()), error)) {
        // An apply() that fails without filling in error still produces a readable reply.
        return std::make_shared<ErrorResult>(error.empty() ? name + " could not start" : error);
    }
    return std::make_shared<Result>(name + " started on " + model->getName());
}

PixelOverlayEffect* PixelOverlayEffect::GetPixelOverlayEffect(const std::string& name) {
    return PixelOverlayEffectHolder::INSTANCE.find(name);
}

void PixelOverlayEffect::AddPixelOverlayEffect(PixelOverlayEffect* effect) {
    PixelOverlayEffectHolder::INSTANCE.add(effect);
}

void PixelOverlayEffect::RemovePixelOverlayEffect(PixelOverlayEffect* effect) {
    PixelOverlayEffectHolder::INSTANCE.remove(effect);
}

std::vector<std::string> PixelOverlayEffect::GetPixelOverlayEffects() { return PixelOverlayEffectHolder::INSTANCE.list(); }
