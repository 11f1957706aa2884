/*
 * Keeps the part of a machine that outlives a run in a directory: both CMOS banks, a few flash
 * blocks and the variables, with one binary file per bank or block and one JSON file for the
 * variables. CaptureState collects a PersistentState, SaveStateDir writes it out, LoadStateDir
 * reads it back and ApplyState puts it into a configuration. Loading accepts the whole set or none
 * of it, and saving writes temporary files before renaming them into place.
 */
#include "sim/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sim/value_text.h"

namespace sim {

namespace {

constexpr const char* kVariablesFile = "variables.json";
// Compared for equality on load, so changing it makes existing variable files be refused.
constexpr const char* kVariablesFormat = "platsmm-variables-1";

std::string CmosFile(int bank) { return fmt::format("cmos-bank{}.bin", bank); }
// Block 0xFFB18000 becomes flash-ffb18000.bin.
std::string FlashFile(uint64_t block) { return fmt::format("flash-{:08x}.bin", block); }
std::string PathOf(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// lstat does not follow links, so a dangling symbolic link counts as present and later fails in
// ReadFile, rather than making the directory look empty.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The whole file, or false with *error naming it.
bool ReadFile(const std::string& path, std::string* data, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return false;
  }
  // Checked before opening, because opening a FIFO could block and a device might never reach its
  // end.
  if (!S_ISREG(st.st_mode)) {
    *error = fmt::format("{}: not a regular file", path);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot be read: {}", path, std::strerror(errno));
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = fmt::format("{}: read error", path);
    return false;
  }
  return true;
}

template <size_t N>
bool ReadExact(const std::string& path, std::array<uint8_t, N>* out, std::string* error) {
  // out is written only once the size is known to be exactly N, so a failed read leaves it as it
  // was.
  std::string data;
  if (!ReadFile(path, &data, error)) return false;
  if (data.size() != N) {
    *error = fmt::format("{}: {} bytes, expected {}{}", path, data.size(), N, data.size() < N ? " (truncated)" : "");
    return false;
  }
  std::memcpy(out->data(), data.data(), N);
  return true;
}

std::string GuidText(const EFI_GUID& g) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.Data1, g.Data2, g.Data3,
                     g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Removes the hyphens and reads the 32 hex digits as 16 bytes, most significant first: a text
// starting 01234567-89AB gives Data1 0x01234567 and Data2 0x89AB. Data4 keeps the byte order of
// the text. g is written only when the whole text is valid.
bool ParseGuid(const std::string& s, EFI_GUID* g) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) hex += s[i];
  std::vector<uint8_t> b;
  std::string error;
  if (!ParseByteString("0x" + hex, &b, &error) || b.size() != 16) return false;
  g->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  g->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::memcpy(g->Data4, b.data() + 8, 8);
  return true;
}

