#include "cli/tools/running_machine.h"

#include <fmt/format.h>

#include <iterator>

#include <nlohmann/json.hpp>

#include "sim/value_text.h"

namespace cli::tools {

namespace {

constexpr const char* kRunningFormat = "platsmm-running-1";

struct StepName {
  ToolStep::Kind kind;
  const char* name;
};
constexpr StepName kStepNames[] = {
    {ToolStep::Kind::Write, "mbox-write"}, {ToolStep::Kind::Secret, "mbox-write-secret"},
    {ToolStep::Kind::Call, "call"},        {ToolStep::Kind::Smi, "smi"},
    {ToolStep::Kind::OutPort, "outb"},     {ToolStep::Kind::InPort, "inb"},
};

bool HasBytes(ToolStep::Kind k) { return k == ToolStep::Kind::Write; }

constexpr const char* kFormNames[] = {"stored-password", "other-text", "kept-code", "stored-code", "other-code"};

}  // namespace

uint64_t BytesHash(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::string RunningText(const RunningMachine& r) {
  nlohmann::ordered_json doc;
  doc["format"] = kRunningFormat;
  doc["engine"] = r.engine;
  nlohmann::ordered_json knobs = nlohmann::ordered_json::array();
  for (const auto& [k, v] : r.knobs) knobs.push_back({k, v});
  doc["machine"] = std::move(knobs);
  nlohmann::ordered_json power_on = nlohmann::ordered_json::object();
  for (const auto& [name, data] : sim::StateFilesOf(r.power_on))
    power_on[name] = name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0
                         ? sim::HexBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size())
                         : data;
  doc["power_on"] = std::move(power_on);
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const ToolStep& s : r.steps) {
    nlohmann::ordered_json j;
    for (const StepName& n : kStepNames)
      if (n.kind == s.kind) j["step"] = n.name;
    j["at"] = s.at;
    if (s.kind == ToolStep::Kind::OutPort) j["value"] = s.value;
    if (HasBytes(s.kind)) j["bytes"] = sim::HexBytes(s.bytes);
    if (s.kind == ToolStep::Kind::Secret) {
      j["form"] = kFormNames[static_cast<int>(s.form)];
      j["size"] = s.size;
    }
    if (s.kind == ToolStep::Kind::Call) j["clock_ns"] = s.clock_ns;
    steps.push_back(std::move(j));
  }
  doc["steps"] = std::move(steps);
  doc["clock_ns"] = r.clock_ns;
  doc["mailbox_hash"] = r.mailbox_hash;
  return doc.dump(1) + "\n";
}

bool ParseRunning(const std::string& text, const std::string& where, RunningMachine* out, std::string* error) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  auto bad = [&](const std::string& why) {
    *error = fmt::format("{}: {}", where, why);
    return false;
  };
  if (doc.is_discarded() || !doc.is_object()) return bad("not valid JSON (damaged)");
  if (!doc.contains("format") || !doc["format"].is_string()) return bad("no format");
  if (doc["format"] != kRunningFormat)
    return bad(fmt::format("a running machine of format \"{}\" (another version of platsmm); this one reads \"{}\"",
                           doc["format"].get<std::string>(), kRunningFormat));
  RunningMachine r;
  if (!doc.contains("engine") || !doc["engine"].is_string()) return bad("no engine");
  r.engine = doc["engine"].get<std::string>();
  // "boots", the count an earlier version kept here, is the state's own now (its manifest).
  if (!doc.contains("machine") || !doc["machine"].is_array()) return bad("no machine");
  for (const nlohmann::json& k : doc["machine"]) {
    if (!k.is_array() || k.size() != 2 || !k[0].is_string() || !k[1].is_string())
      return bad("a machine entry is not [key, value]");
    r.knobs.emplace_back(k[0].get<std::string>(), k[1].get<std::string>());
  }
  if (!doc.contains("power_on") || !doc["power_on"].is_object()) return bad("no power_on state");
  std::map<std::string, std::string> files;
  for (const auto& [name, v] : doc["power_on"].items()) {
    if (!v.is_string()) return bad(fmt::format("power_on {} is not a string", name));
    std::string s = v.get<std::string>();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
      std::vector<uint8_t> b;
      std::string e;
      if (!sim::ParseByteString(s, &b, &e)) return bad(fmt::format("power_on {}: {}", name, e));
      s.assign(b.begin(), b.end());
    }
    files[name] = std::move(s);
  }
  if (!sim::StateFromFiles(files, where + ": power_on", &r.power_on, error)) return false;
  if (!doc.contains("steps") || !doc["steps"].is_array()) return bad("no steps");
  for (const nlohmann::json& j : doc["steps"]) {
    ToolStep s;
    const StepName* found = nullptr;
    if (j.is_object() && j.contains("step") && j["step"].is_string())
      for (const StepName& n : kStepNames)
        if (j["step"] == n.name) found = &n;
    if (found == nullptr) return bad("a step of no known kind");
    s.kind = found->kind;
    if (!j.contains("at") || !j["at"].is_number_unsigned() || j["at"].get<uint64_t>() > 0xFFFF)
      return bad(fmt::format("a {} step without a 16-bit 'at'", found->name));
    s.at = j["at"].get<uint32_t>();
    if (s.kind == ToolStep::Kind::OutPort) {
      if (!j.contains("value") || !j["value"].is_number_unsigned() || j["value"].get<uint64_t>() > 0xFF)
        return bad("an outb step without a byte value");
      s.value = j["value"].get<uint8_t>();
    }
    if (HasBytes(s.kind)) {
      std::string e;
      if (!j.contains("bytes") || !j["bytes"].is_string() ||
          !sim::ParseByteString(j["bytes"].get<std::string>(), &s.bytes, &e))
        return bad(fmt::format("a {} step without its bytes", found->name));
    }
    if (s.kind == ToolStep::Kind::Secret) {
      int form = -1;
      if (j.contains("form") && j["form"].is_string())
        for (int i = 0; i < static_cast<int>(std::size(kFormNames)); ++i)
          if (j["form"] == kFormNames[i]) form = i;
      if (form < 0) return bad("a secret step of no known form");
      s.form = static_cast<SecretForm>(form);
      if (!j.contains("size") || !j["size"].is_number_unsigned() || j["size"].get<uint64_t>() > 256)
        return bad("a secret step without its size");
      s.size = j["size"].get<uint32_t>();
    }
    if (s.kind == ToolStep::Kind::Call) {
      if (!j.contains("clock_ns") || !j["clock_ns"].is_number_unsigned())
        return bad("a call step without its clock_ns");
      s.clock_ns = j["clock_ns"].get<uint64_t>();
    }
    r.steps.push_back(std::move(s));
  }
  if (!doc.contains("clock_ns") || !doc["clock_ns"].is_number_unsigned()) return bad("no clock_ns");
  r.clock_ns = doc["clock_ns"].get<uint64_t>();
  if (!doc.contains("mailbox_hash") || !doc["mailbox_hash"].is_number_unsigned()) return bad("no mailbox_hash");
  r.mailbox_hash = doc["mailbox_hash"].get<uint64_t>();
  *out = std::move(r);
  return true;
}

}  // namespace cli::tools
