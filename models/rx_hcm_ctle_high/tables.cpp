// Parameter table of rx_hcm_ctle_high: CTLE Mode and ConfigSelect, DC_Offset,
// and the common parameters; reports CTLE.ConfigSelect. Its DFE/CDR runs with
// no feedback: zero offsets, mode 0 and zero initial taps.
#include <cstddef>

#include "frames/frame_ctle.h"
#include "frames/model_table.h"
#include "models/common/common_parameters.h"

namespace {

using frame_ctle::Inputs_Rx_T;
using frame_ctle::State_Rx_T;
using Cell = FrameCells<Inputs_Rx_T, State_Rx_T>;

// CTLE Mode defaults to 1.0 and ConfigSelect to 0.0; each default equals the first value of its
// check below.
constexpr ParamSpec kMode = NumberSpec("Mode", 1.0);
constexpr ParamSpec kConfigSelect = NumberSpec("ConfigSelect", 0.0);
constexpr const ParamSpec* kCtleChildren[] = {&kMode, &kConfigSelect};
constexpr ParamSpec kCtle = BranchSpec("CTLE", kCtleChildren);
constexpr ParamSpec kDcOffset = NumberSpec("DC_Offset", 0.0);
// Unlike the DFE models, DC_Offset is a root parameter. It is placed after the common ones rather
// than inside a branch.
constexpr const ParamSpec* kRootChildren[] = {&kCtle, &common_parameters::kModulation,
                                              &common_parameters::kDllId,
                                              &common_parameters::kAmiDebug, &kDcOffset};
constexpr ParamSpec kRoot = BranchSpec("rx_hcm_ctle_high", kRootChildren);

// The checks take the default first, then the accepted values, matching the DFECDR.Mode check:
// Mode accepts 0 or 1, and ConfigSelect lists only 0.0.
constexpr ParamCheck kModeValues = OneOfCheck(1.0, 0.0, 1.0, "Invalid CTLEParameter.Mode\n");
constexpr ParamCheck kConfigSelectValues =
    OneOfCheck(0.0, 0.0, "Invalid CTLEParameter.ConfigSelect\n");

// DC_Offset is bound with no branch name, to a state cell rather than an input, and without a
// check. The next seven fixed bindings zero the DFE/CDR offsets, mode and all four taps. The CTLE
// parameters and the call's arguments follow, and Amplifier_Mode is fixed at 1.0 last.
constexpr ParamBinding kBindings[] = {
    BindParameter("DC_Offset", nullptr, Cell::state<&State_Rx_T::DC_Offset>()),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_ReferenceOffset>()),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_PhaseOffset>()),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_Mode>()),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_TapWeights>(0)),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_TapWeights>(1)),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_TapWeights>(2)),
    BindFixed(0.0, Cell::input<&Inputs_Rx_T::DFECDR_TapWeights>(3)),
    BindParameter("CTLE", "Mode", Cell::input<&Inputs_Rx_T::CTLE_Mode>(), &kModeValues),
    BindParameter("CTLE", "ConfigSelect", Cell::input<&Inputs_Rx_T::CTLE_ConfigSelect>(),
                  &kConfigSelectValues),
    BindArgument(ParamBinding::Aggressors, Cell::input<&Inputs_Rx_T::Aggressors>()),
    BindArgument(ParamBinding::Modulation, Cell::input<&Inputs_Rx_T::Modulation>(),
                 "Modulation"),
    BindArgument(ParamBinding::RowSize, Cell::input<&Inputs_Rx_T::RowSize>()),
    BindArgument(ParamBinding::SampleInterval, Cell::input<&Inputs_Rx_T::SampleInterval>()),
    BindArgument(ParamBinding::SymbolTime, Cell::input<&Inputs_Rx_T::SymbolTime>()),
    BindFixed(1.0, Cell::input<&Inputs_Rx_T::Amplifier_Mode>()),
};

// The reported ConfigSelect is read from the state cell ConfigSelectOut, not from the input that
// the parameter sets.
constexpr ParamOutput kConfigSelectOut =
    OutputValue("ConfigSelect", Cell::state<&State_Rx_T::ConfigSelectOut>());
constexpr const ParamOutput* kCtleOutChildren[] = {&kConfigSelectOut};
constexpr ParamOutput kCtleOut = OutputBranch("CTLE", kCtleOutChildren);
constexpr const ParamOutput* kRootOutChildren[] = {&kCtleOut};
constexpr ParamOutput kRootOut = OutputBranch("rx_hcm_ctle_high", kRootOutChildren);

}  // namespace

// kBindings is a plain array here, so sizeof gives its length: sixteen bindings.
extern const ParamTable kModelTable = {
    &kRoot, kBindings, static_cast<std::int32_t>(sizeof kBindings / sizeof kBindings[0]),
    &kRootOut};
// The CTLE frame supplies the Inputs_Rx_T and State_Rx_T types that every Cell above addresses.
const FrameVariant_T& kModelFrame = Rx_frameCtle;
