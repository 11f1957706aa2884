/*
 * Turns the state that outlives a power cycle into named files and back, and keeps those files in
 * numbered generation directories. A save writes a whole directory under a partial name, ends it
 * with a manifest of sizes and checksums, renames it into place and then tidies up. A load walks
 * the generations from the newest down and takes the first that agrees with its manifest; the old
 * flat layout is tried when there is no generation at all. Readers build the state in a local
 * value and move it out at the end, so a failed load leaves the caller's state as it was.
 */
#include "sim/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sim/machine_layout.h"
#include "sim/value_text.h"

namespace sim {

namespace {

constexpr const char* kVariablesFile = "variables.json";
constexpr const char* kVariablesFormat = "platsmm-variables-1";

std::string CmosFile(int bank) { return fmt::format("cmos-bank{}.bin", bank); }
std::string FlashFile(uint64_t block) { return fmt::format("flash-{:08x}.bin", block); }
std::string PathOf(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// The 8 lower-case hex digits of name from at, as the file and generation
// names write their numbers; false for anything else there.
bool EightHexDigits(const std::string& name, size_t at, uint64_t* value) {
  if (name.size() < at + 8) return false;
  uint64_t v = 0;
  for (size_t i = at; i < at + 8; ++i) {
    char c = name[i];
    // Upper-case digits are refused, so a number has one spelling and a parsed name is the very
    // name the writers here would produce.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// Uses lstat, so a dangling link counts as present and the later read reports what is wrong with
// it. An lstat that fails for another reason, such as permissions, counts as absent.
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
  // Checked before opening, because opening a FIFO for reading would wait for a writer. Since stat
  // follows links, a link to a regular file is accepted.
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
  std::string data;
  if (!ReadFile(path, &data, error)) return false;
  // A file that is too long is refused as well as a short one, and the output array is written
  // only after the size has matched.
  if (data.size() != N) {
    *error = fmt::format("{}: {} bytes, expected {}{}", path, data.size(), N, data.size() < N ? " (truncated)" : "");
    return false;
  }
  std::memcpy(out->data(), data.data(), N);
  return true;
}

// The first three fields are written as numbers and Data4 as bytes in memory order; ParseGuid
// reads the same form back.
std::string GuidText(const EFI_GUID& g) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.Data1, g.Data2,
                     g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                     g.Data4[7]);
}

bool ParseGuid(const std::string& s, EFI_GUID* g) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) hex += s[i];
  // Without its four dashes the text is 32 digits, read as 16 bytes with the highest first:
  // "12345678-..." gives 0x12, 0x34, 0x56, 0x78 and so Data1 0x12345678. The size check also
  // catches stray characters that the byte parser might take in another way.
  std::vector<uint8_t> b;
  std::string error;
  if (!ParseByteString("0x" + hex, &b, &error) || b.size() != 16) return false;
  g->Data1 =
      static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  g->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::memcpy(g->Data4, b.data() + 8, 8);
  return true;
}

