// AMI_Init of the three libraries: parameter binding and its messages, the
// output strings, the returned impulse matrix, the capacity limit, and the
// refusal of unusable arguments.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/same_bits.h"
#include "tests/models/ami_library.h"
#include "tests/models/signals.h"

namespace {

using rx_test::operator<<;

// Every Init test here shares this sample interval, so bit_time / sample_interval for kBit is
// exactly 8 samples per symbol.
constexpr double kDt = kTestDt;
constexpr double kBit = 8.0 * kDt;  // 8 samples per symbol
// Eight symbols of eight samples: room for the cursor on row 16 and the four feedback rows up to
// 44 (1-based) that withFeedback touches.
constexpr long kRows = 64;
// The capacity test writes its one nonzero value, 1.0 / kDt, at this same index by hand, so it
// builds the same channel in a far larger matrix.
constexpr long kDeltaRow = 10;  // a one-sample channel; the cursor lands on row 16 (1-based)

// The count line for a string that binds nothing. Refusals start with it too, because the count is
// written before the argument checks run.
const char kInfo0[] = "**Info** Received 0 parameters.\n";
// Output parameter strings with every parameter at its default. The CTLE reports only
// ConfigSelect, LP_rx reports the phase and both tap weights, and DDR_rx reports only the phase.
const char kCtleOut[] = "(rx_hcm_ctle_high(CTLE(ConfigSelect 0)))";
const char kLpOut[] = "(LP_rx(DFECDR(Phase 1)(TapWeights(3 0)(4 0))))";
const char kDdrOut[] = "(DDR_rx(DFECDR(Phase 1)))";

// ---------------------------------------------------------------------------
// Messages and output strings, word for word.

struct MessageCase {
  // Used as the gtest case name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* model;
  const char* parameters;
  // The whole expected message, byte for byte, including every trailing newline.
  const char* message;
  // The expected output parameter string. It differs from the default only when a settable value
  // was accepted.
  const char* parametersOut;
};

// The count reports bound leaves only. For example, TapWeights (1 0.5) (2 0.5) (3 0.01) counts 1,
// and a TapWeights entry for DDR_rx or a foreign root counts 0. In the all_checks cases the
// invalid-value lines follow the binding order, not the written order: for the CTLE that is Mode,
// then ConfigSelect, then Modulation. Parser messages precede the count and end with a blank line.
const MessageCase kMessageCases[] = {
    {"ctle_empty", "rx_hcm_ctle_high", "", kInfo0, kCtleOut},
    {"lp_empty", "LP_rx", "", kInfo0, kLpOut},
    {"ddr_empty", "DDR_rx", "", kInfo0, kDdrOut},
    {"ctle_pam4_quoted", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (Modulation \"PAM4\"))",
     "**Info** Received 1 parameters.\n", kCtleOut},
    {"ctle_pam4_lower_case", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (Modulation pam4))",
     "**Info** Received 1 parameters.\n**Warning** Invalid Modulation. Setting to NRZ.\n",
     kCtleOut},
    {"ctle_nrz_single_quotes", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (Modulation 'NRZ'))",
     "**Info** Received 1 parameters.\n", kCtleOut},
    {"ctle_mismatched_quotes", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (Modulation 'PAM4))",
     "**Info** Received 1 parameters.\n**Warning** Invalid Modulation. Setting to NRZ.\n",
     kCtleOut},
    {"ctle_mode_half", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode 0.5)))",
     "**Info** Received 1 parameters.\nInvalid CTLEParameter.Mode\n", kCtleOut},
    {"ctle_mode_two", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode 2)))",
     "**Info** Received 1 parameters.\nInvalid CTLEParameter.Mode\n", kCtleOut},
    {"ctle_mode_zero", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode 0)))",
     "**Info** Received 1 parameters.\n", kCtleOut},
    {"ctle_mode_within_tolerance", "rx_hcm_ctle_high",
     "(rx_hcm_ctle_high (CTLE (Mode 1.00000001)))", "**Info** Received 1 parameters.\n",
     kCtleOut},
    {"ctle_mode_nan", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode nan)))",
     "**Info** Received 1 parameters.\nInvalid CTLEParameter.Mode\n", kCtleOut},
    {"ctle_config_select_3", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (ConfigSelect 3)))",
     "**Info** Received 1 parameters.\nInvalid CTLEParameter.ConfigSelect\n", kCtleOut},
    {"ctle_all_checks_in_binding_order", "rx_hcm_ctle_high",
     "(rx_hcm_ctle_high (Modulation PAM) (CTLE (ConfigSelect 1) (Mode 7)) (DC_Offset 0.01))",
     "**Info** Received 4 parameters.\nInvalid CTLEParameter.Mode\n"
     "Invalid CTLEParameter.ConfigSelect\n**Warning** Invalid Modulation. Setting to NRZ.\n",
     kCtleOut},
    {"lp_reference_offset_300", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset 300)))",
     "**Info** Received 1 parameters.\n", kLpOut},
    {"lp_reference_offset_300_5", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset 300.5)))",
     "**Info** Received 1 parameters.\nInvalid DFECDRParameter.ReferenceOffset\n", kLpOut},
    {"lp_reference_offset_minus_300", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset -300)))",
     "**Info** Received 1 parameters.\n", kLpOut},
    {"lp_reference_offset_minus_300_5", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset -300.5)))",
     "**Info** Received 1 parameters.\nInvalid DFECDRParameter.ReferenceOffset\n", kLpOut},
    {"lp_reference_offset_nan_passes", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset nan)))",
     "**Info** Received 1 parameters.\n", kLpOut},
    {"lp_taps_3_and_4", "LP_rx", "(LP_rx (DFECDR (TapWeights (3 0.05) (4 -0.01))))",
     "**Info** Received 2 parameters.\n",
     "(LP_rx(DFECDR(Phase 1)(TapWeights(3 0.05)(4 -0.01))))"},
    {"lp_other_tap_entries_bind_nothing", "LP_rx",
     "(LP_rx (DFECDR (TapWeights (1 0.5) (2 0.5) (3 0.01))))",
     "**Info** Received 1 parameters.\n", "(LP_rx(DFECDR(Phase 1)(TapWeights(3 0.01)(4 0))))"},
    {"lp_mode_half", "LP_rx", "(LP_rx (DFECDR (Mode 0.5)))",
     "**Info** Received 1 parameters.\nInvalid DFECDRParameter.Mode\n", kLpOut},
    {"lp_phase_offset_quarter", "LP_rx", "(LP_rx (DFECDR (PhaseOffset 0.25)))",
     "**Info** Received 1 parameters.\n", "(LP_rx(DFECDR(Phase 0.25)(TapWeights(3 0)(4 0))))"},
    {"lp_all_checks_in_binding_order", "LP_rx",
     "(LP_rx (Modulation PAM-4) (DFECDR (Mode 3) (PhaseOffset 0.6) (ReferenceOffset 301)))",
     "**Info** Received 4 parameters.\nInvalid DFECDRParameter.ReferenceOffset\n"
     "Invalid DFECDRParameter.PhaseOffset\nInvalid DFECDRParameter.Mode\n"
     "**Warning** Invalid Modulation. Setting to NRZ.\n",
     kLpOut},
    {"ddr_phase_offset_minus_0_5", "DDR_rx", "(DDR_rx (DFECDR (PhaseOffset -0.5)))",
     "**Info** Received 1 parameters.\n", "(DDR_rx(DFECDR(Phase 0.5)))"},
    {"ddr_phase_offset_minus_0_6", "DDR_rx", "(DDR_rx (DFECDR (PhaseOffset -0.6)))",
     "**Info** Received 1 parameters.\nInvalid DFECDRParameter.PhaseOffset\n", kDdrOut},
    {"ddr_phase_offset_0_5", "DDR_rx", "(DDR_rx (DFECDR (PhaseOffset 0.5)))",
     "**Info** Received 1 parameters.\n", "(DDR_rx(DFECDR(Phase 0.5)))"},
    {"ddr_mode_two", "DDR_rx", "(DDR_rx (DFECDR (Mode 2)))",
     "**Info** Received 1 parameters.\nInvalid DFECDRParameter.Mode\n", kDdrOut},
    {"ddr_has_no_tap_parameters", "DDR_rx", "(DDR_rx (DFECDR (TapWeights (3 0.05))))", kInfo0,
     kDdrOut},
    {"ddr_reference_offset_300_5", "DDR_rx", "(DDR_rx (DFECDR (ReferenceOffset 300.5)))",
     "**Info** Received 1 parameters.\nInvalid DFECDRParameter.ReferenceOffset\n", kDdrOut},
    {"other_root_binds_nothing", "LP_rx", "(DDR_rx (DFECDR (Mode 5)))", kInfo0, kLpOut},
    {"parser_messages_come_first", "LP_rx", "junk (LP_rx (DFECDR (Mode 1 2)))",
     "**Error** Text encountered in parameter string when '(' or ')' was expected.\n\n"
     "**Warning** Extra white space and text encountered in value for Mode.\n"
     "**Error** Could not convert value for Mode.\n**Info** Received 1 parameters.\n",
     kLpOut},
    {"ctle_reports_only_config_select", "rx_hcm_ctle_high",
     "(rx_hcm_ctle_high (DC_Offset -0.003) (AMI_Debug (Enable False)))",
     "**Info** Received 2 parameters.\n", kCtleOut},
};

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

