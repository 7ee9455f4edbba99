#include "cmos/cmos_tables.h"

#include "cmos/cmos_access.h"
#include "cmos_manager_hob.h"

namespace {

// The managed registers the map gives to other owners, ascending.
constexpr CMOS_TABLE<CMOS_PERSISTENT_COUNT> BuildPersistentList() {
  CMOS_TABLE<CMOS_PERSISTENT_COUNT> List{};
  UINT16 Next = 1;
  for (UINT16 Register = CMOS_FIRST_MANAGED_REGISTER; Register <= CMOS_LAST_MANAGED_REGISTER; Register++) {
    if (CmosManagerKeeps(Register)) List.Entries[Next++] = Register;
  }
  return List;
}

// Every managed register that is not persistent, ascending.
constexpr CMOS_TABLE<CMOS_NO_CHECKSUM_COUNT> BuildNoChecksumList() {
  CMOS_TABLE<CMOS_NO_CHECKSUM_COUNT> List{};
  UINT16 Next = 1;
  for (UINT16 Register = CMOS_FIRST_MANAGED_REGISTER; Register <= CMOS_LAST_MANAGED_REGISTER; Register++) {
    if (!CmosManagerKeeps(Register)) List.Entries[Next++] = Register;
  }
  return List;
}

// In this build every register with a default is outside the checksum, so
// entry n of the image belongs to entry n of the no-checksum list.
constexpr CMOS_TABLE<CMOS_DEFAULTS_COUNT> BuildDefaultsImage() {
  CMOS_TABLE<CMOS_DEFAULTS_COUNT> Image{};
  CMOS_TABLE<CMOS_NO_CHECKSUM_COUNT> Registers = BuildNoChecksumList();
  for (UINT16 Index = 1; Index < CMOS_DEFAULTS_COUNT; Index++) {
    Image.Entries[Index] = CmosManagerDefaultOf(Registers.Entries[Index]);
  }
  return Image;
}

template <UINT16 COUNT>
constexpr bool Ascending(CONST CMOS_TABLE<COUNT> &List) {
  for (UINT16 Index = 2; Index < COUNT; Index++) {
    if (List.Entries[Index] <= List.Entries[Index - 1]) return false;
  }
  return true;
}

// A token names a field of 1 to 8 bits inside one register; the width-0
// values of the table are never reached as tokens.
template <UINT16 COUNT>
constexpr bool TokenFieldsFit(CONST CMOS_TABLE<COUNT> &Table) {
  for (UINT16 Index = 1; Index < COUNT; Index++) {
    UINT16 Width = CMOS_TOKEN_WIDTH(Table.Entries[Index]);
    if (Width > 8 || CMOS_TOKEN_POSITION(Table.Entries[Index]) + Width > 8) return false;
  }
  return true;
}

// A token is a name for bits that the CMOS map gives an owner.
template <UINT16 COUNT>
constexpr bool TokensNameOwnedBits(CONST CMOS_TABLE<COUNT> &Table) {
  for (UINT16 Index = 1; Index < COUNT; Index++) {
    UINT16 Token = Table.Entries[Index];
    if (CMOS_TOKEN_WIDTH(Token) == 0) continue;
    UINT8 Field = CMOS_TOKEN_FIELD_MASK(Token);
    if ((CmosClaimedBits(CMOS_TOKEN_REGISTER(Token)) & Field) != Field) return false;
  }
  return true;
}

}  // namespace

// The upper bank comes first: the table is walked in order.
constinit CONST CMOS_BANK gCmosBanks[CMOS_BANK_COUNT] = {
    {},
    {.LowRegister = 0x80, .HighRegister = 0xFF, .Access = CmosUpperBankAccess},
    {.LowRegister = 0x00, .HighRegister = 0x7F, .Access = CmosLowerBankAccess},
};

// clang-format off
constexpr CMOS_TABLE<CMOS_TOKEN_COUNT> gCmosTokenTable = {{
    0,
    0x0400, 0x0500, 0x0510, 0x0520, 0x0530, 0x0540, 0x0550, 0x0560,
    0x0570, 0x0580, 0x0590, 0x05A0, 0x05B0, 0x05C0, 0x05D0, 0x05E0,
    0x05F0, 0x8200, 0x8208, 0x8210, 0x8218, 0x8220, 0x8228, 0x8480,
    0x8238, 0x8440, 0x8448, 0x8378, 0x8288, 0x8320, 0x8330, 0x8338,
    0x8350, 0x8360, 0x8370, 0x82C0, 0x82C8, 0x82D0, 0x82D8, 0x8300,
    0x8308, 0x82B8, 0x83F8, 0x1230, 0x1231, 0x1232, 0x1233, 0x1240,
}};

// clang-format on

constexpr CMOS_TABLE<CMOS_PERSISTENT_COUNT> gCmosPersistentList = BuildPersistentList();

constexpr CMOS_TABLE<CMOS_NO_CHECKSUM_COUNT> gCmosNoChecksumList = BuildNoChecksumList();
constexpr CMOS_TABLE<CMOS_DEFAULTS_COUNT> gCmosDefaultsImage = BuildDefaultsImage();

static_assert(TokenFieldsFit(gCmosTokenTable), "every token's field lies inside its register");
static_assert(TokensNameOwnedBits(gCmosTokenTable), "every token names bits the CMOS map gives an owner");
static_assert(Ascending(gCmosPersistentList) && Ascending(gCmosNoChecksumList), "both lists are sorted");
static_assert(gCmosNoChecksumList.Entries[CMOS_NO_CHECKSUM_COUNT - 1] == CMOS_LAST_MANAGED_REGISTER,
              "the two lists cover the managed range");
static_assert(CMOS_TOKEN_COUNT <= CMOS_HOB_TOKEN_ROOM && CMOS_DEFAULTS_COUNT <= CMOS_HOB_DEFAULTS_ROOM &&
                  CMOS_NO_CHECKSUM_COUNT <= CMOS_HOB_NO_CHECKSUM_ROOM &&
                  CMOS_PERSISTENT_COUNT <= CMOS_HOB_PERSISTENT_ROOM,
              "every table fits its area of the HOB");
