// `peisim boot FLASH`: the command as a user runs it, on image files, and
// the capsule signal over two boots with one CMOS file.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "image/bytes.h"
#include "image/flash.h"
#include "image/pe_reader.h"
#include "image/volume.h"
#include "scenarios/demo_image.h"
#include "scenarios/manifest_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

struct CommandRun {
  std::string out;
  std::string error;  // the message of a failure, empty on success
};

// Runs the command inside the test process, so the board it boots is the one Board::instance()
// gives the tests. Argument errors and boot errors both arrive as exceptions and end up in
// `error`.
CommandRun peisimBoot(const std::vector<std::string> &arguments) {
  CommandRun run;
  try {
    run.out = test::runPeisimCommand(peisim::addBootCommand, "boot", arguments);
  } catch (const std::exception &failure) {
    run.error = failure.what();
  }
  return run;
}

// The caller removes the file; the name is made unique so that tests do not share one.
std::string writeTemp(const std::string &name, const image::Bytes &bytes) {
  std::string path = test::uniqueTempPath(name);
  image::writeFile(path, bytes);
  return path;
}

TEST(BootCommand, BootsAFlashFileAndFindsItsBootVolume) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  std::string path = writeTemp("demo.bin", scenarios::buildDemoImage(*dir).flash);
  CommandRun run = peisimBoot({path, "--json"});
  ASSERT_EQ(run.error, "");
  nlohmann::json out = nlohmann::json::parse(run.out);
  // These counts belong to the demo image: a module added to it or a changed dependency can alter
  // them.
  EXPECT_EQ(out["dispatch"]["passes"], 3);
  EXPECT_EQ(out["dispatch"]["never_started"].size(), 3u);
  EXPECT_TRUE(out["memory_installed"].get<bool>());
  EXPECT_EQ(out["end"], "handed off to the DXE core");
  std::string gdb = out["dispatch"]["images"][0]["gdb"];
  // rfind with position 0 matches only at the start, so the line has to begin with the gdb command
  // and the sample module's debug file.
  EXPECT_EQ(gdb.rfind("add-symbol-file " + *dir + "/security.debug.efi 0x", 0), 0u) << gdb;

  CommandRun text = peisimBoot({path});
  EXPECT_NE(text.out.find("switch to memory"), std::string::npos);
  EXPECT_NE(text.out.find("DeferredPeim (6B4C2D04-8F3E-4071-AB22-3D4E5F607104)  deferred by security"),
            std::string::npos);
}

// A hook that returns an error does not stop its list; the log says so and
// the JSON marks it. The demo's capsule hook finds no update pending, an
// error status the views name as the answer it is.
TEST(BootCommand, AHookThatReturnsAnErrorIsInTheLogAndTheJson) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  std::string path = writeTemp("demo.bin", scenarios::buildDemoImage(*dir).flash);
  // The same image is booted twice, once for each view, so that the text log and the JSON are
  // checked against the same hook result.
  CommandRun log = peisimBoot({path, "--log"});
  ASSERT_EQ(log.error, "");
  EXPECT_NE(log.out.find("Hook list A #8 CapsuleUpdateHook returned EFI_NOT_FOUND: no capsule update is pending, "
                         "by design; the list goes on"),
            std::string::npos)
      << log.out;
  CommandRun run = peisimBoot({path, "--json"});
  ASSERT_EQ(run.error, "");
  nlohmann::json hooks = nlohmann::json::parse(run.out)["dispatch"]["hooks"];
  ASSERT_EQ(hooks.size(), 19u) << "13 of list A and 6 of list B";
  std::vector<std::string> failed;
  for (const nlohmann::json &hook : hooks) {
    // Hooks marked failed are gathered as list, position, name and reason, such as "A8
    // CapsuleUpdateHook: ...". The others must have no reason, so a reason cannot turn up on a
    // hook that succeeded.
    if (hook["failed"].get<bool>())
      failed.push_back(hook["list"].get<std::string>() + std::to_string(hook["position"].get<int>()) + " " +
                       hook["name"].get<std::string>() + ": " + hook["by_design"].get<std::string>());
    else
      EXPECT_TRUE(hook["by_design"].is_null()) << hook;
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"A8 CapsuleUpdateHook: no capsule update is pending"}));
  std::filesystem::remove(path);
}

