// Writes the seed corpora of this folder's harnesses, made by the image
// tools: make_seeds ROOT writes ROOT/<harness>/<seed>. The demo image, built
// from the sample modules, gives real volumes, files, images and stores.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/depex.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/pe_layout.h"
#include "image/reader.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "nvram.h"
#include "scenarios/demo_image.h"
#include "scenarios/manifest_image.h"
#include "tests/decompress/sample_data.h"

namespace {

namespace fs = std::filesystem;
using image::Bytes;

// Set once in main before the first seed function runs; writeOne puts every path below it.
fs::path gRoot;

void writeOne(const std::string &harness, const std::string &name, const Bytes &bytes);

// Harnesses that read what another one reads, in both of the project's readings.
const std::pair<const char *, const char *> kAlsoSeeds[] = {
    {"volume_walk", "volume_readings"},
    {"section_search", "section_readings"},
    {"image_loader", "pe_readings"},
    {"nvram_store", "nvram_readings"},
};

// Stores the seed for its own harness, then once more for each harness paired with it in
// kAlsoSeeds. The copies go through writeOne, not back through write, so a pairing is followed one
// step only. A "volume_walk" seed thus also lands in volume_readings under the same name.
void write(const std::string &harness, const std::string &name, const Bytes &bytes) {
  writeOne(harness, name, bytes);
  for (const auto &[from, to] : kAlsoSeeds) {
    if (harness == from) writeOne(to, name, bytes);
  }
}

// Creates the harness folder on demand and replaces a file of the same name, so two seeds sharing
// a harness and a name leave just the later one. An empty seed is valid: fwrite returns 0, which
// equals its size. A failed open or short write ends the whole program with status 1.
void writeOne(const std::string &harness, const std::string &name, const Bytes &bytes) {
  fs::create_directories(gRoot / harness);
  fs::path path = gRoot / harness / name;
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

void decoderSeeds() {
  using image::compress::StandardVariant;
  const std::vector<std::pair<const char *, Bytes>> inputs = {
      {"empty", {}},
      {"byte", {0x42}},
      {"run", Bytes(3000, 0)},
      {"random", sample::randomBytes(600)},
      {"text", sample::text(5000)},
      {"code", sample::codeLike(9000)},
      {"mixed", sample::mixed(20000)},
  };
  for (const auto &[name, input] : inputs) {
    std::string base(name);
    write("standard_decoder", base + "-tiano", image::compress::encodeStandard(input, StandardVariant::kTiano));
    write("standard_decoder", base + "-efi", image::compress::encodeStandard(input, StandardVariant::kEfi));
    write("lzma_decoder", base, image::compress::encodeLzma(input));
    // The same input again, this time with an end marker in the stream, so the corpus has both
    // ways of ending.
    write("lzma_decoder", base + "-endmark", image::compress::encodeLzma(input, {.preset = 6, .end_marker = true}));
  }
}

// The harness's own encoding and PPIs (section_search, depex).
const EFI_GUID kHarnessEncoding = {0xF0221A3B, 0x5C1E, 0x4A77, {0x8E, 0x20, 0x6D, 0x54, 0x1B, 0x90, 0x33, 0xC2}};
const char *const kDepexPpis[] = {"D0E00001-1111-4222-8333-444455556601", "D0E00002-1111-4222-8333-444455556602"};

void sectionSeeds() {
  // The body is 64 filler bytes, not an image; these seeds exercise the section wrapping around
  // it.
  Bytes pe32 = image::pe32Section(Bytes(64, 0x4D));
  Bytes depex = image::peiDepexSection(Bytes{EFI_DEP_TRUE, EFI_DEP_END});
  Bytes stream = image::sectionStream({depex, pe32});
  write("section_search", "plain", stream);
  // The stream goes in as it is, with no encoder, unlike the two compressed seeds below.
  write("section_search", "guided",
        image::sectionStream(
            {image::guidDefinedSection(kHarnessEncoding, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, stream)}));
  write("section_search", "standard",
        image::sectionStream(
            {image::compressedSection(EFI_STANDARD_COMPRESSION, stream, image::compress::standardEncoder())}));
  write("section_search", "lzma",
        image::sectionStream(
            {image::compressedSection(EFI_CUSTOMIZED_COMPRESSION, stream, image::compress::lzmaEncoder())}));
  // Two uncompressed sections, one inside the other, so a search must descend twice to reach the
  // depex and PE32 sections.
  write("section_search", "nested",
        image::sectionStream({image::uncompressedSection(image::sectionStream({image::uncompressedSection(stream)}))}));
}

void depexSeeds() {
  const std::string a = kDepexPpis[0];
  const std::string b = kDepexPpis[1];
  const std::vector<std::string> expressions = {"TRUE END",
                                                "PUSH " + a + " END",
                                                "PUSH " + a + " PUSH " + b + " AND END",
                                                "PUSH " + a + " PUSH " + b + " OR END",
                                                "PUSH " + a + " NOT END",
                                                "TRUE TRUE END",
                                                "FALSE NOT PUSH " + b + " AND END"};
  // The index is both the seed's name and its first byte: the AND expression becomes expression-2
  // and starts with byte 2. Reordering the list therefore changes the installed PPIs each
  // expression is paired with.
  for (size_t i = 0; i < expressions.size(); i++) {
    Bytes bytes = image::assembleDepex(expressions[i]);
    bytes.insert(bytes.begin(), static_cast<uint8_t>(i));  // which PPIs are installed
    write("depex", "expression-" + std::to_string(i), bytes);
  }
}

void formatSeeds() {
  // Packs one input as a room byte, an item count byte, the items as four bytes each, the format
  // with a terminating zero, then the text up to the end. The count must fit a byte, and the
  // format must not contain a zero, which would end it early.
  auto seed = [](uint8_t room, std::vector<uint32_t> items, const std::string &format, const std::string &text) {
    Bytes bytes = {room, static_cast<uint8_t>(items.size())};
    for (uint32_t item : items) {
      // Low byte first: 0x8000000E becomes 0E 00 00 80.
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(item >> shift));
    }
    bytes.insert(bytes.end(), format.begin(), format.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  // 0xFFFFFFD6 is -42 as a signed 32-bit value, so the first conversion gets a negative number
  // with a field width.
  write("format_text", "numbers", seed(255, {0xFFFFFFD6, 5, 1, 0xFFFFFFFF}, "%5d|%05d|%lx|%X|%i", ""));
  write("format_text", "strings", seed(255, {1, 2, 3, 4}, "%a %s %S %g %G", "from the input"));
  write("format_text", "status", seed(255, {0x8000000E, 0x40000001, 0xE0000001, 0x8000001D}, "%r %r %r %r", ""));
  // By printf rules the star, u, d and c ask for four values, but two are given; the room is also
  // 20 instead of 255.
  write("format_text", "cut", seed(20, {7, 9}, "%*u%d %c%%%q", ""));
}

void demoSeeds(const std::string &module_dir) {
  scenarios::DemoImage demo = scenarios::buildDemoImage(module_dir);
  const image::ReadOptions options;
  for (const image::VolumeInfo &volume : image::findVolumes(demo.flash, options)) {
    // Besides limiting seeds to 1 MiB, this keeps the iterators below inside the flash, since a
    // volume's length may reach past its end.
    if (volume.length > (1u << 20) || volume.offset + volume.length > demo.flash.size()) continue;
    Bytes bytes(demo.flash.begin() + volume.offset, demo.flash.begin() + volume.offset + volume.length);
    std::string name = "volume-" + std::to_string(volume.offset);
    write("volume_walk", name, bytes);
    write("fv_reader", name, bytes);
    for (const image::FileInfo &file : volume.files) {
      // A file no larger than its header has no body, and the subtraction of the 24 header bytes
      // below relies on this check. A file of size 100 gives a 76-byte seed.
      if (file.size <= sizeof(EFI_FFS_FILE_HEADER)) continue;
      auto body = demo.flash.begin() + volume.offset + file.offset + sizeof(EFI_FFS_FILE_HEADER);
      write("section_search", "file-" + image::formatGuid(file.name), Bytes(body, body + file.size - 24));
    }
  }
  // Maps a memory address to a place in the flash bytes, whose end lies at kFlashTop: kFlashTop -
  // 16 gives the 16th byte from the end. The address must not lie below the start of the flash, or
  // the offset turns negative.
  auto at = [&](uint64_t address) {
    return demo.flash.begin() + static_cast<ptrdiff_t>(address - (image::kFlashTop - demo.flash.size()));
  };
  const Bytes main(at(NVRAM_MAIN_BASE), at(NVRAM_MAIN_BASE + NVRAM_COPY_SIZE));
  const Bytes backup(at(NVRAM_BACKUP_BASE), at(NVRAM_BACKUP_BASE + NVRAM_COPY_SIZE));
  write("nvram_store", "main", main);
  write("nvram_store", "backup", backup);
  // Written separately because kAlsoSeeds pairs nvram_store with nvram_readings, not with
  // nvram_reader.
  write("nvram_reader", "main", main);
  write("nvram_reader", "backup", backup);

  for (const fs::directory_entry &entry : fs::directory_iterator(module_dir)) {
    std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".efi" || file.find(".debug.") != std::string::npos) continue;
    Bytes pe = image::readFile(entry.path().string());
    Bytes in_place = image::executeInPlaceLayout(pe);
    write("image_loader", file, pe);
    write("image_loader", file + ".in-place", in_place);
    // Converted from the in-place layout, not from the file as built.
    write("image_loader", file + ".te", image::convertToTe(in_place));
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds ROOT\n");
    return 2;
  }
  gRoot = argv[1];
  decoderSeeds();
  sectionSeeds();
  depexSeeds();
  formatSeeds();
  std::optional<std::string> modules = scenarios::sampleModuleDir();
  // The seeds above need no modules and are already on disk here; the demo and manifest seeds are
  // then left out and the status is 1.
  if (!modules) {
    std::fprintf(stderr, "make_seeds: built without the sample modules\n");
    return 1;
  }
  demoSeeds(*modules);
  write("manifest", "demo.toml", image::readFile(scenarios::demoManifestPath()));
  write("manifest", "q35.toml", image::readFile(scenarios::q35ManifestPath()));
  return 0;
}