// Every case returns status 1, even those that report invalid values or parser errors. Bad values
// are replaced and reported, never refused.
TEST_P(MessageTest, MessagesAndOutputStringWordForWord) {
  const MessageCase& c = GetParam();
  const AmiLibrary& lib = AmiLibrary::get(c.model);
  ASSERT_TRUE(lib.ok());
  // With zero aggressors the matrix is the 64-row victim column alone.
  InitResult r = runInit(lib, deltaImpulse(kRows, kDeltaRow, kDt), kRows, 0, kDt, kBit,
                         c.parameters);
  EXPECT_EQ(r.status, 1);
  ASSERT_NE(r.memory, nullptr);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(r.parametersOut, c.parametersOut);
  // Closing a live handle must report success.
  EXPECT_EQ(lib.close(r.memory), 1);
}

// Test names come from MessageCase::name.
INSTANTIATE_TEST_SUITE_P(Init, MessageTest, ::testing::ValuesIn(kMessageCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// A replaced or alternative spelling binds exactly what its canonical form
// binds: the whole Init/GetWave cycle gives the same bits. A differing pair
// shows that the parameter reaches the model at all.

struct BindingCase {
  const char* name;
  const char* model;
  // Parameter string under test. It is run through a full Init/GetWave cycle.
  const char* parameters;
  // Canonical spelling, or the default when empty, that the tested string is compared against.
  const char* reference;
  // True means the two cycles must match in every bit and string. False means something must
  // differ, which proves the parameter reaches the model at all.
  bool same;
};

const BindingCase kBindingCases[] = {
    {"ctle_mode_half_is_mode_1", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode 0.5)))",
     "(rx_hcm_ctle_high (CTLE (Mode 1)))", true},
    {"ctle_mode_default_is_1", "rx_hcm_ctle_high", "", "(rx_hcm_ctle_high (CTLE (Mode 1)))",
     true},
    {"ctle_mode_0_differs", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode 0)))",
     "(rx_hcm_ctle_high (CTLE (Mode 1)))", false},
    {"ctle_config_select_3_is_0", "rx_hcm_ctle_high",
     "(rx_hcm_ctle_high (CTLE (ConfigSelect 3)))", "(rx_hcm_ctle_high (CTLE (ConfigSelect 0)))",
     true},
    {"ctle_dc_offset_differs", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (DC_Offset 0.1))", "",
     false},
    {"ctle_pam4_lower_case_is_nrz", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (Modulation pam4))",
     "(rx_hcm_ctle_high (Modulation NRZ))", true},
    {"lp_pam4_quoted_is_pam4", "LP_rx", "(LP_rx (Modulation \"PAM4\"))",
     "(LP_rx (Modulation PAM4))", true},
    {"lp_pam4_single_quoted_is_pam4", "LP_rx", "(LP_rx (Modulation 'PAM4'))",
     "(LP_rx (Modulation PAM4))", true},
    {"lp_pam4_differs_from_nrz", "LP_rx", "(LP_rx (Modulation PAM4))",
     "(LP_rx (Modulation NRZ))", false},
    {"lp_pam4_lower_case_is_nrz", "LP_rx", "(LP_rx (Modulation pam4))",
     "(LP_rx (Modulation NRZ))", true},
    {"lp_nrz_is_the_default", "LP_rx", "", "(LP_rx (Modulation \"NRZ\"))", true},
    {"lp_reference_offset_300_5_is_0", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset 300.5)))",
     "(LP_rx (DFECDR (ReferenceOffset 0)))", true},
    {"lp_reference_offset_300_differs", "LP_rx", "(LP_rx (DFECDR (ReferenceOffset 300)))",
     "(LP_rx (DFECDR (ReferenceOffset 0)))", false},
    {"lp_mode_half_is_mode_1", "LP_rx", "(LP_rx (DFECDR (Mode 0.5)))",
     "(LP_rx (DFECDR (Mode 1)))", true},
    {"lp_mode_0_differs", "LP_rx", "(LP_rx (DFECDR (Mode 0)))", "(LP_rx (DFECDR (Mode 1)))",
     false},
    {"lp_taps_differ", "LP_rx", "(LP_rx (DFECDR (TapWeights (3 0.05) (4 -0.01))))", "", false},
    {"ddr_phase_offset_minus_0_6_is_0", "DDR_rx", "(DDR_rx (DFECDR (PhaseOffset -0.6)))",
     "(DDR_rx (DFECDR (PhaseOffset 0)))", true},
    {"ddr_phase_offset_minus_0_5_differs", "DDR_rx", "(DDR_rx (DFECDR (PhaseOffset -0.5)))",
     "(DDR_rx (DFECDR (PhaseOffset 0)))", false},
    {"ddr_pam4_differs_from_nrz", "DDR_rx", "(DDR_rx (Modulation PAM4))",
     "(DDR_rx (Modulation NRZ))", false},
};

