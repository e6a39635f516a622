// The table of the DFE-only models (LP_rx, DDR_rx), one definition for both:
// the DFECDR parameters ReferenceOffset, PhaseOffset and Mode with their
// checks, the call's arguments, and the four initial taps, which are where
// the two models differ: each tap is fixed or a TapWeights entry.
#pragma once

#include <array>
#include <cstddef>

#include "ami_tree/param_table.h"
#include "frames/frame_dfe.h"
#include "frames/model_table.h"
#include "models/common/common_parameters.h"

namespace dfecdr_parameters {

using frame_dfe::Inputs_Rx_T;
using frame_dfe::State_Rx_T;
using Cell = FrameCells<Inputs_Rx_T, State_Rx_T>;

inline constexpr ParamSpec kReferenceOffset = NumberSpec("ReferenceOffset", 0.0);
inline constexpr ParamSpec kPhaseOffset = NumberSpec("PhaseOffset", 0.0);
inline constexpr ParamSpec kMode = NumberSpec("Mode", 1.0);

inline constexpr ParamCheck kReferenceOffsetRange =
    RangeCheck(-300.0, 300.0, 0.0, "Invalid DFECDRParameter.ReferenceOffset\n");
inline constexpr ParamCheck kPhaseOffsetRange =
    RangeCheck(-0.5, 0.5, 0.0, "Invalid DFECDRParameter.PhaseOffset\n");
inline constexpr ParamCheck kModeValues =
    OneOfCheck(1.0, 0.0, 1.0, "Invalid DFECDRParameter.Mode\n");

// The root's children: the model's DFECDR branch, then the common parameters.
constexpr std::array<const ParamSpec*, 4> RootChildren(const ParamSpec* dfecdr) {
  return {dfecdr, &common_parameters::kModulation, &common_parameters::kDllId,
          &common_parameters::kAmiDebug};
}

// One initial tap: the TapWeights entry that sets it, or (entry null) its
// fixed value.
struct Tap {
  double fixed;
  const char* entry;
};

// The bindings in binding order: the three checked parameters, the taps,
// then the call's arguments and the modulation.
constexpr std::array<ParamBinding, 12> Bindings(const Tap (&taps)[4]) {
  std::array<ParamBinding, 12> b{};
  b[0] = BindParameter("DFECDR", "ReferenceOffset",
                       Cell::input<&Inputs_Rx_T::DFECDR_ReferenceOffset>(),
                       &kReferenceOffsetRange);
  b[1] = BindParameter("DFECDR", "PhaseOffset",
                       Cell::input<&Inputs_Rx_T::DFECDR_PhaseOffset>(), &kPhaseOffsetRange);
  b[2] =
      BindParameter("DFECDR", "Mode", Cell::input<&Inputs_Rx_T::DFECDR_Mode>(), &kModeValues);
  for (std::size_t k = 0; k < 4; ++k) {
    const ParamCell tap = Cell::input<&Inputs_Rx_T::DFECDR_TapWeights>(k);
    b[3 + k] = taps[k].entry != nullptr
                   ? BindParameter("DFECDR", "TapWeights", tap, nullptr, taps[k].entry)
                   : BindFixed(taps[k].fixed, tap);
  }
  b[7] = BindArgument(ParamBinding::Aggressors, Cell::input<&Inputs_Rx_T::Aggressors>());
  b[8] = BindArgument(ParamBinding::Modulation, Cell::input<&Inputs_Rx_T::Modulation>(),
                      "Modulation");
  b[9] = BindArgument(ParamBinding::RowSize, Cell::input<&Inputs_Rx_T::RowSize>());
  b[10] =
      BindArgument(ParamBinding::SampleInterval, Cell::input<&Inputs_Rx_T::SampleInterval>());
  b[11] = BindArgument(ParamBinding::SymbolTime, Cell::input<&Inputs_Rx_T::SymbolTime>());
  return b;
}

// DFECDR.Phase of the output tree, which both models report.
inline constexpr ParamOutput kPhase =
    OutputValue("Phase", Cell::state<&State_Rx_T::AdaptedPhase>());

}  // namespace dfecdr_parameters