TEST(BootCommand, RefusesImagesItCannotBoot) {
  // The part covers 0xFFFF0000 to 4 GiB. So 0xFFFF8000 below lies inside it but where no volume
  // starts, while 0x1000 lies outside, and each has its own message.
  image::FlashImage flash(0x10000);
  flash.placeVolume(flash.base(), image::Volume{});
  std::string no_core = writeTemp("no-core.bin", flash.bytes());
  // One byte more than 0x600000, the size of the demo's flash.
  std::string huge = writeTemp("huge.bin", image::Bytes(0x600001, 0xFF));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{no_core}, "no volume of the flash image holds a PEI_CORE file"},
      {{no_core, "--boot-volume", "0xFFFF8000"}, "no firmware volume header at 0xFFFF8000"},
      {{no_core, "--boot-volume", "0x1000"}, "lies outside the flash image"},
      {{no_core, "--boot-volume", "banana"}, "is not a 32-bit address"},
      {{huge}, "a flash image holds 1 to"},
      {{"/nonexistent/flash.bin"}, "/nonexistent/flash.bin"},
      {{"--symbols", "/nonexistent/symbols"}, "/nonexistent/symbols"},
  };
  for (const Case &c : cases) {
    CommandRun run = peisimBoot(c.arguments);
    EXPECT_NE(run.error.find(c.message), std::string::npos) << c.arguments[0] << ": " << run.error;
  }
}

// A module linked anew: the same code with another identity, as a rebuild
// gives it, so the debug file of the old build no longer matches it.
image::Bytes relinked(const std::string &module, uint8_t change) {
  // `change` must not be zero, or the identity stays the same. Different values give different
  // identities, so two modules made from one original do not match each other either.
  image::Bytes pe = image::readFile(module);
  std::optional<image::CodeViewInfo> codeview = image::findCodeView(image::parsePeImage(pe), pe);
  EXPECT_TRUE(codeview && codeview->signature == "RSDS");
  // An RSDS record starts with its 4-byte signature, followed by the build's GUID; flipping bits
  // in the GUID's first byte changes the identity and leaves the code as it was. The check above
  // does not stop the function, hence the guard.
  if (codeview) pe.at(codeview->record_offset + 4) ^= change;
  return pe;
}

TEST(BootCommand, NamesMissingAndStaleDebugFiles) {
  std::optional<std::string> modules = scenarios::sampleModuleDir();
  ASSERT_TRUE(modules.has_value());
  const std::string dir = test::uniqueTempPath("symbols");
  std::filesystem::create_directories(dir);
  image::writeFile(dir + "/relinked.efi", relinked(*modules + "/stall.efi", 0x01));
  // The debug file comes from the original build while relinked.efi has a changed identity, so the
  // pair exists under matching names but does not fit.
  std::filesystem::copy_file(*modules + "/stall.debug.efi", dir + "/relinked.debug.efi");
  // No lost.debug.efi is ever written, which gives the missing file as opposed to the stale one.
  image::writeFile(dir + "/lost.efi", relinked(*modules + "/stall.efi", 0x02));
  std::ifstream demo(scenarios::demoManifestPath());
  std::ostringstream manifest;
  manifest << demo.rdbuf();
  std::string text = manifest.str();
  const std::string files = R"([[volume.file]]
guid = "0C1A55E5-5EED-4C0D-9E11-0123456789A1"
type = "peim"
image = "relinked.efi"
debug = "relinked.debug.efi"
ui = "RelinkedPeim"

[[volume.file]]
guid = "0C1A55E5-5EED-4C0D-9E11-0123456789A2"
type = "peim"
image = "lost.efi"
debug = "lost.debug.efi"
ui = "LostPeim"

)";
  size_t at = text.find("volumes the layout table publishes");
  ASSERT_NE(at, std::string::npos);
  // Inserts at the start of the line that holds the marker text. In TOML a [[volume.file]] table
  // belongs to the last [[volume]] before it, so the place decides which volume gets the two
  // modules.
  text.insert(text.rfind('\n', at) + 1, files);
  // Written beside the two modules, which the added entries name without a folder.
  std::ofstream(dir + "/board.toml") << text;

  CommandRun run = peisimBoot({dir + "/board.toml", "--json", "--symbols", dir});
  ASSERT_EQ(run.error, "");
  nlohmann::json out = nlohmann::json::parse(run.out);
  std::map<std::string, nlohmann::json> images;
  // Keyed by name for the lookups below. Images without a name share the empty key, where the last
  // one wins.
  for (const nlohmann::json &loaded : out["dispatch"]["images"]) images[loaded["file"].value("name", "")] = loaded;
  // Has to come before the lookups: operator[] on the map would create a null entry for a missing
  // image, and the checks that gdb is null would then pass for a module that was not loaded.
  ASSERT_TRUE(images.contains("RelinkedPeim") && images.contains("LostPeim") && images.contains("StallPeim"));
  EXPECT_EQ(images["RelinkedPeim"]["gdb"], nullptr) << "no line names a file that does not match";
  EXPECT_EQ(images["RelinkedPeim"]["symbol_problem"],
            "stale debug file: " + dir + "/relinked.debug.efi was built from other code than the image");
  EXPECT_EQ(images["LostPeim"]["gdb"], nullptr);
  EXPECT_EQ(images["LostPeim"]["symbol_problem"], "no debug file: " + dir + "/lost.debug.efi is missing");
  // The old build's debug file still fits the image it was built with.
  EXPECT_EQ(images["StallPeim"]["symbol_file"], dir + "/relinked.debug.efi");
  std::filesystem::remove_all(dir);
}

