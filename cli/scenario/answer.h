// What a command of the scenario language answers: OK, OK with a value
// (a number or a byte string), or ERR with a reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct Answer {
  enum class Kind : uint8_t { Ok, Number, Bytes, Text, Err };
  Kind kind = Kind::Ok;
  uint64_t number = 0;
  bool decimal = false;  // numbers that are counts print in decimal
  std::vector<uint8_t> bytes;
  std::string reason;   // ERR: why; Text: the word answered ("off", "absent")
  bool status = false;  // the number is a UEFI status (the echo names it)
  std::string note;     // said beside the answer in the echo and trace ("not served"), never part of it
  // ERR only: "file:line" of the line that failed when it is not the one
  // answering (a line of an included script); that line printed it already.
  std::string origin;
  // What the command's SMIs and calls did that the answer does not show: a
  // device that never answered, a call over the SMM budget (one line each).
  std::vector<std::string> warnings;

  static Answer Ok() { return {}; }
  static Answer Hex(uint64_t v) { return Number(v, false, false); }
  static Answer Count(uint64_t v) { return Number(v, true, false); }
  static Answer Status(uint64_t v) { return Number(v, false, true); }
  static Answer Data(std::vector<uint8_t> b) {
    Answer a;
    a.kind = Kind::Bytes;
    a.bytes = std::move(b);
    return a;
  }
  static Answer Err(std::string why) { return Said(Kind::Err, std::move(why)); }
  static Answer Word(std::string word) { return Said(Kind::Text, std::move(word)); }

  bool ok() const { return kind != Kind::Err; }
  bool has_value() const { return kind == Kind::Number || kind == Kind::Bytes || kind == Kind::Text; }
  std::string ValueText() const;  // "0x1f", "3", "0x0203", "off"; "" without a value
  std::string Line() const;       // "OK", "OK 0x1f", "ERR reason"
  // Whether this answer is OK with the given value: numbers by value,
  // byte strings byte by byte, words as they are. *why says what differs.
  bool Matches(const std::string& expected, std::string* why) const;
  // Whether this answer is OK with a number that compares as op (<, <=, >,
  // >=) with bound, a number or a time (150us is 150000).
  bool Compares(const std::string& op, const std::string& bound, std::string* why) const;

 private:
  static Answer Number(uint64_t v, bool decimal, bool status) {
    Answer a;
    a.kind = Kind::Number;
    a.number = v;
    a.decimal = decimal;
    a.status = status;
    return a;
  }
  static Answer Said(Kind kind, std::string reason) {
    Answer a;
    a.kind = kind;
    a.reason = std::move(reason);
    return a;
  }
};

}  // namespace cli
