// Parameter table of rx_hcm_ctle_high: CTLE Mode and ConfigSelect, DC_Offset,
// and the common parameters; reports CTLE.ConfigSelect. Its DFE/CDR runs with
// no feedback: zero offsets, mode 0 and zero initial taps.
#include <cstddef>

#include "frames/frame_ctle.h"
#include "frames/model_table.h"
#include "models/common/common_parameters.h"

namespace {

constexpr ParamSpec kMode = NumberSpec("Mode", 1.0);
constexpr ParamSpec kConfigSelect = NumberSpec("ConfigSelect", 0.0);
constexpr const ParamSpec* kCtleChildren[] = {&kMode, &kConfigSelect};
constexpr ParamSpec kCtle = BranchSpec("CTLE", kCtleChildren);
constexpr ParamSpec kDcOffset = NumberSpec("DC_Offset", 0.0);
constexpr const ParamSpec* kRootChildren[] = {&kCtle, &common_parameters::kModulation,
                                              &common_parameters::kDllId,
                                              &common_parameters::kAmiDebug, &kDcOffset};
constexpr ParamSpec kRoot = BranchSpec("rx_hcm_ctle_high", kRootChildren);

constexpr ParamCheck kModeValues = OneOfCheck(1.0, 0.0, 1.0, "Invalid CTLEParameter.Mode\n");
constexpr ParamCheck kConfigSelectValues =
    OneOfCheck(0.0, 0.0, "Invalid CTLEParameter.ConfigSelect\n");

constexpr std::size_t kTaps = offsetof(Inputs_Rx_T, DFECDR_TapWeights);

constexpr ParamBinding kBindings[] = {
    BindParameter("DC_Offset", nullptr, StateCell(offsetof(State_Rx_T, DC_Offset))),
    BindFixed(0.0, InputCell(offsetof(Inputs_Rx_T, DFECDR_ReferenceOffset))),
    BindFixed(0.0, InputCell(offsetof(Inputs_Rx_T, DFECDR_PhaseOffset))),
    BindFixed(0.0, InputCell(offsetof(Inputs_Rx_T, DFECDR_Mode))),
    BindFixed(0.0, InputCell(kTaps, 0)),
    BindFixed(0.0, InputCell(kTaps, 1)),
    BindFixed(0.0, InputCell(kTaps, 2)),
    BindFixed(0.0, InputCell(kTaps, 3)),
    BindParameter("CTLE", "Mode", InputCell(offsetof(Inputs_Rx_T, CTLE_Mode)), &kModeValues),
    BindParameter("CTLE", "ConfigSelect", InputCell(offsetof(Inputs_Rx_T, CTLE_ConfigSelect)),
                  &kConfigSelectValues),
    BindArgument(ParamBinding::Aggressors, InputCell(offsetof(Inputs_Rx_T, Aggressors))),
    BindArgument(ParamBinding::Modulation, InputCell(offsetof(Inputs_Rx_T, Modulation)),
                 "Modulation"),
    BindArgument(ParamBinding::RowSize, InputCell(offsetof(Inputs_Rx_T, RowSize))),
    BindArgument(ParamBinding::SampleInterval, InputCell(offsetof(Inputs_Rx_T, SampleInterval))),
    BindArgument(ParamBinding::SymbolTime, InputCell(offsetof(Inputs_Rx_T, SymbolTime))),
    BindFixed(1.0, InputCell(offsetof(Inputs_Rx_T, Amplifier_Mode))),
};

constexpr ParamOutput kConfigSelectOut =
    OutputValue("ConfigSelect", StateCell(offsetof(State_Rx_T, ConfigSelectOut)));
constexpr const ParamOutput* kCtleOutChildren[] = {&kConfigSelectOut};
constexpr ParamOutput kCtleOut = OutputBranch("CTLE", kCtleOutChildren);
constexpr const ParamOutput* kRootOutChildren[] = {&kCtleOut};
constexpr ParamOutput kRootOut = OutputBranch("rx_hcm_ctle_high", kRootOutChildren);

}  // namespace

extern const ParamTable kModelTable = {
    &kRoot, kBindings, static_cast<std::int32_t>(sizeof kBindings / sizeof kBindings[0]),
    &kRootOut};
