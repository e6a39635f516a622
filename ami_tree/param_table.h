// A parameter table as constant data: the description tree a parameter string
// is parsed against (names, types, defaults), the bindings that carry the
// parsed values and the call's arguments into storage (checks included), and
// the output tree whose values are read back from storage. Nothing here
// knows a model: storage is named by area and byte offset, and whoever binds
// or writes hands over the areas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ami_tree/param_tree.h"

// One node of a description tree: a double or text leaf with its default, or
// a branch with its children in output order.
struct ParamSpec {
  const char* name;
  ParamType type;                    // ParamDouble, ParamString or ParamSubtree
  double number;                     // default of a ParamDouble
  const char* text;                  // default of a ParamString
  const ParamSpec* const* children;  // of a ParamSubtree: count nodes
  std::int32_t count;
};

constexpr ParamSpec NumberSpec(const char* name, double value) {
  return ParamSpec{name, ParamDouble, value, nullptr, nullptr, 0};
}
constexpr ParamSpec TextSpec(const char* name, const char* text) {
  return ParamSpec{name, ParamString, 0.0, text, nullptr, 0};
}
template <std::size_t N>
constexpr ParamSpec BranchSpec(const char* name, const ParamSpec* const (&children)[N]) {
  return ParamSpec{name, ParamSubtree, 0.0, nullptr, children, static_cast<std::int32_t>(N)};
}
template <std::size_t N>
constexpr ParamSpec BranchSpec(const char* name, const std::array<const ParamSpec*, N>& children) {
  return ParamSpec{name, ParamSubtree, 0.0, nullptr, children.data(), static_cast<std::int32_t>(N)};
}

// What a bound double must satisfy; a value that fails becomes fallback and
// message is appended.
struct ParamCheck {
  enum Kind : std::uint8_t {
    OneOf,        // equal by Equalf to one of the first count of values
    ClosedRange,  // neither below low nor above high (so NaN passes)
  };
  Kind kind;
  double values[2];
  std::int32_t count;
  double low;
  double high;
  double fallback;
  const char* message;  // a whole line, line feed included
};

constexpr ParamCheck OneOfCheck(double a, double fallback, const char* message) {
  return ParamCheck{ParamCheck::OneOf, {a, 0.0}, 1, 0.0, 0.0, fallback, message};
}
constexpr ParamCheck OneOfCheck(double a, double b, double fallback, const char* message) {
  return ParamCheck{ParamCheck::OneOf, {a, b}, 2, 0.0, 0.0, fallback, message};
}
constexpr ParamCheck RangeCheck(double low, double high, double fallback, const char* message) {
  return ParamCheck{ParamCheck::ClosedRange, {0.0, 0.0}, 0, low, high, fallback, message};
}

// Where a value lives: a double in one of the storage areas handed to the
// binder and the writer, found by locate (which knows the area's type) and
// element (the index within it when the field is an array).
struct ParamCell {
  std::uint8_t area;
  std::uint32_t element;
  double* (*locate)(void* area);
};

// One step of binding: where the value comes from and where it goes.
struct ParamBinding {
  enum Source : std::uint8_t {
    Parameter,   // the double at path, checked when check is not null
    Fixed,       // value
    Aggressors,  // the call's arguments, as doubles
    RowSize,
    SampleInterval,
    SymbolTime,
    Modulation,  // the text at path: 2 for NRZ, 4 for PAM4
  };
  Source source;
  const char* path[3];  // names below the root, unused ones null
  double value;
  const ParamCheck* check;
  ParamCell target;
};

constexpr ParamBinding BindParameter(const char* branch, const char* leaf, ParamCell target,
                                     const ParamCheck* check = nullptr,
                                     const char* subleaf = nullptr) {
  return ParamBinding{ParamBinding::Parameter, {branch, leaf, subleaf}, 0.0, check, target};
}
constexpr ParamBinding BindFixed(double value, ParamCell target) {
  return ParamBinding{ParamBinding::Fixed, {nullptr, nullptr, nullptr}, value, nullptr, target};
}
constexpr ParamBinding BindArgument(ParamBinding::Source source, ParamCell target,
                                    const char* name = nullptr) {
  return ParamBinding{source, {name, nullptr, nullptr}, 0.0, nullptr, target};
}

// One node of an output tree: a double leaf read from source, or a branch.
struct ParamOutput {
  const char* name;
  ParamType type;  // ParamDouble or ParamSubtree
  ParamCell source;
  const ParamOutput* const* children;
  std::int32_t count;
};

constexpr ParamOutput OutputValue(const char* name, ParamCell source) {
  return ParamOutput{name, ParamDouble, source, nullptr, 0};
}
template <std::size_t N>
constexpr ParamOutput OutputBranch(const char* name, const ParamOutput* const (&children)[N]) {
  return ParamOutput{name, ParamSubtree, ParamCell{0, 0, nullptr}, children, static_cast<std::int32_t>(N)};
}

struct ParamTable {
  const ParamSpec* inputs;       // root of the description tree; its name is the root's
  const ParamBinding* bindings;  // in binding order
  std::int32_t bindingCount;
  const ParamOutput* outputs;  // root of the output tree
};

// A fresh, mutable description tree with spec's defaults (texts as heap
// copies), for ParseTree to fill; null when memory runs out. Release it with
// ReleaseParamTree, whatever the parser stored into it.
ParamTree* BuildParamTree(const ParamSpec& spec);
void ReleaseParamTree(ParamTree* tree);

// The node at path below root (up to three names, the unused ones null), or
// null when there is none.
const ParamNode* FindParam(const ParamTree& root, const char* const path[3]);
