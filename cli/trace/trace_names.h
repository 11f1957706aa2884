// Names the trace gives memory and MSR accesses, from the driver's own
// constants: mailbox fields (the map `help mbox` prints), SetupData fields
// and MSRs.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The driver's name of the field holding byte offset of the block, with
// the byte's place in a wider field ("kCommand", "kGateStatus+2"); empty
// when the driver names no field there.
std::string MailboxFieldName(uint64_t offset);
std::string SetupFieldName(uint64_t offset);
// "kMsrMiscEnable"; null when the driver names no MSR index.
const char* MsrName(uint64_t index);

}  // namespace cli
