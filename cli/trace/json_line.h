// One JSON object as one line of JSON Lines output.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cli {

// Bytes of a script that are not UTF-8 are replaced, not thrown on.
inline std::string JsonLine(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cli
