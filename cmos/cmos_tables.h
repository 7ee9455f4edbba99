// This build's CMOS layout: the register banks, the token table, the two
// register lists and the defaults image. Every table starts with a
// placeholder entry 0 that its count includes.
#pragma once

#include "platform/cmos_map.h"
#include "ppi/cmos_manager.h"

// Operations of the bank access functions: 1 reads, anything else writes.
inline constexpr UINT8 CMOS_OPERATION_WRITE = 0;
inline constexpr UINT8 CMOS_OPERATION_READ = 1;

typedef EFI_STATUS(EFIAPI *CMOS_BANK_ACCESS)(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Operation, UINT16 Register,
                                             UINT8 *Data);

// Registers LowRegister..HighRegister, reached through Access when it is
// set, else through the index and data ports.
struct CMOS_BANK {
  UINT16 IndexPort;
  UINT16 DataPort;
  UINT16 LowRegister;
  UINT16 HighRegister;
  CMOS_BANK_ACCESS Access;
};

inline constexpr UINT16 CMOS_BANK_COUNT = 3;
inline constexpr UINT16 CMOS_TOKEN_COUNT = 49;
// The managed registers that other owners hold are persistent: the manager's
// defaults never reach them. Every other managed register takes a default.
inline constexpr UINT16 CMOS_PERSISTENT_COUNT = 1 + CmosManagerKeptCount();
inline constexpr UINT16 CMOS_NO_CHECKSUM_COUNT =
    1 + (CMOS_LAST_MANAGED_REGISTER - CMOS_FIRST_MANAGED_REGISTER + 1) - CmosManagerKeptCount();
inline constexpr UINT16 CMOS_DEFAULTS_COUNT = CMOS_NO_CHECKSUM_COUNT;

// A table of 16-bit entries; the wrapper lets the build compute it.
template <UINT16 COUNT>
struct CMOS_TABLE {
  UINT16 Entries[COUNT];
};

extern CONST CMOS_BANK gCmosBanks[CMOS_BANK_COUNT];
extern CONST CMOS_TABLE<CMOS_TOKEN_COUNT> gCmosTokenTable;
// Outside both the checksum and the defaults: what other modules and the
// manager itself keep across boots.
extern CONST CMOS_TABLE<CMOS_PERSISTENT_COUNT> gCmosPersistentList;
// Outside the checksum but given defaults.
extern CONST CMOS_TABLE<CMOS_NO_CHECKSUM_COUNT> gCmosNoChecksumList;
// Entry n (low byte) is the default of the n-th managed register, counted
// from the first, that is not persistent.
extern CONST CMOS_TABLE<CMOS_DEFAULTS_COUNT> gCmosDefaultsImage;