class BindingTest : public ::testing::TestWithParam<BindingCase> {};

// All fields must match. A parameter that changes only the impulse, only the wave, only the clocks
// or only one output string still makes the pair differ.
bool sameCycle(const Cycle& a, const Cycle& b) {
  return sameBits(a.init.impulse, b.init.impulse) && sameBits(a.run.wave, b.run.wave) &&
         sameBits(a.run.clockTimes, b.run.clockTimes) && a.run.callClocks == b.run.callClocks &&
         a.init.parametersOut == b.init.parametersOut &&
         a.run.parametersOut == b.run.parametersOut;
}

TEST_P(BindingTest, SameBitsAsTheReference) {
  const BindingCase& c = GetParam();
  const AmiLibrary& lib = AmiLibrary::get(c.model);
  ASSERT_TRUE(lib.ok());
  // The fourth argument is the level count, so the stimulus is PAM4. This lets the Modulation
  // pairs show a difference.
  const Stimulus s = channelStimulus(c.model, 600, 8, 4);
  // The block list {1000} asks for a single GetWave call of 1000 samples.
  const Cycle a = runCycle(lib, c.parameters, s.impulse, s.rows, 0, s.dt, s.bitTime, s.wave,
                           {1000});
  const Cycle b = runCycle(lib, c.reference, s.impulse, s.rows, 0, s.dt, s.bitTime, s.wave,
                           {1000});
  // Both sides must be accepted first. Otherwise two refused runs could compare equal and pass a
  // "same" case trivially.
  ASSERT_EQ(a.init.status, 1);
  ASSERT_EQ(b.init.status, 1);
  EXPECT_EQ(sameCycle(a, b), c.same);
}

