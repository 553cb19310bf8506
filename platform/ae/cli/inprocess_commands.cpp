/*
 * Turns a composition file and a time in seconds into a text listing: the effect is set up
 * in-process, its parameters are read into one record at that time, and the record is formatted
 * under a header line.
 */
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "platform/ae/cli/commands.h"
#include "platform/ae/cli/inprocess_velmoran.h"
#include "platform/ae/host/composition.h"
#include "src/ae/params/params_fields.h"

namespace aehost {

std::string runParamsCommand(const ParamsOptions& o) {
  Composition comp = loadComposition(o.file);
  // Keeps the tick count within int32_t, whose maximum is about 2.147e9, before hostTime converts
  // it; at a time scale of 24000 the limit is about 83333 s either way. NaN needs the isfinite
  // test because it compares false with 2e9.
  if (!std::isfinite(o.seconds) || std::fabs(o.seconds * comp.comp.timeScale) > 2e9)
    throw std::runtime_error("the time " + std::to_string(o.seconds) + " s is out of range");
  Host host;
  EffectInstance& fx = instantiateEffect(host, velmoranInProcess(), comp, o.effect);
  const int32_t time = fx.hostTime(o.seconds);
  const smoke::SmokeParams record = readVelmoranRecord(fx, time);
  std::ostringstream out;
  out << "# " << comp.comp.name << ": " << comp.comp.width << "x" << comp.comp.height << ", "
      << comp.comp.frameRate() << " fps; time " << o.seconds << " s = " << time << "/" << comp.comp.timeScale
      << ", frame step " << comp.comp.timeStep << "\n";
  out << smoke::formatRecord(record);
  return out.str();
}

}  // namespace aehost