TEST(BootCommand, BreaksNameTheImagesTheyStopAtAndTheScriptLoadsTheirSymbols) {
  const std::string script = test::uniqueTempPath("boot.gdb");
  // The name is given in lower case and still finds ShadowPeim, so the match ignores case. The
  // script's comment repeats the name as it was typed.
  ASSERT_EQ(peisimBoot({"--break", "shadowpeim", "--gdb-script", script}).error, "");
  image::Bytes written = image::readFile(script);
  std::string text(written.begin(), written.end());
  std::filesystem::remove(script);
  EXPECT_NE(text.find("add-symbol-file " + scenarios::sampleModuleDir().value_or("?") + "/shadow.debug.efi 0x"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# Stops at the entry of shadowpeim.\nbreak *break_before_entry\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tbreak *$rsi"), std::string::npos) << "on to the image's entry point";
  EXPECT_NE(text.find("\ndirectory /"), std::string::npos) << "where gdb finds the sample modules' sources";

  // Deferred by security: never started, so nothing to stop at.
  CommandRun never = peisimBoot({"--break", "DeferredPeim", "--break", "ShadowPeim"});
  EXPECT_NE(never.error.find("--break DeferredPeim: the boot started no image of that name or GUID"), std::string::npos)
      << never.error;
  EXPECT_EQ(peisimBoot({"--break", "6B4C2D05-8F3E-4071-AB22-3D4E5F607105"}).error, "") << "ShadowPeim by its GUID";
}

TEST(BootCommand, CmosFileIsLoadedBeforeTheBootAndSavedAfterIt) {
  // The command boots this same chip, so after a run its contents can be compared directly with
  // the file that was saved.
  board::RtcCmos &chip = board::Board::instance().cmos();
  std::string path = test::uniqueTempPath("cmos.bin");
  ASSERT_EQ(peisimBoot({"--cmos", path, "--json"}).error, "");
  image::Bytes saved = image::readFile(path);
  ASSERT_EQ(saved.size(), 256u) << "a missing file starts from a fresh chip";
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), chip.contents().begin()));
  // Register D reads 0x80 when only its bit 7, the battery bit, is set.
  EXPECT_EQ(saved[0x0D], 0x80) << "with a good battery";
  EXPECT_EQ(saved[0x09], 0x25) << "and the factory's clock";

  // Bytes of the upper bank nothing uses tell the loaded file from a fresh chip.
  std::fill(saved.begin() + 0xC0, saved.begin() + 0xF0, 0x5A);
  image::writeFile(path, saved);
  ASSERT_EQ(peisimBoot({"--cmos", path, "--json"}).error, "");
  image::Bytes again = image::readFile(path);
  // Checks the first and the last byte of the filled range, 0xC0 to 0xEF.
  EXPECT_EQ(again[0xC0], 0x5A);
  EXPECT_EQ(again[0xEF], 0x5A);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), chip.contents().begin()));

  // Bit 7 of register D is the battery: a dead one loses the chip at power-on.
  again[0x0D] = 0x00;
  image::writeFile(path, again);
  ASSERT_EQ(peisimBoot({"--cmos", path, "--json"}).error, "");
  image::Bytes lost = image::readFile(path);
  // The range is 0x30 bytes long. Asking for fewer matches instead of none allows a lost chip to
  // hold 0x5A somewhere by chance.
  EXPECT_LT(std::count(lost.begin() + 0xC0, lost.begin() + 0xF0, 0x5A), 0x30);
  EXPECT_EQ(lost[0x0D], 0x00);
  EXPECT_EQ(board::Board::instance().pci().read8(0x1F, 0, 0xA4) & 0x04, 0x00)
      << "the power-on latched the failure, and the manager cleared the latch once it had acted on it";
  std::filesystem::remove(path);
  // The board is shared by all tests in this process, and the boots above ran it with a clock
  // loaded from files.
  board::Board::instance().restoreFactoryClock();
}

