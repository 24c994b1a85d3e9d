#pragma once

#include "Command.h"

// Commands on pixel overlay models, for presets, schedules, MQTT and /command:
//   "Overlay Model Effect"  model, auto-enable state, effect name, then the effect's arguments
//   "Overlay Model State"   model, state
//   "Overlay Model Fill"    model, colour
//   "Overlay Model Clear"   model
// Unknown models and effects, and arguments an effect refuses, give an error result that
// says which. Safe on any thread.
Command* NewOverlayModelEffectCommand();
Command* NewOverlayModelStateCommand();
Command* NewOverlayModelFillCommand();
Command* NewOverlayModelClearCommand();
