#include "statuscode/status_code_map.h"

#include "pei_hob.h"
#include "platform/guid_hob.h"
#include "status_code_values.h"

namespace {

constexpr EFI_GUID kCacheGuid = STATUS_CODE_LOOKUP_CACHE_GUID;
constexpr UINT8 N = STATUS_INDICATOR_NONE;
constexpr UINT16 NK = CHECKPOINT_KEY_NONE;

VOID ResetCache(STATUS_CODE_LOOKUP_CACHE *Cache) {
  Cache->Valid = 0;
  Cache->Reset = 1;
  Cache->CodeType = 0xFFFFFFFF;
  Cache->Value = 0xFFFFFFFF;
  for (UINT32 &Row : Cache->Rows) Row = STATUS_CODE_CACHE_EMPTY;
}

// The cache HOB, created on first use; NULL when it cannot be had.
STATUS_CODE_LOOKUP_CACHE *LookupCache(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Cursor = nullptr;
  VOID *Data = FindFirstGuidHob(PeiServices, &kCacheGuid, &Cursor);
  if (Data != nullptr) {
    // A HOB of that name too short for the record is not used.
    if (!GuidHobHolds(Cursor, sizeof(STATUS_CODE_LOOKUP_CACHE))) return nullptr;
    return (STATUS_CODE_LOOKUP_CACHE *)Data;
  }
  auto *Cache = (STATUS_CODE_LOOKUP_CACHE *)BuildGuidHob(PeiServices, &kCacheGuid, sizeof(STATUS_CODE_LOOKUP_CACHE));
  if (Cache != nullptr) ResetCache(Cache);
  return Cache;
}

VOID RefillCache(STATUS_CODE_LOOKUP_CACHE *Cache, UINT32 CodeType, EFI_STATUS_CODE_VALUE Value) {
  ResetCache(Cache);
  Cache->CodeType = CodeType;
  Cache->Value = Value;
  Cache->Valid = 1;
  UINT32 Stored = 0;
  for (UINT32 Row = 0; Row < STATUS_CODE_MAP_ROWS; Row++) {
    if (StatusCodeMap[Row].CodeType != CodeType || StatusCodeMap[Row].Value != Value) continue;
    if (Stored == STATUS_CODE_CACHE_SLOTS) {
      Cache->Valid = 0;  // too many rows: look-ups of this code scan the map
      return;
    }
    Cache->Rows[Stored++] = Row;
  }
}

}  // namespace

