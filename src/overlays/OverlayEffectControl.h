#pragma once

// Starting, stopping and listing overlay effects by model name: what the HTTP resources
// ("/overlays/model/NAME/effect", "/kivd/effects"), the commands ("Overlay Model Effect")
// and the control socket's effect keywords share. Any thread; models are held while used.

#include <json/json.h>

#include <string>
#include <vector>

// Starts the effect on the model (PixelOverlayEffect::apply). False with `error` (one line)
// and `code`: 404 for an unknown model or effect, 400 for arguments it refused.
bool StartOverlayEffect(const std::string& model, const std::string& effect, const std::string& autoEnable,
                        const std::vector<std::string>& args, std::string& error, int& code);
// "Stop Effects" on the model of that name, or else on every model running an effect of
// that name: the model is blacked out, and disabled unless `autoEnable` is "Disabled".
// The number of models stopped.
int StopOverlayEffects(const std::string& modelOrEffect, const std::string& autoEnable = "Enabled");
// The same on every model that runs an effect.
int StopAllOverlayEffects();
// The first model over channel `channel` (1-based), or "".
std::string OverlayModelAtChannel(int channel);
// [{"model": name, "name": effect name}] for every model that runs an effect.
Json::Value GetRunningOverlayEffects();
