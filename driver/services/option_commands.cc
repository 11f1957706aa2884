#include "services/option_commands.h"

#include "hw/cmos_map.h"
#include "mailbox/mailbox_area.h"

namespace services {

namespace {

void WriteOption(const hw::CmosField& field, uint32_t value) {
  hw::CmosWriteField(field, value);
  hw::CmosRefreshChecksum(field);
}

}  // namespace

void OptionEcClear() { WriteOption(hw::kCmosOptionEC, 0); }
void OptionEcSet() { WriteOption(hw::kCmosOptionEC, 1); }

void Option01Bit7Read() {
  mailbox::Write8(mailbox::kServiceOption01Bit7, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosOption01Bit7)));
}

void Option01Bit7Write() { WriteOption(hw::kCmosOption01Bit7, mailbox::Read8(mailbox::kServiceOption01Bit7)); }

void PlatformOption() {
  uint8_t wanted = mailbox::Read8(mailbox::kPlatformOptionWanted);
  if (hw::CmosReadField(hw::kCmosPlatformOption) == wanted) return;
  WriteOption(hw::kCmosPlatformOption, wanted);
}

}  // namespace services