// An empty string counts as not printable, so VariablesText writes an empty name in the UTF-16
// form and ParseVariables refuses an empty "name".
bool PrintableAscii(const std::u16string& s) {
  for (char16_t c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return !s.empty();
}

std::string VariablesText(const VariableStore& store) {
  nlohmann::ordered_json vars = nlohmann::ordered_json::array();
  for (const auto& [key, v] : store.all()) {
    nlohmann::ordered_json j;
    // A printable name is stored as plain text for people to read; another name is stored as raw
    // code units, so unpaired surrogates and control characters survive the round trip.
    if (PrintableAscii(v.name)) {
      j["name"] = std::string(v.name.begin(), v.name.end());
    } else {
      std::vector<uint8_t> units;
      for (char16_t c : v.name) {
        // The low byte goes first: U+00E9 is written as E9 00, and ParseVariables joins the pair
        // in the same order.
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
  // With exceptions turned off, a syntax error yields a discarded value, which is tested next,
  // instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *error = fmt::format("{}: not valid JSON (truncated or damaged)", path);
    return false;
  }
  if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_string() ||
      doc["format"].get<std::string>() != kVariablesFormat || !doc.contains("variables") ||
      !doc["variables"].is_array()) {
    *error =
        fmt::format("{}: not a variable store (expected format \"{}\" and a variables array)", path, kVariablesFormat);
    return false;
  }
  VariableStore store;
  size_t i = 0;
  for (const nlohmann::json& v : doc["variables"]) {
    // Captures i by reference, so the message names the entry being read, counted from 0. It
    // returns false so that a check can report and leave in one statement.
    auto bad = [&](const char* what) {
      *error = fmt::format("{}: variable {}: {}", path, i, what);
      return false;
    };
    if (!v.is_object()) return bad("not an object");
    std::u16string name;
    if (v.contains("name") && v["name"].is_string()) {
      std::string n = v["name"].get<std::string>();
      // Bytes are widened one by one without UTF-8 decoding. A byte of 0x80 or more lands above
      // 0x7E whether char is signed or not, so the check below refuses it.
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
    // The unsigned test turns away negative numbers and fractions, and the limit is checked in 64
    // bits, so the cast further down cannot drop high bits.
    if (!v.contains("attributes") || !v["attributes"].is_number_unsigned() ||
        v["attributes"].get<uint64_t>() > 0xFFFFFFFF)
      return bad("attributes missing or not a 32-bit number");
    std::vector<uint8_t> data;
    std::string e;
    if (!v.contains("data") || !v["data"].is_string() ||
        !ParseByteString(v["data"].get<std::string>(), &data, &e, true))
      return bad("data missing or not a 0x byte string");
    if (data.empty()) return bad("data is empty (a variable without data does not exist)");
    // Name and GUID together are the key, so the same name under two GUIDs is fine. The lookup has
    // to come before Set, or the entry would find itself.
    if (store.Find(name, guid) != nullptr) return bad("appears twice");
    store.Set(name, guid, static_cast<uint32_t>(v["attributes"].get<uint64_t>()), data.size(), data.data());
    ++i;
  }
  *out = std::move(store);
  return true;
}

// Writes data to a new file and flushes it to disk.
bool WriteTemp(const std::string& temp, const std::string& data, std::string* error, mode_t mode = 0644) {
  // The mode applies when the file is created and is narrowed by the umask; an existing file would
  // keep its own mode. Saves write into a directory they have just made, so their files are new.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = fmt::format("{}: {}", temp, std::strerror(errno));
    return false;
  }
  // One write may take fewer bytes than asked or be interrupted by a signal, so the loop continues
  // from the count already written.
  size_t done = 0;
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
  // A disk error may show up first at fsync, so the file counts as written only when both calls
  // succeed.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = fmt::format("{}: {}", temp, std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// These blocks are part of a state even when nothing was written to them. The order here sets the
// order of the flash files in StateFileNames and StateFilesOf.
const std::vector<uint64_t>& KeptFlashBlocks() {
  static const std::vector<uint64_t> blocks = {kFlashParameterBlockA, kFlashParameterBlockB, kFlashDefaultsBlock};
  return blocks;
}

namespace {

bool IsKeptBlock(uint64_t block) {
  const std::vector<uint64_t>& kept = KeptFlashBlocks();
  return std::find(kept.begin(), kept.end(), block) != kept.end();
}

// The block a file "flash-XXXXXXXX.bin" holds: a 4 KB block of the flash,
// named as FlashFile names it; false for any other name.
bool FlashBlockOf(const std::string& name, uint64_t* block) {
  const std::string prefix = "flash-", suffix = ".bin";
  uint64_t v;
  if (name.size() != prefix.size() + 8 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(prefix.size() + 8, suffix.size(), suffix) != 0 || !EightHexDigits(name, prefix.size(), &v))
    return false;
  // The name must give the start of a block inside the flash: with 4 KB blocks,
  // "flash-00000001.bin" is refused because 1 is not a multiple of 4096.
  if (v % kFlashBlockSize != 0 || v < kFlashBase || v >= kFlashBase + kFlashSize) return false;
  *block = v;
  return true;
}

}  // namespace

// The files a generation cannot do without. The list also tells the old layout in ListDir, says
// what to delete of it after a save, and reserves the names against extra files. Adding a name
// makes the generations already on disk count as incomplete.
std::vector<std::string> StateFileNames() {
  std::vector<std::string> names = {CmosFile(0), CmosFile(1)};
  for (uint64_t b : KeptFlashBlocks()) names.push_back(FlashFile(b));
  names.emplace_back(kVariablesFile);
  return names;
}

// Checked on saving and again on loading, because the name becomes part of a path. Without slashes
// and without a leading dot it cannot point outside its directory, so "../x" and ".." are both
// refused.
bool IsExtraStateFile(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.' || name == "manifest.json") return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  std::vector<std::string> own = StateFileNames();
  uint64_t block;
  // Names of flash blocks are refused too, since ReadGeneration would load such a file as flash
  // contents and not as an extra file.
  return std::find(own.begin(), own.end(), name) == own.end() && !FlashBlockOf(name, &block);
}

namespace {

PersistentState Capture(const CmosState& cmos, const FlashState& flash, const VariableStore& vars) {
  PersistentState s;
  s.cmos = cmos.bank;
  // Read byte by byte through the flash, so a kept block gets an entry even if flash.blocks has
  // none. The loop after this one adds the remaining blocks.
  for (uint64_t block : KeptFlashBlocks()) {
    std::array<uint8_t, kFlashBlockSize>& b = s.flash[block];
    for (uint64_t i = 0; i < kFlashBlockSize; ++i) b[i] = flash.ReadByte(block + i);
  }
  // The rest of the flash outlives a power cycle too: every block it holds.
  for (const auto& [block, bytes] : flash.blocks) s.flash[block] = bytes;
  s.variables = vars;
  return s;
}

}  // namespace

// Takes the state from the machine as it stands now, while the overload below takes it from a
// configuration. Neither fills extra, so a caller that wants extra files kept has to add them.
PersistentState CaptureState(Machine& m) {
  PersistentState s = Capture(m.dev().cmos, m.dev().flash, m.variables());
  s.power_ons = m.power_ons();
  return s;
}
PersistentState CaptureState(const MachineConfig& c) {
  PersistentState s = Capture(c.devices.cmos, c.devices.flash, c.variables);
  s.power_ons = c.power_ons;
  return s;
}

// CMOS, variables and the power-on count are replaced, but flash is merged: a block in the
// configuration that the state lacks stays. Extra files are not applied.
void ApplyState(MachineConfig& c, const PersistentState& s) {
  c.devices.cmos.bank = s.cmos;
  for (const auto& [block, bytes] : s.flash) c.devices.flash.blocks[block] = bytes;
  c.variables = s.variables;
  c.power_ons = s.power_ons;
}

namespace {

// --- Generations ---

constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kManifestFormat = "platsmm-state-2";
constexpr const char* kGenerationPrefix = "gen-";
// The leading dot keeps an unfinished save from matching the generation prefix, so a load cannot
// pick it up.
constexpr const char* kPartialPrefix = ".gen-";
constexpr const char* kPartialSuffix = ".partial";
// The largest number that fits eight hex digits. A larger one would make a longer name, which
// SequenceOf does not recognize.
constexpr uint64_t kMaxSequence = 0xFFFFFFFF;

// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch. The text "123456789" gives 0xCBF43926, the usual check value for
    // this CRC.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string PartialName(uint64_t sequence) {
  return fmt::format("{}{:08x}{}", kPartialPrefix, sequence, kPartialSuffix);
}

// The sequence number of a name "<prefix>XXXXXXXX<suffix>", or false.
bool SequenceOf(const std::string& name, const char* prefix, const char* suffix, uint64_t* sequence) {
  // The exact length is tested first, so the digits fill the whole gap between prefix and suffix.
  // With an empty suffix the last compare starts at the end of the name, which is allowed and
  // matches.
  size_t p = std::strlen(prefix), q = std::strlen(suffix);
  return name.size() == p + 8 + q && name.compare(0, p, prefix) == 0 && name.compare(p + 8, q, suffix) == 0 &&
         EightHexDigits(name, p, sequence);
}

// What a state directory holds, by name.
struct DirListing {
  std::vector<uint64_t> generations;  // newest first
  std::vector<uint64_t> partials;     // unfinished saves, newest first
  bool old_layout = false;            // any file of the single-generation layout
};

bool ListDir(const std::string& dir, DirListing* out, std::string* error) {
  DirListing l;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    *error = fmt::format("{}: cannot be listed: {}", dir, ec.message());
    return false;
  }
  std::vector<std::string> old_names = StateFileNames();
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    uint64_t seq;
    // Names that fit none of the three patterns are passed over, so unrelated files in the
    // directory do no harm to a load or a save.
    if (SequenceOf(name, kGenerationPrefix, "", &seq))
      l.generations.push_back(seq);
    else if (SequenceOf(name, kPartialPrefix, kPartialSuffix, &seq))
      l.partials.push_back(seq);
    else if (std::find(old_names.begin(), old_names.end(), name) != old_names.end())
      l.old_layout = true;
  }
  // Sorting through reverse iterators puts the largest number first. LoadStateDir relies on this
  // to try the newest first, and SaveStateDir to find the highest number with front().
  std::sort(l.generations.rbegin(), l.generations.rend());
  std::sort(l.partials.rbegin(), l.partials.rend());
  *out = std::move(l);
  return true;
}

// Every file of a state, read and checked; in files, the contents by name
// when wanted (for the manifest's checksums).
bool ReadStateFiles(const std::string& dir, PersistentState* out, std::map<std::string, std::string>* files,
                    std::string* error) {
  std::vector<std::string> names = StateFileNames();
  // All names are looked up before any is read, so an incomplete set is reported as such and not
  // as a plain read failure.
  for (const std::string& n : names)
    if (!Exists(PathOf(dir, n))) {
      *error = fmt::format("{}: missing (the directory holds a partial state)", PathOf(dir, n));
      return false;
    }
  PersistentState s;
  for (int bank = 0; bank < 2; ++bank)
    if (!ReadExact(PathOf(dir, CmosFile(bank)), &s.cmos[bank], error)) return false;
  for (uint64_t block : KeptFlashBlocks())
    if (!ReadExact(PathOf(dir, FlashFile(block)), &s.flash[block], error)) return false;
  std::string text;
  std::string path = PathOf(dir, kVariablesFile);
  if (!ReadFile(path, &text, error) || !ParseVariables(path, text, &s.variables, error)) return false;
  // The checksums cover the bytes on disk, not the parsed values, so the raw contents are
  // collected here. The old layout has no manifest and passes null.
  if (files != nullptr) {
    for (const std::string& n : names) {
      std::string data;
      if (!ReadFile(PathOf(dir, n), &data, error)) return false;
      (*files)[n] = std::move(data);
    }
  }
  *out = std::move(s);
  return true;
}

std::string ManifestText(uint64_t sequence, uint64_t power_ons,
                         const std::vector<std::pair<std::string, std::string>>& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [name, data] : files) {
    nlohmann::ordered_json f;
    f["name"] = name;
    f["size"] = data.size();
    // ReadGeneration compares this as text, so the 0x prefix, the lower case and the eight digits
    // must stay the same on both sides.
    f["crc32"] = fmt::format("0x{:08x}", Crc32(data));
    list.push_back(std::move(f));
  }
  nlohmann::ordered_json doc;
  doc["format"] = kManifestFormat;
  doc["sequence"] = sequence;
  doc["power_ons"] = power_ons;
  doc["files"] = std::move(list);
  return doc.dump(1) + "\n";
}

