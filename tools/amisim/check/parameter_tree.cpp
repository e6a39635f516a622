/*
 * Parses parenthesised parameter trees into TreeNode records and flattens them into dotted leaf
 * paths. A private reader moves one cursor through the text, skipping white space and '|' comments
 * up to the end of the line, and builds nodes recursively. Each node holds either bare or quoted
 * values or child nodes, never both, and records where its parentheses sit. parseTrees runs the
 * reader until only space is left, and parseTree demands exactly one tree. Parsing stops at the
 * first fault, with a message that names the cursor's offset.
 */
#include "tools/amisim/check/parameter_tree.h"

#include <cctype>

namespace amisim {

namespace {

class TreeReader {
 public:
  explicit TreeReader(const std::string& text) : text_(text) {}

  // Skipping first means trailing white space and comments count as the end, so they never start
  // another tree.
  bool atEnd() {
    skipSpace();
    return pos_ >= text_.size();
  }

  bool readNode(TreeNode* node, int depth, std::string* error) {
    skipSpace();
    // The root is depth 0, so at most 65 nested levels are accepted; the limit bounds the
    // recursion on hostile input.
    if (depth > 64) return fail("nested deeper than 64 levels", error);
    if (pos_ >= text_.size() || text_[pos_] != '(') return fail("expected '('", error);
    // offset is taken before the cursor moves past '(', so it points at the parenthesis itself.
    node->offset = pos_++;
    skipSpace();
    bool quoted = false;
    if (!readWord(&node->name, &quoted, error)) return false;
    // Rejects "( )" because the word stops at ')' and comes back empty, and it rejects a quoted
    // name such as ("a" 1).
    if (node->name.empty() || quoted) return fail("expected a name after '('", error);
    for (;;) {
      skipSpace();
      if (pos_ >= text_.size()) {
        // The cursor goes back to the opening parenthesis, so the error names where the unclosed
        // node began, not the end of the text.
        pos_ = node->offset;
        return fail("'(" + node->name + "' is never closed", error);
      }
      const char c = text_[pos_];
      if (c == ')') {
        node->end = ++pos_;
        break;
      }
      if (c == '(') {
        // Once a node has taken a value it cannot take an item; the check in the other direction
        // follows below.
        if (!node->values.empty())
          return fail("'" + node->name + "' mixes values and items", error);
        TreeNode child;
        if (!readNode(&child, depth + 1, error)) return false;
        node->children.push_back(std::move(child));
        continue;
      }
      if (!node->children.empty())
        return fail("'" + node->name + "' mixes items and values", error);
      std::string value;
      // A quoted value such as "" is empty but still counts as a value, so it is enough to satisfy
      // the emptiness check further down.
      if (!readWord(&value, &quoted, error)) return false;
      node->values.push_back(std::move(value));
    }
    // Only nested nodes must hold something; an empty top-level node such as (root) is accepted.
    if (depth > 0 && node->values.empty() && node->children.empty())
      return fail("'" + node->name + "' holds neither a value nor an item", error);
    return true;
  }

 private:
  // The offset reported is the cursor's position when the fault was found.
  bool fail(const std::string& what, std::string* error) const {
    *error = what + " at offset " + std::to_string(pos_);
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // The comment runs up to the newline but does not consume it; the next pass consumes the
      // newline as space.
      if (c == '|') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (std::isspace(c) != 0) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool readWord(std::string* word, bool* quoted, std::string* error) {
    word->clear();
    *quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (*quoted) {
      // There is no escape character: the string ends at the next '"', and it may contain
      // parentheses, spaces and newlines.
      const std::size_t close = text_.find('"', pos_ + 1);
      if (close == std::string::npos) return fail("unterminated string", error);
      *word = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      return true;
    }
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // Delimiters end the word without being consumed; for example "abc)" yields abc and leaves
      // the cursor on ')'.
      if (c == '(' || c == ')' || c == '"' || c == '|' || std::isspace(c) != 0) break;
      // White space has already ended the word above, so this rejects only other control bytes and
      // bytes above 0x7E.
      if (c < 0x20 || c > 0x7E) return fail("a character outside printable ASCII", error);
      word->push_back(static_cast<char>(c));
      ++pos_;
    }
    return true;
  }

  // The text is held by reference, so the caller's string must outlive the reader.
  const std::string& text_;
  std::size_t pos_ = 0;
};

// Walks children in text order, depth first; a child with no children is a leaf and its values are
// joined with single spaces. For example (root (a (b 1 2))) gives ("a.b", "1 2").
void collectLeaves(const TreeNode& node, const std::string& prefix,
                   std::vector<std::pair<std::string, std::string>>* out) {
  for (const TreeNode& c : node.children) {
    const std::string path = prefix.empty() ? c.name : prefix + "." + c.name;
    if (c.children.empty()) {
      std::string joined;
      for (const std::string& v : c.values) joined += (joined.empty() ? "" : " ") + v;
      out->emplace_back(path, joined);
    } else {
      collectLeaves(c, path, out);
    }
  }
}

}  // namespace

// out is cleared first; on failure it still holds the trees parsed before the faulty one.
bool parseTrees(const std::string& text, std::vector<TreeNode>* out, std::string* error) {
  TreeReader reader(text);
  out->clear();
  while (!reader.atEnd()) {
    TreeNode node;
    if (!reader.readNode(&node, 0, error)) return false;
    out->push_back(std::move(node));
  }
  return true;
}

bool parseTree(const std::string& text, TreeNode* out, std::string* error) {
  std::vector<TreeNode> trees;
  if (!parseTrees(text, &trees, error)) return false;
  if (trees.size() != 1) {
    *error = trees.empty() ? "no tree" : "text after the tree '" + trees[0].name + "'";
    return false;
  }
  *out = std::move(trees[0]);
  return true;
}

// Returns the first child with the name, so any later duplicates can never be reached through this
// call.
const TreeNode* findChild(const TreeNode& node, const std::string& name) {
  for (const TreeNode& c : node.children)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> leafPaths(const TreeNode& node) {
  std::vector<std::pair<std::string, std::string>> out;
  collectLeaves(node, "", &out);
  return out;
}

}  // namespace amisim