constinit CONST STATUS_CODE_MAP_ROW StatusCodeMap[STATUS_CODE_MAP_ROWS] = {
    {1, PEI_CORE_PC_ENTRY_POINT, N, 0x10, 0},            // 0 PEI0
    {1, 0x0302100B, N, 0x11, 0},                         // 1 PEI1
    {1, 0x03020002, N, 0x48, 0},                         // 2 PEI9
    {1, 0x03031001, N, 0x3D, 0},                         // 3 PEI5
    {1, 0x03031002, N, 0x3F, 0},                         // 4 PEI7
    {1, 0x03031000, 1, 0x3C, 0},                         // 5 RCV1
    {1, 0x03031001, N, 0x4B, 0},                         // 6 PEIb
    {1, PEI_MODULE_PC_RECOVERY_AUTO, 1, 0x01, 0},        // 7 RCVR
    {2, 0x03031000, N, 0x3E, 0},                         // 8 PEI6
    {2, 0x03031001, N, 0x40, 0},                         // 9 PEI8
    {1, 0x00010000, N, 0x26, 0},                         // 10 CPU0
    {2, 0x00011000, N, 0x2C, 0},                         // 11 CPU5
    {2, 0x00011001, N, 0x2D, 0},                         // 12 CPU6
    {2, 0x00011002, N, 0x2E, 0},                         // 13 CPU7
    {2, 0x00011004, N, 0x2F, 0},                         // 14 CPU8
    {2, 0x00011009, N, 0x30, 0},                         // 15 CASH
    {2, 0x0001100A, N, 0x31, 0},                         // 16 "MCU "
    {2, 0x0001100D, N, 0x32, 0x0380814A},                // 17 !MCU
    {2, 0x00011005, N, 0x33, 0},                         // 18 CPU9
    {1, 0x03031003, N, 0x37, 0},                         // 19 URCV
    {1, 0x03020003, N, 0x49, 0},                         // 20 PEIa
    {2, 0x00051002, N, 0x4F, 0},                         // 21 MEMd
    {2, 0x00051003, N, 0x50, 0},                         // 22 MEMe
    {1, 0x00011000, 17, 0x12, 0},                        // 23 PEI2
    {1, 0x00011001, 17, 0x27, 0},                        // 24 CACH
    {1, 0x00011005, 17, 0x28, 0},                        // 25 CPU2
    {1, 0x00011007, 17, 0x29, 0},                        // 26 CPU3
    {2, DXE_IPL_EC_NO_DXE_CORE, N, 0x4C, 0},             // 27 PEIc
    {1, 0x91009800, N, 0xBB, 0},                         // 28 EIOP
    {1, 0x91009801, N, 0xBE, 0},                         // 29 EDRP
    {2, CMOS_DEFAULTS_LOADED, N, NK, 0x0380819D},        // 30
    {2, 0x92009803, N, NK, 0x0380819E},                  // 31
    {2, 0x96009800, N, NK, 0x0380819F},                  // 32
    {2, 0x96009801, N, NK, 0x0380819F},                  // 33
    {2, 0x96009802, N, NK, 0x0380819F},                  // 34
    {1, MEMORY_PC_SPD_READ, 3, 0x0A, 0},                 // 35 "SPD "
    {1, 0x00051001, 3, 0x08, 0},                         // 36 MEMP
    {1, 0x00051002, 3, 0x15, 0},                         // 37 MEM0
    {1, MEMORY_PC_CONFIGURING, 3, 0x16, 0},              // 38 MEM1
    {1, 0x00051004, 3, 0x17, 0},                         // 39 MEM2
    {1, 0x00051005, 3, 0x18, 0},                         // 40 MEM3
    {1, 0x00051006, 3, 0x19, 0},                         // 41 MTST
    {2, 0x00051000, N, 0x1B, 0x03808111},                // 42 MEM5
    {2, 0x00051001, N, 0x1C, 0x03808111},                // 43 MEM6
    {2, 0x00051004, 23, 0x1D, 0},                        // 44 MEM7
    {2, 0x00051005, N, 0x1E, 0x03808192},                // 45 MEM8
    {2, 0x00051006, N, 0x1F, 0x03808111},                // 46 MEM9
    {2, 0x00059800, N, 0x1F, 0x03808113},                // 47 MEM9
    {2, 0x00051007, N, 0x20, 0},                         // 48 S3RF
    {2, 0x0005100A, N, 0x1A, 0x03808114},                // 49 MTSF
    {2, MEMORY_EC_NONE_DETECTED, 22, 0x2A, 0x03808148},  // 50 CPU4
    {2, 0x00050000, 23, 0x23, 0x03808111},               // 51 key without an identifier
    {1, 0x00011008, 17, 0x2B, 0},                        // 52 SMMi
    {2, 0x00010000, N, 0x34, 0x03808116},                // 53 CPUa
    {1, 0x00060000, 13, 0x09, 0},                        // 54 PLNR
    {1, 0x02060000, 12, 0xAC, 0},                        // 55 SIOI
    {1, 0x01050004, 12, 0xA7, 0},                        // 56 SREN
    {2, 0x00011006, N, 0x52, 0},                         // 57 CPUb
    {2, 0x00011007, N, 0x53, 0},                         // 58 CPUc
    {2, 0x00011008, N, 0x54, 0},                         // 59 CPUd
    {2, 0x0001100B, N, 0x55, 0},                         // 60 CPUe
    {2, 0x0001100C, N, 0x56, 0},                         // 61 CPUf
    {2, 0x0300000A, N, 0x57, 0},                         // 62 !DTE
};

BOOLEAN FindStatusCodeRow(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                          UINT32 *Cursor, UINT32 *Row) {
  UINT32 CodeType = Type & EFI_STATUS_CODE_TYPE_MASK;
  STATUS_CODE_LOOKUP_CACHE *Cache = LookupCache(PeiServices);
  if (Cache != nullptr) {
    if (Cache->CodeType != CodeType || Cache->Value != Value) {
      RefillCache(Cache, CodeType, Value);
      *Cursor = 0;
    }
    if (Cache->Valid == 1) {
      // The HOB is writable memory: a row number past the map ends the walk.
      if (*Cursor < STATUS_CODE_CACHE_SLOTS && Cache->Rows[*Cursor] < STATUS_CODE_MAP_ROWS) {
        *Row = Cache->Rows[(*Cursor)++];
        return TRUE;
      }
      return FALSE;
    }
  }
  for (; *Cursor < STATUS_CODE_MAP_ROWS; (*Cursor)++) {
    if (StatusCodeMap[*Cursor].CodeType == CodeType && StatusCodeMap[*Cursor].Value == Value) {
      *Row = (*Cursor)++;
      return TRUE;
    }
  }
  return FALSE;
}
