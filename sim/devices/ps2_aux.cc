#include "sim/devices/ps2_aux.h"

namespace sim {

namespace {

constexpr uint8_t kSetScaling11 = 0xE6;
constexpr uint8_t kSetScaling21 = 0xE7;
constexpr uint8_t kSetResolution = 0xE8;
constexpr uint8_t kStatusRequest = 0xE9;
constexpr uint8_t kGetDeviceId = 0xF2;
constexpr uint8_t kSetSampleRate = 0xF3;
constexpr uint8_t kEnable = 0xF4;
constexpr uint8_t kDisable = 0xF5;
constexpr uint8_t kSetDefaults = 0xF6;
constexpr uint8_t kReset = 0xFF;
constexpr uint8_t kSelfTestPassed = 0xAA;
constexpr uint8_t kMouseId = 0x00;

void Answer(KbcState* kbc, uint8_t byte) { kbc->output.push_back(byte); }

void Command(Ps2AuxState* s, KbcState* kbc, uint8_t cmd) {
  ++s->commands;
  if (s->ack_from_attempt == 0 || s->commands < s->ack_from_attempt) {
    s->scaling_run = 0;
    Answer(kbc, s->refuse_byte);
    return;
  }
  if (s->resend_on_command != 0 && s->commands == s->resend_on_command) {
    s->scaling_run = 0;
    Answer(kbc, kPs2Resend);
    return;
  }
  uint8_t run = s->scaling_run;  // 0xE6 commands right before this one
  s->scaling_run = 0;
  switch (cmd) {
    case kSetScaling11:
      Answer(kbc, kPs2Ack);
      s->scaling_run = run < 3 ? run + 1 : 3;
      return;
    case kStatusRequest: {
      Answer(kbc, kPs2Ack);
      const std::array<uint8_t, 3>& st = run >= 3 ? s->knock_status : s->status;
      for (uint8_t b : st) Answer(kbc, b);
      return;
    }
    case kSetResolution:
    case kSetSampleRate:
      Answer(kbc, kPs2Ack);
      s->awaiting_argument = cmd;
      return;
    case kGetDeviceId:
      Answer(kbc, kPs2Ack);
      Answer(kbc, kMouseId);
      return;
    case kReset:
      Answer(kbc, kPs2Ack);
      Answer(kbc, kSelfTestPassed);
      Answer(kbc, kMouseId);
      return;
    case kSetScaling21:
    case kEnable:
    case kDisable:
    case kSetDefaults: Answer(kbc, kPs2Ack); return;
    default:
      Answer(kbc, kPs2Resend);  // not a command this device knows
      return;
  }
}

void AuxWrite(void* opaque, KbcState* kbc, uint8_t byte) {
  auto* s = static_cast<Ps2AuxState*>(opaque);
  // Recorded even when the device is absent, so the log shows what was sent to it.
  s->received.push_back(byte);
  if (!s->present) return;
  // An argument is acknowledged whatever its value and is not counted in commands, so it does not
  // shift the fault positions. A 0xE9 arriving here is not a status request.
  if (s->awaiting_argument != 0) {
    s->awaiting_argument = 0;
    s->scaling_run = 0;
    Answer(kbc, kPs2Ack);
    return;
  }
  Command(s, kbc, byte);
}

}  // namespace

void Ps2AuxAttach(Ps2AuxState* aux, KbcState* kbc) {
  kbc->aux = aux;
  kbc->aux_write = AuxWrite;
}

}  // namespace sim