// A generation is complete when its manifest names this generation and
// every state file with the size and checksum the file has.
bool ReadGeneration(const std::string& gen_dir, uint64_t sequence, PersistentState* out, std::string* error) {
  // Checks run from the outside in: the manifest's form and number, then the required files, then
  // the other files it lists, and last the sizes and checksums. The first failure ends the read
  // with its reason in error.
  std::string path = PathOf(gen_dir, kManifestFile);
  if (!Exists(path)) {
    *error = fmt::format("{}: missing (the generation is incomplete)", path);
    return false;
  }
  std::string text;
  if (!ReadFile(path, &text, error)) return false;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("format") || doc["format"] != kManifestFormat ||
      !doc.contains("sequence") || !doc["sequence"].is_number_unsigned() || !doc.contains("files") ||
      !doc["files"].is_array()) {
    *error = fmt::format("{}: not a state manifest (expected format \"{}\", a sequence and a files array)", path,
                         kManifestFormat);
    return false;
  }
  // Catches a generation directory that was copied or renamed to another number.
  if (doc["sequence"].get<uint64_t>() != sequence) {
    *error =
        fmt::format("{}: sequence {} in a directory of generation {}", path, doc["sequence"].get<uint64_t>(), sequence);
    return false;
  }
  // A manifest of an earlier version has no count: 0, not counted.
  uint64_t power_ons = 0;
  if (doc.contains("power_ons")) {
    if (!doc["power_ons"].is_number_unsigned()) {
      *error = fmt::format("{}: power_ons is not a count", path);
      return false;
    }
    power_ons = doc["power_ons"].get<uint64_t>();
  }
  std::map<std::string, std::string> files;
  PersistentState s;
  if (!ReadStateFiles(gen_dir, &s, &files, error)) return false;
  s.power_ons = power_ons;
  std::map<std::string, std::pair<uint64_t, std::string>> listed;  // name: size, crc32
  for (const nlohmann::json& f : doc["files"]) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("size") ||
        !f["size"].is_number_unsigned() || !f.contains("crc32") || !f["crc32"].is_string()) {
      *error = fmt::format("{}: a files entry lacks name, size or crc32", path);
      return false;
    }
    // If the manifest lists a name twice, the later entry replaces the earlier one.
    listed[f["name"].get<std::string>()] = {f["size"].get<uint64_t>(), f["crc32"].get<std::string>()};
  }
  // The other flash blocks and the extra files the manifest lists are part
  // of the generation.
  for (const auto& [name, entry] : listed) {
    // The required files were read by ReadStateFiles; what is left is further flash blocks and
    // extra files.
    if (files.count(name) != 0) continue;
    if (uint64_t block; FlashBlockOf(name, &block) && !IsKeptBlock(block)) {
      std::string at = PathOf(gen_dir, name);
      if (!Exists(at)) {
        *error = fmt::format("{}: missing (the generation is incomplete)", at);
        return false;
      }
      if (!ReadExact(at, &s.flash[block], error)) return false;
      files[name] = std::string(s.flash[block].begin(), s.flash[block].end());
      continue;
    }
    // The name comes from the manifest, so it is checked before it is joined to a path.
    if (!IsExtraStateFile(name)) {
      *error = fmt::format("{}: lists '{}', not a file of a state", path, name);
      return false;
    }
    std::string data;
    if (!ReadFile(PathOf(gen_dir, name), &data, error)) return false;
    files[name] = data;
    s.extra[name] = std::move(data);
  }
  // By now each listed name has been read or the function has returned, so finding all read files
  // in the list makes the two sets equal. A required file missing from the manifest is refused
  // here.
  for (const auto& [name, data] : files) {
    auto it = listed.find(name);
    if (it == listed.end()) {
      *error = fmt::format("{}: {} is not listed", path, name);
      return false;
    }
    std::string crc = fmt::format("0x{:08x}", Crc32(data));
    if (it->second.first != data.size() || it->second.second != crc) {
      *error = fmt::format("{}: {} bytes with crc32 {}, the manifest says {} bytes with crc32 {} (damaged)",
                           PathOf(gen_dir, name), data.size(), crc, it->second.first, it->second.second);
      return false;
    }
  }
  *out = std::move(s);
  return true;
}