INSTANTIATE_TEST_SUITE_P(Init, BindingTest, ::testing::ValuesIn(kBindingCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The returned impulse matrix.

// Expected LP_rx / DDR_rx result for the one-sample channel: the tap feedback
// lands one, two, three and four symbols after the cursor (row 16, 1-based),
// half a symbol early: rows 20, 28, 36 and 44 (1-based).
std::vector<double> withFeedback(std::vector<double> impulse, const double taps[4]) {
  // Index 19 + 8k is the 0-based form of row 20 + 8k. So k = 0 gives row 20 and k = 3 gives row
  // 44, one symbol apart.
  for (int k = 0; k < 4; ++k) {
    const std::size_t row = static_cast<std::size_t>(19 + 8 * k);
    // The tap is added, not assigned, and scaled by 1/kDt like the delta itself. On the one-sample
    // channel these rows are zero, so each ends up holding taps[k] / kDt.
    impulse[row] = impulse[row] + taps[k] / kDt;
  }
  return impulse;
}

TEST(InitImpulse, LpRxFeedsItsFourTapsBackIntoTheVictim) {
  const AmiLibrary& lib = AmiLibrary::get("LP_rx");
  ASSERT_TRUE(lib.ok());
  // The input is kept so the expected matrix can be built from it. runInit returns the modified
  // copy in r.impulse.
  const std::vector<double> in = deltaImpulse(kRows, kDeltaRow, kDt);
  InitResult r = runInit(lib, in, kRows, 0, kDt, kBit,
                         "(LP_rx (DFECDR (TapWeights (3 0.05) (4 -0.01))))");
  ASSERT_EQ(r.status, 1);
  // Taps 3 and 4 come from the parameter string. Taps 1 and 2 cannot be set (their TapWeights
  // entries bind nothing) and still feed back -0.04 and -0.02.
  const double taps[4] = {-0.04, -0.02, 0.05, -0.01};
  EXPECT_TRUE(sameBits(r.impulse, withFeedback(in, taps)));
  // Each successful init is closed, so no instance outlives its test.
  lib.close(r.memory);
}

TEST(InitImpulse, DdrRxFeedsItsFixedTapsBack) {
  const AmiLibrary& lib = AmiLibrary::get("DDR_rx");
  ASSERT_TRUE(lib.ok());
  const std::vector<double> in = deltaImpulse(kRows, kDeltaRow, kDt);
  InitResult r = runInit(lib, in, kRows, 0, kDt, kBit, "");
  ASSERT_EQ(r.status, 1);
  // DDR_rx takes no tap parameters, so these four weights hold with an empty string.
  const double taps[4] = {-0.095, -0.025, -0.02, -0.015};
  EXPECT_TRUE(sameBits(r.impulse, withFeedback(in, taps)));
  lib.close(r.memory);
}

struct UnchangedCase {
  const char* name;
  const char* model;
  const char* parameters;
};

// Mode 0 switches each model's equalisation off; the impulse must then come back bit for bit.
const UnchangedCase kUnchangedCases[] = {
    {"lp_mode_0", "LP_rx", "(LP_rx (DFECDR (Mode 0)))"},
    {"ddr_mode_0", "DDR_rx", "(DDR_rx (DFECDR (Mode 0)))"},
    {"ctle_mode_0", "rx_hcm_ctle_high", "(rx_hcm_ctle_high (CTLE (Mode 0)))"},
};

class UnchangedImpulseTest : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(UnchangedImpulseTest, NoEqualiserLeavesTheImpulseAsItWas) {
  const AmiLibrary& lib = AmiLibrary::get(GetParam().model);
  ASSERT_TRUE(lib.ok());
  // A short NRZ stimulus; only its impulse is used.
  const Stimulus s = channelStimulus(GetParam().model, 1, 8, 2);
  InitResult r = runInit(lib, s.impulse, s.rows, 0, s.dt, s.bitTime, GetParam().parameters);
  ASSERT_EQ(r.status, 1);
  EXPECT_TRUE(sameBits(r.impulse, s.impulse));
  lib.close(r.memory);
}

INSTANTIATE_TEST_SUITE_P(Init, UnchangedImpulseTest, ::testing::ValuesIn(kUnchangedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(InitImpulse, CtleMode1EqualisesTheImpulse) {
  const AmiLibrary& lib = AmiLibrary::get("rx_hcm_ctle_high");
  ASSERT_TRUE(lib.ok());
  const Stimulus s = channelStimulus("rx_hcm_ctle_high", 1, 8, 2);
  InitResult r = runInit(lib, s.impulse, s.rows, 0, s.dt, s.bitTime, "");
  ASSERT_EQ(r.status, 1);
  // Under the default CTLE mode the impulse must change, and every value must stay finite.
  EXPECT_FALSE(sameBits(r.impulse, s.impulse));
  for (double v : r.impulse) EXPECT_TRUE(std::isfinite(v));
  lib.close(r.memory);
}

class ModelTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Looks up the library for the current model name on each call rather than storing it.
  const AmiLibrary& lib() const { return AmiLibrary::get(GetParam()); }
};

// Values past the N = rows x (aggressors + 1) of the call are never touched.
TEST_P(ModelTest, OnlyTheVictimColumnIsCopiedWithoutAggressors) {
  // The buffer holds the victim column plus one extra column, while aggressors is 0. The call
  // covers N = rows values only, and the extra column must survive untouched.
  ASSERT_TRUE(lib().ok());
  const Stimulus s = channelStimulus(GetParam(), 1, 8, 2);
  std::vector<double> buffer = s.impulse;
  // Values of 1e6 plus the index are easy to spot if anything is written past the victim column.
  for (long i = 0; i < s.rows; ++i) buffer.push_back(1e6 + static_cast<double>(i));
  const std::vector<double> tail(buffer.begin() + s.rows, buffer.end());
  InitResult r = runInit(lib(), buffer, s.rows, 0, s.dt, s.bitTime, "");
  ASSERT_EQ(r.status, 1);
  // runInit hands back the whole buffer, so the tail can be compared with its copy taken before
  // the call.
  EXPECT_TRUE(sameBits(std::vector<double>(r.impulse.begin() + s.rows, r.impulse.end()), tail));
  lib().close(r.memory);
}

// The victim column is equalised alone; aggressor columns come back as given.
TEST_P(ModelTest, AggressorColumnsPassThrough) {
  ASSERT_TRUE(lib().ok());
  const Stimulus s = channelStimulus(GetParam(), 1, 8, 2);
  std::vector<double> matrix = s.impulse;
  // Two aggressor columns, scaled to 0.1 and 0.2 of the victim, so each column is distinct.
  for (int column = 1; column <= 2; ++column)
    for (long i = 0; i < s.rows; ++i)
      matrix.push_back(s.impulse[static_cast<std::size_t>(i)] * 0.1 * column);
  // The same victim column with no aggressors serves as the reference.
  InitResult alone = runInit(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime, "");
  InitResult r = runInit(lib(), matrix, s.rows, 2, s.dt, s.bitTime, "");
  ASSERT_EQ(alone.status, 1);
  ASSERT_EQ(r.status, 1);
  const std::vector<double> victim(r.impulse.begin(), r.impulse.begin() + s.rows);
  // The victim's equalisation must not depend on the aggressor columns around it.
  EXPECT_TRUE(sameBits(victim, alone.impulse));
  if (GetParam() != "rx_hcm_ctle_high") {  // the CTLE filters every column
    EXPECT_TRUE(sameBits(std::vector<double>(r.impulse.begin() + s.rows, r.impulse.end()),
                         std::vector<double>(matrix.begin() + s.rows, matrix.end())));
  }
  // The aggressor count must not change the output parameter string either.
  EXPECT_EQ(r.parametersOut, alone.parametersOut);
  // Two instances are open at once here; each is closed through its own handle.
  lib().close(alone.memory);
  lib().close(r.memory);
}

// ---------------------------------------------------------------------------
// Capacity: the impulse buffers hold 8388608 values.

constexpr long kCapacity = 8388608;
// A capacity refusal follows the count line, with no **Error** prefix, unlike the argument checks.
const char kCapacityMessage[] =
    "**Info** Received 0 parameters.\n"
    "AMI model does not have the capacity to receive impulse_matrix of AMI_Init\n";

TEST(InitCapacity, ExactlyTheCapacityIsAccepted) {
  const AmiLibrary& lib = AmiLibrary::get("LP_rx");
  ASSERT_TRUE(lib.ok());
  // 4096 rows times 2048 columns is exactly 8388608 values.
  const long rows = 4096;
  // 8388608 / 4096 - 1 = 2047 aggressors, so the victim plus aggressors gives 2048 columns.
  const long aggressors = kCapacity / rows - 1;
  // One value beyond the matrix shows any write past N.
  std::vector<double> matrix(static_cast<std::size_t>(kCapacity) + 1, 0.0);
  matrix[kDeltaRow] = 1.0 / kDt;
  matrix[static_cast<std::size_t>(kCapacity) - 1] = 42.0;  // last value of the last column
  matrix[static_cast<std::size_t>(kCapacity)] = -7.0;      // beyond the matrix
  char* out = nullptr;
  char* msg = nullptr;
  void* memory = nullptr;
  char params[] = "";
  // The raw entry point is called directly because the matrix is too large to copy through
  // runInit. params is a mutable array because init takes char*.
  ASSERT_EQ(lib.init(matrix.data(), rows, aggressors, kDt, kBit, params, &out, &memory, &msg), 1);
  ASSERT_NE(memory, nullptr);
  EXPECT_STREQ(msg, kInfo0);
  EXPECT_STREQ(out, kLpOut);
  // Index 19 is row 20 (1-based), where tap 1 lands, as withFeedback computes for k = 0.
  EXPECT_TRUE(sameBits(matrix[19], -0.04 / kDt));  // tap 1 feedback in the victim
  // For LP_rx the aggressor columns pass through, so the last value of the last column keeps its
  // marker.
  EXPECT_TRUE(sameBits(matrix[static_cast<std::size_t>(kCapacity) - 1], 42.0));
  EXPECT_TRUE(sameBits(matrix[static_cast<std::size_t>(kCapacity)], -7.0));
  lib.close(memory);
}

struct CapacityCase {
  const char* name;
  // Rows are passed unchanged to init. The cases probe both the value-count limit and the
  // symbol-work check.
  long rows;
  long aggressors;
  double bitTime;
};

// one_value_more needs 8388609 values. one_column_more needs 4096 x 2049 = 8392704. The aggressor
// count LONG_MAX must not wrap when one is added or when multiplied. The last case has 4096
// samples per symbol, so 2^20 rows give exactly 2^32 and pass the symbol-work check. Its 9 columns
// of 2^20 rows (9437184 values) then exceed capacity.
const CapacityCase kCapacityCases[] = {
    {"one_value_more", kCapacity + 1, 0, kBit},
    {"one_column_more", 4096, kCapacity / 4096, kBit},
    {"aggressor_count_overflows", 8, LONG_MAX, kBit},
    {"largest_accepted_symbol_work", 1L << 20, 8, 4096.0 * kDt},  // rows x sps = 2^32
};

// One library per test process: the cases run in turn on each model.
class CapacityTest : public ::testing::TestWithParam<std::string> {};

// The refusal reads nothing of the matrix: a one-value buffer must do.
TEST_P(CapacityTest, RefusedWithTheCapacityMessage) {
  const AmiLibrary& lib = AmiLibrary::get(GetParam());
  ASSERT_TRUE(lib.ok());
  for (const CapacityCase& c : kCapacityCases) {
    // Labels each failure with the case name, since all cases share one test body.
    SCOPED_TRACE(c.name);
    double one = 5.0;
    char* out = nullptr;
    char* msg = nullptr;
    // The handle starts non-null so the test sees the refusal reset it to nullptr.
    void* memory = &one;
    char params[] = "";
    // Only one double lies behind the pointer. The refusal must therefore come before the matrix
    // is read.
    EXPECT_EQ(lib.init(&one, c.rows, c.aggressors, kDt, c.bitTime, params, &out, &memory, &msg),
              0);
    EXPECT_EQ(memory, nullptr);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, kCapacityMessage);
    // The lone value must come back unchanged, since nothing may be written either.
    EXPECT_TRUE(sameBits(one, 5.0));
  }
}

INSTANTIATE_TEST_SUITE_P(Init, CapacityTest, ::testing::ValuesIn(allModels()),
                         [](const auto& i) { return i.param; });

// ---------------------------------------------------------------------------
// Arguments that cannot be used are refused before anything is read.

struct RefusalCase {
  const char* name;
  // Passes nullptr instead of the matrix.
  bool nullImpulse;
  // Passes nullptr instead of &memory.
  bool nullMemory;
  long rows;
  long aggressors;
  double sampleInterval;
  double bitTime;
  const char* error;  // follows the received-count line
};

// The messages print these values as inf, -inf and nan.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const RefusalCase kRefusalCases[] = {
    {"null_impulse", true, false, kRows, 0, kDt, kBit, "**Error** impulse_matrix is null.\n"},
    {"null_impulse_reported_before_rows", true, false, 0, -1, kDt, kBit,
     "**Error** impulse_matrix is null.\n"},
    {"rows_zero", false, false, 0, 0, kDt, kBit,
     "**Error** number_of_rows must be positive: 0.\n"},
    {"rows_negative", false, false, -5, 0, kDt, kBit,
     "**Error** number_of_rows must be positive: -5.\n"},
    // long is 64 bits on Linux, 32 bits on Windows.
    {"rows_most_negative", false, false, LONG_MIN, 0, kDt, kBit,
     sizeof(long) == 8 ? "**Error** number_of_rows must be positive: -9223372036854775808.\n"
                       : "**Error** number_of_rows must be positive: -2147483648.\n"},
    {"rows_reported_before_aggressors", false, false, 0, -1, kDt, kBit,
     "**Error** number_of_rows must be positive: 0.\n"},
    {"aggressors_negative", false, false, kRows, -1, kDt, kBit,
     "**Error** aggressors must not be negative: -1.\n"},
    {"sample_interval_zero", false, false, kRows, 0, 0.0, kBit,
     "**Error** sample_interval must be a positive number: 0.\n"},
    {"sample_interval_negative", false, false, kRows, 0, -0.5, kBit,
     "**Error** sample_interval must be a positive number: -0.5.\n"},
    {"sample_interval_nan", false, false, kRows, 0, kNaN, kBit,
     "**Error** sample_interval must be a positive number: nan.\n"},
    {"sample_interval_infinite", false, false, kRows, 0, kInf, kBit,
     "**Error** sample_interval must be a positive number: inf.\n"},
    {"bit_time_zero", false, false, kRows, 0, kDt, 0.0,
     "**Error** bit_time must be a positive number: 0.\n"},
    {"bit_time_negative_infinite", false, false, kRows, 0, kDt, -kInf,
     "**Error** bit_time must be a positive number: -inf.\n"},
    {"bit_time_nan", false, false, kRows, 0, kDt, kNaN,
     "**Error** bit_time must be a positive number: nan.\n"},
    {"sample_interval_reported_before_bit_time", false, false, kRows, 0, kNaN, kNaN,
     "**Error** sample_interval must be a positive number: nan.\n"},
    {"samples_per_symbol_rounds_to_0", false, false, kRows, 0, 1.0, 0.49,
     "**Error** bit_time / sample_interval gives 0 samples per symbol; it must be from 1 to "
     "number_of_rows, and their product at most 4294967296.\n"},
    {"samples_per_symbol_above_rows", false, false, 2, 0, 1.0, 2.5,
     "**Error** bit_time / sample_interval gives 3 samples per symbol; it must be from 1 to "
     "number_of_rows, and their product at most 4294967296.\n"},
    {"samples_per_symbol_infinite", false, false, kRows, 0, 1e-300, 1e300,
     "**Error** bit_time / sample_interval gives inf samples per symbol; it must be from 1 to "
     "number_of_rows, and their product at most 4294967296.\n"},
    {"symbol_work_above_2_pow_32", false, false, 1L << 20, 0, 1.0, 4097.0,
     "**Error** bit_time / sample_interval gives 4097 samples per symbol; it must be from 1 to "
     "number_of_rows, and their product at most 4294967296.\n"},
    // 2^31 - 1 rows pass the symbol-work check and exceed the buffers instead.
    {"rows_huge", false, false, LONG_MAX, 0, 1.0, 1.0,
     sizeof(long) == 8
         ? "**Error** bit_time / sample_interval gives 1 samples per symbol; it must be from 1 "
           "to number_of_rows, and their product at most 4294967296.\n"
         : "AMI model does not have the capacity to receive impulse_matrix of AMI_Init\n"},
};

class RefusalTest : public ::testing::TestWithParam<std::string> {};

// Runs every refusal case against one model instance in turn.
TEST_P(RefusalTest, EachCaseIsRefusedWithItsMessage) {
  const AmiLibrary& lib = AmiLibrary::get(GetParam());
  ASSERT_TRUE(lib.ok());
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.name);
    double one = 5.0;  // the checks come before anything is read from the matrix
    char* out = nullptr;
    char* msg = nullptr;
    // Starts non-null, as in the capacity test, so the reset to nullptr is visible.
    void* memory = &one;
    char params[] = "";
    const long status = lib.init(c.nullImpulse ? nullptr : &one, c.rows, c.aggressors,
                                 c.sampleInterval, c.bitTime, params, &out,
                                 c.nullMemory ? nullptr : &memory, &msg);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(memory, nullptr);
    ASSERT_NE(msg, nullptr);
    // Exactly the count line plus one error line. A case that breaks two rules reports only the
    // first.
    EXPECT_EQ(std::string(msg), std::string(kInfo0) + c.error);
    ASSERT_NE(out, nullptr);  // valid text after every return
    // On a refusal the output parameter string is empty, not absent.
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(sameBits(one, 5.0));
  }
}