TEST(BootCommand, RefusesACmosFileOfAnotherSizeAndKeepsIt) {
  // An empty file, a single bank of 128 bytes and one byte too many. The empty one counts as a
  // wrong size, unlike a missing file, which starts a fresh chip.
  for (size_t size : {0u, 128u, 257u}) {
    std::string path = writeTemp("cmos.bin", image::Bytes(size, 0xAB));
    CommandRun run = peisimBoot({"--cmos", path});
    EXPECT_NE(run.error.find("holds " + std::to_string(size) + " bytes; a CMOS file holds exactly 256"),
              std::string::npos)
        << run.error;
    // The boot normally saves the chip to this file, so unchanged bytes show that the refusal came
    // before any write.
    EXPECT_EQ(image::readFile(path), image::Bytes(size, 0xAB));
    std::filesystem::remove(path);
  }
}

TEST(BootCommand, BootModesAndTheProcessorAreChosenPerBoot) {
  CommandRun s3 = peisimBoot({"--boot-mode", "s3", "--json"});
  ASSERT_EQ(s3.error, "");
  nlohmann::json out = nlohmann::json::parse(s3.out);
  EXPECT_EQ(out["end"], "reset by the firmware");
  EXPECT_EQ(out["reset"], "power cycle");
  // This boot ends in a reset and never reaches the DXE core, so the JSON has no hand-off part at
  // all instead of an empty one.
  EXPECT_FALSE(out.contains("hand_off"));

  CommandRun wide = peisimBoot({"--address-width", "46", "--no-1g-pages", "--json"});
  ASSERT_EQ(wide.error, "");
  out = nlohmann::json::parse(wide.out);
  ASSERT_EQ(out["end"], "handed off to the DXE core");
  const nlohmann::json &hand_off = out["hand_off"];
  // Without 1 GiB pages each GiB mapped needs a page directory of its own: 512 of them for 39
  // bits, where the 46 bits asked for would need 65536.
  EXPECT_EQ(hand_off["page_tables"]["table_pages"], 515) << "limited to 39 bits";
  EXPECT_EQ(hand_off["page_tables"]["pages_1g"], 0);
  // On x64 the UEFI calling convention passes the first argument in rcx, and the DXE core's entry
  // point takes the HOB list as that argument.
  EXPECT_EQ(hand_off["processor"]["rcx"], hand_off["hob_list"]);
  EXPECT_EQ(hand_off["processor"]["register_writes"].size(), 4u);
  const nlohmann::json &hobs = hand_off["hob_list_decoded"]["hobs"];
  // Type 6 is the CPU HOB. It reports the full 46 bits although the page tables stop at 39, so the
  // two values must not be derived from each other.
  auto cpu = std::find_if(hobs.begin(), hobs.end(), [](const nlohmann::json &hob) { return hob["type"] == 6; });
  ASSERT_NE(cpu, hobs.end());
  EXPECT_EQ((*cpu)["fields"]["memory_space_bits"], 46);
  EXPECT_EQ(hobs.front()["fields"]["boot_mode"]["name"], "full configuration");
  EXPECT_TRUE(hand_off["dxe_core_summary"]["agrees_with_hob_list"].get<bool>());
  EXPECT_EQ(hand_off["dxe_core_summary"]["hob_count"], hobs.size() - 1);

  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"--boot-mode", "s5"}, {"--address-width", "31"}, {"--address-width", "53"}}) {
    EXPECT_NE(peisimBoot(bad).error, "") << bad[0] << " " << bad[1];
  }
}

