// The service commands of function code 1 (M[33]), named from here by the
// service-command table.
#pragma once

#include <stdint.h>

namespace services {

constexpr uint8_t kSvcRegisterTable = 0x00;
constexpr uint8_t kSvcReset = 0x30;
constexpr uint8_t kSvcAcpiTableSwitch = 0x31;
constexpr uint8_t kSvcOptionEcClear = 0x35;
constexpr uint8_t kSvcOptionEcSet = 0x36;
constexpr uint8_t kSvcNetworkQuery = 0x37;
constexpr uint8_t kSvcNetworkOff = 0x38;
constexpr uint8_t kSvcNetworkOn = 0x39;
constexpr uint8_t kSvcKeyStoreRead = 0x3A;
constexpr uint8_t kSvcKeyStoreWrite = 0x3B;
constexpr uint8_t kSvcOption01Bit7Read = 0x3F;
constexpr uint8_t kSvcOption01Bit7Write = 0x40;
constexpr uint8_t kSvcConfigBlock = 0x41;
constexpr uint8_t kSvcPasswordGate = 0x42;
constexpr uint8_t kSvcPlatformOption = 0x43;

}  // namespace services