INSTANTIATE_TEST_SUITE_P(Init, RefusalTest, ::testing::ValuesIn(allModels()),
                         [](const auto& i) { return i.param; });

TEST_P(ModelTest, NullMemoryPointerIsRefused) {
  ASSERT_TRUE(lib().ok());
  std::vector<double> impulse = deltaImpulse(kRows, kDeltaRow, kDt);
  char* msg = nullptr;
  char* out = nullptr;
  char params[] = "";
  // Only the handle pointer is null; all other arguments are valid.
  EXPECT_EQ(lib().init(impulse.data(), kRows, 0, kDt, kBit, params, &out, nullptr, &msg), 0);
  ASSERT_NE(msg, nullptr);
  const std::string m = msg;
  // The error wording is not fixed here, only its shape: it must start right after the count line
  // with **Error**.
  EXPECT_EQ(m.rfind(std::string(kInfo0) + "**Error** ", 0), 0u) << m;
  EXPECT_EQ(m.back(), '\n');
  // The first newline ends the count line.
  EXPECT_EQ(m.find('\n'), std::strlen(kInfo0) - 1);  // one error line after the count
  // The only other newline is the final character, so exactly one error line follows the count.
  EXPECT_EQ(m.find('\n', std::strlen(kInfo0)), m.size() - 1);
}

