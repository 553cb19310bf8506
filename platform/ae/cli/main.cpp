// velmoran-host: the stand-in host on the command line.
//
//   velmoran-host params COMP.json --time SECONDS [--effect N]
//       prints the parameter record the effect reads at that time, field by field.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ae/cli/commands.h"

namespace {

void usage() {
  std::cerr << "usage: velmoran-host params COMP.json --time SECONDS [--effect N]\n";
}

bool parseNumber(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == 0;
}

bool parseParams(const std::vector<std::string>& args, aehost::ParamsOptions* o) {
  bool haveTime = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    double v = 0;
    if (a == "--time" && i + 1 < args.size() && parseNumber(args[i + 1], &v)) {
      o->seconds = v;
      haveTime = true;
      ++i;
    } else if (a == "--effect" && i + 1 < args.size() && parseNumber(args[i + 1], &v) && v >= 0) {
      o->effect = static_cast<std::size_t>(v);
      ++i;
    } else if (a.rfind("--", 0) != 0 && o->file.empty()) {
      o->file = a;
    } else {
      std::cerr << "velmoran-host: unexpected argument \"" << a << "\"\n";
      return false;
    }
  }
  return haveTime && !o->file.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage();
    return 2;
  }
  try {
    if (args[0] == "params") {
      aehost::ParamsOptions o;
      if (!parseParams(args, &o)) {
        usage();
        return 2;
      }
      std::cout << aehost::runParamsCommand(o);
      return 0;
    }
    std::cerr << "velmoran-host: unknown command \"" << args[0] << "\"\n";
    usage();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velmoran-host: " << e.what() << "\n";
    return 1;
  }
}
