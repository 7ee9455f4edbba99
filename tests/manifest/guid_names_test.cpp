// A GUID names one thing across the tree: a file GUID one module in every
// manifest that holds it (the same module may sit in several images), and
// no header gives two names to one value or a file's GUID to something else.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "image/guid.h"

namespace {

namespace fs = std::filesystem;

// The text of `thing` also carries its kind: the test below knows a manifest entry by the prefix
// "file " or the word "volume", and takes any other text for a macro name.
struct Use {
  std::string thing;  // "file Name", "volume", or a header's macro name
  std::string where;
};

using Uses = std::map<std::string, std::vector<Use>>;

// Parsing and formatting again gives different spellings of a GUID one map key. collectHeaders
// builds its keys by hand, so its format has to stay equal to formatGuid's, or a header and a
// manifest would not meet under one key.
std::string canonical(const std::string &text) { return image::formatGuid(image::parseGuid(text)); }

// An unnamed volume adds no entry of its own, but its files are still walked. Volumes nested in
// files recurse with the same `where`.
void collectVolume(const toml::table &volume, const std::string &where, Uses &uses) {
  if (auto name = volume["name"].value<std::string>()) uses[canonical(*name)].push_back({"volume", where});
  const toml::array *files = volume["file"].as_array();
  if (files == nullptr) return;
  for (const toml::node &node : *files) {
    const toml::table &file = *node.as_table();
    if (auto guid = file["guid"].value<std::string>()) {
      // A file without a ui name is known by its type, such as "(peim)", so it counts as another
      // thing than a file of the same GUID that has a ui name.
      std::string ui = file["ui"].value_or(std::string("(") + file["type"].value_or(std::string("?")) + ")");
      uses[canonical(*guid)].push_back({"file " + ui, where});
    }
    if (const toml::table *inner = file["volume"].as_table()) collectVolume(*inner, where, uses);
  }
}

void collectManifest(const fs::path &path, Uses &uses) {
  const toml::table root = toml::parse_file(path.string());
  const std::string where = path.filename().string();
  if (const toml::array *volumes = root["volume"].as_array()) {
    for (const toml::node &volume : *volumes) collectVolume(*volume.as_table(), where, uses);
  }
  if (const toml::table *recovery = root["recovery"]["volume"].as_table()) collectVolume(*recovery, where, uses);
}

// Every `#define NAME EFI_GUID_INIT(...)` of the tree's headers.
void collectHeaders(const fs::path &root, Uses &uses) {
  // Allows one backslash continuation between the name and EFI_GUID_INIT. The arguments may span
  // lines, as [^)] also matches a newline.
  static const std::regex kDefine(R"(#define\s+(\w+)\s*\\?\s*EFI_GUID_INIT\(([^)]*)\))");
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (path.find("/build/") != std::string::npos || path.find("/.") != std::string::npos) continue;
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (auto it = std::sregex_iterator(source.begin(), source.end(), kDefine); it != std::sregex_iterator(); ++it) {
      std::vector<unsigned long> parts;
      std::istringstream fields((*it)[2].str());
      for (std::string field; std::getline(fields, field, ',');) parts.push_back(std::stoul(field, nullptr, 16));
      // A GUID initializer has 11 values: one of 32 bits, two of 16 and eight bytes. A failed
      // ASSERT leaves only this function, so the test goes on with what was collected so far.
      ASSERT_EQ(parts.size(), 11u) << path << ": " << (*it)[0];
      char text_form[37];
      std::snprintf(text_form, sizeof(text_form), "%08lX-%04lX-%04lX-%02lX%02lX-%02lX%02lX%02lX%02lX%02lX%02lX",
                    parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7], parts[8], parts[9],
                    parts[10]);
      uses[text_form].push_back({(*it)[1], fs::relative(entry.path(), root).string()});
    }
  }
}

// The size check keeps the subtraction from wrapping and asks for some text before the suffix:
// PEIM_FILE_GUID has 14 characters and is compared from index 4.
bool isFileMacro(const std::string &thing) {
  return thing.size() > 10 && thing.compare(thing.size() - 10, 10, "_FILE_GUID") == 0;
}

TEST(GuidNames, EveryGuidNamesOneThingAcrossTheTree) {
  Uses uses;
  for (const auto &entry : fs::directory_iterator(fs::path(PEI_SOURCE_DIR) / "boards")) {
    if (entry.path().extension() == ".toml") collectManifest(entry.path(), uses);
  }
  collectHeaders(PEI_SOURCE_DIR, uses);
  // Guards against a walk that found little or nothing, which would let the loop below pass
  // without checking anything.
  ASSERT_GT(uses.size(), 100u);

  for (const auto &[guid, list] : uses) {
    std::set<std::string> things, macros;
    for (const Use &use : list) {
      if (use.thing.rfind("file ", 0) == 0 || use.thing == "volume") {
        things.insert(use.thing);
      } else {
        macros.insert(use.thing);
        // A header's file GUID is one of the manifests' files.
        things.insert(isFileMacro(use.thing) ? "file" : use.thing);
      }
    }
    std::string listed;
    for (const Use &use : list) listed += "\n  " + use.thing + " in " + use.where;
    EXPECT_LE(macros.size(), 1u) << guid << " has two names:" << listed;
    // Takes the "file" placeholder out, so that what is left can be compared with it: a file macro
    // agrees with no manifest entry at all or with exactly one module.
    const bool header_file = things.erase("file") != 0;
    const bool one_module = things.size() == 1 && things.begin()->rfind("file ", 0) == 0;
    // A file macro plus "file Foo" passes; a file macro plus "volume" fails, as the one thing left
    // is no module; a plain macro plus "file Foo" fails with two things.
    EXPECT_TRUE(things.size() <= 1 && (!header_file || things.empty() || one_module))
        << guid << " names more than one thing:" << listed;
  }
}

}  // namespace
