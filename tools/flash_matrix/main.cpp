// flash_matrix: damages each region of the demo image in turn, boots each
// damaged image in a child process and prints what every boot did. Exits 1
// when a boot faulted, crashed or hung.
#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "scenarios/demo_image.h"
#include "tools/flash_matrix/matrix_run.h"

int main(int argc, char **argv) {
  CLI::App app{"Boot the demo image with each of its regions damaged in turn"};
  unsigned seconds = 20;
  bool json = false;
  app.add_option("--seconds", seconds, "Time limit of one boot; past it the boot counts as a hang");
  // runMatrix reads both fields of this: when --case is given it decides alone and --every has no
  // effect.
  flash_matrix::MatrixSelection selection;
  // The value is a divisor for the case number, so zero is refused while parsing.
  app.add_option("--every", selection.every, "Boot only every n-th case")->check(CLI::PositiveNumber);
  app.add_option("--case", selection.only, "Boot only this case (its number in the table)");
  app.add_flag("--json", json, "Print one JSON array instead of the table");
  CLI11_PARSE(app, argc, argv);

  // The demo image is built from the sample modules, so without their directory there is nothing
  // to boot and the exit status is 1.
  std::optional<std::string> modules = scenarios::sampleModuleDir();
  if (!modules) {
    std::cerr << "flash_matrix: built without the sample modules\n";
    return 1;
  }
  scenarios::DemoImage demo = scenarios::buildDemoImage(*modules);
  std::vector<flash_matrix::MatrixRow> rows =
      flash_matrix::runMatrix(demo, seconds, selection, [&](const flash_matrix::MatrixRow &) {
        // One dot per finished boot, on stderr so that a redirected stdout holds the table alone.
        if (!json) std::cerr << "." << std::flush;
      });
  bool sound = true;
  // Rows with an "error:" outcome keep sound false too, so a boot that could not start or was
  // refused also makes the exit status 1.
  for (const flash_matrix::MatrixRow &row : rows) sound = sound && row.sound;
  if (json) {
    // ordered_json keeps the keys in the order written here, where plain json would sort them by
    // name.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const flash_matrix::MatrixRow &row : rows) {
      out.push_back({{"case", row.index},
                     {"region", row.region.name},
                     {"kind", row.region.kind},
                     {"offset", row.region.offset},
                     {"length", row.region.length},
                     {"damage", scenarios::damageName(row.damage)},
                     {"outcome", row.outcome},
                     {"peims_started", row.peims_started},
                     {"peims_not_started", row.peims_not_started},
                     {"memory_installed", row.memory_installed},
                     {"dispatch_ended", row.dispatch_ended},
                     {"last_post_code", row.last_post_code}});
    }
    std::cout << out.dump(2) << "\n";
  } else {
    std::cerr << "\n";
    std::cout << flash_matrix::matrixToText(rows);
  }
  return sound ? 0 : 1;
}