// The parse and its messages come before the argument checks.
TEST_P(ModelTest, RefusalKeepsTheParserMessagesAndTheCount) {
  ASSERT_TRUE(lib().ok());
  // The leading "x" is stray text for the parser. The Modulation leaf still binds and is counted.
  const std::string params = "x (" + GetParam() + " (Modulation PAM4))";
  // Zero rows makes the call fail its argument checks after the parse.
  InitResult r = runInit(lib(), deltaImpulse(kRows, kDeltaRow, kDt), 0, 0, kDt, kBit,
                         params.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.memory, nullptr);
  // Parser error, blank line, count, then the rows error, in that order.
  EXPECT_EQ(r.message,
            "**Error** Text encountered in parameter string when '(' or ')' was expected.\n\n"
            "**Info** Received 1 parameters.\n"
            "**Error** number_of_rows must be positive: 0.\n");
}

// A refused call's message belongs to the calling thread until its next
// AMI_Init; calls on other threads leave it alone.
TEST_P(ModelTest, RefusalMessageStaysValidUntilTheNextInitOnThatThread) {
  ASSERT_TRUE(lib().ok());
  double one = 0.0;
  char* msg = nullptr;
  char* out = nullptr;
  void* memory = nullptr;
  char params[] = "";
  // Rows of -1 are refused, which leaves a message owned by this thread.
  ASSERT_EQ(lib().init(&one, -1, 0, kDt, kBit, params, &out, &memory, &msg), 0);
  ASSERT_NE(msg, nullptr);
  const std::string want = std::string(kInfo0) + "**Error** number_of_rows must be positive: -1.\n";
  // The other thread makes its own refused call and a full successful init and close. Neither may
  // touch this thread's message.
  std::thread other([this] {
    double two = 0.0;
    char* otherMsg = nullptr;
    char* otherOut = nullptr;
    void* otherMemory = nullptr;
    char p[] = "";
    lib().init(&two, 0, 0, kDt, kBit, p, &otherOut, &otherMemory, &otherMsg);
    InitResult ok = runInit(lib(), deltaImpulse(kRows, kDeltaRow, kDt), kRows, 0, kDt, kBit, "");
    lib().close(ok.memory);
  });
  other.join();
  // The first message must still read as it did before the other thread ran.
  EXPECT_EQ(std::string(msg), want);
  // The next call on this thread replaces it.
  char* next = nullptr;
  // A new refused call on this thread hands back its own message in next.
  ASSERT_EQ(lib().init(&one, kRows, -3, kDt, kBit, params, &out, &memory, &next), 0);
  EXPECT_EQ(std::string(next),
            std::string(kInfo0) + "**Error** aggressors must not be negative: -3.\n");
}

