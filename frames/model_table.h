// What a model provides to the entry layer: its parameter table, as data.
// models/<model>/tables.cpp defines kModelTable; the build links exactly one
// definition into each library. The table names the model's storage by the
// groups of its frame and their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ami_tree/param_table.h"
#include "frames/frame.h"

// The storage areas a table's cells refer to.
enum ModelArea : std::uint8_t {
  kInputsArea = 0,  // the frame's Inputs_Rx_T
  kStateArea = 1,   // the frame's State_Rx_T
};

// The cells of a frame's groups, named by the fields themselves, so a table
// says which input or state field a value goes to and the compiler checks
// it: FrameCells<Inputs_Rx_T, State_Rx_T>::input<&Inputs_Rx_T::Modulation>().
template <class Inputs, class State>
struct FrameCells {
  template <auto Field>
  static constexpr ParamCell input(std::size_t element = 0) {
    return ParamCell{kInputsArea, static_cast<std::uint32_t>(element), &locate<Inputs, Field>};
  }
  template <auto Field>
  static constexpr ParamCell state(std::size_t element = 0) {
    return ParamCell{kStateArea, static_cast<std::uint32_t>(element), &locate<State, Field>};
  }

 private:
  // The field's first double in a group of type Group.
  template <class Group, auto Field>
  static double* locate(void* group) {
    auto& field = static_cast<Group*>(group)->*Field;
    if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
      return &field[0];
    } else {
      return &field;
    }
  }
};

extern const ParamTable kModelTable;
// The frame variant the model runs.
extern const FrameVariant_T& kModelFrame;