bool PrintableAscii(const std::u16string& s) {
  for (char16_t c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return !s.empty();
}

std::string VariablesText(const VariableStore& store) {
  nlohmann::ordered_json vars = nlohmann::ordered_json::array();
  for (const auto& [key, v] : store.all()) {
    nlohmann::ordered_json j;
    if (PrintableAscii(v.name)) {
      j["name"] = std::string(v.name.begin(), v.name.end());
    } else {
      // Names that plain ASCII cannot carry go out as UTF-16LE bytes, low byte first: the unit
      // 0x00E9 becomes E9 00.
      std::vector<uint8_t> units;
      for (char16_t c : v.name) {
        units.push_back(static_cast<uint8_t>(c));
        units.push_back(static_cast<uint8_t>(c >> 8));
      }
      j["name-utf16le"] = HexBytes(units);
    }
    j["guid"] = GuidText(v.vendor);
    j["attributes"] = v.attributes;
    j["data"] = HexBytes(v.data);
    vars.push_back(std::move(j));
  }
  nlohmann::ordered_json doc;
  doc["format"] = kVariablesFormat;
  doc["variables"] = std::move(vars);
  return doc.dump(1) + "\n";
}

bool ParseVariables(const std::string& path, const std::string& text, VariableStore* out, std::string* error) {
  // The false argument turns off exceptions: damaged text gives a discarded value, which is tested
  // next.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *error = fmt::format("{}: not valid JSON (truncated or damaged)", path);
    return false;
  }
  if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_string() ||
      doc["format"].get<std::string>() != kVariablesFormat || !doc.contains("variables") ||
      !doc["variables"].is_array()) {
    *error = fmt::format("{}: not a variable store (expected format \"{}\" and a variables array)", path, kVariablesFormat);
    return false;
  }
  VariableStore store;
  size_t i = 0;
  for (const nlohmann::json& v : doc["variables"]) {
    // Returns false every time, so that a check can report and leave in one statement. The index i
    // in the message counts from zero.
    auto bad = [&](const char* what) {
      *error = fmt::format("{}: variable {}: {}", path, i, what);
      return false;
    };
    if (!v.is_object()) return bad("not an object");
    std::u16string name;
    if (v.contains("name") && v["name"].is_string()) {
      std::string n = v["name"].get<std::string>();
      // Each byte is widened separately. The UTF-8 bytes of a non-ASCII character end up above
      // 0x7E whether char is signed or not, so the check below refuses them.
      name.assign(n.begin(), n.end());
      if (!PrintableAscii(name)) return bad("name is not printable ASCII");
    } else if (v.contains("name-utf16le") && v["name-utf16le"].is_string()) {
      std::vector<uint8_t> units;
      std::string e;
      if (!ParseByteString(v["name-utf16le"].get<std::string>(), &units, &e) || units.size() % 2 != 0)
        return bad("name-utf16le is not UTF-16LE hex");
      for (size_t k = 0; k < units.size(); k += 2) name += static_cast<char16_t>(units[k] | units[k + 1] << 8);
    } else {
      return bad("no name");
    }
    EFI_GUID guid{};
    if (!v.contains("guid") || !v["guid"].is_string() || !ParseGuid(v["guid"].get<std::string>(), &guid))
      return bad("guid missing or not XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
    // Compared as 64 bits before the cast further down, so 0x100000000 is refused instead of
    // becoming 0. Negative numbers and fractions are not unsigned and fail too.
    if (!v.contains("attributes") || !v["attributes"].is_number_unsigned() || v["attributes"].get<uint64_t>() > 0xFFFFFFFF)
      return bad("attributes missing or not a 32-bit number");
    std::vector<uint8_t> data;
    std::string e;
    if (!v.contains("data") || !v["data"].is_string() || !ParseByteString(v["data"].get<std::string>(), &data, &e, true))
      return bad("data missing or not a 0x byte string");
    if (data.empty()) return bad("data is empty (a variable without data does not exist)");
    if (store.Find(name, guid) != nullptr) return bad("appears twice");
    store.Set(name, guid, static_cast<uint32_t>(v["attributes"].get<uint64_t>()), data.size(), data.data());
    ++i;
  }
  *out = std::move(store);
  return true;
}

