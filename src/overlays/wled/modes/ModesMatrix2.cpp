#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kMatrix2Modes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
