// The generic reader of a model's parameter table (frames/model_table.h):
// binds the parsed description tree and AMI_Init's arguments into the
// model, and writes the output parameter string from the model's state.
#pragma once

#include <cstdint>

#include "ami_tree/param_table.h"
#include "ami_tree/text_buffer.h"

struct Model_Rx_T;

// AMI_Init's arguments that reach the model inputs, already checked.
struct InitArguments {
  long rows;
  long aggressors;
  double sampleInterval;  // [s]
  double bitTime;         // [s]
};

// Carries out table's bindings in order: parsed values (checked, each failed
// check appending its message), fixed values, the arguments and the
// modulation (with its warning when it is neither NRZ nor PAM4).
void Rx_bindParameters(const ParamTable& table, const ParamTree& tree, const InitArguments& args,
                       Model_Rx_T* model, TextBuffer* message);

// The text of the string leaf at path ("" when absent), and the value of the
// double leaf at path (fallback when absent).
const char* Rx_parameterText(const ParamTree& tree, const char* branch, const char* leaf);
double Rx_parameterDouble(const ParamTree& tree, const char* branch, const char* leaf,
                          double fallback);

// The values the output tree reports, which alone decide the output string:
// stores them in values, depth first, and returns their count; -1 when the
// tree holds more than kMaxReportedValues.
constexpr int kMaxReportedValues = 4;
int Rx_reportedValues(const ParamTable& table, const Model_Rx_T* model,
                      double values[kMaxReportedValues]);

// The output parameter string reporting values (as Rx_reportedValues gave
// them), newly allocated (release with free); null when memory runs out.
char* Rx_writeOutputParameters(const ParamTable& table, const double values[kMaxReportedValues]);
