// Who owns each bit of the battery-backed CMOS RAM. Four subsystems write the
// chip: the clock's own registers, the CMOS manager over its managed range,
// the data store's items (the error log among them), capsule detection and
// the keyboard controller's byte. Each field below has one owner; every
// table the subsystems use to reach CMOS (the manager's token table and
// register lists, the data store's item map, the range its reload clears) is
// derived from or checked against this one list, so that no owner's defaults
// or clearing can land on another owner's bytes.
//
// Registers are numbered as the chip's 256 bytes: 0x00-0x7F the lower bank
// behind 0x70/0x71, 0x80-0xFF the upper bank behind 0x72/0x73 (upper-bank
// index n is register 0x80 + n).
#pragma once

#include "efi_types.h"

enum class CMOS_OWNER : UINT8 {
  Clock,            // time, alarm, control and status registers, the century
  CmosManager,      // the manager's checksum, address, latches and diagnostic bits
  ManagerTokens,    // fields other modules reach through the manager's tokens
  DataStore,        // data-store items and the store's check byte
  ErrorLog,         // the error log's records, kept as data-store items
  CapsuleMarker,    // a pending capsule update and its seen marker
  ControllerByte,   // the keyboard controller's byte captured at start
  BootModeRequest,  // the PC/AT shutdown byte, where the board asks its boot-mode module for a mode
};

struct CMOS_MAP_FIELD {
  UINT16 First;  // registers First..Last, the same bits of each
  UINT16 Last;
  UINT8 Mask;
  CMOS_OWNER Owner;
  // Inside the manager's range, whether LoadDefaults writes the register.
  // Only the manager's own fields and its token fields may take defaults;
  // every other owner's bytes are kept.
  BOOLEAN ManagerDefaults;
  UINT8 ManagerDefault;  // the register's byte after LoadDefaults
  UINT32 Key;            // data-store key of an item, 0 for none
  CONST CHAR8 *Name;
};

inline constexpr UINT16 CMOS_FIRST_MANAGED_REGISTER = 0x40;
inline constexpr UINT16 CMOS_LAST_MANAGED_REGISTER = 0xBF;
inline constexpr UINT16 CMOS_REGISTER_COUNT = 0x100;
inline constexpr UINT16 CMOS_UPPER_BANK_BASE = 0x80;

// The registers some owners reach by number rather than through a table.
inline constexpr UINT8 CMOS_CHECK_REGISTER = 0x6F;
inline constexpr UINT16 CMOS_CAPSULE_VALUE_REGISTER = 0xF0;  // upper-bank index 0x70, four bytes, LSB first
inline constexpr UINT16 CMOS_CAPSULE_MARKER_REGISTER = 0xF4;
inline constexpr UINT8 CMOS_CONTROLLER_BYTE_REGISTER = 0x7F;

namespace cmos_map_detail {

constexpr CMOS_MAP_FIELD Field(UINT16 First, UINT16 Last, UINT8 Mask, CMOS_OWNER Owner, CONST CHAR8 *Name) {
  return {First, Last, Mask, Owner, FALSE, 0, 0, Name};
}
// A manager or token field that LoadDefaults writes with Default.
constexpr CMOS_MAP_FIELD Defaulted(UINT16 Register, UINT8 Mask, CMOS_OWNER Owner, UINT8 Default, CONST CHAR8 *Name) {
  return {Register, Register, Mask, Owner, TRUE, Default, 0, Name};
}
constexpr CMOS_MAP_FIELD Item(UINT32 Key, UINT16 Register, UINT8 Mask, CMOS_OWNER Owner, CONST CHAR8 *Name) {
  return {Register, Register, Mask, Owner, FALSE, 0, Key, Name};
}

}  // namespace cmos_map_detail

