/*
 * Moves a machine's configuration between JSON text and the knob list. Loading parses the file,
 * flattens nested objects into dotted keys and hands each key and value to SetKnob as text,
 * working on a copy of the caller's configuration. Saving goes the other way: ListKnobs supplies
 * the keys and values, which are written as one flat object.
 */
#include "sim/machine_file.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sim/knobs.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Appends to out in file order, which ordered_json keeps, because knobs are applied in that order.
// true becomes the text on, and the number 16 becomes the text 16. Null, arrays, negative numbers
// and fractions are refused.
bool Flatten(const Json& j, const std::string& prefix, std::vector<std::pair<std::string, std::string>>* out,
             std::string* error) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    const Json& v = it.value();
    if (v.is_object()) {
      if (!Flatten(v, key, out, error)) return false;
    } else if (v.is_string()) {
      out->emplace_back(key, v.get<std::string>());
    } else if (v.is_number_unsigned()) {
      out->emplace_back(key, fmt::format("{}", v.get<uint64_t>()));
    } else if (v.is_boolean()) {
      out->emplace_back(key, v.get<bool>() ? "on" : "off");
    } else {
      *error = fmt::format("key '{}': value must be a string, an unsigned number or true/false", key);
      return false;
    }
  }
  return true;
}

}  // namespace

bool LoadMachineFile(const std::string& path, MachineConfig* c, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot be read", path);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    *error = fmt::format("{}: not valid JSON: {}", path, e.what());
    return false;
  }
  if (!doc.is_object()) {
    *error = fmt::format("{}: a machine file is a JSON object of knob keys", path);
    return false;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  if (!Flatten(doc, "", &entries, error)) {
    *error = fmt::format("{}: {}", path, *error);
    return false;
  }
  MachineConfig next = *c;
  for (const auto& [key, value] : entries) {
    // SetKnob reports by its return value: empty text means the knob was set, anything else is the
    // error.
    std::string e = SetKnob(next, key, value);
    if (!e.empty()) {
      *error = fmt::format("{}: {}", path, e);
      return false;
    }
  }
  *c = std::move(next);
  return true;
}

std::string MachineFileText(const MachineConfig& c) {
  Json doc = Json::object();
  for (const auto& [key, value] : ListKnobs(c)) doc[key] = value;
  return doc.dump(2) + "\n";
}

}  // namespace sim
