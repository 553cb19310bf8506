// Image files of the host: frames written as PNG (8 and 16 bits) or OpenEXR (32-bit float),
// and PNG pictures read as layer sources. Worlds are ARGB; files are RGBA.
#pragma once

#include <memory>
#include <string>

#include "platform/ae/host/world.h"

namespace aehost {

// 8-bit worlds give 8-bit PNGs; 16-bit worlds 16-bit PNGs (full scale 32768 becomes 65535).
// Throws std::runtime_error naming the file when it cannot be written.
void writePng(const World& world, const std::string& path);
// Float worlds as OpenEXR with float R, G, B, A channels, the colour premultiplied by alpha as
// OpenEXR defines it (the world holds straight colour; PNG files keep it straight).
void writeExr(const World& world, const std::string& path);

// Reads a PNG into a world of the given format (8-bit PNGs at 16-bit scale 32768 and as floats
// in 0..1 likewise). Throws std::runtime_error naming the file.
std::unique_ptr<World> readPng(const std::string& path, PF_PixelFormat format = PF_PixelFormat_ARGB32);
// Reads an OpenEXR file's R, G, B, A channels into a float world as the file holds them
// (premultiplied colour, as `writeExr` writes it).
std::unique_ptr<World> readExr(const std::string& path);

}  // namespace aehost
