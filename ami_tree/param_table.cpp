/*
 * Turns a constant ParamSpec tree into a mutable ParamTree that lives in one zeroed allocation,
 * and looks nodes up by path. BuildParamTree first counts branches and nodes with countBelow. It
 * then allocates the root, every branch record and every node in one block, and fill hands those
 * records out in the order they were counted. ReleaseParamTree frees the heap texts through
 * FreeTree and then the block.
 */
#include "ami_tree/param_table.h"

#include <cstdlib>
#include <cstring>

namespace {

// Branches and nodes below spec.
void countBelow(const ParamSpec& spec, std::size_t* branches, std::size_t* nodes) {
  // The root itself is not counted. Example: a root with leaf A and branch B holding leaves B1 and
  // B2 gives nodes 4 and branches 1.
  for (std::int32_t k = 0; k < spec.count; ++k) {
    const ParamSpec& child = *spec.children[k];
    ++*nodes;
    if (child.type == ParamSubtree) {
      ++*branches;
      countBelow(child, branches, nodes);
    }
  }
}

// The records of one tree, handed out in turn from one allocation.
struct Records {
  ParamTree* trees;
  ParamNode* nodes;
};

// All spec.count children are taken from the block before any recursion, so a branch's children
// are contiguous and its grandchildren follow them; countBelow sized the block for exactly this
// order.
void fill(const ParamSpec& spec, ParamTree* tree, Records* free) {
  ParamNode* children = free->nodes;
  free->nodes += spec.count;
  *tree = ParamTree{spec.name, spec.count, spec.count > 0 ? children : nullptr};
  for (std::int32_t k = 0; k < spec.count; ++k) {
    const ParamSpec& child = *spec.children[k];
    switch (child.type) {
      case ParamString: children[k] = ParamNodeString(child.name, child.text); break;
      case ParamSubtree: {
        ParamTree* branch = free->trees++;
        children[k] = ParamNodeSubtree(child.name, branch);
        fill(child, branch, free);
        break;
      }
      // Every type other than text or branch becomes a double node holding spec's number.
      default: children[k] = ParamNodeDouble(child.name, child.number); break;
    }
  }
}

}  // namespace

ParamTree* BuildParamTree(const ParamSpec& spec) {
  std::size_t branches = 0;
  std::size_t nodes = 0;
  countBelow(spec, &branches, &nodes);
  // The root comes first, so that the tree handed out is the allocation.
  void* block = std::calloc(1, sizeof(ParamTree) * (1 + branches) + sizeof(ParamNode) * nodes);
  if (block == nullptr) return nullptr;
  ParamTree* root = static_cast<ParamTree*>(block);
  // Branch records start right after the root, and nodes start after the last tree record.
  Records free{root + 1, reinterpret_cast<ParamNode*>(root + 1 + branches)};
  fill(spec, root, &free);
  return root;
}

void ReleaseParamTree(ParamTree* tree) {
  if (tree == nullptr) return;
  // Records sit inside the block, so one free releases them all; tree must be the pointer
  // BuildParamTree returned.
  FreeTree(*tree);
  std::free(tree);
}

// Each name picks the first child with exactly that name. A leaf reached before the last name
// makes list null, so the lookup fails. An all-null path returns null.
const ParamNode* FindParam(const ParamTree& root, const char* const path[3]) {
  const ParamTree* list = &root;
  const ParamNode* node = nullptr;
  for (int depth = 0; depth < 3 && path[depth] != nullptr; ++depth) {
    if (list == nullptr) return nullptr;
    node = nullptr;
    for (std::int32_t k = 0; k < list->count && node == nullptr; ++k)
      if (std::strcmp(list->children[k].name, path[depth]) == 0) node = &list->children[k];
    if (node == nullptr) return nullptr;
    list = node->type == ParamSubtree ? node->value.tree : nullptr;
  }
  return node;
}
