#pragma once
// The YAML our documents use (.security.yml, SKILL.md front matter): block
// mappings and sequences, flow collections, plain, quoted and block scalars,
// comments. Anchors, aliases, tags and several documents are refused, not
// guessed at. Every scalar stays text: callers decide what it means.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace zelvo::yaml {

struct Entry;

struct Node {
  enum class Kind { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string text;                                   // Scalar
  std::vector<Node> items;                            // Sequence
  std::vector<Entry> entries;                         // Mapping, in document order

  bool isNull() const { return kind == Kind::Null; }
  bool isScalar() const { return kind == Kind::Scalar; }
  bool isSequence() const { return kind == Kind::Sequence; }
  bool isMap() const { return kind == Kind::Mapping; }

  // The value of a key of a mapping (the last one when repeated), or null.
  const Node* find(std::string_view key) const;
  // The text of a scalar under key; empty when absent or not a scalar.
  std::string scalarAt(std::string_view key) const;

  static Node scalar(std::string s);
  static Node map();
  static Node sequence();
};

// A key of a mapping and its value. Not a std::pair: a pair holding Node
// inside Node's own definition does not compile with every standard library.
struct Entry {
  std::string first;
  Node second;
  Entry(std::string key, Node value) : first(std::move(key)), second(std::move(value)) {}
};

inline Node Node::map() { return Node{Kind::Mapping, {}, {}, {}}; }
inline Node Node::sequence() { return Node{Kind::Sequence, {}, {}, {}}; }

// One document; an empty one is null. Errors name the line.
Result<Node> parse(std::string_view text);

// Block style with the given indent; scalars plain where that reads back the
// same, double-quoted otherwise. Ends with a line feed.
std::string emit(const Node& root, int indent = 2);

}  // namespace zelvo::yaml
