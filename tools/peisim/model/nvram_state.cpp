/*
 * Reads both NVRAM copies straight from their flash addresses, then takes the rest from the
 * installed read-only variable PPI: first its list of stores, then its variables by walking
 * NextVariableName to the end. The location HOB, when there is one, picks the copy that serves as
 * the main store, and the default sets are opened from that store to put names to the list's
 * entries. The stores have to be listed before the variables, because a variable gets its store
 * name by index into that list.
 */
#include "tools/peisim/model/nvram_state.h"

#include <stdexcept>

#include "image/guid.h"
#include "image/hex_text.h"
#include "image/nvram/nvram_reader.h"
#include "platform/guid_hob.h"
#include "variables/read_only_variable.h"

namespace peisim {

namespace {

using image::hexText;

const CHAR16 *wide(const std::u16string &text) { return reinterpret_cast<const CHAR16 *>(text.c_str()); }

// Which store an entry of the list is: the NVRAM copy, or the default set
// whose data it describes.
std::string storeName(const NVRAM_STORE_INFO &store, bool is_nvram, const NVRAM_STORE_INFO &main) {
  // A default set is recognised by base address: each named set is opened from the main store and
  // compared with the entry. A set that does not open is passed over, and an entry matching
  // neither set is labelled by its address.
  if (is_nvram) return "NVRAM";
  for (const char16_t *set : {u"StdDefaults", u"MfgDefaults"}) {
    NVRAM_STORE_INFO opened{};
    if (OpenDefaultsStore(wide(set), &main, &opened) && opened.StoreBase == store.StoreBase) {
      return image::narrow(set);
    }
  }
  return "store at " + hexText(reinterpret_cast<uintptr_t>(store.StoreBase));
}

}  // namespace

NvramState inspectNvram(const EFI_PEI_SERVICES **services) {
  NvramState view;
  for (uint64_t address : {image::kNvramMainAddress, image::kNvramBackupAddress}) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
    view.copies.emplace_back(address, image::readNvramCopy(image::ByteView(bytes, image::kNvramCopySize)));
  }
  void *cursor = nullptr;
  constexpr EFI_GUID kLocationGuid = NVRAM_LOCATION_HOB_GUID;
  if (auto *hob = static_cast<NVRAM_LOCATION_HOB_DATA *>(FindFirstGuidHob(services, &kLocationGuid, &cursor))) {
    view.location = *hob;
  }

  constexpr EFI_GUID kVariable2Guid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
  void *located = nullptr;
  if ((*services)->LocatePpi(services, &kVariable2Guid, 0, nullptr, &located) != EFI_SUCCESS) {
    throw std::runtime_error("NvramPeiInit installed no read-only variable PPI");
  }
  auto *ppi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(located);
  NVRAM_STORE_INFO main{};
  main.StoreBase = reinterpret_cast<const UINT8 *>(
      static_cast<uintptr_t>(view.location ? view.location->CopyAddress : image::kNvramMainAddress));
  main.StoreSize = gNvramBuildConfig.NvramSize;
  InitStoreInfo(&main, gNvramBuildConfig.NvramHeaderSize, NVRAM_STORE_FLAGS);
  std::vector<const NVRAM_STORE_INFO *> stores;
  BOOLEAN is_nvram = FALSE;
  for (UINT32 i = 0; const NVRAM_STORE_INFO *store = ReadOnlyVariableStore(ppi, i, &is_nvram); i++) {
    stores.push_back(store);
    view.order.push_back(storeName(*store, is_nvram != FALSE, main));
  }

  std::vector<CHAR16> name(1024, 0);
  EFI_GUID guid{};
  for (;;) {
    // Capacity in bytes, set afresh each round because the call overwrites it. The name and GUID
    // carry over: they are the position the next call goes on from, and the empty name at the
    // start asks for the first variable.
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = ppi->NextVariableName(ppi, &size, name.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      // Growing keeps the characters already there, so the retry asks from the same position. A
      // needed size of 2100 bytes gives 2100 / 2 + 1 = 1051 characters.
      name.resize(size / sizeof(CHAR16) + 1);
      continue;
    }
    if (status != EFI_SUCCESS) {
      view.enumeration_end = status;
      break;
    }
    NvramVariable variable{.name = reinterpret_cast<const char16_t *>(name.data()), .guid = guid};
    // With a size of zero the first call only reports the length; the second fills the buffer
    // resized to it.
    UINTN data_size = 0;
    ppi->GetVariable(ppi, name.data(), &guid, &variable.attributes, &data_size, nullptr);
    variable.data.resize(data_size);
    ppi->GetVariable(ppi, name.data(), &guid, &variable.attributes, &data_size, variable.data.data());
    // The PPI answers from the earliest store holding the variable.
    for (size_t i = 0; i < stores.size(); i++) {
      // A probe without a buffer: a status such as "too small" still means that the store holds
      // the variable, so only "not found" moves on to the next one.
      UINTN probe = 0;
      if (StoreGetVariable(name.data(), &guid, nullptr, &probe, nullptr, stores[i]) != EFI_NOT_FOUND) {
        variable.store = view.order[i];
        break;
      }
    }
    view.variables.push_back(std::move(variable));
  }
  return view;
}

}  // namespace peisim
