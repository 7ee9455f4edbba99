// libFuzzer harness: one NVRAM store copy read by both readers, the
// firmware's store operations and the image tools' readNvramCopy and
// readNvarVariables, which `peisim nvram` shows. Both must give the copy
// the same state; the variables the tools mark visible, less empty names
// and names an earlier one has, must be what the firmware's enumeration
// lists, in order, each answered by GetVariable with the data and
// attributes of that record. The "StdDefaults" default set, when the copy
// holds one, is compared the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/guarded_bytes.h"
#include "image/nvram/nvram_reader.h"
#include "nvram.h"
#include "variables/nvram_store.h"

namespace {

constexpr size_t kMaxStore = 0x20000;
constexpr CHAR16 kStdDefaults[] = {'S', 't', 'd', 'D', 'e', 'f', 'a', 'u', 'l', 't', 's', 0};
constexpr EFI_GUID kDefaultsGuid = DEFAULTS_VARIABLE_GUID;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// The UEFI attributes GetVariable gives a head record, from what the tools
// read of it.
UINT32 uefiAttributes(const image::NvarRecordView &head, UINT8 store_flags) {
  UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (head.attributes & NVAR_ATTR_RUNTIME) attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
  if (store_flags & STORE_FLAG_NON_VOLATILE) attributes |= EFI_VARIABLE_NON_VOLATILE;
  if (head.attributes & NVAR_ATTR_HW_ERROR_RECORD) attributes |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  if ((head.attributes & NVAR_ATTR_AUTH_WRITE) && head.ext_flags) attributes |= *head.ext_flags & NVAR_EXT_AUTH_MASK;
  return attributes;
}

// The firmware's store over `store`, its records from `first` on, against
// the tools' reading of the same bytes; returns the tools' visible variables.
std::vector<image::NvarVariableView> compareStore(const uint8_t *store, size_t size, uint32_t first, UINT8 flags) {
  NVRAM_STORE_INFO info{};
  info.StoreBase = store;
  info.StoreSize = static_cast<UINT32>(size);
  InitStoreInfo(&info, first, flags);
  const image::ByteView bytes(store, size);
  const image::NvarLogView log = image::readNvarLog(bytes, first);
  std::vector<image::NvarVariableView> visible;
  for (image::NvarVariableView &variable : image::readNvarVariables(log, bytes)) {
    if (variable.visible) visible.push_back(std::move(variable));
  }

  // The enumeration hands out a name only where a lookup of it finds that
  // record: not an empty name, nor one an earlier record already has.
  std::vector<const image::NvarVariableView *> enumerated;
  for (const image::NvarVariableView &variable : visible) {
    bool earlier = false;
    for (const image::NvarVariableView *listed : enumerated) {
      earlier |= listed->name == variable.name && sameGuid(*listed->guid, *variable.guid);
    }
    if (!variable.name.empty() && !earlier) enumerated.push_back(&variable);
  }

  std::vector<CHAR16> name(0x8000, 0);
  EFI_GUID guid{};
  UINT32 cursor = 0;
  size_t listed = 0;
  for (;;) {
    UINTN name_size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = StoresGetNextVariableName(&name_size, name.data(), &guid, 1, &info, &cursor);
    if (status != EFI_SUCCESS) {
      require(status == EFI_NOT_FOUND);
      break;
    }
    require(listed < enumerated.size());
    const image::NvarVariableView *first_named = enumerated[listed++];
    require(first_named->guid && sameGuid(guid, *first_named->guid));
    require(std::u16string(reinterpret_cast<const char16_t *>(name.data())) == first_named->name);
    std::vector<uint8_t> data(0x10000);
    UINTN data_size = data.size();
    UINT32 attributes = 0;
    require(StoreGetVariable(name.data(), &guid, &attributes, &data_size, data.data(), &info) == EFI_SUCCESS);
    require(data_size == first_named->data.size() &&
            (data_size == 0 || std::memcmp(data.data(), first_named->data.data(), data_size) == 0));
    require(attributes == uefiAttributes(log.records[first_named->head], flags));
  }
  require(listed == enumerated.size());
  return visible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < NVRAM_HEADER_SIZE || size > kMaxStore) return 0;
  fuzz::HeapBytes copy(data, size);
  const image::NvramCopyView view = image::readNvramCopy(image::ByteView(copy.data(), copy.size()));
  require(view.state == GetStoreState(copy.data(), static_cast<UINT32>(copy.size())));
  const std::vector<image::NvarVariableView> variables =
      compareStore(copy.data(), copy.size(), NVRAM_HEADER_SIZE, STORE_FLAG_NON_VOLATILE);

  // The default set is the data of the first visible record of its name.
  NVRAM_STORE_INFO main{};
  main.StoreBase = copy.data();
  main.StoreSize = static_cast<UINT32>(copy.size());
  InitStoreInfo(&main, NVRAM_HEADER_SIZE, STORE_FLAG_NON_VOLATILE);
  NVRAM_STORE_INFO defaults{};
  const bool opened = OpenDefaultsStore(kStdDefaults, &main, &defaults) != nullptr;
  const image::NvarVariableView *set = nullptr;
  for (const image::NvarVariableView &variable : variables) {
    if (variable.name == u"StdDefaults" && sameGuid(*variable.guid, kDefaultsGuid)) {
      set = &variable;
      break;
    }
  }
  require(opened == (set != nullptr));
  if (!opened) return 0;
  require(defaults.StoreSize == set->data.size() &&
          (set->data.empty() || std::memcmp(defaults.StoreBase, set->data.data(), set->data.size()) == 0));
  compareStore(defaults.StoreBase, defaults.StoreSize, 0, defaults.StoreFlags);
  return 0;
}