// The test hook of SaveStateDir (see state_dir.h).
struct SaveSteps {
  // For both limits -1 means off, which is also what Env returns for a variable that is unset,
  // empty, negative or not a plain number.
  long limit = -1;
  long interrupt = -1;
  long done = 0;
  SaveSteps() {
    limit = Env("PLATSMM_STATE_KILL_AFTER");
    interrupt = Env("PLATSMM_STATE_INTERRUPT_AFTER");
    // Checks before any step is counted, so a limit of 0 strikes before the save has created
    // anything.
    Check();
  }
  static long Env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return -1;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end != nullptr && *end == '\0' && n >= 0 ? n : -1;
  }
  void Step() {
    ++done;
    Check();
  }
  void Check() const {
    // SIGKILL cannot be blocked, so it ends the process at that very step, as a crash would.
    // SIGINT is sent at one exact count, so it is raised once, and it stays pending while
    // SignalsHeld blocks it.
    if (limit >= 0 && done >= limit) ::raise(SIGKILL);
    if (interrupt >= 0 && done == interrupt) ::raise(SIGINT);
  }
};

// Ctrl-C, a hang-up or a polite kill while a save is going on waits for
// its end: the save finishes, then the signal takes effect.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  // Restores the earlier mask and does not simply unblock the four signals, so one the caller had
  // blocked stays blocked. A signal that arrived meanwhile is delivered at this point.
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Syncing a file does not make its directory entry durable, so new names and renames need this as
// well. It is a best effort: failures are not reported.
void SyncDir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

