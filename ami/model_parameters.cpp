/*
 * Binds a model's parameter table into its storage and reports its output tree. Each table binding
 * names a source (a parsed leaf, a fixed value, an init argument or the modulation text) and a
 * target cell, which ModelAreas resolves to a double in the model's inputs or state area. The
 * output tree is read depth first into at most kMaxReportedValues doubles. The same tree shape
 * then consumes those doubles in the same order, built on stack records, to write the output
 * string.
 */
#include "ami/model_parameters.h"

#include <cstring>

#include "ami_tree/writer.h"
#include "frames/model_object.h"
#include "frames/model_table.h"

namespace {

// The storage a cell names, by area.
struct ModelAreas {
  void* inputs;
  void* state;

  explicit ModelAreas(const Model_Rx_T* model) : inputs(model->inputsArea), state(model->stateArea) {}

  // The base is the state area only when c.area is kStateArea, and the inputs area for any other
  // area. The element index is added in doubles to the pointer that locate returns.
  double* cell(ParamCell c) const {
    return c.locate(c.area == kStateArea ? state : inputs) + c.element;
  }
};

// Yields fallback both when the leaf is absent and when it holds another type.
double parameterDouble(const ParamNode* node, double fallback) {
  return node != nullptr && node->type == ParamDouble ? node->value.d : fallback;
}

// Yields "" when the leaf is absent, is not a string or holds a null text.
const char* parameterText(const ParamNode* node) {
  return node != nullptr && node->type == ParamString && node->value.text != nullptr
             ? node->value.text
             : "";
}

// The value, or the check's fallback (with its message) when it fails.
double checked(double value, const ParamCheck* check, TextBuffer* message) {
  // With no check, every value passes unchanged.
  if (check == nullptr) return value;
  bool accepted = false;
  if (check->kind == ParamCheck::ClosedRange) {
    // The bounds are inclusive: with low 1 and high 5, 5 passes and 5.1 yields the fallback.
    accepted = !(value < check->low || value > check->high);
  } else {
    // The loop stops at the first listed value that Equalf matches. A count of zero accepts
    // nothing.
    for (std::int32_t k = 0; k < check->count && !accepted; ++k)
      accepted = Equalf(value, check->values[k]) != 0;
  }
  if (accepted) return value;
  TextAppend(message, check->message);
  return check->fallback;
}

// text is word, or word in one pair of double or of single quotes.
bool namesModulation(const char* text, const char* word) {
  if (std::strcmp(text, word) == 0) return true;
  const std::size_t n = std::strlen(text);
  const std::size_t w = std::strlen(word);
  // For example, "'PAM4'" has length 6, which is 4 plus 2; its first and last characters are the
  // same quote, so it matches. Mixed quotes such as "\"NRZ'" fail.
  if (n != w + 2) return false;
  const char q = text[0];
  return (q == '"' || q == '\'') && text[n - 1] == q && std::strncmp(text + 1, word, w) == 0;
}

// 2 for NRZ, 4 for PAM4; otherwise 2 with the warning.
double modulation(const char* text, TextBuffer* message) {
  if (namesModulation(text, "NRZ")) return 2.0;
  if (namesModulation(text, "PAM4")) return 4.0;
  TextAppend(message, "**Warning** Invalid Modulation. Setting to NRZ.\n");
  return 2.0;
}

double boundValue(const ParamBinding& b, const ParamTree& tree, const InitArguments& args,
                  TextBuffer* message) {
  switch (b.source) {
    case ParamBinding::Parameter:
      // A missing leaf reads as 0.0 and still goes through the check, so it can produce the
      // check's fallback and message.
      return checked(parameterDouble(FindParam(tree, b.path), 0.0), b.check, message);
    case ParamBinding::Fixed: return b.value;
    case ParamBinding::Aggressors: return static_cast<double>(args.aggressors);
    case ParamBinding::RowSize: return static_cast<double>(args.rows);
    case ParamBinding::SampleInterval: return args.sampleInterval;
    case ParamBinding::SymbolTime: return args.bitTime;
    case ParamBinding::Modulation:
      return modulation(parameterText(FindParam(tree, b.path)), message);
  }
  // Reached only for a source outside the listed cases.
  return 0.0;
}

// Room for the output trees the tables hold, built on the stack so that
// rewriting the output string allocates nothing but the string.
constexpr int kMaxOutputBranches = 8;

struct OutputRecords {
  ParamTree trees[kMaxOutputBranches];
  // The root tree is the caller's, so these records hold only branch trees and child nodes: 8
  // trees and 12 nodes.
  ParamNode nodes[kMaxOutputBranches + kMaxReportedValues];
  int treeCount = 0;
  int nodeCount = 0;
  int valueCount = 0;
};

// Fills tree from spec, the leaves taking values in turn; false when the
// records or values run out.
bool fillOutput(const ParamOutput& spec, ParamTree* tree, const double* values, OutputRecords* r) {
  // All of a tree's children are reserved as one contiguous block before any recursion, because
  // ParamTree points at them as an array.
  if (spec.count > kMaxOutputBranches + kMaxReportedValues - r->nodeCount) return false;
  ParamNode* children = r->nodes + r->nodeCount;
  r->nodeCount += spec.count;
  *tree = ParamTree{spec.name, spec.count, children};
  for (std::int32_t k = 0; k < spec.count; ++k) {
    const ParamOutput& child = *spec.children[k];
    if (child.type == ParamSubtree) {
      if (r->treeCount == kMaxOutputBranches) return false;
      ParamTree* branch = &r->trees[r->treeCount++];
      children[k] = ParamNodeSubtree(child.name, branch);
      if (!fillOutput(child, branch, values, r)) return false;
    } else {
      if (r->valueCount == kMaxReportedValues) return false;
      // Leaves take values in the same depth-first order that readOutput stored them, so each
      // value returns to the leaf it came from.
      children[k] = ParamNodeDouble(child.name, values[r->valueCount++]);
    }
  }
  return true;
}

// Reads the leaves of spec, depth first; false when there are too many.
bool readOutput(const ParamOutput& spec, const ModelAreas& areas, double* values, int* count) {
  for (std::int32_t k = 0; k < spec.count; ++k) {
    const ParamOutput& child = *spec.children[k];
    if (child.type == ParamSubtree) {
      if (!readOutput(child, areas, values, count)) return false;
    } else {
      if (*count == kMaxReportedValues) return false;
      // Stops with false rather than writing a fifth value past the array.
      values[(*count)++] = *areas.cell(child.source);
    }
  }
  return true;
}

}  // namespace

