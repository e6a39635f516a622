// Parameter table of LP_rx: the DFECDR branch with TapWeights entries 3 and
// 4 (taps 1 and 2 fixed), and the common parameters; reports DFECDR.Phase and
// TapWeights 3 and 4.
#include "frames/frame_dfe.h"
#include "frames/model_table.h"
#include "models/common/dfecdr_parameters.h"

namespace {



using namespace dfecdr_parameters;

// Taps 1 and 2 are fixed. Taps 3 and 4 name the entries "3" and "4", so Bindings binds them as
// TapWeights parameters and their 0.0 is not used.
constexpr Tap kTaps[4] = {{-0.04, nullptr}, {-0.02, nullptr}, {0.0, "3"}, {0.0, "4"}};

// These names match the entry strings in kTaps; both default to 0.0.
constexpr ParamSpec kTap3 = NumberSpec("3", 0.0);
constexpr ParamSpec kTap4 = NumberSpec("4", 0.0);
constexpr const ParamSpec* kTapWeightsChildren[] = {&kTap3, &kTap4};
constexpr ParamSpec kTapWeights = BranchSpec("TapWeights", kTapWeightsChildren);
constexpr const ParamSpec* kDfecdrChildren[] = {&kReferenceOffset, &kPhaseOffset, &kMode,
                                                &kTapWeights};
constexpr ParamSpec kDfecdr = BranchSpec("DFECDR", kDfecdrChildren);
constexpr auto kRootChildren = RootChildren(&kDfecdr);
constexpr ParamSpec kRoot = BranchSpec("LP_rx", kRootChildren);

constexpr auto kBindings = Bindings(kTaps);

// State indices 2 and 3 are the zero-based places of taps 3 and 4. The fixed taps 1 and 2 are not
// reported.
constexpr ParamOutput kTap3Out =
    OutputValue("3", Cell::state<&State_Rx_T::AdaptedTapWeights>(2));
constexpr ParamOutput kTap4Out =
    OutputValue("4", Cell::state<&State_Rx_T::AdaptedTapWeights>(3));
constexpr const ParamOutput* kTapWeightsOutChildren[] = {&kTap3Out, &kTap4Out};
constexpr ParamOutput kTapWeightsOut = OutputBranch("TapWeights", kTapWeightsOutChildren);
// Phase comes from dfecdr_parameters and is shared with DDR_rx; TapWeights follows it under
// DFECDR.
constexpr const ParamOutput* kDfecdrOutChildren[] = {&kPhase, &kTapWeightsOut};
constexpr ParamOutput kDfecdrOut = OutputBranch("DFECDR", kDfecdrOutChildren);
constexpr const ParamOutput* kRootOutChildren[] = {&kDfecdrOut};
constexpr ParamOutput kRootOut = OutputBranch("LP_rx", kRootOutChildren);

}  // namespace

// As in DDR_rx, Bindings returns twelve bindings, so the 32-bit count is exact.
extern const ParamTable kModelTable = {&kRoot, kBindings.data(),
                                       static_cast<std::int32_t>(kBindings.size()), &kRootOut};
const FrameVariant_T& kModelFrame = Rx_frameDfe;
