// Events the core hands to a debug agent through DebugAgentEvent: image
// loads, the start and return of each PEIM and why a PEIM did not start,
// dispatcher passes, PPIs and notifications, memory and the switch to it. A
// debugger or the board's log reads them; nothing in the firmware depends on
// them. The records keep a fixed layout so that a reader on any build decodes
// them the same way.
#pragma once

#include "efi_types.h"
#include "hooks/hook_lists.h"

enum : UINT32 {
  PEI_DEBUG_EVENT_IMAGE_LOADED = 1,       // PEI_DEBUG_IMAGE_LOADED, then the CodeView path
  PEI_DEBUG_EVENT_PASS_STARTED = 2,       // PEI_DEBUG_PASS_STARTED
  PEI_DEBUG_EVENT_PEIM_STARTED = 3,       // PEI_DEBUG_PEIM_STARTED
  PEI_DEBUG_EVENT_PEIM_NOT_STARTED = 4,   // PEI_DEBUG_PEIM_NOT_STARTED
  PEI_DEBUG_EVENT_MEMORY_SWITCH = 5,      // PEI_DEBUG_MEMORY_SWITCH
  PEI_DEBUG_EVENT_DISPATCH_ENDED = 6,     // no data
  PEI_DEBUG_EVENT_PEIM_RETURNED = 7,      // PEI_DEBUG_PEIM_RETURNED
  PEI_DEBUG_EVENT_PPI_INSTALLED = 8,      // PEI_DEBUG_PPI_INSTALLED
  PEI_DEBUG_EVENT_NOTIFY_REGISTERED = 9,  // PEI_DEBUG_NOTIFY
  PEI_DEBUG_EVENT_NOTIFY_CALLED = 10,     // PEI_DEBUG_NOTIFY
  PEI_DEBUG_EVENT_MEMORY_INSTALLED = 11,  // PEI_DEBUG_MEMORY_INSTALLED
  PEI_DEBUG_EVENT_CORE_STEP_FAILED = 12,  // PEI_DEBUG_CORE_STEP_FAILED
  PEI_DEBUG_EVENT_IMAGE_REFUSED = 13,     // PEI_DEBUG_IMAGE_REFUSED
  // 14 and 15: a hook's start and return, which the hook lists report
  // (hooks/hook_lists.h). A new event of the core takes 16.
};
static_assert(PEI_DEBUG_EVENT_HOOK_STARTED == 14 && PEI_DEBUG_EVENT_HOOK_RETURNED == 15,
              "the hook lists' events follow the core's");

// Flags of an image load.
inline constexpr UINT32 PEI_DEBUG_IMAGE_IN_PLACE = 0x1;
inline constexpr UINT32 PEI_DEBUG_IMAGE_TE = 0x2;

// The identity a linker writes into an image and its debug file alike: the
// GUID and age of an RSDS CodeView record, all zero without one.
inline constexpr UINT32 PEI_DEBUG_IDENTITY_SIZE = 20;

struct PEI_DEBUG_IMAGE_LOADED {
  UINT64 FileHandle;
  UINT64 ImageAddress;
  UINT64 ImageSize;
  UINT64 EntryPoint;
  UINT64 CodeAddress;  // address of the first code section, 0 if none
  UINT32 Flags;
  UINT32 PathLength;  // bytes of CodeView path that follow the record
  UINT8 Identity[PEI_DEBUG_IDENTITY_SIZE];
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_IMAGE_LOADED) == 72);

inline constexpr UINT32 PEI_DEBUG_MAX_PATH = 255;

// Why the core's loader refused an image it could read.
enum : UINT32 {
  PEI_DEBUG_REFUSED_ENTRY_NOT_IN_CODE = 1,  // the entry point lies in no code section
};

struct PEI_DEBUG_IMAGE_REFUSED {
  UINT64 FileHandle;
  UINT64 ImageAddress;
  UINT64 EntryPoint;
  UINT32 Reason;
  UINT32 Flags;  // PEI_DEBUG_IMAGE_IN_PLACE, PEI_DEBUG_IMAGE_TE
};
static_assert(sizeof(PEI_DEBUG_IMAGE_REFUSED) == 32);

struct PEI_DEBUG_PASS_STARTED {
  UINT32 Resumed;  // 1 when the pass goes on after the switch to memory
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_PASS_STARTED) == 8);

