/*
 * Turns GUIDs into readable text for the rest of the tool. A constant table pairs GUID values with
 * labels, and a lookup scans it from the top, handing back a copy of the first matching label or
 * an empty optional. The textual form of a GUID comes from the image library's formatter, so it
 * matches what that library prints elsewhere. A caller that gets no label chooses its own
 * fallback, as the HOB decoder does by trying the module files next. Nothing here changes state,
 * so the calls may come in any order.
 */
#include "tools/peisim/model/guid_names.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "cmos_manager_hob.h"
#include "data_store_items.h"
#include "dxeipl/capsule_update.h"
#include "error_log_items.h"
#include "flash_layout_table.h"
#include "image/guid.h"
#include "memory_type_information.h"
#include "nvram.h"
#include "pei_hob.h"
#include "peims/sample_guids.h"
#include "pi_firmware_volume.h"
#include "platform/pci_register_table.h"
#include "platform/platform_data.h"
#include "platform/sec_platform_information.h"
#include "ppi/boot_in_recovery_mode.h"
#include "ppi/capsule_update_pending.h"
#include "ppi/cmos_check.h"
#include "ppi/cmos_manager.h"
#include "ppi/cpu_io.h"
#include "ppi/data_store.h"
#include "ppi/decompress.h"
#include "ppi/dxe_ipl.h"
#include "ppi/end_of_pei.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/pci_cfg2.h"
#include "ppi/permanent_memory.h"
#include "ppi/progress_code.h"
#include "ppi/read_only_variable.h"
#include "ppi/read_only_variable2.h"
#include "ppi/recovery_module.h"
#include "ppi/reset.h"
#include "ppi/s3_resume.h"
#include "ppi/security2.h"
#include "ppi/stall.h"
#include "ppi/status_indicator.h"
#include "qemu/q35_platform.h"
#include "statuscode/status_code_map.h"
#include "variables/data_store.h"

