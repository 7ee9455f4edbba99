// Where a debugger stops just before the firmware calls an image's entry
// point. Images are loaded or copied while the boot runs, so a breakpoint
// set in them before the run is overwritten or cannot be placed at all; a
// breakpoint on this host function can, and once it is hit the image is in
// place at the address given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Called by the board, when asked, before an entry call. Does nothing: it is
// there to be broken on. In gdb, at its first instruction, $rdi is the
// image's name, $rsi its entry point and $rdx its file handle.
extern "C" void break_before_entry(const char *name, uint64_t entry_point, uint64_t file_handle);

namespace board {

// Asked before each entry call (the file handle is 0 when the board does not
// know the image's file): a name asks for break_before_entry to be called.
using EntryBreak = std::function<std::optional<std::string>(uint64_t file_handle, uint64_t entry_point)>;

}  // namespace board