// clang-format off
inline constexpr CMOS_MAP_FIELD gCmosMap[] = {
    cmos_map_detail::Field(0x00, 0x0D, 0xFF, CMOS_OWNER::Clock, "clock and registers A-D"),
    cmos_map_detail::Field(0x0E, 0x0E, 0xC0, CMOS_OWNER::CmosManager, "diagnostic bits"),
    cmos_map_detail::Field(0x0F, 0x0F, 0xFF, CMOS_OWNER::BootModeRequest, "shutdown byte: boot mode asked for"),
    cmos_map_detail::Field(0x32, 0x32, 0xFF, CMOS_OWNER::Clock, "century"),

    cmos_map_detail::Defaulted(0x40, 0xFF, CMOS_OWNER::CmosManager, 0x00, "checksum high"),
    cmos_map_detail::Defaulted(0x41, 0xFF, CMOS_OWNER::CmosManager, 0x00, "checksum low"),
    cmos_map_detail::Field(0x42, 0x45, 0xFF, CMOS_OWNER::CmosManager, "manager address"),
    cmos_map_detail::Field(0x46, 0x46, 0x0F, CMOS_OWNER::CmosManager, "event latches"),

    // Tokens of other modules: the first group takes defaults, the second is
    // kept across them.
    cmos_map_detail::Defaulted(0x47, 0xFF, CMOS_OWNER::ManagerTokens, 0x00, "token 0x8238"),
    cmos_map_detail::Defaulted(0x48, 0x01, CMOS_OWNER::ManagerTokens, 0x01, "token 0x1240"),
    cmos_map_detail::Defaulted(0x51, 0xFF, CMOS_OWNER::ManagerTokens, 0x00, "token 0x8288"),
    cmos_map_detail::Defaulted(0x88, 0xFF, CMOS_OWNER::ManagerTokens, 0x00, "token 0x8440"),
    cmos_map_detail::Defaulted(0x89, 0xFF, CMOS_OWNER::ManagerTokens, 0x0A, "token 0x8448"),
    cmos_map_detail::Defaulted(0x90, 0xFF, CMOS_OWNER::ManagerTokens, 0x00, "token 0x8480"),
    cmos_map_detail::Field(0x57, 0x5B, 0xFF, CMOS_OWNER::ManagerTokens, "tokens 0x82B8-0x82D8"),
    cmos_map_detail::Field(0x60, 0x61, 0xFF, CMOS_OWNER::ManagerTokens, "tokens 0x8300-0x8308"),

    // The data store's items in the order of its map.
    cmos_map_detail::Item(0x2, CMOS_CHECK_REGISTER, 0xFF, CMOS_OWNER::DataStore, "check byte (item 2)"),
    cmos_map_detail::Item(0x4AB, 0x69, 0xFF, CMOS_OWNER::ErrorLog, "error-log slot 1"),
    cmos_map_detail::Item(0x4AD, 0x6B, 0xFF, CMOS_OWNER::ErrorLog, "error-log slot 2"),
    cmos_map_detail::Item(0x4AF, 0x6D, 0xFF, CMOS_OWNER::ErrorLog, "error-log slot 3"),
    cmos_map_detail::Item(0x78, 0x78, 0x40, CMOS_OWNER::DataStore, "item 0x78"),
    cmos_map_detail::Item(0x24DA, 0x64, 0xFF, CMOS_OWNER::DataStore, "item 0x24DA"),
    cmos_map_detail::Item(0x24DB, 0x66, 0xFF, CMOS_OWNER::DataStore, "item 0x24DB"),
    cmos_map_detail::Item(0x24DC, 0x67, 0xFF, CMOS_OWNER::DataStore, "item 0x24DC"),
    cmos_map_detail::Item(0x24DD, 0x6A, 0xFF, CMOS_OWNER::DataStore, "item 0x24DD"),
    cmos_map_detail::Item(0x24DE, 0x6C, 0xFF, CMOS_OWNER::DataStore, "item 0x24DE"),
    cmos_map_detail::Item(0x24DF, 0x6E, 0xFF, CMOS_OWNER::DataStore, "item 0x24DF"),
    cmos_map_detail::Item(0x79, 0x79, 0x0F, CMOS_OWNER::DataStore, "item 0x79"),
    cmos_map_detail::Item(0x179, 0x79, 0xF0, CMOS_OWNER::DataStore, "item 0x179"),
    // A record's second byte beside its first, where the next boot reads it
    // again; free registers below the manager's range.
    cmos_map_detail::Item(0x4AC, 0x3A, 0xFF, CMOS_OWNER::ErrorLog, "error-log slot 1, second byte"),
    cmos_map_detail::Item(0x4AE, 0x3B, 0xFF, CMOS_OWNER::ErrorLog, "error-log slot 2, second byte"),
    cmos_map_detail::Item(0x4B0, 0x3C, 0xFF, CMOS_OWNER::ErrorLog, "error-log slot 3, second byte"),

    cmos_map_detail::Field(CMOS_CAPSULE_VALUE_REGISTER, CMOS_CAPSULE_MARKER_REGISTER, 0xFF,
                           CMOS_OWNER::CapsuleMarker, "capsule value and seen marker"),
    cmos_map_detail::Field(CMOS_CONTROLLER_BYTE_REGISTER, CMOS_CONTROLLER_BYTE_REGISTER, 0xFF,
                           CMOS_OWNER::ControllerByte, "keyboard controller byte"),
};
// clang-format on
inline constexpr UINTN CMOS_MAP_FIELD_COUNT = sizeof(gCmosMap) / sizeof(gCmosMap[0]);

// The position of the first field whose bits another field before it also
// claims, or Count when every bit has one owner at most.
constexpr UINTN CmosFirstOverlap(CONST CMOS_MAP_FIELD *Map, UINTN Count) {
  for (UINTN Later = 0; Later < Count; Later++) {
    for (UINTN Earlier = 0; Earlier < Later; Earlier++) {
      CONST CMOS_MAP_FIELD &A = Map[Earlier];
      CONST CMOS_MAP_FIELD &B = Map[Later];
      if (A.First <= B.Last && B.First <= A.Last && (A.Mask & B.Mask) != 0) return Later;
    }
  }
  return Count;
}

