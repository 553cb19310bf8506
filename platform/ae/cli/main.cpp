// velmoran-host: the stand-in host on the command line. See --help.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ae/cli/commands.h"
#include "platform/ae/cli/ui_command.h"
#include "platform/ae/cli/messages.h"

#ifndef VELMORAN_DEFAULT_PLUGIN
// defaultPlugin needs this name defined, so a build that passes no library path still compiles.
#define VELMORAN_DEFAULT_PLUGIN ""
#endif

namespace {

// Goes to standard output with status 0 when asked for, and to standard error with status 2 when
// the command is absent or unknown.
const char* kProgramHelp =
    "usage: velmoran-host COMMAND COMP.json [options]\n"
    "\n"
    "Loads the effect's shared library, serves it the composition described by COMP.json and\n"
    "sends it the host's commands.\n"
    "\n"
    "commands:\n"
    "  render   render frames of the composition into image files\n"
    "  params   list the effect's parameter values at a time\n"
    "  bake     have the effect bake every frame of its composition to disk\n"
    "  ui       act as a user on the effect controls, step by step from an events file\n"
    "\n"
    "'velmoran-host COMMAND --help' describes a command. The composition file format is described\n"
    "in platform/ae/README.md.\n";

// Follows a command's own help on --help only; usageError prints the command's help without it.
const char* kCommonOptions =
    "  --effect N      the effect to drive: N counts the composition's \"effects\" list from 0\n"
    "                  (default 0); render and bake then drive that effect alone, where they\n"
    "                  otherwise drive every effect of the composition\n"
    "  --plugin LIB    the effect's shared library (default: the environment variable\n"
    "                  VELMORAN_PLUGIN, else the library built with this program)\n"
    "  --verbose       show the effect's info lines too; by default only its warnings and errors\n"
    "                  are shown (every line is in its log file)\n";

// Separate from the common options because params does not accept --strict and prints its help
// without this text.
const char* kStrictOption =
    "  --strict        exit with status 3 when the effect reported a warning or an error (a\n"
    "                  missing or damaged input, for example)\n";

// Plain text that parse never reads: an option added or renamed here must change in the list
// renderCommand passes to parse too, and a new one also needs a branch in parse that stores it.
const char* kRenderHelp =
    "usage: velmoran-host render COMP.json --frames A-B --out DIR [--depth 8|16|32] [--layer-only]\n"
    "                            [--queue] [--effect N] [--plugin LIB] [--verbose] [--strict]\n"
    "\n"
    "Runs global set-up and parameter set-up, then pre-render and render for every frame from A\n"
    "to B (frame numbers from 0; a single number renders one frame), then global set-down. Each\n"
    "frame is written to DIR as NAME_FFFF.png (8 and 16 bits) or NAME_FFFF.exr (32-bit float),\n"
    "NAME being the composition's name, as a render queue writes it: every effect layer rendered\n"
    "through its effect, bottom first, with the layers beneath the topmost effect layer (2D\n"
    "solids and images, with their 2D transform and opacity) over the composition's background\n"
    "(with --effect N, that effect's layer alone through the effect), as RGBA: straight colour in PNG files, colour\n"
    "premultiplied by alpha in OpenEXR files (as OpenEXR defines it, so the standard \"over\" puts\n"
    "a frame over a plate). A layer beneath that cannot be composited is named once on standard\n"
    "error. One progress line per frame; when the effect reports an error (returned, or shown for\n"
    "a frame it could not produce) the program stops with its message, naming the frame, and exit\n"
    "status 1; that frame is not written. When the effect warned about its inputs (a missing\n"
    "model or volume file, say), a summary of the warnings ends the run.\n"
    "\n"
    "options:\n"
    "  --frames A-B    the frames to render\n"
    "  --out DIR       the folder for the image files (made when missing, and tried before the\n"
    "                  first frame)\n"
    "  --depth D       bits per channel: 8, 16 or 32 (default: the project's depth)\n"
    "  --layer-only    write the layer of one effect (--effect N, default 0) alone, not\n"
    "                  composited (premultiplied in OpenEXR files too)\n"
    "  --queue         render as the render queue does: the viewer shows frame A first, then\n"
    "                  Render is pressed (the command hooks run), and the frames render on a\n"
    "                  render thread between the queue monitor's job and item callbacks; every\n"
    "                  queued item of the project's \"render_queue\" (by default the file's own\n"
    "                  composition) renders in turn, into files named after its composition\n";

const char* kParamsHelp =
    "usage: velmoran-host params COMP.json --time SECONDS [--effect N] [--plugin LIB] [--verbose]\n"
    "       velmoran-host params --list [--plugin LIB]\n"
    "\n"
    "Sets the effect up and lists every parameter that holds a value, with its index, its group\n"
    "path and its value at the time, as the host serves it. With --list, and no composition,\n"
    "lists every parameter's full name (the name a composition file's \"params\" may use), its\n"
    "kind, and its range and default or its choices; \"(invisible)\" marks those the effect\n"
    "registers hidden, which the effect controls never show.\n"
    "\n"
    "options:\n"
    "  --time SECONDS  the composition time, from 0 to below the composition's duration\n"
    "  --list          every parameter's name, kind, range and choices\n";

const char* kBakeHelp =
    "usage: velmoran-host bake COMP.json [--cancel-at F] [--effect N] [--plugin LIB] [--verbose]\n"
    "                          [--strict]\n"
    "\n"
    "Runs global set-up and parameter set-up, then sends each instance of the effect in the\n"
    "composition (with --effect N, that one alone) its private bake command at time 0, as the\n"
    "host does before a queue render, then global set-down. The effect simulates\n"
    "its whole composition in order and stores every frame in its bake folder; a later render\n"
    "of the same composition reads the frames from there. One progress line per frame (\"frame\n"
    "3 of 12 done\"), as the effect advances the host's progress dialog; the dialog says nothing of\n"
    "whether a frame was stored, the last line does. A bake that could not store every frame it\n"
    "went through (a full disk, a frame the GPU could not render) ends with \"bake failed: \", the\n"
    "frames it wrote and those it could not and why, and exit status 1, as does one that baked\n"
    "nothing.\n"
    "\n"
    "options:\n"
    "  --cancel-at F   the user cancels the progress dialog when frame F is about to start\n";

// One record serves render, bake and params. Values stay as the text typed, and an empty string
// means the option was not given; each command converts and checks the ones it uses after parse
// has returned.
struct Parsed {
  std::string file, plugin, out, frames, time, depth, effect, cancelAt;
  bool help = false, verbose = false, strict = false, list = false;
  bool layerOnly = false;
  bool queue = false;  // --queue, a switch without a value
};

// Callers use this only when --plugin is absent, so the order is option, environment variable,
// built-in default. A variable that is set but empty counts as unset.
std::string defaultPlugin() {
  const char* env = std::getenv("VELMORAN_PLUGIN");
  return env && *env ? env : VELMORAN_DEFAULT_PLUGIN;
}

// Options with one value each; returns false with a message for anything else.
bool parse(const std::vector<std::string>& args, const std::vector<std::string>& allowed, Parsed* p, std::string* error) {
  // Starts at 1 because args[0] is the command's name, which main has already matched.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Parsing goes on after --help, so an unknown option later on the line still gives a usage
      // error instead of the help.
      p->help = true;
      continue;
    }
    // Where the command does not allow --queue, this test fails and the argument reaches the
    // general "--" branch below, which reports it as unknown.
    if (a == "--queue" && std::find(allowed.begin(), allowed.end(), a) != allowed.end()) {
      p->queue = true;
      continue;
    }
    if (a == "--verbose" || a == "--strict" || a == "--list") {
      // These switches are recognised for every command, but each command accepts only those in
      // its own list: --list passes for params and is refused for render.
      bool known = false;
      for (const std::string& k : allowed) known |= k == a;
      if (!known) {
        *error = "unknown option \"" + a + "\"";
        return false;
      }
      (a == "--verbose" ? p->verbose : a == "--strict" ? p->strict : p->list) = true;
      continue;
    }
    if (a.rfind("--", 0) == 0) {
      bool known = false;
      for (const std::string& k : allowed) known |= k == a;
      if (!known) {
        *error = "unknown option \"" + a + "\"";
        return false;
      }
      // Has to come before the value is fetched, or the switch would swallow the argument after
      // it.
      if (a == "--layer-only") {  // the one option without a value
        p->layerOnly = true;
        continue;
      }
      // Catches an option that ends the line: for "render c.json --out", i is 2 and args.size() is
      // 3, so there is nothing left to read.
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      // Advancing i here steps over the value, which would otherwise be read as the composition
      // file on the next turn. When an option is repeated, the last value wins.
      const std::string& v = args[++i];
      if (a == "--plugin") p->plugin = v;
      else if (a == "--out") p->out = v;
      else if (a == "--frames") p->frames = v;
      else if (a == "--time") p->time = v;
      else if (a == "--depth") p->depth = v;
      else if (a == "--effect") p->effect = v;
      else if (a == "--cancel-at") p->cancelAt = v;
    } else if (p->file.empty()) {
      // Only the first plain argument fits; file is then no longer empty, so a second one falls to
      // the error below.
      p->file = a;
    } else {
      *error = "unexpected argument \"" + a + "\"";
      return false;
    }
  }
  return true;
}

