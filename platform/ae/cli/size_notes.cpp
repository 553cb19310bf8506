// The table of size notes for the parameter listing: which controls size a model or a volume,
// which only look as if they did, and the visible one that changes nothing.
#include "platform/ae/cli/size_notes.h"

#include <array>

namespace aehost {
namespace {

struct Note {
  const char* suffix;  // the path's last groups and name
  const char* text;
};

// Models and volumes are sized in composition pixels, apart from the world scale; these are
// the controls that size them and the ones that look as if they did, and a visible control
// that changes nothing.
constexpr std::array<Note, 6> kNotes = {{
    {" > Mesh Alignment > Scale",
     "with \"Source Units\", sizes a .glb, .gltf, .obj or .fbx model on a footage layer (see \"Sizes\" at the end)"},
    {" > Mesh Alignment > Scale (px/unit)",
     "sizes only an .abc model, in pixels per model unit; a .glb, .gltf, .obj or .fbx model ignores it"},
    {" > Mesh Alignment > Source Units",
     "a .glb, .gltf, .obj or .fbx model's unit: Meters 2000 px, Centimeters 20, Millimeters 2, Inches 50.8, "
     "Feet 609.6 per unit, times \"Scale\""},
    {" > VDB (beta) > VDB File", "the volume is fitted to 500 px along its longest side; no control changes that"},
    {"Sim > World Scale", "scales the simulation's sizes (radii, cells, speeds); models and volumes keep theirs"},
    {"Path Tracer > Denoise (32-bit only)",
     "has no effect: no denoiser runs, and frames are the same with it on or off; raise \"Quality (Samples)\" "
     "for less grain"},
}};

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

std::string sizeNoteFor(const std::string& path) {
  for (const Note& n : kNotes)
    if (endsWith(path, n.suffix)) return n.text;
  return "";
}

std::string sizeNotesSection() {
  return "#\n"
         "# Sizes, in composition pixels (\"World Scale\" and \"Auto-Scale to Comp\" size the simulation,\n"
         "# never a model or a volume):\n"
         "# - a .glb, .gltf, .obj or .fbx model on a footage layer: its length in its units x the pixels per\n"
         "#   unit of \"Source Units\" (Meters 2000) x \"Scale\" x the layer's own scale; the layer places and\n"
         "#   turns it. \"Scale (px/unit)\", \"Position\" and \"Rotate X/Y/Z\" do not apply.\n"
         "# - an .abc model: its length in its units x \"Scale (px/unit)\", centred on \"Position\" and\n"
         "#   turned by \"Rotate X/Y/Z\"; \"Source Units\" and \"Scale\" do not apply.\n"
         "# - a volume (\"VDB File\"): 500 px along its longest side in any composition, centred on\n"
         "#   \"Position\" and turned by \"Rotation\"; to frame it larger or smaller, move the camera.\n"
         "# Example: a model 1 m long, in metres, in a 1920 x 1080 composition. On a footage layer at the\n"
         "# defaults it is 2000 px long, wider than the frame; \"Scale\" 0.27 (or the layer's scale at 27%)\n"
         "# makes it 540 px, half the frame's height. As an .abc file, \"Scale (px/unit)\" 540 does the same.\n"
         "# A volume in that composition is 500 px long, a little under half the frame's height.\n";
}

}  // namespace aehost