// How a PEIM came to be started.
enum : UINT32 {
  PEI_DEBUG_START_DISPATCH = 0,              // first start by the dispatcher
  PEI_DEBUG_START_SHADOW_PASS = 1,           // restarted from memory at the second entry
  PEI_DEBUG_START_SHADOW_NOW = 2,            // registered after memory existed: started again at once
  PEI_DEBUG_START_POST_MEMORY_CALLBACK = 3,  // its post-memory callback, in a fresh copy
};

struct PEI_DEBUG_PEIM_STARTED {
  UINT64 FileHandle;
  UINT64 VolumeBase;
  UINT64 EntryPoint;
  UINT64 ImageAddress;
  UINT32 FvIndex;
  UINT32 Kind;
};
static_assert(sizeof(PEI_DEBUG_PEIM_STARTED) == 40);

// The code started by a PEI_DEBUG_PEIM_STARTED returned.
struct PEI_DEBUG_PEIM_RETURNED {
  UINT64 FileHandle;
  UINT32 Status;
  UINT32 Kind;  // as in the start
};
static_assert(sizeof(PEI_DEBUG_PEIM_RETURNED) == 16);

// Why a PEIM was passed over in a pass.
enum : UINT32 {
  PEI_DEBUG_SKIP_DEPEX_FALSE = 1,
  PEI_DEBUG_SKIP_LOAD_FAILED = 2,
  PEI_DEBUG_SKIP_SECURITY = 3,        // the security PPI deferred or refused it
  PEI_DEBUG_SKIP_AUTHENTICATION = 4,  // the loader reported an authentication state
  PEI_DEBUG_SKIP_NOT_IN_PLACE = 5,    // its image cannot run where it lies; it waits for memory
};

struct PEI_DEBUG_PEIM_NOT_STARTED {
  UINT64 FileHandle;
  UINT64 VolumeBase;
  UINT32 FvIndex;
  UINT32 Reason;
  UINT32 Status;
  UINT32 LoaderStatus;  // a failed load: the first LoadFile PPI's own error; else 0
};
static_assert(sizeof(PEI_DEBUG_PEIM_NOT_STARTED) == 32);

struct PEI_DEBUG_MEMORY_SWITCH {
  UINT64 NewStack;
  UINT64 CoreEntry;   // the main routine the new stack starts in
  UINT64 CoreFile;    // the PEI_CORE file loaded, 0 when none was
  UINT64 RecordCopy;  // the pool copy of the record handed to the second entry
  UINT32 LoadedCopy;  // 1 when CoreEntry lies in a copy loaded from CoreFile
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_MEMORY_SWITCH) == 40);

// One descriptor stored in the PPI database.
struct PEI_DEBUG_PPI_INSTALLED {
  EFI_GUID Guid;
  UINT64 Descriptor;
  UINT64 Interface;
  UINT32 Reinstalled;  // 1 when it replaced a descriptor
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_PPI_INSTALLED) == 40);

// A notification registered, or called for an installed PPI.
struct PEI_DEBUG_NOTIFY {
  EFI_GUID Guid;
  UINT64 Descriptor;
  UINT64 Routine;
  UINT32 Flags;  // the descriptor's, telling callback from dispatch
  UINT32 Reserved;
};
static_assert(sizeof(PEI_DEBUG_NOTIFY) == 40);

struct PEI_DEBUG_MEMORY_INSTALLED {
  UINT64 Base;
  UINT64 Length;
};
static_assert(sizeof(PEI_DEBUG_MEMORY_INSTALLED) == 16);

// A step of the core's own start that failed. The core goes on without what
// it would have installed, which a full PPI database can cause.
enum : UINT32 {
  PEI_DEBUG_STEP_SEC_PPIS = 1,              // SEC's PPI list
  PEI_DEBUG_STEP_LOADED_IMAGE_PPI = 2,      // the loaded-image PPI, or the pool for its descriptor
  PEI_DEBUG_STEP_SECURITY_NOTIFY = 3,       // the notification that finds the security PPI
  PEI_DEBUG_STEP_VOLUME_NOTIFY = 4,         // the notification that learns of volumes
  PEI_DEBUG_STEP_LOAD_FILE_PPI = 5,         // the LoadFile PPI
  PEI_DEBUG_STEP_PERMANENT_MEMORY_PPI = 6,  // the permanent-memory PPI, at the second entry
  PEI_DEBUG_STEP_LOAD_FILE_IN_MEMORY = 7,   // the LoadFile PPI pointed at the copy in memory
};

struct PEI_DEBUG_CORE_STEP_FAILED {
  UINT32 Step;
  UINT32 Status;
};
static_assert(sizeof(PEI_DEBUG_CORE_STEP_FAILED) == 8);
