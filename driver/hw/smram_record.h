// Start-up's record of SMRAM: the processor's SMRR range, the ranges the
// platform's SMM access service reports, and the legacy segment, kept in
// SMRAM for the range check (hw/smram_check.h).
#pragma once

#include "platform/smm_services.h"

namespace hw {

// MSRs of the SMRR pair. The pair exists when IA32_MTRRCAP bit 11 is set
// and is in force when bit 11 of the mask MSR is set; both MSRs hold
// address bits 31..12.
constexpr uint32_t kMsrMtrrCap = 0xFE;
constexpr uint64_t kMtrrCapSmrr = 1ULL << 11;
constexpr uint32_t kMsrSmrrPhysBase = 0x1F2;
constexpr uint32_t kMsrSmrrPhysMask = 0x1F3;
constexpr uint64_t kSmrrValid = 1ULL << 11;
constexpr uint64_t kSmrrAddressBits = 0xFFFFF000;

// The legacy SMRAM segment, always recorded.
constexpr uint64_t kLegacySmramFirst = 0xA0000;
constexpr uint64_t kLegacySmramLast = 0xBFFFF;

// Runs once, in the in-SMM start-up pass; access is null when the service
// was not found. SMRAM counts as known when the SMRR pair is in force or
// the service reported at least one range. A service that fails records
// nothing of its own; one whose answer cannot be recorded whole (a map
// longer than kSmramDescriptorMax, so EFI_BUFFER_TOO_SMALL, or a size that
// is not a whole number of descriptors or exceeds the buffer) leaves SMRAM
// unknown, so the check refuses every range. A descriptor
// running past the top of the address space is taken to end there.
// Caution: outside input (the service's answer).
void RecordSmram(EFI_SMM_ACCESS_PROTOCOL* access);

}  // namespace hw