constexpr BOOLEAN CmosMayTakeManagerDefaults(CMOS_OWNER Owner) {
  return Owner == CMOS_OWNER::CmosManager || Owner == CMOS_OWNER::ManagerTokens;
}

// Fields only the manager's own and its tokens' may take its defaults, and a
// register's default lies inside the bits its field holds.
constexpr BOOLEAN CmosDefaultsStayWithTheirOwners(CONST CMOS_MAP_FIELD *Map, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Map[Index].ManagerDefaults && !CmosMayTakeManagerDefaults(Map[Index].Owner)) return FALSE;
    if ((Map[Index].ManagerDefault & ~Map[Index].Mask) != 0) return FALSE;
  }
  return TRUE;
}

// The bits of Register that Owner holds.
constexpr UINT8 CmosOwnedBits(UINT16 Register, CMOS_OWNER Owner) {
  UINT8 Bits = 0;
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.Owner == Owner && Field.First <= Register && Register <= Field.Last) Bits |= Field.Mask;
  }
  return Bits;
}

// The bits of Register that some owner holds.
constexpr UINT8 CmosClaimedBits(UINT16 Register) {
  UINT8 Bits = 0;
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.First <= Register && Register <= Field.Last) Bits |= Field.Mask;
  }
  return Bits;
}

constexpr BOOLEAN CmosIsManaged(UINT16 Register) {
  return Register >= CMOS_FIRST_MANAGED_REGISTER && Register <= CMOS_LAST_MANAGED_REGISTER;
}

// The bits of Register that Owner holds, the manager's range counted as
// the manager's wherever no field names the bits.
constexpr UINT8 CmosHeldBits(UINT16 Register, CMOS_OWNER Owner) {
  UINT8 Bits = CmosOwnedBits(Register, Owner);
  if (Owner == CMOS_OWNER::CmosManager && CmosIsManaged(Register)) Bits |= (UINT8)~CmosClaimedBits(Register);
  return Bits;
}

// A managed register that LoadDefaults must leave alone: one that holds a
// field without defaults. Managed registers no field names are the
// manager's, and take its default of 0.
constexpr BOOLEAN CmosManagerKeeps(UINT16 Register) {
  if (!CmosIsManaged(Register)) return FALSE;
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.First <= Register && Register <= Field.Last && !Field.ManagerDefaults) return TRUE;
  }
  return FALSE;
}

constexpr UINT16 CmosManagerKeptCount() {
  UINT16 Count = 0;
  for (UINT16 Register = CMOS_FIRST_MANAGED_REGISTER; Register <= CMOS_LAST_MANAGED_REGISTER; Register++) {
    if (CmosManagerKeeps(Register)) Count++;
  }
  return Count;
}

constexpr UINT8 CmosManagerDefaultOf(UINT16 Register) {
  UINT8 Default = 0;
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.ManagerDefaults && Field.First <= Register && Register <= Field.Last) Default |= Field.ManagerDefault;
  }
  return Default;
}

// The bits of Register that the data store's reload from defaults clears:
// its own items, and registers nobody holds outside the manager's range.
// The error log's records are kept while the chip kept its contents; after
// a power loss they are garbage like everything else and go too.
constexpr UINT8 CmosReloadBits(UINT16 Register, BOOLEAN ContentsKept) {
  UINT8 Bits = CmosOwnedBits(Register, CMOS_OWNER::DataStore);
  UINT8 Log = CmosOwnedBits(Register, CMOS_OWNER::ErrorLog);
  if (!ContentsKept) Bits |= Log;
  if (!CmosIsManaged(Register)) Bits |= (UINT8)~CmosClaimedBits(Register);
  return Bits;
}

// Data-store items in the map, the length of the data store's own table.
constexpr UINTN CmosItemCount() {
  UINTN Count = 0;
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.Key != 0) Count++;
  }
  return Count;
}

// The data store reaches its items through the lower bank alone.
constexpr BOOLEAN CmosItemsInLowerBank() {
  for (CONST CMOS_MAP_FIELD &Field : gCmosMap) {
    if (Field.Key != 0 && (Field.First != Field.Last || Field.First >= CMOS_UPPER_BANK_BASE)) return FALSE;
  }
  return TRUE;
}

static_assert(CmosFirstOverlap(gCmosMap, CMOS_MAP_FIELD_COUNT) == CMOS_MAP_FIELD_COUNT,
              "two owners claim the same bits of a CMOS register");
static_assert(CmosDefaultsStayWithTheirOwners(gCmosMap, CMOS_MAP_FIELD_COUNT),
              "only the manager's own and token fields take its defaults");
static_assert(CmosItemsInLowerBank(), "data-store items are single registers of the lower bank");