void Rx_bindParameters(const ParamTable& table, const ParamTree& tree, const InitArguments& args,
                       Model_Rx_T* model, TextBuffer* message) {
  const ModelAreas areas(model);
  // Bindings run in table order, so a later binding to the same cell overwrites an earlier one.
  for (std::int32_t k = 0; k < table.bindingCount; ++k) {
    const ParamBinding& b = table.bindings[k];
    *areas.cell(b.target) = boundValue(b, tree, args, message);
  }
}

const char* Rx_parameterText(const ParamTree& tree, const char* branch, const char* leaf) {
  // The path is a null-terminated list of names: the branch, then the leaf.
  const char* const path[3] = {branch, leaf, nullptr};
  return parameterText(FindParam(tree, path));
}

double Rx_parameterDouble(const ParamTree& tree, const char* branch, const char* leaf,
                          double fallback) {
  const char* const path[3] = {branch, leaf, nullptr};
  return parameterDouble(FindParam(tree, path), fallback);
}

int Rx_reportedValues(const ParamTable& table, const Model_Rx_T* model,
                      double values[kMaxReportedValues]) {
  int count = 0;
  // On overflow the values already stored stay in the array, but the count is lost.
  return readOutput(*table.outputs, ModelAreas(model), values, &count) ? count : -1;
}

char* Rx_writeOutputParameters(const ParamTable& table, const double values[kMaxReportedValues]) {
  OutputRecords records;
  ParamTree root;
  // Null also when the tree needs more than 8 branches or more values than kMaxReportedValues.
  if (!fillOutput(*table.outputs, &root, values, &records)) return nullptr;
  return GrowTree(root);
}
