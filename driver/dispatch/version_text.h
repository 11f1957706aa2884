// Commands 0x18 and 0x80: the EC firmware version (M[34] = 1) or the
// firmware version and release date, taken from the SMBIOS type 0
// structure whose address SetupData[627..630] holds.
#pragma once

namespace mailbox {

// Writes the reply into M[34..65]; with no structure address nothing is written.
void VersionText();

}  // namespace mailbox
