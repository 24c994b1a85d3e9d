#pragma once

#include <string>
#include <vector>

// Names of the panel multiplexers and pixel mappers the driver registers, as the options
// validation and the flag help list them (the mappings themselves: Multiplexers.h,
// PixelMapper.h). Multiplexer n (1-based) is entry n-1. The tables are constant; any thread.

namespace rgb_matrix {

const std::vector<std::string>& RegisteredMultiplexers();
const std::vector<std::string>& RegisteredPixelMappers();

// "1=Name; 2=Name; ..." for the given multiplexer names, numbered from 1.
std::string CreateAvailableMultiplexString(const std::vector<std::string>& mappers);

}  // namespace rgb_matrix
