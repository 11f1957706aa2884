// The driver's footprint budgets, each defined here once: the build holds
// the SMRAM state to its budget, and CI's footprint check (`platsmm
// footprint --check`) holds the image and the stack to theirs.
#pragma once

// PlatSmm.efi, the whole driver, on disk.
constexpr unsigned kImageSizeBudget = 24 * 1024;
// sizeof(DriverState): everything the driver keeps in SMRAM beside its image.
constexpr unsigned kDriverStateBudget = 1024;
// The deepest stack any software SMI or mailbox call uses, from the stack
// pointer at the handler's entry.
constexpr unsigned kStackBudget = 2 * 1024;
