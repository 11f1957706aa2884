#include "services/network_commands.h"

#include "hw/cmos_map.h"
#include "hw/ec_channel.h"
#include "mailbox/mailbox_area.h"
#include "services/network_option.h"

namespace services {

namespace {

constexpr uint8_t kMarkerOn = 0x45;
constexpr uint8_t kMarkerOff = 0x00;
constexpr uint8_t kOff = 0;
constexpr uint8_t kOn = 1;

// M[817]: which value, if any, goes to EC command 0x88.
constexpr uint8_t kEcRequestSend0 = 1;
constexpr uint8_t kEcRequestSend1 = 2;

// Bit 0 of EC register 0xB6 comes from CMOS, the other bits from ECRAM.
constexpr uint8_t kEcOptionKeep = 0xFE;

void SendEcRequest() {
  uint8_t request = mailbox::Read8(mailbox::kEcOptionRequest);
  if (request == kEcRequestSend0) hw::EcCommandWrite(hw::kEcCmdServiceOption, 0);
  if (request == kEcRequestSend1) hw::EcCommandWrite(hw::kEcCmdServiceOption, 1);
}

}  // namespace

void NetworkQuery() {
  uint8_t marker = hw::CmosReadByte(hw::kCmosNetworkMarker);
  mailbox::Write8(mailbox::kNetworkOptionState, marker == kMarkerOn ? kOn : kOff);
}

void NetworkOff() {
  mailbox::Write8(mailbox::kNetworkOptionState, kOff);
  NetworkOption(kOff);
  hw::CmosWriteByte(hw::kCmosNetworkMarker, kMarkerOff);
  if (hw::CmosReadField(hw::kCmosOptionBit6) == 1) {
    uint8_t keep = hw::EcRamRead(hw::kEcRamOptionSource) & kEcOptionKeep;
    hw::EcWrite(hw::kEcRegOption, static_cast<uint8_t>(keep | hw::CmosReadField(hw::kCmosEcOptionSource)));
  }
  SendEcRequest();
}

void NetworkOn() {
  mailbox::Write8(mailbox::kNetworkOptionState, kOn);
  NetworkOption(kOn);
  hw::CmosWriteByte(hw::kCmosNetworkMarker, kMarkerOn);
  SendEcRequest();
}

}  // namespace services
