/*
 * Builds tree nodes, checks and releases the heap data they own, and provides the shared text and
 * comparison helpers. Each node builder zeroes the value slot through makeNode and then sets the
 * one member its type uses; only ParamNodeString allocates, through string_cat. AllTextsPresent
 * and FreeTree walk children and branches the same way. FreeTree releases only what the tree owns,
 * resetting it to an empty state, and leaves the records and names to the builder.
 */
#include "ami_tree/param_tree.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

bool IsArrayType(ParamType type) {
  return type == ParamDoubleArray || type == ParamLongArray || type == ParamIntArray ||
         type == ParamShortArray;
}

ArrayVal ArrayValEmpty(ParamType type) {
  ArrayVal array;
  array.type = type;
  array.count = 0;
  array.values = nullptr;
  array.capacity = 0;
  return array;
}

namespace {

ParamNode makeNode(const char* name, ParamType type) {
  ParamNode node;
  node.name = name;
  node.type = type;
  // Zero the whole slot first so that narrow scalars leave no stray bytes.
  std::memset(&node.value, 0, sizeof node.value);
  return node;
}

}  // namespace

ParamNode ParamNodeDouble(const char* name, double value) {
  ParamNode node = makeNode(name, ParamDouble);
  node.value.d = value;
  return node;
}

ParamNode ParamNodeLong(const char* name, std::int32_t value) {
  ParamNode node = makeNode(name, ParamLong);
  node.value.l = value;
  return node;
}

ParamNode ParamNodeInt(const char* name, std::int32_t value) {
  ParamNode node = makeNode(name, ParamInt);
  node.value.i = value;
  return node;
}

ParamNode ParamNodeShort(const char* name, std::int16_t value) {
  ParamNode node = makeNode(name, ParamShort);
  node.value.s = value;
  return node;
}

ParamNode ParamNodeChar(const char* name, char value) {
  ParamNode node = makeNode(name, ParamChar);
  node.value.c = value;
  return node;
}

ParamNode ParamNodeString(const char* name, const char* defaultText) {
  ParamNode node = makeNode(name, ParamString);
  // With a null text, string_cat returns a fresh copy of defaultText, or null when defaultText is
  // null or malloc fails; AllTextsPresent catches the latter.
  node.value.text = string_cat(nullptr, defaultText);
  return node;
}

ParamNode ParamNodeArray(const char* name, ArrayVal* array) {
  // A null array still gets a type, ParamDoubleArray, and a null pointer, which FreeTree and the
  // writer skip.
  ParamNode node = makeNode(name, array != nullptr ? array->type : ParamDoubleArray);
  node.value.array = array;
  return node;
}

ParamNode ParamNodeSubtree(const char* name, ParamTree* tree) {
  ParamNode node = makeNode(name, ParamSubtree);
  node.value.tree = tree;
  return node;
}

bool AllTextsPresent(ParamTree tree) {
  // A tree without children counts as complete, and a null branch pointer is skipped rather than
  // failing.
  if (tree.children == nullptr) return true;
  for (std::int32_t k = 0; k < tree.count; ++k) {
    const ParamNode& node = tree.children[k];
    if (node.type == ParamString && node.value.text == nullptr) return false;
    if (node.type == ParamSubtree && node.value.tree != nullptr &&
        !AllTextsPresent(*node.value.tree))
      return false;
  }
  return true;
}

char* string_cat(char* text, const char* more) {
  if (more == nullptr) return text;
  const std::size_t moreLength = std::strlen(more);
  const std::size_t textLength = text != nullptr ? std::strlen(text) : 0;
  // One block holds both parts and the NUL, which is copied with more. Example: "ab" and "cd" take
  // 5 bytes.
  char* joined = static_cast<char*>(std::malloc(textLength + moreLength + 1));
  if (joined == nullptr) return text;
  if (textLength != 0) std::memcpy(joined, text, textLength);
  std::memcpy(joined + textLength, more, moreLength + 1);
  // text is freed only after both copies, so reading stays valid even when more points into text.
  std::free(text);
  return joined;
}

int Equalf(double a, double b) {
  if (a == b) return 1;
  // The difference is measured against the mean magnitude. Example: 1.0 and 1.00000005 give about
  // 5e-8, so 1; 0 and 1e-300 give 2, so 0. With a NaN both tests are false.
  const double ratio = std::fabs(a - b) / ((std::fabs(a) + std::fabs(b)) / 2.0);
  return ratio < 1e-7 ? 1 : 0;
}

// tree is a copy, but children points at the caller's nodes, so the resets reach them.
void FreeTree(ParamTree tree) {
  if (tree.children == nullptr) return;
  for (std::int32_t k = 0; k < tree.count; ++k) {
    ParamNode& node = tree.children[k];
    switch (node.type) {
      case ParamDoubleArray:
      case ParamLongArray:
      case ParamIntArray:
      case ParamShortArray:
        // count and capacity are cleared together with values, so a later parse grows from empty.
        if (node.value.array != nullptr) {
          std::free(node.value.array->values);
          node.value.array->values = nullptr;
          node.value.array->count = 0;
          node.value.array->capacity = 0;
        }
        break;
      case ParamString:
        std::free(node.value.text);
        node.value.text = nullptr;
        break;
      case ParamSubtree:
        // Only the branch's contents are released; its ParamTree record stays the builder's.
        if (node.value.tree != nullptr) FreeTree(*node.value.tree);
        break;
      default: break;
    }
  }
}