std::string StateGenerationName(uint64_t sequence) { return fmt::format("{}{:08x}", kGenerationPrefix, sequence); }

// Empty means there is nothing to load and the caller may start fresh, while Refused means
// something is there or in the way that cannot be used, with the reason in error. The note is for
// a load that worked but passed something over.
StateLoad LoadStateDir(const std::string& dir, PersistentState* out, std::string* error, std::string* note) {
  if (note != nullptr) note->clear();
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = fmt::format("{}: {}", dir, std::strerror(errno));
      return StateLoad::Refused;
    }
    // Makes the last path component only; a missing parent directory ends in Refused.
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
  DirListing l;
  if (!ListDir(dir, &l, error)) return StateLoad::Refused;

  // Why newer generations were passed over, newest first.
  std::vector<std::string> passed;
  // Only unfinished saves newer than the state being loaded matter, as those are changes the user
  // might expect to see.
  auto unfinished_above = [&](uint64_t seq) {
    for (uint64_t p : l.partials)
      if (p > seq) passed.push_back(fmt::format("{}: an unfinished save, ignored", PathOf(dir, PartialName(p))));
  };
  auto tell = [&](const std::string& what) {
    if (note == nullptr || passed.empty()) return;
    *note = what;
    for (const std::string& p : passed) *note += "; " + p;
  };
  std::string first_error;
  // With generations 5 and 4, where 5 is damaged, 4 is loaded and the note gives the reason 5 was
  // passed over.
  for (uint64_t seq : l.generations) {
    std::string gen_dir = PathOf(dir, StateGenerationName(seq));
    PersistentState s;
    std::string why;
    if (ReadGeneration(gen_dir, seq, &s, &why)) {
      unfinished_above(seq);
      tell(fmt::format("fell back to generation {} ({})", seq, gen_dir));
      *out = std::move(s);
      return StateLoad::Loaded;
    }
    if (first_error.empty()) first_error = why;
    passed.push_back(why);
  }
  // Generations exist but none can be read. Reporting Empty here would let a caller take damaged
  // data for a first run.
  if (!l.generations.empty()) {
    *error =
        l.generations.size() == 1 ? first_error : fmt::format("no complete generation; the newest: {}", first_error);
    return StateLoad::Refused;
  }
  // The single-generation layout of earlier versions: its files are each
  // whole but cannot show that they belong together. It loads, and the next
  // save turns it into a generation.
  if (l.old_layout) {
    PersistentState s;
    if (!ReadStateFiles(dir, &s, nullptr, error)) return StateLoad::Refused;
    if (note != nullptr)
      *note = fmt::format(
          "{} holds the single-generation layout of earlier versions; loaded it, the next save "
          "writes it as {}",
          dir, StateGenerationName(1));
    *out = std::move(s);
    return StateLoad::Loaded;
  }
  // Saves number generations from 1, so 0 brings in all their unfinished directories.
  unfinished_above(0);
  tell("nothing saved yet");
  return StateLoad::Empty;
}