// A null parameter string reads as an empty one; null text outputs are skipped.
TEST_P(ModelTest, NullTextPointersAreHandled) {
  ASSERT_TRUE(lib().ok());
  const Stimulus s = channelStimulus(GetParam(), 100, 8, 2);
  InitResult empty = runInit(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime, "");
  // A null parameter string must behave exactly like an empty one, in message, output string and
  // impulse.
  InitResult absent = runInit(lib(), s.impulse, s.rows, 0, s.dt, s.bitTime, nullptr);
  ASSERT_EQ(absent.status, 1);
  EXPECT_EQ(absent.message, kInfo0);
  EXPECT_EQ(absent.parametersOut, empty.parametersOut);
  EXPECT_TRUE(sameBits(absent.impulse, empty.impulse));

  std::vector<double> impulse = s.impulse;
  void* memory = nullptr;
  char params[] = "";
  // Null pointers for both the output string and the message must be skipped, not written through.
  ASSERT_EQ(lib().init(impulse.data(), s.rows, 0, s.dt, s.bitTime, params, nullptr, &memory,
                       nullptr),
            1);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(sameBits(impulse, empty.impulse));
  std::vector<double> wave = s.wave;
  // One more slot than samples, as every GetWave call here supplies.
  std::vector<double> clocks(wave.size() + 1);
  // A null output-string pointer on GetWave must not stop the wave from being processed.
  EXPECT_EQ(lib().getWave(wave.data(), static_cast<long>(wave.size()), clocks.data(), nullptr,
                          memory),
            1);
  // The instance from the empty-string init is still fresh, so its run is the reference for the
  // wave.
  const WaveRun reference = runGetWave(lib(), empty.memory, s.wave, {static_cast<long>(s.wave.size())});
  EXPECT_TRUE(sameBits(wave, reference.wave));
  EXPECT_EQ(lib().close(memory), 1);
  // Both helper instances are closed separately after the comparison.
  lib().close(empty.memory);
  lib().close(absent.memory);
}

