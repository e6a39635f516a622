// Parameter table of DDR_rx: the DFECDR branch with four fixed taps, and the
// common parameters; reports DFECDR.Phase.
#include "frames/frame_dfe.h"
#include "frames/model_table.h"
#include "models/common/dfecdr_parameters.h"

namespace {



using namespace dfecdr_parameters;

// Every entry is null, so Bindings binds all four DFECDR_TapWeights inputs to these values in
// order and the tree has no TapWeights branch.
constexpr Tap kTaps[4] = {
    {-0.095, nullptr}, {-0.025, nullptr}, {-0.02, nullptr}, {-0.015, nullptr}};

constexpr const ParamSpec* kDfecdrChildren[] = {&kReferenceOffset, &kPhaseOffset, &kMode};
constexpr ParamSpec kDfecdr = BranchSpec("DFECDR", kDfecdrChildren);
constexpr auto kRootChildren = RootChildren(&kDfecdr);
constexpr ParamSpec kRoot = BranchSpec("DDR_rx", kRootChildren);

// Built at compile time from kTaps into twelve bindings; slots 3 to 6 are the taps.
constexpr auto kBindings = Bindings(kTaps);

// The output tree repeats the input names: DFECDR under the DDR_rx root, holding only Phase.
constexpr const ParamOutput* kDfecdrOutChildren[] = {&kPhase};
constexpr ParamOutput kDfecdrOut = OutputBranch("DFECDR", kDfecdrOutChildren);
constexpr const ParamOutput* kRootOutChildren[] = {&kDfecdrOut};
constexpr ParamOutput kRootOut = OutputBranch("DDR_rx", kRootOutChildren);

}  // namespace

// The count is passed as a 32-bit int; with twelve bindings the cast loses nothing.
extern const ParamTable kModelTable = {&kRoot, kBindings.data(),
                                       static_cast<std::int32_t>(kBindings.size()), &kRootOut};
const FrameVariant_T& kModelFrame = Rx_frameDfe;
