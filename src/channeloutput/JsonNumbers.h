#pragma once

#include <json/json.h>

// Numbers of output configurations arrive as JSON numbers or numeric text. Anything that
// is neither gives `dflt`; a number beyond the int range gives INT32_MAX (or INT32_MIN),
// which every range check of a caller then refuses.
int JsonReadInt(const Json::Value& config, const char* key, int dflt);
double JsonReadDouble(const Json::Value& config, const char* key, double dflt);
