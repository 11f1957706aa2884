// Service command 0x41: a block of firmware options read and written in
// one exchange (M[828..852]), and a status query on the flash lock byte.
#pragma once

namespace services {

// M[828] = 0 reads the options, 1 writes back the fields whose high nibble
// is nonzero (the low nibble is the value), 2 answers the status query in
// M[850]; any other value does nothing. A read or write leaves M[828] at
// 0xFF. A write's boot order is stored only when its count is 0..7 and
// every one of its nibbles is a device code of the block; otherwise no
// boot-order byte is written (the other marked fields still are).
// Caution: outside input (the whole block is the caller's).
void ConfigBlock();

}  // namespace services