// The order is fixed: CMOS banks, kept blocks, other blocks, variables. Extra files and the
// power-on count are not included; SaveStateDir adds the former itself and puts the latter in the
// manifest.
std::vector<std::pair<std::string, std::string>> StateFilesOf(const PersistentState& s) {
  std::vector<std::pair<std::string, std::string>> files;  // name, contents
  for (int bank = 0; bank < 2; ++bank)
    files.emplace_back(CmosFile(bank), std::string(s.cmos[bank].begin(), s.cmos[bank].end()));
  for (uint64_t block : KeptFlashBlocks()) {
    auto it = s.flash.find(block);
    // A kept block that the state lacks is written as all 0xFF, the erased state of flash, because
    // a load needs the file to exist.
    std::string bytes(kFlashBlockSize, '\xFF');
    if (it != s.flash.end()) bytes.assign(it->second.begin(), it->second.end());
    files.emplace_back(FlashFile(block), std::move(bytes));
  }
  for (const auto& [block, bytes] : s.flash)
    if (!IsKeptBlock(block)) files.emplace_back(FlashFile(block), std::string(bytes.begin(), bytes.end()));
  files.emplace_back(kVariablesFile, VariablesText(s.variables));
  return files;
}

// The in-memory counterpart of ReadStateFiles, which also takes the other flash blocks. Names it
// does not know are ignored, and extra and power_ons keep their defaults.
bool StateFromFiles(const std::map<std::string, std::string>& files, const std::string& where, PersistentState* out,
                    std::string* error) {
  PersistentState s;
  auto get = [&](const std::string& name, size_t size, uint8_t* to) {
    auto it = files.find(name);
    if (it == files.end()) {
      *error = fmt::format("{}: {} missing", where, name);
      return false;
    }
    if (it->second.size() != size) {
      *error = fmt::format("{}: {}: {} bytes, expected {}", where, name, it->second.size(), size);
      return false;
    }
    std::memcpy(to, it->second.data(), size);
    return true;
  };
  for (int bank = 0; bank < 2; ++bank)
    if (!get(CmosFile(bank), s.cmos[bank].size(), s.cmos[bank].data())) return false;
  for (uint64_t block : KeptFlashBlocks())
    if (!get(FlashFile(block), kFlashBlockSize, s.flash[block].data())) return false;
  for (const auto& [name, data] : files)
    if (uint64_t block; FlashBlockOf(name, &block) && !IsKeptBlock(block))
      if (!get(name, kFlashBlockSize, s.flash[block].data())) return false;
  auto vars = files.find(kVariablesFile);
  if (vars == files.end()) {
    *error = fmt::format("{}: {} missing", where, kVariablesFile);
    return false;
  }
  if (!ParseVariables(where + ": " + kVariablesFile, vars->second, &s.variables, error)) return false;
  *out = std::move(s);
  return true;
}