// Succeeds only when strtod consumed the whole text: "1.5" passes, while "1.5s" stops at the "s"
// and is refused. Empty text needs its own test, since there the end pointer is also at the
// terminator. *out is written even on failure.
bool toNumber(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == 0;
}

// strtol would also accept leading spaces and a sign, so the digit test refuses " 3", "+3" and
// "-1". A successful result is therefore never negative, which effectNumber relies on when it
// casts to an unsigned type.
bool toWhole(const std::string& text, long* out) {
  char* end = nullptr;
  *out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && end && *end == 0 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Returns the status for wrong usage, 2, so that a command can report and leave in one return
// statement.
int usageError(const char* help, const std::string& message) {
  std::cerr << "velmoran-host: " << message << "\n\n" << help;
  return 2;
}

bool effectNumber(const std::string& text, std::size_t* out, std::string* error) {
  // An absent --effect is no error: *out keeps the default already in the caller's options.
  if (text.empty()) return true;
  long n = 0;
  if (!toWhole(text, &n)) {
    *error = "--effect takes a number counting the composition's \"effects\" list from 0, not \"" + text + "\"";
    return false;
  }
  *out = static_cast<std::size_t>(n);
  return true;
}

// Runs a command with the effect's standard error sorted (see messages.h): a summary of the
// warnings and errors after set-up ends the run, and with --strict any of them makes the exit
// status 3.
template <class F>
int withMessages(const Parsed& p, F&& run) {
  return aehost::runWithEffectMessages(p.verbose, p.strict, std::forward<F>(run));
}

int renderCommand(const std::vector<std::string>& args) {
  Parsed p;
  std::string error;
  if (!parse(args, {"--plugin", "--out", "--frames", "--depth", "--effect", "--layer-only", "--queue", "--verbose",
                    "--strict"},
             &p, &error))
    return usageError(kRenderHelp, error);
  // Tested before the required options, so "render --help" works without a composition, --frames
  // or --out.
  if (p.help) {
    std::cout << kRenderHelp << kCommonOptions << kStrictOption;
    return 0;
  }
  if (p.file.empty()) return usageError(kRenderHelp, "render needs a composition file");
  if (p.frames.empty()) return usageError(kRenderHelp, "render needs --frames");
  if (p.out.empty()) return usageError(kRenderHelp, "render needs --out");
  aehost::RenderOptions o;
  o.file = p.file;
  o.outDir = p.out;
  o.plugin = p.plugin.empty() ? defaultPlugin() : p.plugin;
  const std::size_t dash = p.frames.find('-');
  long a = 0, b = 0;
  // Splits at the first dash: "2-6" gives a = 2 and b = 6, and "4" gives 4 for both. The comma
  // expression yields true whatever a is, so frame 0 alone is accepted. "-5" fails on its empty
  // first part, and "1-2-3" on "2-3", which is not all digits.
  const bool okFrames = dash == std::string::npos
                            ? toWhole(p.frames, &a) && (b = a, true)
                            : toWhole(p.frames.substr(0, dash), &a) && toWhole(p.frames.substr(dash + 1), &b);
  if (!okFrames || b < a)
    return usageError(kRenderHelp, "--frames takes A-B or A, whole frame numbers from 0 with A <= B, not \"" + p.frames + "\"");
  o.firstFrame = static_cast<int32_t>(a);
  o.lastFrame = static_cast<int32_t>(b);
  // Without --depth, o.depth keeps the default of RenderOptions.
  if (!p.depth.empty()) {
    long d = 0;
    if (!toWhole(p.depth, &d) || (d != 8 && d != 16 && d != 32))
      return usageError(kRenderHelp, "--depth is 8, 16 or 32, not \"" + p.depth + "\"");
    o.depth = static_cast<int>(d);
  }
  if (!effectNumber(p.effect, &o.effect, &error)) return usageError(kRenderHelp, error);
  // Records that --effect was given, not its value: "--effect 0" drives the first effect alone,
  // while leaving the option out does not ask for that, though the number may be the same.
  o.alone = !p.effect.empty();
  o.queue = p.queue;
  o.layerOnly = p.layerOnly;
  return withMessages(p, [&](aehost::EffectMessages& messages) {
    // Set in here because messages exists only once withMessages has started it. Holding a
    // reference is sound for the length of the run, as messages outlives this call.
    o.afterSetUp = [&messages] { messages.countFromHere(); };
    // Progress lines are flushed one by one, so they appear at once even through a pipe. Lines
    // written to standard error here pass through the message sorter too, which shows them
    // unchanged because they lack the logger's build tag.
    aehost::runRenderCommand(
        o, [](const std::string& line) { std::cout << line << std::endl; },
        [](const std::string& line) { std::cerr << "velmoran-host: " << line << std::endl; });
    // Reached only when nothing was thrown. An exception leaves through withMessages, which prints
    // its summary first, and main turns it into status 1.
    return 0;
  });
}

int bakeCommand(const std::vector<std::string>& args) {
  Parsed p;
  std::string error;
  if (!parse(args, {"--plugin", "--effect", "--cancel-at", "--verbose", "--strict"}, &p, &error))
    return usageError(kBakeHelp, error);
  if (p.help) {
    std::cout << kBakeHelp << kCommonOptions << kStrictOption;
    return 0;
  }
  if (p.file.empty()) return usageError(kBakeHelp, "bake needs a composition file");
  aehost::BakeOptions o;
  o.file = p.file;
  o.plugin = p.plugin.empty() ? defaultPlugin() : p.plugin;
  if (!effectNumber(p.effect, &o.effect, &error)) return usageError(kBakeHelp, error);
  // As in renderCommand, it is the presence of --effect that counts, so "--effect 0" narrows the
  // bake to one instance.
  o.alone = !p.effect.empty();
  // Without the option, cancelAtFrame keeps the default of BakeOptions.
  if (!p.cancelAt.empty()) {
    long f = 0;
    if (!toWhole(p.cancelAt, &f)) return usageError(kBakeHelp, "--cancel-at takes a frame number from 0, not \"" + p.cancelAt + "\"");
    o.cancelAtFrame = static_cast<int32_t>(f);
  }
  return withMessages(p, [&](aehost::EffectMessages& messages) {
    o.afterSetUp = [&messages] { messages.countFromHere(); };
    const aehost::BakeOutcome r = aehost::runBakeCommand(o, [](const std::string& line) { std::cout << line << std::endl; });
    // A failed bake stays 1 under --strict, which only turns a status of 0 into 3.
    return aehost::bakeFailed(r) ? 1 : 0;  // why is said on the bake's last line
  });
}

int paramsCommand(const std::vector<std::string>& args) {
  Parsed p;
  std::string error;
  if (!parse(args, {"--plugin", "--time", "--effect", "--verbose", "--list"}, &p, &error))
    return usageError(kParamsHelp, error);
  if (p.help) {
    std::cout << kParamsHelp << kCommonOptions;
    return 0;
  }
  // Handled before the checks for a file and --time, since the listing needs neither.
  if (p.list) {
    if (!p.file.empty()) return usageError(kParamsHelp, "params --list takes no composition file");
    std::string listing;
    aehost::EffectMessages messages(p.verbose);
    listing = aehost::runParamsListCommand(p.plugin.empty() ? defaultPlugin() : p.plugin);
    // Waits for the reader thread to finish, so the effect's pending lines are out before the
    // listing is printed.
    messages.stop();
    // Must come after stop(): the new sorter saves whatever standard error is at that moment, and
    // that has to be the original, not the first sorter's pipe.
    aehost::sortMessagesUntilExit(p.verbose);
    std::cout << listing;
    return 0;
  }
  if (p.file.empty()) return usageError(kParamsHelp, "params needs a composition file");
  if (p.time.empty()) return usageError(kParamsHelp, "params needs --time");
  aehost::ParamsOptions o;
  o.file = p.file;
  o.plugin = p.plugin.empty() ? defaultPlugin() : p.plugin;
  if (!toNumber(p.time, &o.seconds)) return usageError(kParamsHelp, "--time takes a number of seconds, not \"" + p.time + "\"");
  if (!effectNumber(p.effect, &o.effect, &error)) return usageError(kParamsHelp, error);
  std::string listing;
  // Used directly rather than through withMessages, because params has no summary and no --strict;
  // countFromHere is not called, so nothing is counted. If the command throws, the destructor
  // gives standard error back before main prints the message.
  aehost::EffectMessages messages(p.verbose);
  listing = aehost::runParamsCommand(o);
  messages.stop();
  aehost::sortMessagesUntilExit(p.verbose);
  // Held back until sorting has stopped, so the listing comes out in one piece after the effect's
  // lines of the run.
  std::cout << listing;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program's name but keeps the command at index 0, the layout parse expects.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kProgramHelp;
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kProgramHelp;
    return 0;
  }
  // Turns a failure thrown by any command into a one-line message and status 1, apart from the 2
  // of wrong usage and the 3 of --strict.
  try {
    if (args[0] == "render") return renderCommand(args);
    if (args[0] == "params") return paramsCommand(args);
    if (args[0] == "bake") return bakeCommand(args);
    // Receives the whole argument list and the default library, as its options are not read by
    // parse here.
    if (args[0] == "ui") return aehost::uiMain(args, defaultPlugin());
    std::cerr << "velmoran-host: unknown command \"" << args[0] << "\"\n\n" << kProgramHelp;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velmoran-host: " << e.what() << "\n";
    return 1;
  }
}