namespace peisim {

namespace {

// A row owns no memory: the GUID is held by value and the label is a pointer to a literal, which
// lets the whole table be a compile-time constant.
struct NamedGuid {
  // Compared byte for byte by guidName. An EFI_GUID is 4 + 2 + 2 + 8 = 16 bytes with no padding,
  // so equal values have equal bytes.
  EFI_GUID guid;
  // Must not be null, because guidName builds a std::string straight from it.
  const char *name;
};

// Labels are the constants' own spelling without the _GUID ending; the one exception is
// PEI_APRIORI_FILE_NAME_GUID, which also loses _NAME. They reach the text and the JSON of decoded
// HOBs, so rewording one changes that output. A new row needs the header that defines its constant
// among the includes above. Should two rows ever hold the same value, the earlier one wins and the
// later one is never reported.
constexpr NamedGuid kNames[] = {
    {LOADED_IMAGE_PPI_GUID, "LOADED_IMAGE_PPI"},
    {EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"},
    {EFI_PEI_LOAD_FILE_PPI_GUID, "EFI_PEI_LOAD_FILE_PPI"},
    {EFI_PEI_SECURITY2_PPI_GUID, "EFI_PEI_SECURITY2_PPI"},
    {EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID, "EFI_PEI_FIRMWARE_VOLUME_INFO_PPI"},
    {EFI_PEI_RESET_PPI_GUID, "EFI_PEI_RESET_PPI"},
    {EFI_PEI_PROGRESS_CODE_PPI_GUID, "EFI_PEI_PROGRESS_CODE_PPI"},
    {EFI_DXE_IPL_PPI_GUID, "EFI_DXE_IPL_PPI"},
    {EFI_PEI_CPU_IO_PPI_INSTALLED_GUID, "EFI_PEI_CPU_IO_PPI_INSTALLED"},
    {EFI_PEI_PCI_CFG2_PPI_GUID, "EFI_PEI_PCI_CFG2_PPI"},
    {EFI_PEI_DECOMPRESS_PPI_GUID, "EFI_PEI_DECOMPRESS_PPI"},
    {EFI_HOB_MEMORY_ALLOC_STACK_GUID, "EFI_HOB_MEMORY_ALLOC_STACK"},
    {POST_MEMORY_CALLBACK_HOB_GUID, "POST_MEMORY_CALLBACK_HOB"},
    {EFI_FIRMWARE_FILE_SYSTEM2_GUID, "EFI_FIRMWARE_FILE_SYSTEM2"},
    {PEI_APRIORI_FILE_NAME_GUID, "PEI_APRIORI_FILE"},
    {EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, "EFI_PEI_READ_ONLY_VARIABLE2_PPI"},
    {EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID, "EFI_PEI_READ_ONLY_VARIABLE_PPI"},
    {NVRAM_LOCATION_HOB_GUID, "NVRAM_LOCATION_HOB"},
    {DEFAULTS_VARIABLE_GUID, "DEFAULTS_VARIABLE"},
    {SETUP_VARIABLE_GUID, "SETUP_VARIABLE"},
    {PEI_DATA_STORE_PPI_GUID, "PEI_DATA_STORE_PPI"},
    {PLATFORM_DATA_NAMESPACE_GUID, "PLATFORM_DATA_NAMESPACE"},
    {DEFAULTS_MODE_NAMESPACE_GUID, "DEFAULTS_MODE_NAMESPACE"},
    {WRITTEN_ITEM_HOB_GUID, "WRITTEN_ITEM_HOB"},
    {DATA_STORE_CONTEXT_GUID, "DATA_STORE_CONTEXT"},
    {PEI_ERROR_LOG_HOB_GUID, "PEI_ERROR_LOG_HOB"},
    {CMOS_CHECK_PPI_GUID, "CMOS_CHECK_PPI"},
    {PCI_REGISTER_TABLE_PPI_GUID, "PCI_REGISTER_TABLE_PPI"},
    {DATA_CMOS_BANKS_HOB_GUID, "DATA_CMOS_BANKS_HOB"},
    {PLATFORM_CMOS_MAP_HOB_GUID, "PLATFORM_CMOS_MAP_HOB"},
    {FLASH_AREA_HOB_GUID, "FLASH_AREA_HOB"},
    {FLASH_REGIONS_HOB_GUID, "FLASH_REGIONS_HOB"},
    {DEFAULTS_TABLE_GUID, "DEFAULTS_TABLE"},
    {PLATFORM_TABLE_HOB_GUID, "PLATFORM_TABLE_HOB"},
    {PLATFORM_BYTE_03_PPI_GUID, "PLATFORM_BYTE_03_PPI"},
    {PLATFORM_BYTES_050A_PPI_GUID, "PLATFORM_BYTES_050A_PPI"},
    {PLATFORM_BYTE_FF_PPI_GUID, "PLATFORM_BYTE_FF_PPI"},
    {PLATFORM_TABLE_PPI_GUID, "PLATFORM_TABLE_PPI"},
    {EFI_SEC_PLATFORM_INFORMATION_PPI_GUID, "EFI_SEC_PLATFORM_INFORMATION_PPI"},
    {SEC_CPU_HEALTH_DATA_PPI_GUID, "SEC_CPU_HEALTH_DATA_PPI"},
    {PEI_INDICATOR_MODE_PPI_GUID, "PEI_INDICATOR_MODE_PPI"},
    {PEI_INDICATOR_PORT_PPI_GUID, "PEI_INDICATOR_PORT_PPI"},
    {PEI_INDICATOR_OUTPUT_PPI_GUID, "PEI_INDICATOR_OUTPUT_PPI"},
    {PEI_PROGRESS_INDICATOR_ENABLE_PPI_GUID, "PEI_PROGRESS_INDICATOR_ENABLE_PPI"},
    {EFI_PEI_STALL_PPI_GUID, "EFI_PEI_STALL_PPI"},
    {STATUS_CODE_LOOKUP_CACHE_GUID, "STATUS_CODE_LOOKUP_CACHE"},
    {CMOS_MANAGER_PPI_GUID, "CMOS_MANAGER_PPI"},
    {CMOS_MANAGER_HOB_GUID, "CMOS_MANAGER_HOB"},
    {CMOS_MANAGER_HOB_READY_GUID, "CMOS_MANAGER_HOB_READY"},
    {EFI_HOB_MEMORY_ALLOC_MODULE_GUID, "EFI_HOB_MEMORY_ALLOC_MODULE"},
    {EFI_MEMORY_TYPE_INFORMATION_GUID, "EFI_MEMORY_TYPE_INFORMATION"},
    {EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, "EFI_PEI_END_OF_PEI_PHASE_PPI"},
    {EFI_PEI_S3_RESUME2_PPI_GUID, "EFI_PEI_S3_RESUME2_PPI"},
    {PEI_S3_RESUME_PPI_GUID, "PEI_S3_RESUME_PPI"},
    {EFI_PEI_RECOVERY_MODULE_PPI_GUID, "EFI_PEI_RECOVERY_MODULE_PPI"},
    {EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID, "EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI"},
    {FLASH_LAYOUT_FILE_GUID, "FLASH_LAYOUT_FILE"},
    {FLASH_LAYOUT_HOB_GUID, "FLASH_LAYOUT_HOB"},
    {FV_ANNOUNCE_FILTER_HOB_GUID, "FV_ANNOUNCE_FILTER_HOB"},
    {PEI_CAPSULE_UPDATE_PENDING_PPI_GUID, "PEI_CAPSULE_UPDATE_PENDING_PPI"},
    {CAPSULE_UPDATE_VARIABLE_GUID, "CAPSULE_UPDATE_VARIABLE"},
    // The sample modules' own PPIs.
    {SAMPLE_PPI_GUID, "SAMPLE_PPI"},
    {Q35_RAM_SIZE_PPI_GUID, "Q35_RAM_SIZE_PPI"},
    {SAMPLE_LATE_PPI_GUID, "SAMPLE_LATE_PPI"},
    {SAMPLE_CONSUMER_PPI_GUID, "SAMPLE_CONSUMER_PPI"},
    {SAMPLE_SHADOWED_PPI_GUID, "SAMPLE_SHADOWED_PPI"},
    {SAMPLE_CALLBACK_PPI_GUID, "SAMPLE_CALLBACK_PPI"},
    {SAMPLE_RELOCATION_PPI_GUID, "SAMPLE_RELOCATION_PPI"},
    {SAMPLE_DEFERRED_PPI_GUID, "SAMPLE_DEFERRED_PPI"},
};

}  // namespace

// Kept as a thin forwarder so that callers in this namespace need not include the image library's
// GUID header.
std::string formatGuid(const EFI_GUID &guid) { return image::formatGuid(guid); }

// The optional keeps "not in the table" apart from any label text, so callers test the result and
// not the string. Looking up SAMPLE_PPI_GUID, for example, passes all the firmware rows before it
// returns "SAMPLE_PPI"; the cost grows with the table, which suits output code rather than a hot
// path.
std::optional<std::string> guidName(const EFI_GUID &guid) {
  for (const NamedGuid &entry : kNames) {
    // EFI_GUID is a plain C structure without an equality operator, hence the byte comparison.
    if (std::memcmp(&entry.guid, &guid, sizeof(EFI_GUID)) == 0) return std::string(entry.name);
  }
  // A GUID missing from the table is an ordinary result and not an error.
  return std::nullopt;
}

}  // namespace peisim