bool SaveStateDir(const std::string& dir, const PersistentState& s, std::string* error) {
  std::vector<std::pair<std::string, std::string>> files = StateFilesOf(s);
  // Extra names are checked before anything is created, so a refused name leaves the directory
  // untouched.
  for (const auto& [name, data] : s.extra) {
    if (!IsExtraStateFile(name)) {
      *error = fmt::format("{}: '{}' cannot be kept with a state", dir, name);
      return false;
    }
    files.emplace_back(name, data);
  }

  DirListing l;
  if (!ListDir(dir, &l, error)) return false;
  uint64_t seq = 1;
  // The new number lies above all finished, damaged and unfinished saves: generation 7 and partial
  // 9 give 10. This keeps the new directory from meeting an existing one and makes it the first a
  // load tries.
  if (!l.generations.empty()) seq = l.generations.front() + 1;
  if (!l.partials.empty()) seq = std::max(seq, l.partials.front() + 1);
  if (seq > kMaxSequence) {
    *error = fmt::format("{}: the generation numbers are used up", dir);
    return false;
  }
  // Must come before steps, whose constructor may already raise SIGINT. Locals are destroyed in
  // reverse order, so the signals are released last, on the error returns too.
  SignalsHeld held;
  SaveSteps steps;
  // The new generation is written whole under a name no load takes, then
  // switched to by one rename.
  std::string partial = PathOf(dir, PartialName(seq));
  if (::mkdir(partial.c_str(), 0755) != 0) {
    *error = fmt::format("{}: cannot be created: {}", partial, std::strerror(errno));
    return false;
  }
  // Removes the half-written directory and returns false, so a failing step can end with "return
  // give_up()". The error text set before it is kept.
  auto give_up = [&] {
    std::error_code ec;
    std::filesystem::remove_all(partial, ec);
    return false;
  };
  for (const auto& [name, data] : files) {
    // The tools' own files may hold what the user typed: theirs alone.
    if (!WriteTemp(PathOf(partial, name), data, error, s.extra.count(name) != 0 ? 0600 : 0644)) return give_up();
    steps.Step();
  }
  // The manifest is written last, as it describes the files before it, and a directory without one
  // is refused by ReadGeneration.
  if (!WriteTemp(PathOf(partial, kManifestFile), ManifestText(seq, s.power_ons, files), error)) return give_up();
  steps.Step();
  // The entries of the partial directory must reach the disk before the rename does, or a power
  // loss could leave a generation with files missing.
  SyncDir(partial);
  std::string gen_dir = PathOf(dir, StateGenerationName(seq));
  if (::rename(partial.c_str(), gen_dir.c_str()) != 0) {
    *error = fmt::format("{}: {}", gen_dir, std::strerror(errno));
    return give_up();
  }
  SyncDir(dir);
  // With just the six required files the count is 7 after the manifest and 8 here: a kill at 7
  // leaves an unfinished save, one at 8 a generation that loads.
  steps.Step();

  // Tidying, once the new generation is in place: unfinished saves go, the
  // newest complete generation before this one stays as the fallback, the
  // complete ones older than that and the files of the old layout go.
  // Damaged generations are left for inspection.
  std::error_code ec;
  // The listing was taken before this save began, so neither this loop nor the next can meet the
  // new generation. Errors from removal are ignored, since the state is already stored.
  for (uint64_t p : l.partials) {
    std::filesystem::remove_all(PathOf(dir, PartialName(p)), ec);
    steps.Step();
  }
  bool kept = false;
  for (uint64_t g : l.generations) {
    std::string path = PathOf(dir, StateGenerationName(g));
    PersistentState ignored;
    std::string why;
    // Each older generation is read in full to learn whether it is complete. When saving 4 over 3,
    // 2 and 1 with 3 damaged, 3 is left alone, 2 becomes the fallback and 1 is removed.
    if (!ReadGeneration(path, g, &ignored, &why)) continue;
    if (!kept) {
      kept = true;
      continue;
    }
    std::filesystem::remove_all(path, ec);
    steps.Step();
  }
  // The old files go only now that a generation holds the state; until then they could be the sole
  // copy. Names that do not exist make unlink fail, which is ignored.
  if (l.old_layout) {
    for (const std::string& n : StateFileNames()) {
      ::unlink(PathOf(dir, n).c_str());
      ::unlink(PathOf(dir, n + ".tmp").c_str());
      steps.Step();
    }
  }
  SyncDir(dir);
  return true;
}

}  // namespace sim
