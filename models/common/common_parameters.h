// The parameters every model's root holds besides its own: Modulation,
// DLL_ID and the AMI_Debug branch, with their defaults.
#pragma once

#include "ami_tree/param_table.h"

namespace common_parameters {

inline constexpr ParamSpec kModulation = TextSpec("Modulation", "NRZ");
inline constexpr ParamSpec kDllId = TextSpec("DLL_ID", "Rx_debug");
inline constexpr ParamSpec kEnable = TextSpec("Enable", "False");
inline constexpr ParamSpec kStartTime = NumberSpec("Start_Time", 0.0);
inline constexpr const ParamSpec* kAmiDebugChildren[] = {&kEnable, &kStartTime};
inline constexpr ParamSpec kAmiDebug = BranchSpec("AMI_Debug", kAmiDebugChildren);

}  // namespace common_parameters