// Writes data to a temporary file beside path and flushes it to disk.
bool WriteTemp(const std::string& temp, const std::string& data, std::string* error) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = fmt::format("{}: {}", temp, std::strerror(errno));
    return false;
  }
  size_t done = 0;
  // write may take only part of the data, so done advances by what was accepted. EINTR only means
  // that a signal arrived, and the write is tried again.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = fmt::format("{}: {}", temp, std::strerror(errno));
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The result of close counts too, since some file systems report a failed write only then.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = fmt::format("{}: {}", temp, std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

const std::vector<uint64_t>& KeptFlashBlocks() {
  // Adding a block here adds a file that LoadStateDir requires, so directories saved with the
  // shorter list are refused as partial.
  static const std::vector<uint64_t> blocks = {0xFFB18000, 0xFFB19000, 0xFFEC3000};
  return blocks;
}

// SaveStateDir builds its own list from the same helpers; both must name the same files, or a
// saved directory will not load.
std::vector<std::string> StateFileNames() {
  std::vector<std::string> names = {CmosFile(0), CmosFile(1)};
  for (uint64_t b : KeptFlashBlocks()) names.push_back(FlashFile(b));
  names.emplace_back(kVariablesFile);
  return names;
}

namespace {

PersistentState Capture(const CmosState& cmos, const FlashState& flash, const VariableStore& vars) {
  PersistentState s;
  s.cmos = cmos.bank;
  for (uint64_t block : KeptFlashBlocks()) {
    std::array<uint8_t, kFlashBlockSize>& b = s.flash[block];
    for (uint64_t i = 0; i < kFlashBlockSize; ++i) b[i] = flash.ReadByte(block + i);
  }
  s.variables = vars;
  return s;
}

}  // namespace

PersistentState CaptureState(Machine& m) { return Capture(m.dev().cmos, m.dev().flash, m.variables()); }
PersistentState CaptureState(const MachineConfig& c) { return Capture(c.devices.cmos, c.devices.flash, c.variables); }

void ApplyState(MachineConfig& c, const PersistentState& s) {
  c.devices.cmos.bank = s.cmos;
  // Replaces only the blocks present in s; other flash blocks of the configuration stay.
  for (const auto& [block, bytes] : s.flash) c.devices.flash.blocks[block] = bytes;
  c.variables = s.variables;
}

// Empty means that the directory was just created or holds none of the state files; Refused comes
// with *error set. *out is written only for Loaded. mkdir makes a single level, so the parent
// directory must exist.
StateLoad LoadStateDir(const std::string& dir, PersistentState* out, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = fmt::format("{}: {}", dir, std::strerror(errno));
      return StateLoad::Refused;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) {
      *error = fmt::format("{}: cannot be created: {}", dir, std::strerror(errno));
      return StateLoad::Refused;
    }
    return StateLoad::Empty;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = fmt::format("{}: not a directory", dir);
    return StateLoad::Refused;
  }
  std::vector<std::string> names = StateFileNames();
  size_t present = 0;
  // Temporary files are not in the list, so a first save cut short before its renames still counts
  // as empty.
  for (const std::string& n : names) present += Exists(PathOf(dir, n)) ? 1 : 0;
  if (present == 0) return StateLoad::Empty;
  // Some but not all files are present here. Filling the gaps with defaults would mix pieces of
  // different states, so the load stops.
  for (const std::string& n : names)
    if (!Exists(PathOf(dir, n))) {
      *error = fmt::format("{}: missing (the directory holds a partial state)", PathOf(dir, n));
      return StateLoad::Refused;
    }
  PersistentState s;
  for (int bank = 0; bank < 2; ++bank)
    if (!ReadExact(PathOf(dir, CmosFile(bank)), &s.cmos[bank], error)) return StateLoad::Refused;
  for (uint64_t block : KeptFlashBlocks())
    if (!ReadExact(PathOf(dir, FlashFile(block)), &s.flash[block], error)) return StateLoad::Refused;
  std::string text;
  std::string path = PathOf(dir, kVariablesFile);
  if (!ReadFile(path, &text, error) || !ParseVariables(path, text, &s.variables, error)) return StateLoad::Refused;
  *out = std::move(s);
  return StateLoad::Loaded;
}

bool SaveStateDir(const std::string& dir, const PersistentState& s, std::string* error) {
  std::vector<std::pair<std::string, std::string>> files;  // name, contents
  for (int bank = 0; bank < 2; ++bank)
    files.emplace_back(CmosFile(bank), std::string(s.cmos[bank].begin(), s.cmos[bank].end()));
  for (uint64_t block : KeptFlashBlocks()) {
    auto it = s.flash.find(block);
    // Erased flash reads as all ones, so a block missing from s is saved as 0xFF bytes.
    std::string bytes(kFlashBlockSize, '\xFF');
    if (it != s.flash.end()) bytes.assign(it->second.begin(), it->second.end());
    files.emplace_back(FlashFile(block), std::move(bytes));
  }
  files.emplace_back(kVariablesFile, VariablesText(s.variables));

  // Every file is complete on disk before the first one replaces its old copy.
  for (const auto& [name, data] : files)
    if (!WriteTemp(PathOf(dir, name + ".tmp"), data, error)) {
      // Covers every temporary name, including those not created yet, for which unlink simply
      // fails. The old files are still untouched at this point.
      for (const auto& [n, d] : files) ::unlink(PathOf(dir, n + ".tmp").c_str());
      return false;
    }
  for (const auto& [name, data] : files)
    if (::rename(PathOf(dir, name + ".tmp").c_str(), PathOf(dir, name).c_str()) != 0) {
      *error = fmt::format("{}: {}", PathOf(dir, name), std::strerror(errno));
      return false;
    }
  // The new names are recorded in the directory, so it is flushed as well. This step does not
  // affect the result: the function returns true even if the directory cannot be opened.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace sim
