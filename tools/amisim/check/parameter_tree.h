// Strict reader of IBIS-AMI parameter trees as models return them in
// AMI_parameters_out and as test configurations store them:
// (root (branch (leaf value ...) ...) ...).
#pragma once

#include <string>
#include <vector>

namespace amisim {

struct TreeNode {
  std::string name;
  std::vector<std::string> values;  // a leaf's values, quotes removed
  std::vector<TreeNode> children;   // a branch's items
  std::size_t offset = 0;           // where the node's '(' is in the text
  std::size_t end = 0;              // one past its ')'
};

// Parses exactly one tree (white space around it allowed, '|' comments to
// the end of the line ignored); false with a reason naming the offset.
bool parseTree(const std::string& text, TreeNode* out, std::string* error);

// Parses every top-level tree of the text, in order.
bool parseTrees(const std::string& text, std::vector<TreeNode>* out, std::string* error);

// The child with this name, or null.
const TreeNode* findChild(const TreeNode& node, const std::string& name);

// The leaves below node as "A.B.C" (node's own name left out) with their
// values joined by one space.
std::vector<std::pair<std::string, std::string>> leafPaths(const TreeNode& node);

}  // namespace amisim
