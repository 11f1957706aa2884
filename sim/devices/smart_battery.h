// A smart battery on the EC's SMBus: word and block registers by command.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

struct SmartBattery {
  std::map<uint8_t, uint16_t> words;
  std::map<uint8_t, std::vector<uint8_t>> blocks;
};

}  // namespace sim
