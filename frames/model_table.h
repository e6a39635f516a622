// What a model provides to the entry layer: its parameter table, as data.
// models/<model>/tables.cpp defines kModelTable; the build links exactly one
// definition into each library. The table names the model's storage by the
// groups of its frame and the byte offsets of their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ami_tree/param_table.h"

// The storage areas a table's cells refer to.
enum ModelArea : std::uint8_t {
  kInputsArea = 0,  // the frame's Inputs_Rx_T
  kStateArea = 1,   // the frame's State_Rx_T
};

// The double at byte offset into the inputs or the state of the model;
// offset as offsetof gives it, plus the element's when within an array.
constexpr ParamCell InputCell(std::size_t offset, std::size_t element = 0) {
  return ParamCell{kInputsArea, static_cast<std::uint32_t>(offset + element * sizeof(double))};
}
constexpr ParamCell StateCell(std::size_t offset, std::size_t element = 0) {
  return ParamCell{kStateArea, static_cast<std::uint32_t>(offset + element * sizeof(double))};
}

extern const ParamTable kModelTable;
