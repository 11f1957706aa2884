#include "sim/machine_file.h"

#include <cctype>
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

// Where a parse stopped, as "LINE:COLUMN: what is wrong", in this tool's
// words; at is the 1-based offset of the last character read.
std::string JsonError(const std::string& text, size_t at) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return fmt::format("{}:{}: not valid JSON: the file is empty (a machine file is a JSON object, {{}} at least)",
                       line, column);
  if (at > text.size() || at == 0)
    return fmt::format("{}:{}: not valid JSON: the file ends before the object does (a missing '}}' or '\"'?)", line,
                       column);
  char c = text[at - 1];
  size_t before = text.find_last_not_of(" \t\r\n", at >= 2 ? at - 2 : 0);
  std::string why;
  if ((c == '}' || c == ']') && before != std::string::npos && before < at - 1 && text[before] == ',')
    why = fmt::format("a comma before '{}' (JSON takes none after the last entry)", c);
  else if (c == '\'')
    why = "a single quote (JSON strings take double quotes)";
  else if (c == '/' || c == '#')
    why = "a comment (JSON has none)";
  else if (c == 'x' || c == 'X')
    why = "a hex number outside quotes (write it as a string: \"0x10\")";
  else if (std::isalpha(static_cast<unsigned char>(c)))
    why = fmt::format("a word outside quotes starting at '{}' (keys and text values are \"strings\")", c);
  else if (static_cast<unsigned char>(c) < 0x20)
    why = "a control character (a line break inside a string?)";
  else
    why = fmt::format("'{}' where it cannot stand", c);
  return fmt::format("{}:{}: not valid JSON: {}", line, column, why);
}

}  // namespace

bool LoadMachineFile(const std::string& path, MachineConfig* c, std::string* error,
                     std::string (*hint)(const std::string& key)) {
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
    *error = fmt::format("{}:{}", path, JsonError(text, e.byte));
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
    KnobArgs args;
    if (FindKnob(key, &args) == nullptr) {
      *error = fmt::format("{}: unknown key '{}'{}", path, key, hint != nullptr ? hint(key) : std::string());
      return false;
    }
    std::string e = SetKnob(next, key, value);
    if (!e.empty()) {
      *error = fmt::format("{}: {}", path, e);
      return false;
    }
  }
  *c = std::move(next);
  return true;
}

std::string MachineFileText(const MachineConfig& c) { return MachineFileText(ListKnobs(c)); }

std::string MachineFileText(const KnobList& entries) {
  Json doc = Json::object();
  for (const auto& [key, value] : entries) doc[key] = value;
  return doc.dump(2) + "\n";
}

}  // namespace sim