TEST(BootCommand, ARecoveryImageFileGoesOnTheRecoveryMedium) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  std::string volume = writeTemp("recovery.fv", scenarios::buildDemoImage(*dir).recovery_volume);
  std::string garbage = writeTemp("garbage.bin", image::Bytes(4096, 0x33));
  CommandRun good = peisimBoot({"--boot-mode", "recovery", "--recovery-image", volume});
  ASSERT_EQ(good.error, "");
  EXPECT_NE(good.out.find("Boot ended: handed off to the DXE core"), std::string::npos);
  // The size 0x18 is that of a firmware volume HOB: an 8-byte header, an 8-byte base and an 8-byte
  // length. The address is checked only by its leading digits, 0x50 to 0x57, so the module may
  // place the volume anywhere in that range.
  EXPECT_TRUE(std::regex_search(good.out, std::regex("firmware volume +0x18 \\(24\\)  volume +0x5[0-7]")))
      << "the recovery module's volume HOB, in permanent RAM";
  EXPECT_NE(good.out.find("boot mode          0x20 (recovery)"), std::string::npos);
  EXPECT_NE(good.out.find("agrees with the list above"), std::string::npos);

  // Not a volume: the recovery fails and the boot goes on from the flash.
  CommandRun bad = peisimBoot({"--boot-mode", "recovery", "--recovery-image", garbage, "--json"});
  // A failed recovery is not an error of the command: the boot still reaches the DXE core, and the
  // failure shows only in the serial text checked below.
  ASSERT_EQ(bad.error, "");
  nlohmann::json out = nlohmann::json::parse(bad.out);
  EXPECT_EQ(out["end"], "handed off to the DXE core");
  std::string serial = out["serial_text"];
  EXPECT_NE(serial.find("Operation: 800A"), std::string::npos) << serial;
  std::filesystem::remove(volume);
  std::filesystem::remove(garbage);
}

}  // namespace

