// The fields of smoke::SmokeParams by name, offset and type, in layout order, for tools that show
// or compare records field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/ae/params/smoke_params.h"

namespace smoke {

enum class RecordFieldType : uint8_t { I32, F32, Chars, Stops };

struct RecordField {
  std::string name;     // "emitters[2].position", "fireGradient"
  uint32_t offset;      // bytes from the start of the record
  RecordFieldType type;
  uint32_t count;       // elements: numbers, bytes of a character array, or stops
  uint32_t size() const { return type == RecordFieldType::Chars ? count : type == RecordFieldType::Stops ? count * 16 : count * 4; }
};

// Every field of the record, slot fields expanded per slot, in offset order.
const std::vector<RecordField>& recordFields();

// One "name = value" line per field; gradients list the stops their count makes meaningful.
std::string formatRecord(const SmokeParams& p);

}  // namespace smoke
