#include "services/option_commands.h"

#include "hw/cmos_map.h"
#include "mailbox/mailbox_area.h"

namespace services {

void OptionEcClear() { hw::CmosWriteFieldAndSum(hw::kCmosOptionEC, 0); }
void OptionEcSet() { hw::CmosWriteFieldAndSum(hw::kCmosOptionEC, 1); }

void Option01Bit7Read() {
  mailbox::Write8(mailbox::kServiceOption01Bit7, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosOption01Bit7)));
}

void Option01Bit7Write() {
  hw::CmosWriteFieldAndSum(hw::kCmosOption01Bit7, mailbox::Read8(mailbox::kServiceOption01Bit7));
}

void PlatformOption() {
  uint8_t wanted = mailbox::Read8(mailbox::kPlatformOptionWanted);
  if (hw::CmosReadField(hw::kCmosPlatformOption) == wanted) return;
  hw::CmosWriteFieldAndSum(hw::kCmosPlatformOption, wanted);
}

}  // namespace services