namespace {

// A CMOS file whose check byte (item 2, register 0x6F) asks for a reload.
std::string reloadingCmosFile() {
  // A chip of its own, not the board's, so the file holds the same starting contents whatever
  // earlier tests did to the shared one.
  board::RtcCmos chip;
  image::Bytes bytes(chip.contents().begin(), chip.contents().end());
  // A boot that accepts this byte leaves it at 0x5A, as the tests below check, so any file made
  // here causes exactly one reload.
  bytes[0x6F] = 0x13;
  return writeTemp("cmos.bin", bytes);
}

TEST(BootCommand, SeveralBootsShowWhatTheDataStoreCarriedAcrossThem) {
  std::string path = reloadingCmosFile();
  CommandRun run = peisimBoot({"--boots", "3", "--cmos", path, "--json"});
  ASSERT_EQ(run.error, "");
  nlohmann::json out = nlohmann::json::parse(run.out);
  ASSERT_EQ(out["boots"].size(), 3u);
  // Only the first boot finds the bad check byte. It reloads and sets the byte to 0x5A, so the
  // later boots see a valid byte and the request that the reload left behind.
  const std::vector<std::string> verdicts = {"reloaded from the built-in defaults",
                                             "defaults requested by an earlier reload",
                                             "defaults requested by an earlier reload"};
  for (size_t boot = 0; boot < 3; boot++) {
    SCOPED_TRACE(boot);
    // Each boot has its own entry, so values that stay the same from one to the next were carried
    // over by CMOS.
    const nlohmann::json &store = out["boots"][boot]["data_store"];
    EXPECT_EQ(store["cmos"]["verdict"], verdicts[boot]);
    EXPECT_TRUE(store["cmos"]["defaults_mode"].get<bool>());
    EXPECT_EQ(store["error_log"]["slots"][0]["first"], 0x9D) << "the reload's code, kept in CMOS";
    EXPECT_TRUE(store["error_log"]["slots"][1]["free"].get<bool>());
    EXPECT_EQ(out["boots"][boot]["end"], "handed off to the DXE core");
  }
  const nlohmann::json &first = out["boots"][0]["data_store"];
  EXPECT_EQ(first["cmos"]["check_before"], 0x13);
  EXPECT_EQ(first["cmos"]["check_after"], 0x5A);
  std::vector<uint32_t> written;
  for (const nlohmann::json &item : first["written_items"]) written.push_back(item["key"]);
  EXPECT_EQ(written, (std::vector<uint32_t>{0xD001})) << "the record's second byte is in CMOS, not in a HOB";
  // The store leaves CMOS alone; the only change is the capsule check
  // clearing the seen marker (upper bank 0x74) that boot 1 set.
  const nlohmann::json &changed = out["boots"][1]["data_store"]["cmos"]["changed"];
  ASSERT_EQ(changed.size(), 1u) << changed.dump();
  // The offset counts over both banks: 0x80 + 0x74 is 0xF4, the last of the five capsule bytes
  // that the CapsuleBoots test reads from 0xF0.
  EXPECT_EQ(changed[0]["offset"], 0x80 + 0x74);

  image::Bytes saved = image::readFile(path);
  // The file is saved after the last boot, so these bytes have outlasted all three: the valid
  // check byte, and 0x9D, the error code the log showed.
  EXPECT_EQ(saved[0x6F], 0x5A);
  EXPECT_EQ(saved[0x69], 0x9D);
  EXPECT_EQ(saved[0x79], 0x7F);
  std::filesystem::remove(path);
  // Puts back the shared chip, which would otherwise carry the reload's traces into the next test.
  board::Board::instance().cmos().restoreFactoryState();
}

TEST(BootCommand, EachBootOfSeveralPrintsItsOwnSummary) {
  std::string path = reloadingCmosFile();
  CommandRun run = peisimBoot({"--boots", "2", "--cmos", path});
  ASSERT_EQ(run.error, "");
  size_t first = run.out.find("=== Boot 1 of 2 ===");
  size_t second = run.out.find("=== Boot 2 of 2 ===");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(run.out.find("CMOS: reloaded from the built-in defaults (item 2 0x13 -> 0x5A)", first), std::string::npos);
  EXPECT_NE(run.out.find("Error log: slot 1 0x9D 0x00, slot 2 free, slot 3 free", first), std::string::npos);
  // The search starts at the second banner, so a line printed for the first boot cannot satisfy
  // it.
  EXPECT_NE(run.out.find("CMOS: defaults requested by an earlier reload (item 2 0x5A)", second), std::string::npos);
  EXPECT_NE(run.out.find("Error log: slot 1 0x9D 0x00, slot 2 free, slot 3 free", second), std::string::npos)
      << "both bytes of the record outlast the first boot";

  // One boot keeps the single object, now with the store's part.
  nlohmann::json one = nlohmann::json::parse(peisimBoot({"--json"}).out);
  // Readers of the JSON get two shapes: a "boots" array when several boots are asked for, and the
  // plain object at the top level for one.
  EXPECT_FALSE(one.contains("boots"));
  EXPECT_TRUE(one["data_store"]["installed"].get<bool>());
  EXPECT_NE(peisimBoot({"--boots", "0"}).error, "");
  std::filesystem::remove(path);
  board::Board::instance().cmos().restoreFactoryState();
}

// Two boots with one CMOS file: the first sees the signal and marks it seen,
// the second clears the five bytes and signals nothing.
TEST(CapsuleBoots, SignalOnceThenClearTheBytes) {
  std::string cmos = test::uniqueTempPath("cmos.bin");
  // Each call starts from the file the one before saved, so the order of the calls below is part
  // of the test. The result pairs whether the pending PPI was installed with the bytes 0xF0 to
  // 0xF4: a 32-bit value, low byte first, then the seen marker.
  auto boot = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--cmos", cmos, "--json"});
    nlohmann::json out = nlohmann::json::parse(test::runPeisimCommand(peisim::addBootCommand, "boot", arguments));
    bool signalled = false;
    for (const auto &ppi : out["ppis"]) signalled |= ppi.value("name", "") == "PEI_CAPSULE_UPDATE_PENDING_PPI";
    image::Bytes bytes = image::readFile(cmos);
    return std::make_pair(signalled, image::Bytes(bytes.begin() + 0xF0, bytes.begin() + 0xF5));
  };
  // Without a value the option stores 1, and the boot that signals it sets the marker in the fifth
  // byte.
  EXPECT_EQ(boot({"--capsule-pending"}), std::make_pair(true, image::Bytes{1, 0, 0, 0, 1}));
  EXPECT_EQ(boot({}), std::make_pair(false, image::Bytes{0, 0, 0, 0, 0}));
  // 0x01000000 is stored low byte first, hence 0, 0, 0, 1. It signals again because the boot
  // before cleared the marker.
  EXPECT_EQ(boot({"--capsule-pending=0x01000000"}), std::make_pair(true, image::Bytes{0, 0, 0, 1, 1}));
  // The marker was set by the call before. Had it still counted here, this boot would have cleared
  // all five bytes as the second one did; ending at 1 shows that giving the option starts a new
  // request.
  EXPECT_EQ(boot({"--capsule-pending=0"}), std::make_pair(false, image::Bytes{0, 0, 0, 0, 1}))
      << "a zero value signals nothing but is marked seen";
  std::filesystem::remove(cmos);
  board::Board::instance().cmos().restoreFactoryState();
}

}  // namespace