TEST_P(ModelTest, NullHandlesAreHarmless) {
  ASSERT_TRUE(lib().ok());
  double wave[4] = {0.1, 0.2, 0.3, 0.4};
  double clocks[5] = {7, 7, 7, 7, 7};
  char* out = nullptr;
  // A null handle gives status 0 without processing anything.
  EXPECT_EQ(lib().getWave(wave, 4, clocks, &out, nullptr), 0);
  ASSERT_NE(out, nullptr);  // a caller may read it like any output string
  // Even then the output string is a valid empty string.
  EXPECT_STREQ(out, "");
  // Neither the wave nor the clocks may be touched.
  EXPECT_TRUE(sameBits(wave[0], 0.1));
  EXPECT_TRUE(sameBits(clocks[0], 7.0));
  // Closing a null handle counts as success.
  EXPECT_EQ(lib().close(nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(Init, ModelTest, ::testing::ValuesIn(allModels()),
                         [](const auto& i) { return i.param; });

// ---------------------------------------------------------------------------
// A failed allocation of the model's groups is refused. The address space is
// limited in a child process, so that the 64 MiB impulse buffers cannot both
// be had there (POSIX only: it needs fork and an address-space limit).

#if !defined(RX_SANITIZE) && !defined(_WIN32)
long virtualMemoryBytes() {
  // Reads VmSize, given in kB, from the process status file; returns -1 if the line is missing.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
  return -1;
}

TEST_P(ModelTest, FailedAllocationIsRefused) {
  ASSERT_TRUE(lib().ok());
  int fds[2];
  // The child reports its result through this pipe, since the limit must not touch the test
  // process.
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Only the child lowers its own address-space limit.
  if (child == 0) {
    close(fds[0]);
    std::vector<double> impulse = deltaImpulse(kRows, kDeltaRow, kDt);
    std::string text(4096, '\0');  // room for the message, reserved before the limit
    // The current size plus 96 MiB (100663296 bytes). That fits one 64 MiB impulse buffer (8388608
    // doubles) but not two, which need 128 MiB.
    const rlim_t limit = static_cast<rlim_t>(virtualMemoryBytes()) + (96u << 20);
    const struct rlimit lim = {limit, limit};
    // The limit applies only to the child and is set after the buffers above already exist.
    setrlimit(RLIMIT_AS, &lim);
    char* msg = nullptr;
    char* out = nullptr;
    // A non-null start, so a reset to nullptr shows up in the report.
    void* memory = &text;
    char params[] = "";
    const long status = lib().init(impulse.data(), kRows, 0, kDt, kBit, params, &out, &memory, &msg);
    // Formats "status|null flag|message" into the pre-reserved string, so the report needs no
    // allocation under the limit.
    const int n = std::snprintf(&text[0], text.size(), "%ld|%d|%s", status, memory == nullptr ? 1 : 0,
                                msg != nullptr ? msg : "<null>");
    // _exit leaves the child without running the parent's exit handlers or flushing its copied
    // stdio buffers.
    if (write(fds[1], text.data(), static_cast<std::size_t>(n)) < 0) _exit(2);
    _exit(0);
  }
  // The parent closes its write end, so read sees end of file once the child has exited.
  close(fds[1]);
  std::string got;
  char buffer[512];
  // Reads until end of file; a short write by the child arrives in one or more pieces.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child and collects its exit status; a code of 2 means the report could not be
  // written.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Status 0, a null handle, and the count line followed by the allocation error.
  EXPECT_EQ(got, std::string("0|1|") + kInfo0 + "**Error** memory allocation error\n");
}
#endif

}  // namespace
